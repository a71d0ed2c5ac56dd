// Encodes one DICOM RLE Lossless frame from samples.

#ifndef ROWPACK_DICOM_RLE_ENCODER_H
#define ROWPACK_DICOM_RLE_ENCODER_H

#include <cstddef>
#include <vector>

#include "dicom/rle_layout.h"

namespace rowpack_dicom {

class RleFrameEncoder {
public:
    // An encoder of frames of `layout`, whose problem() must be empty.
    explicit RleFrameEncoder(const RleLayout& layout);

    // Encodes the layout's frameBytes() bytes of samples at `samples` (each
    // in the host's byte order, laid out as `planar` says) and returns the
    // frame: the header, then each segment, every row of every byte plane
    // its own packets (the library's row encoder, byte for byte), each
    // segment padded with a 0 byte to an even length. Throws
    // std::length_error if the frame would pass the header's 32-bit offsets,
    // std::bad_alloc if memory runs out.
    std::vector<unsigned char> encode(const unsigned char* samples, Planar planar) const;

    // The most bytes encode() can return for the layout.
    std::size_t bound() const;

    const RleLayout& layout() const { return layout_; }

private:
    RleLayout layout_;
};

}  // namespace rowpack_dicom

#endif  // ROWPACK_DICOM_RLE_ENCODER_H
