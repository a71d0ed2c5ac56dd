/*
 * Turns rows read in stored order into the order they are shown in. Orientations 1 and 2 take one
 * stored row per output row; 3 to 8 pick each pixel from a copy of the whole image, filled by the
 * first readRow(). row_ counts the rows handed out, so they come once and in order.
 */
#include "formats/tiff/orientation.h"

#include <algorithm>
#include <cstring>

namespace rowpack_tool {

namespace {

// The leftmost pixel is the high bit: x = 10 is byte 1 shifted right by 5.
bool bit(const unsigned char* row, std::size_t x) { return (row[x / 8] >> (7 - x % 8)) & 1; }

}  // namespace

// A value outside 1 to 8 counts as 1. storedRowBytes_ keeps the source's row size, since format_
// has its sides swapped for 5 to 8.
OrientedReader::OrientedReader(RowReader& source, int orientation, const std::string& file)
    : source_(source),
      orientation_(orientation >= 1 && orientation <= 8 ? orientation : 1),
      format_(source.format()),
      storedRowBytes_(rowBytes(source.format())) {
    if (orientation_ == 2) charge_ = MemoryCharge(file, storedRowBytes_, "a row to mirror");
    if (orientation_ >= 3)
        charge_ = MemoryCharge(
            file, storedRowBytes_ * source.format().height,
            "the whole image, to apply its orientation (--keep-orientation needs none)");
    if (orientation_ >= 5) std::swap(format_.width, format_.height);
    if (orientation_ >= 5) std::swap(format_.resolution.x, format_.resolution.y);
}

void OrientedReader::readRow(unsigned char* row) {
    const ImageFormat& s = source_.format();
    if (orientation_ <= 2) {
        source_.readRow(row);
        if (orientation_ == 2) {
            if (s.kind == PixelKind::Bilevel) {
                // Bits are ORed into a zeroed row, so the stored ones are copied out first. In a
                // row of 10 pixels, output pixel 0 is stored pixel 9, and the padding bits stay 0.
                image_.assign(row, row + storedRowBytes_);
                std::memset(row, 0, storedRowBytes_);
                for (std::size_t x = 0; x < s.width; ++x)
                    if (bit(image_.data(), s.width - 1 - x))
                        row[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
            } else {
                const std::size_t px = storedRowBytes_ / s.width;
                for (std::size_t a = 0, b = s.width - 1; a < b; ++a, --b)
                    std::swap_ranges(row + a * px, row + (a + 1) * px, row + b * px);
            }
        }
        ++row_;
        return;
    }
    if (image_.empty()) {
        image_.resize(storedRowBytes_ * s.height);
        for (std::uint32_t y = 0; y < s.height; ++y)
            source_.readRow(image_.data() + y * storedRowBytes_);
    }
    // Output pixel (row_, c) is stored pixel (sr, sc).
    const std::uint32_t W = s.width, H = s.height, r = row_;
    const int o = orientation_;
    const bool transpose = o >= 5;
    const bool flipRows =
        transpose ? (o == 6 || o == 7) : (o == 3 || o == 4);  // of the stored rows
    const bool flipCols = transpose ? (o == 7 || o == 8) : (o == 2 || o == 3);
    // The flips come after the transpose, in stored coordinates. Orientation 6 with W = 3, H = 2:
    // output (0, 0) gives sr = 0, sc = 0, then sr = 1, the bottom left stored pixel.
    const auto storedAt = [&](std::uint32_t c, std::uint32_t& sr, std::uint32_t& sc) {
        sr = transpose ? c : r;
        sc = transpose ? r : c;
        if (flipRows) sr = H - 1 - sr;
        if (flipCols) sc = W - 1 - sc;
    };
    if (s.kind == PixelKind::Bilevel) {
        std::memset(row, 0, rowBytes(format_));
        for (std::uint32_t c = 0; c < format_.width; ++c) {
            std::uint32_t sr, sc;
            storedAt(c, sr, sc);
            if (bit(image_.data() + sr * storedRowBytes_, sc))
                row[c / 8] |= static_cast<unsigned char>(0x80 >> (c % 8));
        }
    } else {
        // Divided by the stored width, because format_.width is the stored height when transposed.
        const std::size_t px = storedRowBytes_ / W;
        for (std::uint32_t c = 0; c < format_.width; ++c) {
            std::uint32_t sr, sc;
            storedAt(c, sr, sc);
            std::memcpy(row + c * px, image_.data() + sr * storedRowBytes_ + sc * px, px);
        }
    }
    ++row_;
}

}  // namespace rowpack_tool
