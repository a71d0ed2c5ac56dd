/*
 * Checks an image's claimed size before its rows are handled, names pixel kinds for messages, and
 * inverts packed 1-bit rows.
 */
#include "image.h"

#include "budget.h"
#include "errors.h"

namespace rowpack_tool {

void checkSize(const std::string& file, std::uint32_t width, std::uint32_t height, unsigned bitsPerPixel) {
    if (width == 0 || height == 0)
        throw BadInput(file, "no pixels (" + std::to_string(width) + " x " + std::to_string(height) + ")");
    // The widest row whose bits plus 7 still fit 32 bits: at 24 bits, 4294967288 / 24 = 178956970.
    // bitsPerPixel must not be 0.
    const std::uint64_t widest = (0xFFFFFFFFull - 7) / bitsPerPixel;
    if (width > widest)
        throw BadInput(file, "rows of " + std::to_string(width) + " pixels are too long (at most " +
                                 std::to_string(widest) + " at " + std::to_string(bitsPerPixel) +
                                 " bits a pixel)");
    // Widened first, as 65536 x 65536 would wrap to 0 in 32 bits and pass the limit.
    const std::uint64_t pixels = std::uint64_t(width) * height;
    if (pixels > limits().pixels)
        throw BadInput(file, std::to_string(width) + " x " + std::to_string(height) + " is " +
                                 std::to_string(pixels) + " pixels, over the pixel limit of " +
                                 std::to_string(limits().pixels) + " (raise it with --max-pixels N)");
}

const char* kindName(PixelKind kind) {
    switch (kind) {
        case PixelKind::Bilevel: return "bilevel";
        case PixelKind::Gray4: return "4-bit grey";
        case PixelKind::Gray8: return "8-bit grey";
        case PixelKind::Rgb24: return "24-bit RGB";
    }
    return "?";
}

void invertBits(unsigned char* row, std::uint32_t width) {
    const std::size_t bytes = (std::size_t(width) + 7) / 8;
    // Whole bytes are flipped, which sets the pad bits to 1, so they must be cleared afterwards.
    for (std::size_t i = 0; i < bytes; ++i) row[i] = static_cast<unsigned char>(~row[i]);
    clearPadBits(row, width);
}

}  // namespace rowpack_tool
