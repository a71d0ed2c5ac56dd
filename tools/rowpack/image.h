// Images as the tool moves them: a format, and rows passed one at a time from
// a reader to a writer, so that no image is ever held whole.
//
// Row layouts, whatever the file held:
//   Bilevel  packed, most significant bit first, 1 = black (as in PBM); the
//            bits past the last pixel are 0
//   Gray4    one byte per pixel, 0 (black) to 15
//   Gray8    one byte per pixel, 0 (black) to 255
//   Rgb24    three bytes per pixel, red, green, blue

#ifndef ROWPACK_TOOL_IMAGE_H
#define ROWPACK_TOOL_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace rowpack_tool {

enum class PixelKind { Bilevel, Gray4, Gray8, Rgb24 };

struct ImageFormat {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelKind kind = PixelKind::Gray8;
};

// Bytes of one row in the layout above.
inline std::size_t rowBytes(const ImageFormat& f) {
    switch (f.kind) {
        case PixelKind::Bilevel: return (std::size_t(f.width) + 7) / 8;
        case PixelKind::Gray4:
        case PixelKind::Gray8: return f.width;
        case PixelKind::Rgb24: return 3 * std::size_t(f.width);
    }
    return 0;
}

// Bits of one pixel of `kind` as a TIFF stores it: 1, 4, 8 or 24.
inline unsigned storedBits(PixelKind kind) {
    switch (kind) {
        case PixelKind::Bilevel: return 1;
        case PixelKind::Gray4: return 4;
        case PixelKind::Gray8: return 8;
        case PixelKind::Rgb24: return 24;
    }
    return 0;
}

// Checks, from the header, that the image in `file` has pixels, no more than
// the pixel limit (budget.h), and that a row of its width at `bitsPerPixel`
// keeps the codec's row length (count x bits + 7, unsigned 32-bit) from
// wrapping. Throws BadInput.
void checkSize(const std::string& file, std::uint32_t width, std::uint32_t height, unsigned bitsPerPixel);

// "bilevel", "4-bit grey", "8-bit grey" or "24-bit RGB".
const char* kindName(PixelKind kind);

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
