/*
 * Checks an RLE frame's layout and converts its 64-byte header between little-endian bytes and
 * segment offsets. The layout check comes first: the header code takes its expected segment count
 * from the layout and relies on that count fitting the offset table. Reading and checking report
 * the first problem found as text, and an empty string means success. Writing checks nothing, so
 * its caller must keep the offsets within 32 bits.
 */
#include "dicom/rle_header.h"

#include <climits>
#include <cstdint>
#include <limits>

namespace rowpack_dicom {

namespace {

// Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would overflow
// a signed int.
std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// Keeps only the low 32 bits of v.
void putLe32(unsigned char* p, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::string plural(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string RleLayout::problem() const {
    if (rows == 0 || columns == 0)
        return "a frame of " + std::to_string(rows) + " x " + std::to_string(columns) +
               " pixels holds nothing";
    if (samplesPerPixel != 1 && samplesPerPixel != 3)
        return "RLE Lossless frames have 1 or 3 samples per pixel, not " +
               std::to_string(samplesPerPixel);
    if (bitsAllocated != 8 && bitsAllocated != 16 && bitsAllocated != 32)
        return "RLE Lossless frames have 8, 16 or 32 bits allocated, not " +
               std::to_string(bitsAllocated);
    // A row is one call of the row codec, which counts in unsigned int and
    // returns int.
    if (columns > unsigned(INT_MAX))
        return "a row of " + std::to_string(columns) + " pixels is longer than the codec's limit";
    // The checks above make segments() 1 to 12, so the division is safe. Dividing the limit avoids
    // overflow in the full product, and two 32-bit factors cannot overflow 64 bits.
    if (std::uint64_t(rows) * columns > std::numeric_limits<std::size_t>::max() / segments())
        return "a frame of " + std::to_string(rows) + " x " + std::to_string(columns) +
               " pixels is larger than memory can hold";
    return {};
}

std::string RleHeader::read(const unsigned char* frame, std::size_t size, const RleLayout& layout) {
    // Cleared first, so a failed read leaves segments() at 0.
    count_ = 0;
    size_ = size;
    if (size < kBytes)
        return "the frame's " + plural(size, "byte is", "bytes are") +
               " fewer than its 64-byte RLE header";
    const std::uint32_t count = le32(frame);
    // For a layout that problem() accepts, this also caps count at 12, within the 15 slots of
    // offsets_.
    if (count != layout.segments())
        return "the RLE header lists " + plural(count, "segment", "segments") + ", but " +
               plural(layout.samplesPerPixel, "sample", "samples") + " of " +
               std::to_string(layout.bitsAllocated) + " bits need " +
               std::to_string(layout.segments());
    for (unsigned k = 0; k < count; ++k) {
        const std::uint32_t at = le32(frame + 4 + 4 * k);
        const std::string which =
            "segment " + std::to_string(k + 1) + " of " + std::to_string(count);
        if (at < kBytes)
            return which + " starts at byte " + std::to_string(at) + ", inside the 64-byte header";
        // Equal offsets pass and make the earlier segment empty.
        if (k > 0 && at < offsets_[k - 1])
            return which + " starts at byte " + std::to_string(at) + ", before segment " +
                   std::to_string(k) + " (at byte " + std::to_string(offsets_[k - 1]) +
                   "): the offsets are out of order";
        // An offset equal to size passes: that segment is empty.
        if (at > size)
            return which + " starts at byte " + std::to_string(at) + ", past the frame's end (" +
                   plural(size, "byte", "bytes") + ")";
        offsets_[k] = at;
    }
    count_ = count;
    return {};
}

void RleHeader::write(unsigned char* out, unsigned count, const std::size_t* segmentBytes) {
    putLe32(out, count);
    std::uint64_t at = kBytes;
    // Runs over all 15 slots to fill the header. Sizes 10 and 6 give offsets 64 and 74, then
    // zeros.
    for (unsigned k = 0; k < kMaxSegments; ++k) {
        putLe32(out + 4 + 4 * k, k < count ? at : 0);
        if (k < count) at += segmentBytes[k];
    }
}

}  // namespace rowpack_dicom
