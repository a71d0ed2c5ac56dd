// Run lists of the black pixels of packed 1-bit rows, made by the library's
// run-list output: each row is encoded by an 8-bit codec over its packed
// bytes and decoded back by a 1-bit codec, whose default output is the list.

#ifndef ROWPACK_TOOL_RUN_LIST_H
#define ROWPACK_TOOL_RUN_LIST_H

#include <rowpack/codec/memory_stream.h>
#include <rowpack/packbits/packbits.h>

#include <cstdint>
#include <string>
#include <vector>

#include "io/budget.h"

namespace rowpack_tool {

// Checks that rows of `width` pixels of `file` can be run lists (the list's
// int slots hold positions up to INT_MAX), and charges the memory the list
// and `extra` bytes of buffers beside it take. Throws BadInput.
MemoryCharge chargeRunList(const std::string& file, std::uint32_t width, std::uint64_t extra);

class RunLister {
public:
    // Rows of `width` pixels of `file`; throws BadInput as chargeRunList().
    RunLister(std::uint32_t width, const std::string& file);

    // The run list of a packed row of `width` pixels (1 = black): slot 0 the
    // count N, then N start/end pairs. Valid until the next call.
    const int* runs(const unsigned char* row);

private:
    MemoryCharge charge_;
    std::uint32_t width_;
    CQdMemoryStream stream_;
    CQdPackBits encoder_;
    CQdPackBits decoder_;
    std::vector<int> runs_;
};

// Slots a run list of a row of `width` pixels needs.
inline std::size_t runSlots(std::uint32_t width) {
    return static_cast<std::size_t>(rowpackRunListSlots(width));
}

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_RUN_LIST_H
