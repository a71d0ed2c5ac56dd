// formats/tiff: PackBits TIFF read and written a row at a time (the
// directory, strips and tiles, pages, orientation, run lists); it may use
// io/, the rowpack library and libtiff.
//
// Reads the rows of a PackBits TIFF: libtiff parses the directory, and each
// strip's or tile's raw bytes are handed to a rowpack decoder through a
// stream over the file, one row per decompress() call (tiff_striles.h).

#ifndef ROWPACK_TOOL_TIFF_READER_H
#define ROWPACK_TOOL_TIFF_READER_H

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/tiff/tiff_directory.h"
#include "formats/tiff/tiff_file.h"
#include "formats/tiff/tiff_striles.h"
#include "io/budget.h"
#include "io/image.h"

namespace rowpack_tool {

class RunLister;

// What the pixels a salvaged image lacks become, in the terms of the rows
// delivered: by default white for bilevel and min-is-white grey (every
// sample at its largest, alpha opaque), otherwise 0 (black, transparent);
// White and Black are opaque; Level sets every sample, alpha too, to
// `level` capped at the sample's largest value (bilevel: 0 black, else white).
struct Fill {
    enum class Mode { Default, White, Black, Level } mode = Mode::Default;
    std::uint32_t level = 0;
};

// Salvaging: damaged strips and tiles are reported to `onDamage` (rows and
// columns in the image's stored pixels) and their pixels filled.
struct Salvage {
    Fill fill;
    std::function<void(const StrileDamage&)> onDamage;
    WorkBudget* fills =
        nullptr;  // the bytes filled, spent as they are (all pages of a file); per image if null
};

// Decodes the current directory of a TIFF: PackBits (32773) strips or
// tiles (or, with TiffReadOptions::anyCompression, those of any compression
// libtiff decodes), contiguous or planar-separate samples of 1 to 16 bits,
// as grey (either sense), palette, RGB, CMYK or YCbCr, with or without alpha.
// Rows come in stored order (see orientation()), in the layout of image.h
// (a palette of 1, 2, 4 or 8 bits as Palette with TiffReadOptions::keepPalette):
//   - grey as 0 = black, 1-, 2-, 4-, 8- and 16-bit kept; other depths
//     scaled to 8 or 16 bits; bilevel as 1 = black;
//   - palette looked up to RGB, RGB kept at 8 or 16 bits (fewer bits
//     scaled to 8), CMYK made RGB as libtiff's RGBA reader does, 8-bit
//     YCbCr (subsampled or not) made RGB by its coefficients;
//   - alpha kept, made unassociated; other extra samples dropped.
// Both fill orders and both byte orders are read.
class TiffRowReader : public RowReader {
public:
    // Checks the directory; throws BadInput naming what the tool cannot read.
    // `file` is borrowed and must outlive the reader. With
    // `options.anyCompression`, strips and tiles of other compressions are
    // decoded by libtiff (tiff_decoded.h); PackBits always by rowpack. With
    // `salvage` (borrowed too), PackBits rows are salvaged as StrileRows
    // does, and readRow() throws only for faults of the directory; rows
    // libtiff decodes are not salvaged.
    explicit TiffRowReader(TiffFile& file, const TiffReadOptions& options = {},
                           const Salvage* salvage = nullptr);
    ~TiffRowReader() override;

    const ImageFormat& format() const override { return format_; }

    // Decodes the next row. Throws BadInput when a strip or tile is missing
    // or ends before its rows do (the decoder's error() after the row).
    void readRow(unsigned char* row) override;

    // Bilevel images only: decodes the next row as a run list of its black
    // pixels (slot 0 the count N, then N start/end pairs, end one past the
    // run), valid until the next call.
    const int* readRuns();

    // Where the file says a further image starts: 0 for none. It may lie past
    // the end of the file.
    std::uint64_t nextImage() const { return dir_.nextImage; }

    // Salvaging: rows read so far that had pixels filled, those of them
    // that kept some (in tiles, or up to where a strip's data ran out), and
    // whether any pixel at all decoded.
    std::uint32_t rowsFilled() const { return rowsFilled_; }
    std::uint32_t rowsPartly() const { return rowsPartly_; }
    bool keptAny() const { return !striles_ || striles_->keptAny(); }

    // What the file holds, for messages: "8-bit palette", "bilevel
    // (0 = white)" and so on.
    std::string describe() const { return rowpack_tool::describe(dir_); }

    // The bytes the image decodes to, every plane's (checked against the
    // work limit for the image alone; salvaging, only what its strips' and
    // tiles' data present can decode to, as rows filled cost no decoding),
    // and the work limit's factor for its compression (tiff_directory.h).
    std::uint64_t decodedBytes() const { return decoded_; }
    std::uint64_t workFactor() const { return rowpack_tool::workFactor(dir_); }

    // The Orientation tag, 1 (row 0 at the top, column 0 at the left) to 8;
    // 1 when absent or out of range.
    int orientation() const { return orientationOf(dir_); }

    // What the user should know about the image once its rows are read
    // (samples dropped, colours converted, data past a strip's rows), each
    // a phrase for a note about the file.
    std::vector<std::string> notes() const;

private:
    // Decodes the next row of every plane into planes_.
    void nextRow();
    std::uint32_t sample(std::uint32_t pixel, unsigned s) const;
    // The rows stored as they are delivered; false for the others.
    bool copyAsStored(unsigned char* row) const;
    void convert(unsigned char* row) const;
    // The colour of `pixel` in the file's depth, `max` its white, into `c`;
    // returns how many samples that is (3 for a palette's 8-bit colours).
    unsigned colour(std::uint32_t pixel, std::uint32_t max, std::uint32_t* c) const;
    // Colour `rgb` (0 to 255 each) of the 8-bit codes y, cb, cr.
    void yCbCrToRgb(std::uint32_t y, std::uint32_t cb, std::uint32_t cr, std::uint32_t* rgb) const;
    // Salvaging: sets the filled pixels of `row`, and counts it if it has any.
    void fill(unsigned char* row);
    void setFillSamples(const Fill& fill);

    TiffFile& file_;
    const TiffDirectory dir_;
    const Photometric path_;
    const ExtraSamples extra_;
    const bool minIsWhite_;
    const bool separate_;  // one plane per sample
    ImageFormat format_;
    std::uint64_t decoded_ = 0;
    std::vector<std::string> notes_;
    std::vector<std::array<std::uint16_t, 3>> palette_;
    std::uint32_t row_ = 0;  // rows read (subsampled YCbCr)
    bool salvage_ = false;
    std::function<void(const StrileDamage&)> onDamage_;
    std::array<std::uint32_t, 4> fillSamples_{};  // a filled pixel's samples in the row's layout
    std::uint32_t rowsFilled_ = 0, rowsPartly_ = 0;
    std::vector<StrileRows::Span> spans_;  // the filled pixels of a row, merged

    std::unique_ptr<StrileRows> striles_;       // PackBits, through the rowpack decoder
    std::unique_ptr<PlaneRows> decodedRows_;    // other compressions, through libtiff
    PlaneRows* rows_ = nullptr;                 // whichever of the two
    std::vector<const unsigned char*> planes_;  // rows_'s current row of each plane
    bool widened_ = false;
    std::unique_ptr<RunLister>
        runLister_;              // bilevel rows not read as runs directly; made on first use
    MemoryCharge packedCharge_;  // packed_
    std::vector<unsigned char> packed_;
};

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_TIFF_READER_H
