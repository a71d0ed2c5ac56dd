/*
 * Turns the directory libtiff has open into a checked TiffDirectory, then answers questions about
 * it without going back to the file. readDirectory() refuses on compression first, gathers the
 * tags, fills in from the raw bytes what libtiff reports differently, and ends with checkSamples()
 * and then checkLayout(). The order matters, since the layout check divides by the block size that
 * the sample check has bounded. The functions after it derive their answers from the struct alone:
 * photometricPath() and extraSamples() decide how samples are understood, and pixel formats, notes
 * and descriptions build on those two, as the strile layout builds on strileSize().
 */
#include "formats/tiff/tiff_directory.h"

#include <algorithm>

#include "io/errors.h"

namespace rowpack_tool {

namespace {

std::string str(std::uint64_t v) { return std::to_string(v); }

// What the current directory holds as the file stores it, where libtiff
// reports something else: it turns a palette image without a colour map
// into grey, and it has no call for the next directory's offset.
struct RawDirectory {
    // No interpretation the tool compares against has this value, so a directory that could not be
    // read is never mistaken for a palette.
    std::uint16_t photometric = 0xFFFF;  // none found
    bool extraSamples = false;           // an ExtraSamples tag found
    std::uint64_t next = 0;              // offset of the next directory, 0 for none
};

// Walks the directory's entries by hand through readAt(), which leaves libtiff's file position
// alone. A short read ends the walk and returns what was found up to then, so the caller gets the
// defaults rather than an error.
RawDirectory readRawDirectory(TiffFile& file) {
    TIFF* t = file.tiff();
    RawDirectory d;
    unsigned char order = 0, buf[20];
    if (file.readAt(0, &order, 1) != 1) return d;
    // Builds an integer from n bytes in the file's own order, whatever the host's. In an 'M' file
    // the bytes 01 06 give p[1] = 06 for the low byte and p[0] = 01 shifted by 8, so 262, the
    // photometric tag; an 'I' file stores the same number as 06 01.
    const auto get = [&](const unsigned char* p, unsigned n) {
        std::uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i)
            v |= std::uint64_t(p[order == 'I' ? i : n - 1 - i]) << (8 * i);
        return v;
    };
    const bool big = TIFFIsBigTIFF(t);
    // Classic TIFF has a 2-byte entry count and 12-byte entries with the value at 8; BigTIFF has
    // an 8-byte count and 20-byte entries with the value at 12. The 20 bytes of `buf` fit the
    // larger entry, so a wider read would need a larger buffer.
    const unsigned countBytes = big ? 8 : 2, entryBytes = big ? 20 : 12, valueAt = big ? 12 : 8;
    const std::uint64_t at = TIFFCurrentDirOffset(t);
    if (file.readAt(at, buf, countBytes) != countBytes) return d;
    // libtiff has read this directory already, so its entries are there.
    const std::uint64_t entries = std::min<std::uint64_t>(get(buf, countBytes), 1u << 16);
    for (std::uint64_t i = 0; i < entries; ++i) {
        if (file.readAt(at + countBytes + i * entryBytes, buf, entryBytes) != entryBytes) return d;
        // The value is a SHORT, which sits at the start of the value field in either byte order,
        // so two bytes from valueAt are enough and the rest of the field is padding.
        if (get(buf, 2) == TIFFTAG_PHOTOMETRIC)
            d.photometric = static_cast<std::uint16_t>(get(buf + valueAt, 2));
        if (get(buf, 2) == TIFFTAG_EXTRASAMPLES) d.extraSamples = true;
    }
    // The next directory's offset follows the last entry and is as wide as an entry's value field:
    // valueAt - 4 gives 4 bytes for classic TIFF and 8 for BigTIFF. If it cannot be read, `next`
    // stays 0, which ends the chain.
    if (file.readAt(at + countBytes + entries * entryBytes, buf, valueAt - 4) == valueAt - 4)
        d.next = get(buf, valueAt - 4);
    return d;
}

// The tags of a photometric interpretation's own: the ink set, the YCbCr
// subsampling and coefficients, the colour map (of `d.bits` 1 to 16 only:
// libtiff holds 2^bits entries).
void readPhotometricTags(TIFF* t, TiffDirectory& d) {
    // Works from d.photometric as readDirectory() has settled it. A JPEG image already turned from
    // YCbCr to RGB therefore skips the YCbCr branch and keeps blocks of 1 x 1, as its decoded rows
    // are not subsampled.
    if (d.photometric == PHOTOMETRIC_SEPARATED) TIFFGetFieldDefaulted(t, TIFFTAG_INKSET, &d.inkSet);
    if (d.photometric == PHOTOMETRIC_YCBCR) {
        // TIFF's default subsampling is 2 x 2, not the 1 x 1 the struct starts with for every
        // other kind of image.
        d.subH = d.subV = 2;
        TIFFGetFieldDefaulted(t, TIFFTAG_YCBCRSUBSAMPLING, &d.subH, &d.subV);
        float* luma = nullptr;
        float* reference = nullptr;
        TIFFGetFieldDefaulted(t, TIFFTAG_YCBCRCOEFFICIENTS, &luma);
        TIFFGetFieldDefaulted(t, TIFFTAG_REFERENCEBLACKWHITE, &reference);
        // The usual inverse of YCbCr divides by the green weight, so a zero there makes the
        // coefficients unusable. checkSamples() later refuses the image on this flag.
        d.hasCoefficients = luma && reference && luma[1] != 0;
        if (d.hasCoefficients) {
            // The arrays belong to libtiff and go with its directory, so the values are copied
            // into the struct.
            std::copy(luma, luma + 3, d.luma.begin());
            std::copy(reference, reference + 6, d.referenceBlackWhite.begin());
        }
    }
    std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    // The depth is tested here because checkSamples() has not run yet: the size below is a shift
    // by d.bits, and each of libtiff's three arrays has to hold that many entries. With 4 bits the
    // map gets 16 entries, with 16 bits 65536.
    if (d.photometric == PHOTOMETRIC_PALETTE && d.bits >= 1 && d.bits <= 16 &&
        TIFFGetField(t, TIFFTAG_COLORMAP, &r, &g, &b) && r && g && b) {
        d.colourMap.resize(std::size_t(1) << d.bits);
        for (std::size_t i = 0; i < d.colourMap.size(); ++i) d.colourMap[i] = {r[i], g[i], b[i]};
    }
}

// Sets the resolution only when both directions are present and positive. With just one of them,
// or a zero, `resolution` keeps the values it came with, unit included.
void readResolution(TIFF* t, Resolution& resolution) {
    float xres = 0, yres = 0;
    std::uint16_t unit = RESUNIT_INCH;
    if (!TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres) ||
        !TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres) || xres <= 0 || yres <= 0)
        return;
    TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
    resolution.x = xres;
    resolution.y = yres;
    // A unit outside the three that TIFF defines counts as inches, the same as an absent tag.
    resolution.unit = unit == RESUNIT_CENTIMETER ? Resolution::Unit::Centimetre
                      : unit == RESUNIT_NONE     ? Resolution::Unit::None
                                                 : Resolution::Unit::Inch;
}

// What a photometric interpretation the tool does not read holds, for its
// refusal; null for those it reads.
const char* unreadPhotometric(std::uint16_t photometric) {
    // Each path returns a phrase, which checkSamples() relies on when it appends the result to its
    // message. It asks only about values its own switch has turned down.
    switch (photometric) {
    case PHOTOMETRIC_MASK: return "a transparency mask";
    case PHOTOMETRIC_CIELAB: return "CIE L*a*b*";
    case PHOTOMETRIC_ICCLAB: return "ICC L*a*b*";
    case PHOTOMETRIC_ITULAB: return "ITU L*a*b*";
    case PHOTOMETRIC_CFA: return "raw sensor data (colour filter array)";
    case PHOTOMETRIC_LOGL: return "LogL (SGI log-encoded luminance, high dynamic range)";
    case PHOTOMETRIC_LOGLUV:
        return "LogLuv (SGI log-encoded luminance and chroma, high dynamic range)";
    case 34892: return "linear raw sensor data";
    default: return "of a kind rowpack does not know";
    }
}

// The samples: their format and depth, and the photometric interpretation.
void checkSamples(const TiffDirectory& d, const std::string& name) {
    // Tested ahead of everything else because libtiff reports such an image as grey: d.photometric
    // would pass the switch below and the palette indices would be read as grey levels.
    if (d.paletteWithoutMap) throw BadInput(name, "palette image without a colour map");
    // What the image is comes first: LogLuv says more than its sample format.
    switch (d.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_PALETTE:
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_SEPARATED:
    case PHOTOMETRIC_YCBCR: break;
    default:
        throw BadInput(name,
                       "photometric interpretation " + str(d.photometric) + " (" +
                           unreadPhotometric(d.photometric) +
                           ") is not supported; rowpack reads grey, palette, RGB, CMYK and YCbCr");
    }
    // Floating point has a refusal of its own, apart from the other formats below, so that the
    // message can name the depth, such as 16 or 32 bits.
    if (d.sampleFormat == SAMPLEFORMAT_IEEEFP)
        throw BadInput(name, "floating-point samples (" + str(d.bits) +
                                 " bits) are not supported; rowpack "
                                 "reads unsigned integer samples of up to 16 bits");
    // A sample format of void, meaning undefined data, is accepted and read as unsigned integers.
    if (d.sampleFormat != SAMPLEFORMAT_UINT && d.sampleFormat != SAMPLEFORMAT_VOID) {
        const char* what = d.sampleFormat == SAMPLEFORMAT_INT          ? "signed integer samples"
                           : d.sampleFormat == SAMPLEFORMAT_COMPLEXINT ? "complex integer samples"
                           : d.sampleFormat == SAMPLEFORMAT_COMPLEXIEEEFP
                               ? "complex floating-point samples"
                               : "samples of an unknown format";
        throw BadInput(name, std::string(what) + " (sample format " + str(d.sampleFormat) +
                                 ") are not supported; rowpack reads unsigned integer samples");
    }
    // Later code counts on 1 to 16 bits: imageFormat() has kinds of up to 16 bits a sample, and a
    // depth of 0 would give rows without any bytes.
    if (d.bits == 0 || d.bits > 16)
        throw BadInput(name, "samples of " + str(d.bits) +
                                 " bits are not supported; rowpack reads up to 16 bits");
    // Admits only the block sides 1, 2 and 4. This also keeps zero out of strileLayout() and
    // checkLayout(), which divide by subH and subV.
    const auto valid = [](unsigned n) { return n == 1 || n == 2 || n == 4; };
    switch (d.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_PALETTE:
    case PHOTOMETRIC_RGB: break;
    case PHOTOMETRIC_SEPARATED:
        if (d.inkSet != INKSET_CMYK)
            throw BadInput(name, "separated colour with ink set " + str(d.inkSet) +
                                     " is not supported; rowpack reads CMYK (ink set 1)");
        break;
    case PHOTOMETRIC_YCBCR:
        // 8-bit, contiguous, subsampled h x v with h and v 1, 2 or 4.
        if (d.bits != 8 || !valid(d.subH) || !valid(d.subV) || d.subV > d.subH ||
            (subsampled(d) && (d.planar == PLANARCONFIG_SEPARATE || d.samples != 3)))
            throw BadInput(
                name, "YCbCr of " + str(d.bits) + " bits subsampled " + str(d.subH) + " x " +
                          str(d.subV) + (d.planar == PLANARCONFIG_SEPARATE ? " in planes" : "") +
                          " is not supported; rowpack reads 8-bit YCbCr, subsampled 1, 2 or "
                          "4 across and no more down (without extra samples or planes)");
        if (!d.hasCoefficients) throw BadInput(name, "corrupt: YCbCr without usable coefficients");
        break;
    default: break;
    }
    // Runs after the switches above, as photometricPath() would call an unknown interpretation
    // grey and ask for one sample. RGB with 2 samples is refused here; RGB with 5 passes and
    // leaves two extra samples to extraSamples().
    if (d.samples < colourSamples(photometricPath(d)))
        throw BadInput(name, str(d.samples) + " samples per pixel are too few for photometric " +
                                 str(d.photometric));
}

// The strips or tiles against the image, and the image against the limits.
void checkLayout(const TiffDirectory& d, const std::string& name) {
    // Needs a directory that has passed checkSamples(): the remainders below are by subH and subV,
    // which are then 1, 2 or 4.
    const StrileSize size = strileSize(d);
    // A strip has to end on a block boundary unless it reaches the bottom of the image. With
    // blocks two rows high and 10 rows in all, strips of 3 rows are refused, as 3 % 2 is 1 and 3 <
    // 10; an image of 3 rows in one strip passes, its last row of blocks being partly filled.
    if (subsampled(d) &&
        ((d.tiled && size.width % d.subH) || (size.length % d.subV && size.length < d.height)))
        throw BadInput(name, "corrupt: strips or tiles of " + str(size.width) + " x " +
                                 str(size.length) + " pixels do not hold whole blocks of " +
                                 str(d.subH) + " x " + str(d.subV));
    const StrileLayout l = strileLayout(d);
    checkSize(name, d.width, d.height, l.bitsPerPixel);
    // The first check sees only the image's own width, but a tile may be far wider than the image
    // and is decoded in full rows. One row of such a tile therefore has to pass the limits too.
    if (l.tiled && l.strileWidth > d.width) checkSize(name, l.strileWidth, 1, l.bitsPerPixel);
    // Catches what paletteWithoutMap does not: an image libtiff still calls palette but for which
    // readPhotometricTags() got no usable map.
    if (d.photometric == PHOTOMETRIC_PALETTE && d.colourMap.empty())
        throw BadInput(name, "palette image without a colour map");
}

// The compression: PackBits, or with `anyCompression` one that this libtiff
// decodes. Throws BadInput naming it otherwise.
void checkCompression(std::uint16_t compression, bool anyCompression, const std::string& name) {
    if (compression == COMPRESSION_PACKBITS) return;
    // libtiff may know a scheme by name without being able to decode it, and returns null for a
    // number it does not know. The name serves the messages only; whether it can be decoded is
    // asked further down.
    const TIFFCodec* codec = TIFFFindCODEC(compression);
    std::string what = std::string(codec ? codec->name : "unknown") + " (" + str(compression) + ")";
    if (compression == COMPRESSION_SGILOG || compression == COMPRESSION_SGILOG24)
        what += ", SGI's LogLuv coding";
    if (!anyCompression)
        throw BadInput(name, "compression is " + what +
                                 ", not PackBits (32773); rowpack encode IN OUT.tif "
                                 "recompresses it to PackBits");
    // Placed before the test for a configured codec, so that old-style JPEG gets this advice
    // whether or not the libtiff in use has a decoder for it.
    if (compression == COMPRESSION_OJPEG)
        throw BadInput(name, "compression is " + what +
                                 ", old-style JPEG, which rowpack does not read; "
                                 "tiffcp can convert it first");
    if (!TIFFIsCODECConfigured(compression))
        throw BadInput(name,
                       "compression is " + what + ", which this build of libtiff cannot decode");
}

}  // namespace

// Checks the compression before reading any other tag, so a file in an unsupported scheme is
// reported for that even if its remaining tags are faulty too. The struct is returned only when
// all checks have passed, which is what the functions below take for granted.
TiffDirectory readDirectory(TiffFile& file, const TiffReadOptions& options) {
    TIFF* t = file.tiff();
    const std::string& name = file.name();
    std::uint16_t compression = 0;
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    checkCompression(compression, options.anyCompression, name);
    TiffDirectory d;
    d.options = options;
    d.compression = compression;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &d.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &d.height);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &d.bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &d.samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &d.planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &d.sampleFormat);
    TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &d.fillOrder);
    TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &d.orientation);
    // TIFF gives this tag no default, so its absence is an error here, unlike the tags read above
    // through TIFFGetFieldDefaulted().
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &d.photometric))
        throw BadInput(name, "no photometric interpretation tag");
    if (compression == COMPRESSION_JPEG && d.photometric == PHOTOMETRIC_YCBCR) {
        // libtiff's JPEG decoder gives RGB, as tiffcp reads such a file.
        if (!TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
            throw BadInput(name, "libtiff cannot decode its JPEG as RGB: " + file.libtiffError());
        // Rewritten before readPhotometricTags() and the checks, so that from here on the image is
        // treated as plain RGB, in messages as well. The raw directory still says YCbCr, which the
        // comparison below ignores.
        d.photometric = PHOTOMETRIC_RGB;
    }
    const RawDirectory raw = readRawDirectory(file);
    // Only the disagreement counts: the file stores palette and libtiff says something else. If
    // the raw read failed, raw.photometric is 0xFFFF and the flag stays false.
    d.paletteWithoutMap =
        raw.photometric == PHOTOMETRIC_PALETTE && d.photometric != PHOTOMETRIC_PALETTE;
    d.nextImage = raw.next;
    d.extraSamplesTagged = raw.extraSamples;
    readPhotometricTags(t, d);
    std::uint16_t extraCount = 0;
    std::uint16_t* extraTypes = nullptr;
    // The type array is libtiff's, so it is copied. The list may be shorter than the number of
    // extra samples; extraSamples() treats those past its end as unspecified.
    if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) && extraTypes)
        d.extraSamples.assign(extraTypes, extraTypes + extraCount);
    d.tiled = TIFFIsTiled(t);
    if (d.tiled) {
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &d.tileWidth);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &d.tileLength);
    } else {
        // Where the tag is absent, libtiff's default is the largest 32-bit number, meaning one
        // strip for the whole image; strileSize() cuts it down to the height.
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &d.rowsPerStrip);
    }
    // libtiff hands over the rows it decodes in the host's byte order.
    d.bigEndian = decodedByLibtiff(d) ? (TIFFIsBigEndian(t) != 0) != (TIFFIsByteSwapped(t) != 0)
                                      : TIFFIsBigEndian(t) != 0;
    readResolution(t, d.resolution);
    checkSamples(d, name);
    checkLayout(d, name);
    return d;
}

Photometric photometricPath(const TiffDirectory& d) {
    switch (d.photometric) {
    case PHOTOMETRIC_PALETTE: return Photometric::Palette;
    case PHOTOMETRIC_RGB: return Photometric::Rgb;
    case PHOTOMETRIC_SEPARATED: return Photometric::Cmyk;
    case PHOTOMETRIC_YCBCR: return Photometric::YCbCr;
    // Both grey interpretations land here. Code that cares which end is white, such as
    // imageFormat() and describe(), has to look at d.photometric itself.
    default: return Photometric::Gray;
    }
}

unsigned colourSamples(Photometric path) {
    switch (path) {
    case Photometric::Rgb:
    case Photometric::YCbCr: return 3;
    case Photometric::Cmyk: return 4;
    default: return 1;
    }
}

// Goes over the samples after the colours and takes the first marked alpha, counting the others as
// dropped. For RGB with 5 samples of types unspecified and unassociated alpha, e = 0 sets unmarked
// to 3 and dropped to 1, then e = 1 sets alpha to 4. Only when nothing is marked does the unmarked
// sample come into question.
ExtraSamples extraSamples(const TiffDirectory& d) {
    ExtraSamples x;
    const Photometric path = photometricPath(d);
    const unsigned colours = colourSamples(path);
    const auto type = [&](unsigned e) {
        return e < d.extraSamples.size() ? d.extraSamples[e]
                                         : std::uint16_t(EXTRASAMPLE_UNSPECIFIED);
    };
    int unmarked = -1;  // the first extra sample of no stated meaning
    // Written as a sum because samples - colours would wrap to a huge unsigned number if there
    // were fewer samples than colours.
    for (unsigned e = 0; e + colours < d.samples; ++e) {
        if (x.alpha < 0 &&
            (type(e) == EXTRASAMPLE_ASSOCALPHA || type(e) == EXTRASAMPLE_UNASSALPHA)) {
            x.alpha = static_cast<int>(colours + e);
            x.associated = type(e) == EXTRASAMPLE_ASSOCALPHA;
        } else {
            // Samples of other types, and a second alpha, are dropped as well but do not become
            // candidates: they have a stated type, so they cannot be taken for an unmarked alpha.
            if (unmarked < 0 && type(e) == EXTRASAMPLE_UNSPECIFIED)
                unmarked = static_cast<int>(colours + e);
            ++x.dropped;
        }
    }
    if (x.alpha >= 0 || unmarked < 0) return x;
    // CMYK and YCbCr are left out, so a fifth sample beside CMYK becomes alpha only with the
    // option. Grey with 2 unmarked samples passes, as 2 == 1 + 1, and gets alpha index 1.
    const bool bySamples =
        d.samples == colours + 1 &&
        (path == Photometric::Gray || path == Photometric::Palette || path == Photometric::Rgb);
    if (bySamples || d.options.extraAlpha) {
        x.alpha = unmarked;
        x.taken = bySamples ? ExtraSamples::Taken::BySamples : ExtraSamples::Taken::ByOption;
        // The loop counted this sample as dropped before it was chosen, so the count is taken
        // back. `associated` stays false: the colours are not taken as premultiplied.
        --x.dropped;
    } else {
        x.unmarkedDropped = true;
    }
    return x;
}

bool keepsPalette(const TiffDirectory& d) {
    return d.options.keepPalette && photometricPath(d) == Photometric::Palette &&
           extraSamples(d).alpha < 0 && (d.bits == 1 || d.bits == 2 || d.bits == 4 || d.bits == 8);
}

bool subsampled(const TiffDirectory& d) { return d.subH > 1 || d.subV > 1; }

bool separatePlanes(const TiffDirectory& d) {
    // With one sample a pixel, planes and interleaved samples are laid out alike, so the planar
    // tag is ignored there.
    return d.samples > 1 && d.planar == PLANARCONFIG_SEPARATE;
}

StrileSize strileSize(const TiffDirectory& d) {
    if (d.tiled) return {d.tileWidth, d.tileLength};
    // A stored 0 becomes one row, so a strip of a non-empty image has at least one, and a value
    // past the height becomes the height: 4294967295 rows per strip in a 100-row image gives 100.
    // Tile sizes are returned as stored, since a tile may reach past the image.
    return {d.width, std::min(std::max<std::uint32_t>(d.rowsPerStrip, 1), d.height)};
}

// Picks the smallest pixel kind offered that holds the samples: above 8 bits the 16-bit kinds, so
// 12-bit grey becomes Gray16, while 3-bit grey becomes Gray8. Grey below 8 bits keeps its packed
// form only for 1, 2 and 4 bits without alpha.
ImageFormat imageFormat(const TiffDirectory& d) {
    ImageFormat f;
    f.width = d.width;
    f.height = d.height;
    f.resolution = d.resolution;
    const bool deep = d.bits > 8, alpha = extraSamples(d).alpha >= 0;
    switch (photometricPath(d)) {
    case Photometric::Gray:
        if (alpha)
            f.kind = deep ? PixelKind::GrayAlpha32 : PixelKind::GrayAlpha16;
        else if (d.bits == 1) {
            f.kind = PixelKind::Bilevel;
            // Polarity is passed on for bilevel rows only; no other branch touches zeroIsBlack.
            f.zeroIsBlack = d.photometric == PHOTOMETRIC_MINISBLACK;
        } else if (d.bits == 2)
            f.kind = PixelKind::Gray2;
        else if (d.bits == 4)
            f.kind = PixelKind::Gray4;
        else
            f.kind = deep ? PixelKind::Gray16 : PixelKind::Gray8;
        break;
    case Photometric::Palette:
        // The kind for a palette looked up to RGB; the depth of the index plays no part, as the
        // colours have 8 bits each. The block below replaces it when the palette is kept.
        f.kind = alpha ? PixelKind::Rgba32 : PixelKind::Rgb24;
        if (keepsPalette(d)) {
            f.kind = PixelKind::Palette;
            f.paletteBits = d.bits;
            // Two forms of the same colours go out: colourMap as stored, up to 16 bits a value,
            // and palette at 8 bits. The casts lose nothing, as paletteColours() returns no value
            // above 255.
            f.colourMap = d.colourMap;
            for (const auto& c : paletteColours(d))
                f.palette.push_back({static_cast<unsigned char>(c[0]),
                                     static_cast<unsigned char>(c[1]),
                                     static_cast<unsigned char>(c[2])});
        }
        break;
    case Photometric::Rgb:
    case Photometric::Cmyk:
    case Photometric::YCbCr:
        f.kind = deep ? (alpha ? PixelKind::Rgba64 : PixelKind::Rgb48)
                      : (alpha ? PixelKind::Rgba32 : PixelKind::Rgb24);
        break;
    }
    return f;
}

StrileLayout strileLayout(const TiffDirectory& d) {
    const bool separate = separatePlanes(d);
    // One Y for each pixel of the block plus one Cb and one Cr: 2 x 2 blocks have 6 samples, so 48
    // bits at 8 bits each. Used only when the image is subsampled.
    const unsigned blockSamples = d.subH * d.subV + 2;
    const StrileSize size = strileSize(d);
    StrileLayout l;
    // Rounded up, because a block partly outside the image is still stored whole: 101 pixels in
    // blocks of 2 give 51. With 1 x 1 blocks the formula returns the pixels unchanged.
    l.width = (d.width + d.subH - 1) / d.subH;
    l.height = (d.height + d.subV - 1) / d.subV;
    l.planes = separate ? d.samples : 1;
    // With separate planes a pixel of a plane is one sample, and `planes` accounts for the others.
    // The subsampled case never meets separate planes, as checkSamples() refuses the two together.
    l.bitsPerPixel = separate ? d.bits : d.bits * (subsampled(d) ? blockSamples : d.samples);
    l.oneSample = separate || d.samples == 1;
    l.reverseBits = d.fillOrder == FILLORDER_LSB2MSB;
    l.tiled = d.tiled;
    l.strileWidth = (size.width + d.subH - 1) / d.subH;
    l.strileLength = (size.length + d.subV - 1) / d.subV;
    return l;
}

std::uint64_t decodedBytes(const TiffDirectory& d) {
    const StrileLayout l = strileLayout(d);
    // Tiles decode whole rows of their own, as far as they reach past the
    // image's right edge. Saturated, for directories no budget would pass.
    const std::uint64_t reach =
        l.tiled ? std::uint64_t(l.across()) * l.strileWidth * d.subH : d.width;
    // Each row is rounded up to whole bytes before multiplying, so 10 pixels of 1 bit take 2
    // bytes. Height, planes and row bytes together can exceed 64 bits, hence the wider type and
    // the clamp at the return.
    const unsigned __int128 bytes =
        (unsigned __int128)d.height * l.planes *
        ((std::max<std::uint64_t>(reach, d.width) * l.bitsPerPixel + 7) / 8);
    return bytes > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(bytes);
}

std::vector<std::array<std::uint16_t, 3>> paletteColours(const TiffDirectory& d) {
    int shift = 0;
    for (const auto& c : d.colourMap)
        if (c[0] > 255 || c[1] > 255 || c[2] > 255) shift = 8;
    std::vector<std::array<std::uint16_t, 3>> colours(d.colourMap.size());
    for (std::size_t i = 0; i < colours.size(); ++i)
        for (int j = 0; j < 3; ++j)
            colours[i][j] = static_cast<std::uint16_t>(d.colourMap[i][j] >> shift);
    return colours;
}

int orientationOf(const TiffDirectory& d) {
    return d.orientation >= 1 && d.orientation <= 8 ? d.orientation : 1;
}

std::vector<std::string> conversionNotes(const TiffDirectory& d) {
    std::vector<std::string> notes;
    const ExtraSamples x = extraSamples(d);
    const std::string unmarked =
        d.extraSamplesTagged ? "marked unspecified" : "with no ExtraSamples tag";
    // Only grey, a palette index and RGB can be taken this way, so the last branch of the wording
    // can say RGB without testing for it.
    if (x.taken == ExtraSamples::Taken::BySamples)
        notes.push_back("its extra sample (" + unmarked + ") kept as alpha, as its samples (" +
                        (photometricPath(d) == Photometric::Gray      ? "grey"
                         : photometricPath(d) == Photometric::Palette ? "a palette index"
                                                                      : "RGB") +
                        " and one more) say and as ImageMagick and Pillow read it");
    if (x.taken == ExtraSamples::Taken::ByOption)
        notes.push_back("its extra sample " + str(x.alpha - colourSamples(photometricPath(d))) +
                        " (" + unmarked + ") kept as alpha, as --extra-alpha asks");
    if (x.dropped)
        notes.push_back(str(x.dropped) + " extra sample" + (x.dropped > 1 ? "s" : "") +
                        " of each pixel dropped (not alpha" +
                        (x.unmarkedDropped
                             ? "; --extra-alpha keeps the first " + unmarked + " as alpha)"
                             : ")"));
    const Photometric path = photometricPath(d);
    if (path == Photometric::Cmyk) notes.push_back("CMYK converted to RGB (no colour management)");
    // Palettes are exempt because their bits are the width of an index, not a depth to be scaled.
    // Otherwise 12-bit samples are reported as scaled to 16 and 3-bit ones to 8, matching the
    // kinds imageFormat() picks.
    if (path != Photometric::Palette && d.bits != 1 && d.bits != 2 && d.bits != 4 && d.bits != 8 &&
        d.bits != 16)
        notes.push_back(str(d.bits) + "-bit samples scaled to " + (d.bits > 8 ? "16" : "8") +
                        " bits");
    return notes;
}

std::string describe(const TiffDirectory& d) {
    const bool minIsWhite = d.photometric == PHOTOMETRIC_MINISWHITE;
    std::string what;
    switch (photometricPath(d)) {
    case Photometric::Gray:
        what = d.bits == 1 ? "bilevel" : str(d.bits) + "-bit grey";
        if (d.bits == 1) return what + (minIsWhite ? " (0 = white)" : " (0 = black)");
        if (minIsWhite) what += " (0 = white)";
        break;
    case Photometric::Palette: what = str(d.bits) + "-bit palette"; break;
    // RGB is named by the bits of a pixel's three colours, so 8-bit samples read "24-bit RGB",
    // while CMYK is named by the bits of one sample.
    case Photometric::Rgb: what = str(3 * d.bits) + "-bit RGB"; break;
    case Photometric::Cmyk: what = str(d.bits) + "-bit CMYK"; break;
    // The number is fixed because checkSamples() admits YCbCr with 8-bit samples only.
    case Photometric::YCbCr: what = "24-bit YCbCr"; break;
    }
    return extraSamples(d).alpha >= 0 ? what + " + alpha" : what;
}

}  // namespace rowpack_tool
