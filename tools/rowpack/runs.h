// Run lists of the black pixels of packed 1-bit rows, made by the library's
// run-list output: each row is encoded by an 8-bit codec over its packed
// bytes and decoded back by a 1-bit codec, whose default output is the list.

#ifndef ROWPACK_TOOL_RUNS_H
#define ROWPACK_TOOL_RUNS_H

#include <rowpack/packbits/packbits.h>

#include <cstdint>
#include <string>
#include <vector>

#include "memory_stream.h"

namespace rowpack_tool {

class RunLister {
public:
    explicit RunLister(std::uint32_t width);

    // The run list of a packed row of `width` pixels (1 = black): slot 0 the
    // count N, then N start/end pairs. Valid until the next call.
    const int* runs(const unsigned char* row);

private:
    std::uint32_t width_;
    MemoryStream stream_;
    CQdPackBits encoder_;
    CQdPackBits decoder_;
    std::vector<int> runs_;
};

// Slots a run list of a row of `width` pixels needs: 1 + 2 x ceil(width / 2).
inline std::size_t runSlots(std::uint32_t width) { return 1 + 2 * ((std::size_t(width) + 1) / 2); }

// Appends one output line for row `y`: "y: s-e s-e ...\n", or with `json`
// {"row":y,"runs":[[s,e],...]} and a newline.
void appendRunsLine(std::string& out, std::uint32_t y, const int* runs, bool json);

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_RUNS_H
