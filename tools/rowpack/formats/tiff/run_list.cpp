#include "formats/tiff/run_list.h"

#include <climits>

#include "io/errors.h"

namespace rowpack_tool {

MemoryCharge chargeRunList(const std::string& file, std::uint32_t width, std::uint64_t extra) {
    if (width > std::uint32_t(INT_MAX))
        throw BadInput(file, "rows of " + std::to_string(width) +
                                 " pixels are too wide for run lists (at most " +
                                 std::to_string(INT_MAX) + ")");
    return MemoryCharge(file, runSlots(width) * sizeof(int) + extra, "a row's run list");
}

RunLister::RunLister(std::uint32_t width, const std::string& file)
    // The encoded row and the decoder's scratch copy of the packed row.
    : charge_(chargeRunList(file, width, rowpackPackBitsBound((width + 7) / 8) + (width + 7) / 8)),
      width_(width),
      encoder_(&stream_, 8),
      decoder_(&stream_, 1),
      runs_(runSlots(width)) {}

const int* RunLister::runs(const unsigned char* row) {
    // The encoder writes whole packets for the row, so the decoder, reading
    // the same stream, ends exactly where the row's packets do.
    stream_.clear();
    encoder_.compress(const_cast<unsigned char*>(row), (width_ + 7) / 8);
    stream_.setInput(stream_.data(), stream_.size());
    decoder_.decompress(runs_.data(), width_);
    return runs_.data();
}

}  // namespace rowpack_tool
