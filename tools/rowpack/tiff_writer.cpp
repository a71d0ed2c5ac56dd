/*
 * Writes an image to a TIFF as PackBits strips that it encodes itself, handing libtiff finished
 * bytes. The constructor fixes the strip height, sets the tags and reserves the strip buffer;
 * after that, writeRow must be called once per image row, from the top down, and finish once at
 * the end. Each row goes through codec_ into strip_, which writeStrip passes on and empties when
 * the strip is full. Failures are thrown as exceptions.
 */
#include "tiff_writer.h"

#include <rowpack/version.h>

#include <algorithm>
#include <new>
#include <string>

#include "errors.h"

namespace rowpack_tool {

namespace {

// Bytes of a row as stored in the TIFF.
std::size_t storedRowBytes(const ImageFormat& f) {
    // Gray4 rows arrive one pixel a byte but are stored two a byte, rounded up: 5 pixels take 3
    // bytes.
    return f.kind == PixelKind::Gray4 ? (std::size_t(f.width) + 1) / 2 : rowBytes(f);
}

}  // namespace

bool TiffRowWriter::needsBigTiff(const ImageFormat& format) {
    // Worst case of the encoded rows, plus room for the directory and the
    // strip arrays (at most 8 bytes per row each).
    const std::uint64_t encoded = format.height * rowpackPackBitsBound(storedRowBytes(format));
    // For 1000 rows this is 16000 + 1048576 = 1064576 bytes.
    const std::uint64_t overhead = 16 * std::uint64_t(format.height) + (1u << 20);
    return encoded + overhead > 0xFFFFFFFFull;
}

// The height must be at least 1, or the clamp's range is empty. With stripBytes 8192, rows of 3000
// bytes give 2 rows a strip; rows of 10000 give 0, raised to 1. charge_ divides by rowsPerStrip_,
// so that member must be initialized first.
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
      codec_(&strip_, format.kind == PixelKind::Rgb24 ? 24 : 8),
      packed_(format.kind == PixelKind::Gray4 ? storedRowBytes(format) : 0) {
    TIFF* t = file.tiff();
    std::uint16_t bits = 8, samples = 1, photometric = PHOTOMETRIC_MINISBLACK;
    switch (format.kind) {
        case PixelKind::Bilevel:
            bits = 1;
            photometric = PHOTOMETRIC_MINISWHITE;  // 1 = black, as in the rows
            break;
        case PixelKind::Gray4: bits = 4; break;
        case PixelKind::Gray8: break;
        case PixelKind::Rgb24:
            samples = 3;
            photometric = PHOTOMETRIC_RGB;
            break;
    }
    const std::string software = "rowpack " ROWPACK_VERSION_STRING;
    // The chain stops at the first tag refused. The compression tag must match what codec_
    // produces, since libtiff does not encode raw strips.
    const bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, format.width) &&
                    TIFFSetField(t, TIFFTAG_IMAGELENGTH, format.height) &&
                    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits) &&
                    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples) &&
                    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS) &&
                    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric) &&
                    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip_) &&
                    TIFFSetField(t, TIFFTAG_XRESOLUTION, 72.0) &&
                    TIFFSetField(t, TIFFTAG_YRESOLUTION, 72.0) &&
                    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
                    TIFFSetField(t, TIFFTAG_SOFTWARE, software.c_str());
    if (!ok) throw Failure(file.name(), "libtiff refused the image's tags: " + file.libtiffError());
    // The same worst-case bound for a full strip that charge_ counts.
    if (!strip_.reserve(rowpackPackBitsBound(std::uint64_t(rowsPerStrip_) * storedRowBytes(format))))
        throw std::bad_alloc();
}

void TiffRowWriter::writeRow(const unsigned char* row) {
    switch (format_.kind) {
        case PixelKind::Bilevel:
            codec_.compress(const_cast<unsigned char*>(row), static_cast<unsigned int>(rowBytes(format_)));
            break;
        case PixelKind::Gray4: {
            // Two pixels a byte, the first in the high nibble.
            std::fill(packed_.begin(), packed_.end(), 0);
            // The nibbles are ORed in, hence the clearing above. Pixels 1, 2, 3 become 0x12, 0x30;
            // an odd width leaves the last low nibble 0.
            for (std::uint32_t i = 0; i < format_.width; ++i)
                packed_[i / 2] |= static_cast<unsigned char>((row[i] & 0x0F) << (i % 2 ? 0 : 4));
            codec_.compress(packed_.data(), static_cast<unsigned int>(packed_.size()));
            break;
        }
        case PixelKind::Gray8:
        case PixelKind::Rgb24:
            // The count is in pixels of the codec's depth, so an Rgb24 row passes its width, not
            // its bytes.
            codec_.compress(const_cast<unsigned char*>(row), format_.width);
            break;
    }
    // Checked before the counters move, so a failed row is never counted as written.
    if (codec_.error())
        throw Failure(file_.name(), "the encoder's stream fell short (error " +
                                        std::to_string(codec_.error()) + ")");
    ++rowsWritten_;
    if (++rowsInStrip_ == rowsPerStrip_) writeStrip();
}

void TiffRowWriter::writeStrip() {
    if (TIFFWriteRawStrip(file_.tiff(), stripIndex_, const_cast<unsigned char*>(strip_.data()),
                          static_cast<tmsize_t>(strip_.size())) < 0)
        throw Failure(file_.name(), "cannot write strip " + std::to_string(stripIndex_) + ": " +
                                        file_.writeFailure());
    // Reached only after a successful write; the next row then starts an empty strip.
    ++stripIndex_;
    rowsInStrip_ = 0;
    strip_.clear();
}

void TiffRowWriter::finish() {
    if (rowsWritten_ != format_.height)
        throw Failure(file_.name(), "only " + std::to_string(rowsWritten_) + " of " +
                                        std::to_string(format_.height) + " rows were written");
    // The last strip may be short: 10 rows at 4 a strip leave 2 that only this call writes.
    if (rowsInStrip_) writeStrip();
    file_.finishWriting();
}

}  // namespace rowpack_tool
