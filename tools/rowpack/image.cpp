#include "image.h"

namespace rowpack_tool {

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
    for (std::size_t i = 0; i < bytes; ++i) row[i] = static_cast<unsigned char>(~row[i]);
    clearPadBits(row, width);
}

}  // namespace rowpack_tool
