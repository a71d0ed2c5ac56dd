// formats/pnm: binary PBM, PGM and PPM (P4, P5, P6) read, and those and PAM
// written, a row at a time; it may use io/.

#ifndef ROWPACK_TOOL_PNM_IO_H
#define ROWPACK_TOOL_PNM_IO_H

#include <cstdio>
#include <string>
#include <vector>

#include "io/budget.h"
#include "io/image.h"
#include "io/input_file.h"

namespace rowpack_tool {

// P4 rows come as bilevel; P5 with maxval 255 as 8-bit grey, 65535 as
// 16-bit grey, 15 as 4-bit, 3 as 2-bit and 1 as bilevel; P6 with maxval 255
// as RGB, 65535 as 48-bit RGB. Other maxvals are scaled to 8 bits, or to 16
// bits when over 255 (scaled() tells). Plain (ASCII) PNM and PAM are refused.
// One reader reads one image; moreImages() tells whether a stream holds another.
class PnmReader : public RowReader {
public:
    // Reads the header from `in` (borrowed). Throws BadInput.
    explicit PnmReader(InputFile& in);

    const ImageFormat& format() const override { return format_; }

    // Throws BadInput when the file ends early or a sample exceeds maxval.
    void readRow(unsigned char* row) override;

    unsigned maxval() const { return maxval_; }
    bool scaled() const { return scaled_; }

    // After an image's last row: skips the whitespace that may follow it and
    // tells whether another image begins. Throws BadInput if something else
    // follows.
    static bool moreImages(InputFile& in);

private:
    // Reads a header number and what ends it: one whitespace byte, or a
    // comment up to its line end (the pixels follow either, after the last).
    std::uint32_t readNumber(const char* what);
    // Throws BadInput if one of the `n` samples exceeds maxval.
    void checkMaxval(const unsigned char* samples, std::size_t n) const;

    InputFile& in_;
    ImageFormat format_;
    char type_ = '5';
    unsigned maxval_ = 1;
    bool scaled_ = false;
    std::size_t fileRowBytes_ = 0;      // one row as the file stores it
    std::vector<unsigned char> chunk_;  // P5 maxval 1 only: samples on their way to bits
    std::uint32_t row_ = 0;
};

// Writes P4 for bilevel, P5 (maxval 3, 15, 255 or 65535) for grey, P6
// (maxval 255 or 65535) for RGB and palette; or, with `pam`, PAM (P7):
// bilevel as BLACKANDWHITE (a byte per pixel, 1 = white), grey as GRAYSCALE,
// RGB (and palette) as RGB, and with alpha GRAYSCALE_ALPHA or RGB_ALPHA, at
// the same maxvals. To `out` (borrowed; `name` is for messages). PNM has no
// alpha: it is dropped (dropsAlpha() tells). Images written one after
// another to `out` make a multi-image stream.
class PnmWriter : public RowWriter {
public:
    PnmWriter(std::FILE* out, const ImageFormat& format, std::string name, bool pam = false);
    void writeRow(const unsigned char* row) override;
    void finish() override;

    bool dropsAlpha() const { return hasAlpha(format_.kind); }

private:
    std::FILE* out_;
    ImageFormat format_;
    ImageFormat written_;                 // what the file gets
    std::vector<unsigned char> converted_;  // a row of written_, when it differs
    std::string name_;
    MemoryCharge charge_;
    std::vector<unsigned char> samples_;  // PAM's bilevel rows, a byte per pixel
};

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_PNM_IO_H
