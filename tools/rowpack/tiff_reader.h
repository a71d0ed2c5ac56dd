// Reads the rows of a PackBits TIFF: libtiff parses the directory, and each
// strip's raw bytes are handed to the rowpack decoder through a stream over
// the file, one row per decompress() call.

#ifndef ROWPACK_TOOL_TIFF_READER_H
#define ROWPACK_TOOL_TIFF_READER_H

#include <rowpack/packbits/packbits.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "budget.h"
#include "image.h"
#include "tiff_file.h"

namespace rowpack_tool {

class RunLister;

// Decodes the current directory of a TIFF: PackBits (32773) strips,
// contiguous samples, and one of bilevel, 4- or 8-bit grey, 1-, 4- or 8-bit
// palette, or 8-bit RGB. Palette images come out as RGB, grey and bilevel
// rows as 0 = black (inverted where the file says 0 = white), bilevel as
// 1 = black. Both fill orders are read.
class TiffRowReader : public RowReader {
public:
    // Checks the directory; throws BadInput naming what the tool cannot read.
    // `file` is borrowed and must outlive the reader.
    explicit TiffRowReader(TiffFile& file);
    ~TiffRowReader() override;

    const ImageFormat& format() const override { return format_; }

    // Decodes the next row. Throws BadInput when a strip is missing or ends
    // before its rows do (the decoder's error() after the row).
    void readRow(unsigned char* row) override;

    // Bilevel images only: decodes the next row as a run list of its black
    // pixels (slot 0 the count N, then N start/end pairs, end one past the
    // run), valid until the next call.
    const int* readRuns();

    // Where the file says a further image starts: 0 for none. It may lie past
    // the end of the file.
    std::uint64_t nextImage() const { return nextImage_; }

    // What the file holds, for messages: "8-bit palette", "bilevel
    // (0 = white)" and so on.
    std::string describe() const;

private:
    enum class Source { Bilevel, Gray, Palette, Rgb };

    // Decodes the next row as the file stores it (4-bit samples widened to a
    // byte each) into raw_, starting the next strip when the row needs one.
    void decodeRaw(bool asRuns);
    void startStrip(std::uint32_t strip);

    TiffFile& file_;
    ImageFormat format_;
    Source source_ = Source::Gray;
    std::uint16_t bits_ = 8;
    bool minIsWhite_ = false;
    std::uint32_t rowsPerStrip_ = 0;
    std::uint32_t strips_ = 0;
    std::uint64_t packedRowBytes_ = 0;  // one row as stored, before widening
    std::uint64_t nextImage_ = 0;
    std::array<std::array<unsigned char, 3>, 256> palette_{};

    class StripStream;
    std::unique_ptr<StripStream> stream_;
    std::unique_ptr<CQdPackBits> codec_;
    MemoryCharge charge_;      // raw_ and the strip stream's chunk
    MemoryCharge runsCharge_;  // runs_ and the codec's scratch
    std::unique_ptr<RunLister> runLister_;  // min-is-black bilevel rows only
    std::vector<unsigned char> raw_;
    std::vector<int> runs_;
    std::uint32_t row_ = 0;    // rows decoded so far
    std::uint32_t strip_ = 0;  // the strip being decoded
    std::uint32_t rowsLeftInStrip_ = 0;
};

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_TIFF_READER_H
