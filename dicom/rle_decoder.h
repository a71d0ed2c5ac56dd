// Decodes one DICOM RLE Lossless frame into samples.

#ifndef ROWPACK_DICOM_RLE_DECODER_H
#define ROWPACK_DICOM_RLE_DECODER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "dicom/rle_layout.h"

namespace rowpack_dicom {

// What a decode found: the rows decoded whole (rows 0 to rowsComplete - 1,
// the rest of the output set to 0) and, for a damaged frame, what is wrong
// with it. A header that cannot be used decodes no row.
struct RleDecodeResult {
    std::uint32_t rowsComplete = 0;
    std::string problem;
    bool ok() const { return problem.empty(); }
};

class RleFrameDecoder {
public:
    // A decoder of frames of `layout`, whose problem() must be empty.
    explicit RleFrameDecoder(const RleLayout& layout);

    // Decodes the `size` bytes of the frame at `frame` (read only, never past
    // `size`) into the layout's frameBytes() bytes at `out`, each sample in
    // the host's byte order, laid out as `planar` says. Never throws on a bad
    // frame: the result says what is wrong and which rows decoded. May throw
    // std::bad_alloc (the decoder's row buffers).
    RleDecodeResult decode(const unsigned char* frame, std::size_t size, unsigned char* out,
                           Planar planar) const;

    const RleLayout& layout() const { return layout_; }

private:
    RleLayout layout_;
};

}  // namespace rowpack_dicom

#endif  // ROWPACK_DICOM_RLE_DECODER_H
