// The 64-byte header of a DICOM RLE Lossless frame: the number of segments
// and where each one starts.

#ifndef ROWPACK_DICOM_RLE_HEADER_H
#define ROWPACK_DICOM_RLE_HEADER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "dicom/rle_layout.h"

namespace rowpack_dicom {

class RleHeader {
public:
    static constexpr std::size_t kBytes = 64;
    static constexpr unsigned kMaxSegments = 15;

    // Reads the header at the front of the `size` bytes of a frame at `frame`
    // and checks it against `layout`: the segment count its samples and bits
    // need, each offset past the header, none before the one it follows, none
    // past the frame's end. Returns what is wrong with it, or empty.
    std::string read(const unsigned char* frame, std::size_t size, const RleLayout& layout);

    unsigned segments() const { return count_; }
    // Segment k (k < segments()) spans bytes [begin(k), end(k)) of the frame;
    // the last one runs to the frame's end. Valid after a read() that found
    // nothing wrong.
    std::size_t begin(unsigned k) const { return offsets_[k]; }
    std::size_t end(unsigned k) const { return k + 1 < count_ ? offsets_[k + 1] : size_; }

    // Writes the header of `count` segments of the given sizes (each even)
    // into the kBytes bytes at `out`; unused offsets are 0.
    static void write(unsigned char* out, unsigned count, const std::size_t* segmentBytes);

private:
    unsigned count_ = 0;
    std::uint32_t offsets_[kMaxSegments] = {};
    std::size_t size_ = 0;
};

}  // namespace rowpack_dicom

#endif  // ROWPACK_DICOM_RLE_HEADER_H
