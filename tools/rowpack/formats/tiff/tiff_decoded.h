// The stored rows of a TIFF image of another compression than PackBits
// (LZW, Deflate, CCITT, JPEG, none, ...), decoded by libtiff: strips of one
// plane a scanline at a time, otherwise (tiles, planes, subsampled YCbCr) a
// row of striles at a time. Every buffer libtiff decodes into, the raw
// strile it reads, and what the compression's own decoder holds for a
// strile (codec_memory.h) are charged to the memory limit first. A decoder's
// warning that its data ended early is bad input, as its error is.

#ifndef ROWPACK_TOOL_TIFF_DECODED_H
#define ROWPACK_TOOL_TIFF_DECODED_H

#include <cstdint>
#include <string>
#include <vector>

#include "formats/tiff/tiff_file.h"
#include "formats/tiff/tiff_striles.h"
#include "io/budget.h"
#include "io/errors.h"

namespace rowpack_tool {

// Rows as libtiff decodes them: packed as stored (fill order and predictor
// undone), 16-bit samples in the host's byte order.
class LibtiffRows : public PlaneRows {
public:
    // Checks that the directory has every strile the layout needs. `file`
    // is borrowed. Throws BadInput.
    LibtiffRows(TiffFile& file, const StrileLayout& layout);

    void next() override;
    const unsigned char* plane(std::uint32_t p) const override { return planes_[p]; }
    bool widened() const override { return false; }

private:
    // Decodes row `down` of striles, every plane's, into striles_.
    void load(std::uint32_t down);
    // Charges what the decoder holds for strile `index` of `rows` rows,
    // before libtiff reads it. Throws BadInput.
    void chargeDecoder(std::uint32_t index, std::uint32_t rows);
    // Throws BadInput if a decoder warned that strile `index` was cut short.
    void checkWhole(std::uint32_t index) const;
    BadInput fault(const std::string& what) const { return BadInput(file_.name(), what); }

    TiffFile& file_;
    StrileLayout layout_;
    bool scanlines_ = false;          // one plane of strips, read a scanline at a time
    std::size_t rowBytes_ = 0;        // one plane row
    std::size_t strileRowBytes_ = 0;  // one row of a strile
    std::size_t strileBytes_ = 0;     // one whole strile
    std::uint16_t compression_ = 0, fillOrder_ = FILLORDER_MSB2LSB;
    MemoryCharge charge_;
    MemoryCharge decoderCharge_;                    // the strile being decoded, by its decoder
    std::vector<unsigned char> striles_;            // planes x across striles, strileBytes_ each
    std::vector<std::vector<unsigned char>> rows_;  // tiles and scanlines: a row per plane
    std::vector<const unsigned char*> planes_;
    std::uint32_t row_ = 0;
    std::uint32_t loaded_ = UINT32_MAX;  // the row of striles in striles_
};

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_TIFF_DECODED_H
