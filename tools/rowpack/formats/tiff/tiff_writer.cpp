/*
 * Turns rows of pixels into one page of a PackBits TIFF. The constructor fixes the strip height,
 * charges the memory and sets the directory's tags. Each row is then brought into its stored form
 * and encoded onto the end of a shared strip buffer, which goes to libtiff as a raw strip and is
 * emptied whenever it holds enough rows. Either way of finishing first checks the row count and
 * flushes the last strip, so it must come after the final row.
 */
#include "formats/tiff/tiff_writer.h"

#include <rowpack/version.h>

#include <algorithm>
#include <new>
#include <string>

#include "io/errors.h"

namespace rowpack_tool {

namespace {

// Bits of one stored sample of `f`.
unsigned storedSampleBits(const ImageFormat& f) {
    switch (f.kind) {
    case PixelKind::Gray2: return 2;
    case PixelKind::Gray4: return 4;
    case PixelKind::Palette: return f.paletteBits;
    default: return sampleBits(f.kind);
    }
}

// Bytes of a row as stored in the TIFF.
std::size_t storedRowBytes(const ImageFormat& f) {
    // Rounds up to whole bytes: 5 pixels of 4 bits are 20 bits, (20 + 7) / 8 = 3 bytes. The
    // product is taken in 64 bits so that a wide row doesn't wrap.
    return (std::uint64_t(f.width) * channels(f.kind) * storedSampleBits(f) + 7) / 8;
}

// Rows whose stored bytes are not the row's own: packed below a byte a
// sample, or 16-bit samples in another byte order.
bool needsPacking(const ImageFormat& f) {
    // Bilevel rows are below 8 bits too, but they arrive packed already.
    return storedSampleBits(f) < 8 && f.kind != PixelKind::Bilevel;
}

}  // namespace

std::uint64_t TiffRowWriter::worstCaseBytes(const ImageFormat& format) {
    // Encoded rows, plus room for the directory, a colour map and the strip
    // arrays (at most 8 bytes per row each).
    const std::uint64_t encoded = format.height * rowpackPackBitsBound(storedRowBytes(format));
    // Sized for strips of a single row, the case with the most array entries.
    return encoded + 16 * std::uint64_t(format.height) + (1u << 20);
}

// Rows per strip come from whole rows that fit: 3000-byte rows in 8192 bytes give 2, and a row
// larger than the strip still gives 1. The height must be at least 1, or the clamp's bounds cross.
// The initializers rely on the members' declaration order: the charge uses rowsPerStrip_, and the
// codec is given the address of strip_.
TiffRowWriter::TiffRowWriter(TiffFile& file, const ImageFormat& format, std::size_t stripBytes)
    : file_(file),
      format_(format),
      rowsPerStrip_(static_cast<std::uint32_t>(std::clamp<std::size_t>(
          stripBytes / std::max<std::size_t>(storedRowBytes(format), 1), 1, format.height))),
      // libtiff keeps an offset and a byte count of 8 bytes each per strip.
      charge_(file.name(),
              rowpackPackBitsBound(std::uint64_t(rowsPerStrip_) * storedRowBytes(format)) +
                  storedRowBytes(format) + 16 * (std::uint64_t(format.height) / rowsPerStrip_ + 1),
              "the TIFF's strips"),
      codec_(&strip_, format.kind == PixelKind::Rgb24 ? 24 : 8) {
    TIFF* t = file.tiff();
    const std::uint16_t bits = static_cast<std::uint16_t>(storedSampleBits(format));
    const std::uint16_t samples = static_cast<std::uint16_t>(channels(format.kind));
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    // Bilevel rows have 1 = black: min-is-white as they are, min-is-black inverted.
    invert_ = format.kind == PixelKind::Bilevel && format.zeroIsBlack;
    if (format.kind == PixelKind::Bilevel && !invert_) photometric = PHOTOMETRIC_MINISWHITE;
    if (samples >= 3) photometric = PHOTOMETRIC_RGB;
    if (format.kind == PixelKind::Palette) photometric = PHOTOMETRIC_PALETTE;
    // Raw strip writes bypass libtiff's own byte swapping, so a little-endian file needs it done
    // here.
    swap16_ = bits == 16 && !TIFFIsBigEndian(t);
    // Exactly one stored row long: the swap and invert branches of writeRow() take their length
    // from packed_.size().
    if (needsPacking(format) || swap16_ || invert_) packed_.resize(storedRowBytes(format));

    Resolution res = format.resolution;
    if (!res.known()) res = {72, 72, Resolution::Unit::Inch};
    const std::uint16_t unit = res.unit == Resolution::Unit::Centimetre ? RESUNIT_CENTIMETER
                               : res.unit == Resolution::Unit::None     ? RESUNIT_NONE
                                                                        : RESUNIT_INCH;
    const std::string software = "rowpack " ROWPACK_VERSION_STRING;
    bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, format.width) &&
              TIFFSetField(t, TIFFTAG_IMAGELENGTH, format.height) &&
              TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits) &&
              TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples) &&
              TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS) &&
              TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric) &&
              TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip_) &&
              TIFFSetField(t, TIFFTAG_XRESOLUTION, res.x) &&
              TIFFSetField(t, TIFFTAG_YRESOLUTION, res.y) &&
              TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, unit) &&
              TIFFSetField(t, TIFFTAG_SOFTWARE, software.c_str());
    // libtiff checks the extra samples against the samples per pixel, so this tag has to follow
    // that one.
    if (ok && hasAlpha(format.kind)) {
        const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        ok = TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (ok && format.kind == PixelKind::Palette) {
        // 16-bit colour map entries; those past the palette's colours are black.
        std::vector<std::uint16_t> map(3u << bits, 0);
        // The map holds n reds, then n greens, then n blues: with 4 bits n is 16, and the green of
        // colour 5 is entry 21. Multiplying by 257 stretches 8 bits to 16 exactly, 255 becoming
        // 65535. libtiff takes the map's length from the bits per sample set above.
        const std::size_t n = std::size_t(1) << bits;
        const bool copied = format.colourMap.size() == n;  // a TIFF's own map, kept exactly
        for (std::size_t i = 0; i < std::min(n, format.palette.size()); ++i)
            for (std::size_t c = 0; c < 3; ++c)
                map[c * n + i] = copied ? format.colourMap[i][c]
                                        : static_cast<std::uint16_t>(format.palette[i][c] * 257);
        ok = TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
    }
    if (!ok) throw Failure(file.name(), "libtiff refused the image's tags: " + file.libtiffError());
    // The same bound that charge_ counted for the strip; change the two together.
    if (!strip_.reserve(
            rowpackPackBitsBound(std::uint64_t(rowsPerStrip_) * storedRowBytes(format))))
        throw std::bad_alloc();
}

void TiffRowWriter::writeRow(const unsigned char* row) {
    const unsigned char* stored = row;
    if (needsPacking(format_)) {
        // 2 or 4 bits a sample (1 for a palette), the first in the high bits.
        const unsigned bits = storedSampleBits(format_);
        // The loop below only sets bits, so the previous row must be cleared first.
        std::fill(packed_.begin(), packed_.end(), 0);
        // For 2-bit samples, pixel 5 starts at bit 10: byte 1, shifted left by 8 - 2 - 2 = 4. No
        // sample straddles two bytes, because 1, 2 and 4 divide 8.
        for (std::uint32_t i = 0; i < format_.width; ++i) {
            const std::size_t pos = std::size_t(i) * bits;
            packed_[pos / 8] |=
                static_cast<unsigned char>((row[i] & ((1u << bits) - 1)) << (8 - bits - pos % 8));
        }
        stored = packed_.data();
    } else if (swap16_) {
        for (std::size_t i = 0; i + 1 < packed_.size(); i += 2)
            packed_[i] = row[i + 1], packed_[i + 1] = row[i];
        stored = packed_.data();
    } else if (invert_) {
        std::copy(row, row + packed_.size(), packed_.begin());
        invertBits(packed_.data(), format_.width);
        stored = packed_.data();
    }
    // The length counts the codec's units: a 100-pixel RGB row passes 100, while a 100-pixel
    // bilevel row passes its 13 bytes.
    if (format_.kind == PixelKind::Rgb24)
        codec_.compress(const_cast<unsigned char*>(stored), format_.width);
    else
        codec_.compress(const_cast<unsigned char*>(stored),
                        static_cast<unsigned int>(storedRowBytes(format_)));
    if (codec_.error())
        throw Failure(file_.name(), "the encoder's stream fell short (error " +
                                        std::to_string(codec_.error()) + ")");
    ++rowsWritten_;
    // A strip is written only at a row boundary, so no row is split between strips.
    if (++rowsInStrip_ == rowsPerStrip_) writeStrip();
}

void TiffRowWriter::writeStrip() {
    if (TIFFWriteRawStrip(file_.tiff(), stripIndex_, const_cast<unsigned char*>(strip_.data()),
                          static_cast<tmsize_t>(strip_.size())) < 0)
        throw Failure(file_.name(), "cannot write strip " + std::to_string(stripIndex_) + ": " +
                                        file_.writeFailure());
    // Reached only after a successful write; clearing the buffer makes the next row start a new
    // strip.
    ++stripIndex_;
    rowsInStrip_ = 0;
    strip_.clear();
}

void TiffRowWriter::endRows() {
    if (rowsWritten_ != format_.height)
        throw Failure(file_.name(), "only " + std::to_string(rowsWritten_) + " of " +
                                        std::to_string(format_.height) + " rows were written");
    // The last strip may be short: 10 rows at 4 per strip leave 2 here. When the height is a
    // multiple of the strip's rows, nothing is left.
    if (rowsInStrip_) writeStrip();
}

void TiffRowWriter::finish() {
    endRows();
    file_.finishWriting();
}

// The row and strip counters keep their values, which is why the next page takes a new writer.
void TiffRowWriter::finishPage() {
    endRows();
    file_.writePage();
}

}  // namespace rowpack_tool
