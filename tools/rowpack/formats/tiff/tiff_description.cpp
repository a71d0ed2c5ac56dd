/*
 * Collects a page's tags into a plain struct for display, and extracts libtiff's version number
 * from its banner. describePage() reads the tags into locals that hold fallback values, then
 * translates the codes into names. Codes it does not know get a general name instead of an error.
 */
#include "formats/tiff/tiff_description.h"

#include <algorithm>

namespace rowpack_tool {

namespace {

// Returns string literals, so the description can keep the pointer without owning it.
const char* photometricName(std::uint16_t p) {
    switch (p) {
    case PHOTOMETRIC_MINISWHITE: return "min-is-white";
    case PHOTOMETRIC_MINISBLACK: return "min-is-black";
    case PHOTOMETRIC_RGB: return "RGB";
    case PHOTOMETRIC_PALETTE: return "palette";
    case PHOTOMETRIC_MASK: return "transparency mask";
    case PHOTOMETRIC_SEPARATED: return "separated (CMYK)";
    case PHOTOMETRIC_YCBCR: return "YCbCr";
    case PHOTOMETRIC_CIELAB: return "CIE L*a*b*";
    case PHOTOMETRIC_ICCLAB: return "ICC L*a*b*";
    case PHOTOMETRIC_ITULAB: return "ITU L*a*b*";
    case PHOTOMETRIC_LOGL: return "LogL";
    case PHOTOMETRIC_LOGLUV: return "LogLuv";
    default: return "unknown";
    }
}

}  // namespace

TiffPageDescription describePage(TiffFile& tiff) {
    TIFF* t = tiff.tiff();
    TiffPageDescription d;
    // TIFFGetField writes through a pointer of the tag's own type, so 16-bit tags need 16-bit
    // locals before they go into the wider fields. An absent tag leaves its local untouched:
    // photometric stays 0xFFFF, which photometricName() calls "unknown".
    std::uint16_t bits = 1, samples = 1, photometric = 0xFFFF, planar = PLANARCONFIG_CONTIG,
                  compression = 1, orientation = 1, format = SAMPLEFORMAT_UINT, unit = RESUNIT_INCH;
    float xres = 0, yres = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &d.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &d.height);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    // Both tags must be present; with only one, hasResolution is false and the resolution copied
    // below means nothing.
    d.hasResolution =
        TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres) && TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres);
    TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
    d.tiled = TIFFIsTiled(t);
    if (d.tiled) {
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &d.tileWidth);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &d.tileLength);
    } else {
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &d.rowsPerStrip);
        // The default for an absent tag is 2^32 - 1, one strip for the whole image, so it is cut
        // to the height.
        d.rowsPerStrip = std::min(d.rowsPerStrip, d.height);
    }
    d.striles = d.tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    for (std::uint32_t s = 0; s < d.striles; ++s) d.strileBytes += TIFFGetStrileByteCount(t, s);
    const TIFFCodec* codec = TIFFFindCODEC(compression);
    // The codec is null when libtiff does not know the compression; compressionCode still keeps
    // the number.
    d.compression = codec ? codec->name : "unknown";
    d.compressionCode = compression;
    d.packBits = compression == COMPRESSION_PACKBITS;
    d.bitsPerSample = bits;
    d.samplesPerPixel = samples;
    // Any other format code, such as void or complex, also comes out as "unsigned".
    d.sampleFormat = format == SAMPLEFORMAT_IEEEFP ? "float"
                     : format == SAMPLEFORMAT_INT  ? "signed"
                                                   : "unsigned";
    d.photometric = photometricName(photometric);
    d.separate = planar == PLANARCONFIG_SEPARATE;
    d.orientation = orientation;
    d.resolution.x = xres;
    d.resolution.y = yres;
    // A unit other than centimetre or none counts as inch, which is also the tag's default.
    d.resolution.unit = unit == RESUNIT_CENTIMETER ? Resolution::Unit::Centimetre
                        : unit == RESUNIT_NONE     ? Resolution::Unit::None
                                                   : Resolution::Unit::Inch;
    return d;
}

std::string libtiffVersion() {
    // libtiff says "LIBTIFF, Version 4.5.0\n...": keep the number.
    std::string tiff = TIFFGetVersion();
    tiff = tiff.substr(0, tiff.find('\n'));
    const std::size_t digit = tiff.find_first_of("0123456789");
    // Without a digit the whole first line is returned, so the result still names the library.
    return digit == std::string::npos ? tiff : tiff.substr(digit);
}

}  // namespace rowpack_tool
