// PNG through libpng, read and written a row at a time (an interlaced PNG is
// read whole first, as its passes need).

#ifndef ROWPACK_TOOL_PNG_IO_H
#define ROWPACK_TOOL_PNG_IO_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "image.h"
#include "input_file.h"

namespace rowpack_tool {

// 1-bit grey comes as bilevel, 4-bit grey as 4-bit, 2- and 8-bit grey as
// 8-bit, palette and RGB as RGB. 16-bit samples are refused, and so is
// transparency (an alpha channel or a tRNS chunk) unless the caller says to
// drop it: never silently.
class PngReader : public RowReader {
public:
    // Reads the header from `in` (borrowed). Throws BadInput. With
    // `dropAlpha`, transparency is dropped (droppedAlpha() tells).
    explicit PngReader(InputFile& in, bool dropAlpha = false);
    ~PngReader() override;

    const ImageFormat& format() const override { return format_; }
    void readRow(unsigned char* row) override;

    bool droppedAlpha() const { return droppedAlpha_; }

private:
    struct State;
    std::unique_ptr<State> s_;
    ImageFormat format_;
    std::uint32_t row_ = 0;
    bool droppedAlpha_ = false;
};

// Writes 1-bit grey for bilevel, 4- or 8-bit grey, or 8-bit RGB to `out`
// (borrowed; `name` is for messages).
class PngWriter : public RowWriter {
public:
    PngWriter(std::FILE* out, const ImageFormat& format, std::string name);
    ~PngWriter() override;
    void writeRow(const unsigned char* row) override;
    void finish() override;

private:
    struct State;
    std::unique_ptr<State> s_;
    ImageFormat format_;
    std::string name_;
    std::vector<unsigned char> bits_;
};

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_PNG_IO_H
