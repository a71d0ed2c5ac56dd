/*
 * Answers questions about pixel kinds, vets the size an image header claims, and converts single
 * rows between layouts. The accessors and storedBits all draw on the table in info(), while
 * hasAlpha and withoutAlpha keep lists of their own, so a new kind with alpha has to be entered in
 * all three places. The row functions hold no state and allocate nothing: the caller supplies
 * buffers large enough for the result.
 */
#include "io/image.h"

#include "io/budget.h"
#include "io/errors.h"

namespace rowpack_tool {

void checkSize(const std::string& file, std::uint32_t width, std::uint32_t height,
               unsigned bitsPerPixel) {
    if (width == 0 || height == 0)
        throw BadInput(
            file, "no pixels (" + std::to_string(width) + " x " + std::to_string(height) + ")");
    // The widest row whose width x bits + 7 still fits in 32 bits. At 24 bits a pixel that is
    // 4294967288 / 24 = 178956970. bitsPerPixel must not be 0.
    const std::uint64_t widest = (0xFFFFFFFFull - 7) / bitsPerPixel;
    if (width > widest)
        throw BadInput(file, "rows of " + std::to_string(width) + " pixels are too long (at most " +
                                 std::to_string(widest) + " at " + std::to_string(bitsPerPixel) +
                                 " bits a pixel)");
    // Widened before multiplying: 65536 x 65536 is 2^32, which would wrap to 0 in 32 bits and pass
    // the limit.
    const std::uint64_t pixels = std::uint64_t(width) * height;
    if (pixels > limits().pixels)
        throw OverBudget(file, std::to_string(width) + " x " + std::to_string(height) + " is " +
                                   std::to_string(pixels) + " pixels, over the pixel limit of " +
                                   std::to_string(limits().pixels) +
                                   " (raise it with --max-pixels N)");
}

namespace {

struct KindInfo {
    const char* name;
    unsigned channels, bits;
};

KindInfo info(PixelKind kind) {
    switch (kind) {
    case PixelKind::Bilevel: return {"bilevel", 1, 1};
    case PixelKind::Gray2: return {"2-bit grey", 1, 2};
    case PixelKind::Gray4: return {"4-bit grey", 1, 4};
    case PixelKind::Gray8: return {"8-bit grey", 1, 8};
    case PixelKind::Gray16: return {"16-bit grey", 1, 16};
    case PixelKind::GrayAlpha16: return {"8-bit grey + alpha", 2, 8};
    case PixelKind::GrayAlpha32: return {"16-bit grey + alpha", 2, 16};
    case PixelKind::Rgb24: return {"24-bit RGB", 3, 8};
    case PixelKind::Rgb48: return {"48-bit RGB", 3, 16};
    case PixelKind::Rgba32: return {"8-bit RGB + alpha", 4, 8};
    case PixelKind::Rgba64: return {"16-bit RGB + alpha", 4, 16};
    case PixelKind::Palette: return {"palette", 1, 8};
    }
    // Reached only by a value that is no enumerator, since the switch returns for each kind.
    return {"?", 1, 8};
}

}  // namespace

const char* kindName(PixelKind kind) { return info(kind).name; }
unsigned channels(PixelKind kind) { return info(kind).channels; }
unsigned sampleBits(PixelKind kind) { return info(kind).bits; }

// Rgba64 gives 4 x 16 = 64. Palette gives 8 even when the format's paletteBits is smaller.
unsigned storedBits(PixelKind kind) {
    const KindInfo k = info(kind);
    return k.channels * k.bits;
}

bool hasAlpha(PixelKind kind) {
    return kind == PixelKind::GrayAlpha16 || kind == PixelKind::GrayAlpha32 ||
           kind == PixelKind::Rgba32 || kind == PixelKind::Rgba64;
}

PixelKind withoutAlpha(PixelKind kind) {
    switch (kind) {
    case PixelKind::GrayAlpha16: return PixelKind::Gray8;
    case PixelKind::GrayAlpha32: return PixelKind::Gray16;
    case PixelKind::Rgba32: return PixelKind::Rgb24;
    case PixelKind::Rgba64: return PixelKind::Rgb48;
    default: return kind;
    }
}

// `rgb` must not overlap `row`: three bytes go out for each one read, so indices not yet read
// would be overwritten.
void paletteToRgb(const ImageFormat& f, const unsigned char* row, unsigned char* rgb) {
    for (std::uint32_t i = 0; i < f.width; ++i) {
        // Readers check every index against the palette's size.
        const auto& c = f.palette[row[i]];
        rgb[3 * std::size_t(i)] = c[0], rgb[3 * std::size_t(i) + 1] = c[1],
                rgb[3 * std::size_t(i) + 2] = c[2];
    }
}

void dropAlpha(PixelKind kind, std::uint32_t width, const unsigned char* row, unsigned char* out) {
    // Each pixel is `colour` bytes of colour and then as many of alpha as one sample has.
    const std::size_t sample = sampleBits(kind) == 16 ? 2 : 1;
    // For Rgba32 the sample is 1 byte, colour 3 and pixel 4, so pixel 1 copies row[4..6] to
    // out[3..5]. `kind` must have alpha, or its last colour sample would be dropped instead.
    const std::size_t colour = (channels(kind) - 1) * sample, pixel = colour + sample;
    for (std::uint32_t i = 0; i < width; ++i)
        for (std::size_t b = 0; b < colour; ++b) out[i * colour + b] = row[i * pixel + b];
}

void invertBits(unsigned char* row, std::uint32_t width) {
    const std::size_t bytes = (std::size_t(width) + 7) / 8;
    for (std::size_t i = 0; i < bytes; ++i) row[i] = static_cast<unsigned char>(~row[i]);
    // The inversion also turned the pad bits to 1. With 10 pixels in 2 bytes, the last byte is
    // masked with 0xC0, which clears its 6 pad bits.
    clearPadBits(row, width);
}

}  // namespace rowpack_tool
