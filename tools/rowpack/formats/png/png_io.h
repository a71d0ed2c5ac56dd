// formats/png: PNG through libpng, read and written a row at a time (an
// interlaced PNG is read whole first, as its passes need); it may use io/ and
// libpng.

#ifndef ROWPACK_TOOL_PNG_IO_H
#define ROWPACK_TOOL_PNG_IO_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "io/image.h"
#include "io/input_file.h"

namespace rowpack_tool {

// Every PNG, at its own depth: 1-bit grey comes as bilevel, 2-, 4-, 8- and
// 16-bit grey as such, 8- and 16-bit RGB as such, a palette as Palette (its
// colours padded with black to 2^depth), alpha kept. Transparency from a
// tRNS chunk becomes an alpha channel (a palette image with one comes as
// 8-bit RGB + alpha). The pHYs chunk is the resolution.
// With `dropAlpha`, transparency is dropped instead (droppedAlpha() tells).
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

// Writes every kind as the PNG of its depth and colour type (bilevel as
// 1-bit grey, Palette with a PLTE chunk), with a pHYs chunk when the
// resolution is known, to `out` (borrowed; `name` is for messages).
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
