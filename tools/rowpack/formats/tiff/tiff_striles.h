// The stored rows of one TIFF image, put together from its strips or tiles
// ("striles"): every strile has its own stream over the file and its own
// rowpack decoder, and row y of a plane is row y of each strile across it,
// the last one cropped at the image's right edge. Only one row of striles
// per plane is open at a time, each with a read chunk of at most 64 KiB and
// never more than the strile could need.

#ifndef ROWPACK_TOOL_TIFF_STRILES_H
#define ROWPACK_TOOL_TIFF_STRILES_H

#include <rowpack/packbits/packbits.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/tiff/tiff_file.h"
#include "io/budget.h"
#include "io/errors.h"

namespace rowpack_tool {

// Where a TIFF directory keeps its rows.
struct StrileLayout {
    std::uint32_t width = 0, height = 0;              // the image
    std::uint32_t strileWidth = 0, strileLength = 0;  // a tile, or the width x rows per strip
    std::uint32_t planes = 1;   // samples per pixel when planar-separate, else 1
    unsigned bitsPerPixel = 8;  // of one plane
    bool oneSample = true;      // a plane's pixel is one sample
    bool tiled = false;
    bool reverseBits = false;  // fill order 2

    // In 64 bits: a strile of up to 2^32 - 1 pixels must not wrap the sum.
    std::uint32_t across() const {
        return static_cast<std::uint32_t>((std::uint64_t(width) + strileWidth - 1) / strileWidth);
    }
    std::uint32_t down() const {
        return static_cast<std::uint32_t>((std::uint64_t(height) + strileLength - 1) /
                                          strileLength);
    }
};

// A strip or tile whose data does not decode to exactly its rows, as a
// salvaging reader finds it. Rows and columns are the layout's (blocks of
// subsampled YCbCr), counted from 0 in stored order; `last` ones included.
struct StrileDamage {
    enum class Kind {
        Missing,    // no offset or size, or 0 bytes
        PastEnd,    // starts at or past the end of the file
        EndsEarly,  // the data ran out before the rows did
        Overrun,    // the last packet goes on past the last row (rows kept)
        LeftOver,   // bytes after the packets of the last row (rows kept)
    };
    Kind kind = Kind::Missing;
    bool tiled = false;
    std::uint32_t index = 0;  // in the directory's arrays
    std::uint32_t plane = 0;
    std::uint32_t planes = 1;
    std::uint32_t firstRow = 0, lastRow = 0;
    std::uint32_t firstColumn = 0, lastColumn = 0;
    std::uint32_t filledFrom = 0;  // the first row filled; lastRow + 1 when none was
    std::uint64_t bytes = 0;       // missing (0: not known), overrun or left over
    std::uint64_t size = 0;        // its bytes in the file
    std::uint64_t offset = 0;      // PastEnd: where the strile starts
    std::uint64_t fileSize = 0;    // PastEnd

    bool filled() const { return filledFrom <= lastRow; }
};

// The damage as a phrase for a report line: "strip 3, rows 96-127: data
// ends 812 bytes early; rows 101-127 filled".
std::string describe(const StrileDamage& d);

// Where it is, the start of that phrase: "strip 3, rows 96-127".
std::string describePlace(const StrileDamage& d);

// The current directory's strips or tiles against the file, for any
// compression and without decoding them: each one missing (no offset or
// size, 0 bytes, or an offset inside the header), past the end of the file
// or cut by its end goes to `onDamage` with what is wrong ("offset past the
// end of the file (byte 40960 of a file of 31744 bytes)"); an uncompressed
// one cut by the end says which of its rows the file holds whole.
struct StrilesInFile {
    bool checked = false;  // false when the layout cannot be followed (nothing reported)
    std::uint64_t rows = 0;
    std::uint64_t rowsWhole = 0,
                  rowsPartly = 0;  // rows whole in the file in all their striles, in some
};
StrilesInFile checkStrilesInFile(
    TiffFile& file, const std::function<void(const StrileDamage&, const std::string&)>& onDamage);

// The decoded rows of every plane of an image, one image row at a time: what
// the reader turns into pixels, whoever decoded them.
class PlaneRows {
public:
    virtual ~PlaneRows() = default;
    // Decodes the next row of every plane; plane(p) holds it until the next
    // call. Throws BadInput when the data is missing or damaged.
    virtual void next() = 0;
    virtual const unsigned char* plane(std::uint32_t p) const = 0;
    // True when 4-bit samples, one a pixel, come widened to a byte each.
    virtual bool widened() const = 0;
};

class StrileRows : public PlaneRows {
public:
    // Checks that the directory has every strile the layout needs and that
    // the first ones can hold their rows. `file` is borrowed. Throws BadInput.
    // With `onDamage`, the rows are salvaged instead: a strile that is
    // missing, past the end of the file or runs out of data is reported to
    // it (once its last row is passed) and its rows from there on are
    // filled (filled() says which pixels of each row), and one whose data
    // goes on past its rows is reported too; only faults of the directory
    // itself still throw, and the work limit: the bytes filled (inside the
    // image only) are spent from `fills` (borrowed; shared by a file's pages,
    // or this image's own if null) as they are filled.
    using DamageSink = std::function<void(const StrileDamage&)>;
    StrileRows(TiffFile& file, const StrileLayout& layout, DamageSink onDamage = nullptr,
               WorkBudget* fills = nullptr);
    ~StrileRows();

    // Bytes of one decoded plane row: packed as stored, except that 4-bit
    // samples, one a pixel, come widened to a byte each (the decoder's 4-bit
    // output). Other 4-bit pixels (1-bit x 4, 2-bit x 2) stay packed: they go
    // through an 8-bit decoder as bytes.
    std::size_t rowBytes() const { return rowBytes_; }
    bool widened() const override { return layout_.bitsPerPixel == 4 && layout_.oneSample; }

    // Decodes the next row of every plane; plane(p) holds it until the next
    // call. Throws BadInput when a strile is missing, unreadable or too short.
    void next() override;
    const unsigned char* plane(std::uint32_t p) const override { return rows_[p].data(); }

    // Salvaging: the pixels of the row last decoded that were filled (their
    // stored bytes are 0), as [first, end) ranges of the layout's pixels.
    struct Span {
        std::uint32_t first, end;
    };
    const std::vector<Span>& filled() const { return filled_; }
    // Salvaging: whether any pixel so far was decoded.
    bool keptAny() const { return keptAny_; }

    // True when a row can come straight from the decoder as a run list: one
    // plane of 1-bit pixels in strips.
    bool runsDirect() const;

    // The next row as the decoder's run list of its 1 bits, valid until the
    // next call (runsDirect() images only).
    const int* nextRuns();

    // The most bytes the decoder can produce from the striles' data as the
    // file holds it: each strile's rows (as wide as the strile), or 64 bytes
    // for each of its bytes in the file if fewer; missing ones none.
    std::uint64_t decodableBytes() const;

    // Striles whose data went on past their last row, as one line for a note,
    // or "" if none did. Complete only after the last row.
    std::string overrunNote() const;

private:
    class Stream;
    struct Strile;

    void startRow(std::uint32_t stripRow);
    void startStrile(Strile& s, std::uint32_t index, std::uint32_t rows);
    void endStrile(Strile& s);
    void decodeInto(Strile& s, void* out, bool runs);
    // Salvaging: `s` is damaged as `kind` says from row `row_` on.
    void damage(Strile& s, StrileDamage::Kind kind, std::uint64_t bytes = 0);
    // Salvaging: decodes the row of `s` that ran out of data again, into
    // `out`; returns how many of its pixels decoded whole.
    std::uint32_t decodedPrefix(Strile& s, unsigned char* out);
    std::size_t decodedBytes(std::uint32_t pixels) const;
    // 4-bit pixels that are not one sample: an 8-bit decoder takes their bytes.
    bool packedAsBytes() const { return layout_.bitsPerPixel == 4 && !layout_.oneSample; }
    BadInput fault(const std::string& what) const;

    TiffFile& file_;
    StrileLayout layout_;
    std::size_t rowBytes_ = 0;                      // one plane row, decoded
    std::size_t strileRowBytes_ = 0;                // one strile row, decoded
    std::uint64_t packedStrileRow_ = 0;             // one strile row as stored
    MemoryCharge charge_;                           // everything below but runs_
    MemoryCharge runsCharge_;                       // runs_ and the decoder's scratch row
    std::vector<Strile> striles_;                   // planes x across, the open row of striles
    std::vector<std::vector<unsigned char>> rows_;  // one per plane
    std::vector<unsigned char> tileRow_;
    std::vector<int> runs_;
    std::uint32_t row_ = 0;       // rows decoded so far
    std::uint32_t overruns_ = 0;  // striles with data past their rows
    std::string firstOverrun_;
    DamageSink onDamage_;        // salvaging when set
    std::uint64_t present_ = 0;  // striles the directory lists
    std::vector<Span> filled_;
    bool keptAny_ = false;
    WorkBudget ownFills_{"salvaging fills"};
    WorkBudget* fills_ = nullptr;  // bytes filled so far, salvaging
    MemoryCharge replayCharge_;    // replay_, charged from the start when salvaging
    std::vector<unsigned char> replay_;
};

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_TIFF_STRILES_H
