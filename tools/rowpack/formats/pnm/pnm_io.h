// formats/pnm: PBM, PGM and PPM (binary P4, P5, P6 and plain P1, P2, P3)
// and PAM (P7) read, and binary PNM and PAM written, a row at a time; it may
// use io/.

#ifndef ROWPACK_TOOL_PNM_IO_H
#define ROWPACK_TOOL_PNM_IO_H

#include <cstdio>
#include <string>
#include <vector>

#include "io/budget.h"
#include "io/image.h"
#include "io/input_file.h"

namespace rowpack_tool {

// P4 and P1 rows come as bilevel; P5 and P2 with maxval 255 as 8-bit grey,
// 65535 as 16-bit grey, 15 as 4-bit, 3 as 2-bit and 1 as bilevel; P6 and P3
// with maxval 255 as RGB, 65535 as 48-bit RGB. PAM (P7) by its tuple type:
// BLACKANDWHITE and GRAYSCALE as P5, RGB as P6, and their _ALPHA forms with
// an 8- or 16-bit alpha sample (unassociated, as PAM's is); a PAM without a
// tuple type by its depth (1 grey, 2 grey + alpha, 3 RGB, 4 RGB + alpha,
// tupleGuessed() tells). Other maxvals are scaled to 8 bits, or to 16 bits
// when over 255 (scaled() tells). With `dropAlpha`, a PAM's alpha sample is
// dropped (droppedAlpha() tells). One reader reads one image; moreImages()
// tells whether a stream holds another.
class PnmReader : public RowReader {
public:
    // Reads the header from `in` (borrowed). Throws BadInput.
    explicit PnmReader(InputFile& in, bool dropAlpha = false);

    const ImageFormat& format() const override { return format_; }

    // Throws BadInput when the file ends early, a sample exceeds maxval or
    // a plain file holds something other than a number.
    void readRow(unsigned char* row) override;

    unsigned maxval() const { return maxval_; }
    bool scaled() const { return scaled_; }
    bool droppedAlpha() const { return droppedAlpha_; }
    bool tupleGuessed() const { return tupleGuessed_; }

    // After an image's last row: skips the whitespace that may follow it and
    // tells whether another image begins. Throws BadInput if something else
    // follows.
    static bool moreImages(InputFile& in);

private:
    // Reads a header number and what ends it: one whitespace byte, or a
    // comment up to its line end (the pixels follow either, after the last).
    std::uint32_t readNumber(const char* what);
    // PAM's header lines, up to ENDHDR: the size, depth, maxval and tuple
    // type, and from them the kind.
    void readPamHeader();
    // The kind of a file's pixels of `depth` samples, `alpha` the last.
    void chooseKind(unsigned depth, bool alpha);
    // `n` bytes of samples as a binary file stores them (two bytes, most
    // significant first, when maxval is over 255): read, or from a plain
    // file parsed into that form.
    void readSamples(unsigned char* out, std::size_t n);
    // The next number of a plain file, at most maxval.
    unsigned readPlainSample();
    // The next non-blank byte of a plain file, past comments (EOF at the end).
    int nextPlainByte();
    BadInput truncated() const;
    // Throws BadInput if one of the `n` samples exceeds maxval.
    void checkMaxval(const unsigned char* samples, std::size_t n) const;

    InputFile& in_;
    ImageFormat format_;
    char type_ = '5';
    bool plain_ = false;  // P1, P2, P3: samples as decimal numbers
    unsigned maxval_ = 1;
    unsigned depth_ = 1;  // samples of a pixel in the file
    bool scaled_ = false;
    bool dropAlpha_ = false;
    bool droppedAlpha_ = false;
    bool tupleGuessed_ = false;
    PixelKind fileKind_ = PixelKind::Gray8;  // the kind with alpha, before it is dropped
    std::size_t fileRowBytes_ = 0;           // one row as a binary file stores it
    std::vector<unsigned char> chunk_;       // maxval 1 grey: samples on their way to bits
    MemoryCharge scratchCharge_;
    std::vector<unsigned char> scratch_;  // a row with the alpha that is dropped
    std::uint32_t row_ = 0;
};

// Writes P4 for bilevel, P5 (maxval 3, 15, 255 or 65535) for grey, P6
// (maxval 255 or 65535) for RGB and palette; or, with `pam`, PAM (P7):
// bilevel as BLACKANDWHITE (a byte per pixel, 1 = white), grey as GRAYSCALE,
// RGB (and palette) as RGB, and with alpha GRAYSCALE_ALPHA or RGB_ALPHA, at
// the same maxvals. To `out` (borrowed; `name` is for messages). PNM has no
// alpha: it is dropped. Images written one after
// another to `out` make a multi-image stream.
class PnmWriter : public RowWriter {
public:
    PnmWriter(std::FILE* out, const ImageFormat& format, std::string name, bool pam = false);
    void writeRow(const unsigned char* row) override;
    void finish() override;

private:
    std::FILE* out_;
    ImageFormat format_;
    ImageFormat written_;                   // what the file gets
    std::vector<unsigned char> converted_;  // a row of written_, when it differs
    std::string name_;
    MemoryCharge charge_;
    std::vector<unsigned char> samples_;  // PAM's bilevel rows, a byte per pixel
};

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_PNM_IO_H
