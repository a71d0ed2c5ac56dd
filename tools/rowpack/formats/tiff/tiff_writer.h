// Writes rows into a baseline PackBits TIFF: every row is encoded by the
// rowpack encoder, and libtiff only stores the encoded strips (raw strip
// writes) and the directory.

#ifndef ROWPACK_TOOL_TIFF_WRITER_H
#define ROWPACK_TOOL_TIFF_WRITER_H

#include <rowpack/codec/memory_stream.h>
#include <rowpack/packbits/packbits.h>

#include <cstdint>
#include <vector>

#include "formats/tiff/tiff_file.h"
#include "io/budget.h"
#include "io/image.h"

namespace rowpack_tool {

// Strips hold about this many bytes of decoded rows (at least one row).
constexpr std::size_t kStripBytes = 8 * 1024;

class TiffRowWriter : public RowWriter {
public:
    // Writes the directory's tags for `format` into `file` (new, or with its
    // earlier pages written; borrowed, must outlive the writer): bilevel as
    // 1-bit min-is-white (min-is-black if the format's zeroIsBlack says so),
    // grey as min-is-black, RGB as contiguous RGB, alpha
    // as an unassociated extra sample, palette with its colour map, all at
    // the row's depth; the format's resolution, or 72 dpi if it has none;
    // rows in strips of about `stripBytes` decoded bytes. Throws Failure.
    TiffRowWriter(TiffFile& file, const ImageFormat& format, std::size_t stripBytes = kStripBytes);

    // Encodes one row into the current strip, writing the strip out when it
    // is full. Throws Failure.
    void writeRow(const unsigned char* row) override;

    // Writes the last strip and the directory, and closes the TIFF.
    void finish() override;

    // Writes the last strip and the directory, leaving the TIFF open for a
    // next page (a new writer on the same file).
    void finishPage();

    // The most bytes a page of `format` can take in the file.
    static std::uint64_t worstCaseBytes(const ImageFormat& format);

    // True when the TIFF could outgrow the 4 GiB of a classic TIFF, so that
    // it must be started as a BigTIFF.
    static bool needsBigTiff(const ImageFormat& format) {
        return needsBigTiff(worstCaseBytes(format));
    }
    static bool needsBigTiff(std::uint64_t worstCase) { return worstCase > 0xFFFFFFFFull; }

private:
    void writeStrip();
    void endRows();

    TiffFile& file_;
    ImageFormat format_;
    std::uint32_t rowsPerStrip_;
    MemoryCharge charge_;  // the strip buffer, packed_ and libtiff's strip arrays
    CQdMemoryStream strip_;
    // 8-bit RGB rows go through a 24-bit codec; every other row is a byte
    // string to an 8-bit one (packed, and 16-bit samples in the file's byte
    // order).
    CQdPackBits codec_;
    std::vector<unsigned char> packed_;  // the row as stored, when it differs
    bool swap16_ = false;                // 16-bit samples little-endian in the file
    bool invert_ = false;                // bilevel stored min-is-black: the rows' bits inverted
    std::uint32_t rowsInStrip_ = 0;
    std::uint32_t stripIndex_ = 0;
    std::uint32_t rowsWritten_ = 0;
};

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_TIFF_WRITER_H
