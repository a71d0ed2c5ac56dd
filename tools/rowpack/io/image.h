// io: the files the tool reads and writes (input, output, spooling, output
// names), the image type its formats share, and the budgets of one run; it
// may use only the rowpack library and the system.
//
// Images as the tool moves them: a format, and rows passed one at a time from
// a reader to a writer, so that no image is ever held whole.
//
// Row layouts, whatever the file held:
//   Bilevel  packed, most significant bit first, 1 = black (as in PBM); the
//            bits past the last pixel are 0
//   Gray2    one byte per pixel, 0 (black) to 3
//   Gray4    one byte per pixel, 0 (black) to 15
//   Gray8    one byte per pixel, 0 (black) to 255
//   Rgb24    three bytes per pixel, red, green, blue
//   Palette  one byte per pixel, an index into the format's palette
// and with 16-bit samples, each stored as two bytes, most significant first
// (as PNM and PNG store them): Gray16 and Rgb48. Alpha follows the colour
// samples of each pixel, unassociated, 0 = transparent: GrayAlpha16 and
// Rgba32 with 8-bit samples, GrayAlpha32 and Rgba64 with 16-bit ones.

#ifndef ROWPACK_TOOL_IMAGE_H
#define ROWPACK_TOOL_IMAGE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rowpack_tool {

enum class PixelKind {
    Bilevel,
    Gray4,
    Gray8,
    Rgb24,
    Gray2,
    Gray16,
    GrayAlpha16,
    GrayAlpha32,
    Rgb48,
    Rgba32,
    Rgba64,
    Palette
};

// Pixels per unit of length, as the file said; x and y are 0 when it said
// nothing. With Unit::None only their ratio (the pixels' shape) is known.
struct Resolution {
    enum class Unit { None, Inch, Centimetre };
    double x = 0, y = 0;
    Unit unit = Unit::Inch;
    bool known() const { return x > 0 && y > 0; }
};

struct ImageFormat {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelKind kind = PixelKind::Gray8;
    // Palette only: the colours (at most 256) and the bits of an index as a
    // file stores it (1, 2, 4 or 8).
    std::vector<std::array<unsigned char, 3>> palette;
    unsigned paletteBits = 8;
    // Palette from a TIFF only: its ColorMap as stored (2^paletteBits
    // entries of 16 bits), which a TIFF writer copies as it is; empty otherwise.
    std::vector<std::array<std::uint16_t, 3>> colourMap;
    // Bilevel from a TIFF only: the file stored 0 as black (MinIsBlack),
    // which a TIFF writer keeps; otherwise bilevel is stored 0 = white.
    bool zeroIsBlack = false;
    Resolution resolution;
};

// Samples of one pixel of `kind` in its row: 1 to 4, alpha included.
unsigned channels(PixelKind kind);

// Bits of one sample of `kind`: 1, 2, 4, 8 or 16 (Palette: 8, the index).
unsigned sampleBits(PixelKind kind);

// True for the kinds with an alpha sample.
bool hasAlpha(PixelKind kind);

// `kind` less its alpha sample (Gray8, Gray16, Rgb24 or Rgb48), or `kind`.
PixelKind withoutAlpha(PixelKind kind);

// Bytes of one row in the layout above.
inline std::size_t rowBytes(const ImageFormat& f) {
    if (f.kind == PixelKind::Bilevel) return (std::size_t(f.width) + 7) / 8;
    return std::size_t(f.width) * channels(f.kind) * (sampleBits(f.kind) == 16 ? 2 : 1);
}

// Bits of one pixel of `kind` as a TIFF stores it (a palette index at most
// 8): 1 to 64.
unsigned storedBits(PixelKind kind);

// Checks, from the header, that the image in `file` has pixels, no more than
// the pixel limit (budget.h), and that a row of its width at `bitsPerPixel`
// keeps the codec's row length (count x bits + 7, unsigned 32-bit) from
// wrapping. Throws BadInput.
void checkSize(const std::string& file, std::uint32_t width, std::uint32_t height,
               unsigned bitsPerPixel);

// "bilevel", "4-bit grey", "8-bit grey", "24-bit RGB", "16-bit RGB + alpha"...
const char* kindName(PixelKind kind);

// Expands a Palette row of `f` to Rgb24 in `rgb` (3 x width bytes).
void paletteToRgb(const ImageFormat& f, const unsigned char* row, unsigned char* rgb);

// Drops the alpha sample of a row of `kind` into `out`, in withoutAlpha(kind).
void dropAlpha(PixelKind kind, std::uint32_t width, const unsigned char* row, unsigned char* out);

// Clears the bits of a packed 1-bit row past its `width` pixels.
inline void clearPadBits(unsigned char* row, std::uint32_t width) {
    if (width % 8) row[width / 8] &= static_cast<unsigned char>(0xFF00u >> (width % 8));
}

// Inverts the `width` pixels of a packed 1-bit row, leaving the pad bits 0.
void invertBits(unsigned char* row, std::uint32_t width);

// Delivers an image's rows in order, top first. Throws BadInput when the
// file turns out to be truncated or corrupt.
class RowReader {
public:
    virtual ~RowReader() = default;
    virtual const ImageFormat& format() const = 0;
    // Fills `row` (rowBytes(format()) bytes, owned by the caller) with the next row.
    virtual void readRow(unsigned char* row) = 0;
};

// Takes an image's rows in order. Throws Failure when it cannot write.
class RowWriter {
public:
    virtual ~RowWriter() = default;
    virtual void writeRow(const unsigned char* row) = 0;
    // Completes the file after the last row; the output is whole only then.
    virtual void finish() = 0;
};

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_IMAGE_H
