// What one input may make the tool spend, whatever its header claims: a
// pixel count checked from the header, a memory limit on the buffers the
// process holds, and a limit on the bytes a TIFF decodes to per byte of the
// file (the work), a page count for --all-pages, and a limit on the TIFF
// spooled from a pipe or device (memory, then disk). Exceeding one is bad
// input, reported in one line that names the limit and the flag that
// raises it.

#ifndef ROWPACK_TOOL_BUDGET_H
#define ROWPACK_TOOL_BUDGET_H

#include <cstdint>
#include <string>
#include <utility>

#include "io/errors.h"

namespace rowpack_tool {

// A refusal because an input would pass one of the limits, rather than
// because it cannot be read: bad input all the same (exit code 2), which
// rowpack info tells apart.
class OverBudget : public BadInput {
public:
    using BadInput::BadInput;
};

struct Limits {
    std::uint64_t pixels = std::uint64_t(1) << 30;  // --max-pixels
    std::uint64_t memoryMiB = 192;                  // --max-memory
    std::uint64_t work = 64;                        // --max-work: decoded bytes per byte of a TIFF
    std::uint64_t spoolMiB = 1024;  // --max-spool: a TIFF read from a pipe or device
    std::uint64_t pages = 10000;    // --max-pages: pages decoded by --all-pages
};

// The process's limits; main() sets them from the command line.
inline Limits& limits() {
    static Limits l;
    return l;
}

// Memory a buffer holds, counted against the memory limit for as long as
// the charge lives. Charge first, then allocate.
class MemoryCharge {
public:
    MemoryCharge() = default;

    // Counts `bytes` for `what` ("the rows of an interlaced PNG"). Throws
    // BadInput naming `file` if the process's total would pass the limit.
    MemoryCharge(const std::string& file, std::uint64_t bytes, const char* what) {
        const std::uint64_t limit = limits().memoryMiB << 20;
        if (bytes > limit || total() > limit - bytes)
            throw OverBudget(file, "needs " + std::to_string((bytes + (1 << 20) - 1) >> 20) +
                                       " MiB for " + what + ", over the memory limit of " +
                                       std::to_string(limits().memoryMiB) +
                                       " MiB (raise it with --max-memory MIB)");
        total() += bytes;
        bytes_ = bytes;
    }
    ~MemoryCharge() { total() -= bytes_; }
    MemoryCharge(MemoryCharge&& other) noexcept : bytes_(std::exchange(other.bytes_, 0)) {}
    MemoryCharge& operator=(MemoryCharge&& other) noexcept {
        std::swap(bytes_, other.bytes_);  // the old charge ends with `other`
        return *this;
    }

    // Bytes charged by all live charges of this thread. A thread converts
    // one file at a time (batch mode runs one per worker), so the limit
    // holds for each input, whatever the others on other threads hold.
    static std::uint64_t& total() {
        static thread_local std::uint64_t bytes = 0;
        return bytes;
    }

    // Bytes this thread may still charge.
    static std::uint64_t room() {
        const std::uint64_t limit = limits().memoryMiB << 20;
        return limit > total() ? limit - total() : 0;
    }

private:
    std::uint64_t bytes_ = 0;
};

// The most bytes `packed` bytes of PackBits can decode to: a 2-byte
// replicate packet yields at most 128.
constexpr std::uint64_t mostDecodedFrom(std::uint64_t packed) { return 64 * packed; }

// Throws BadInput naming `file` when `decoded` bytes from a file of
// `fileSize` bytes pass the work limit, times `factor` (for a compression
// that packs tighter than PackBits); `what` says what decodes to them
// ("decodes to", "its pages decode to").
void checkWork(const std::string& file, const char* what, std::uint64_t decoded,
               std::uint64_t fileSize, std::uint64_t factor = 1);

// Throws BadInput naming `file` when its `pages` pass the page limit.
void checkPageCount(const std::string& file, std::uint64_t pages);

// The bytes one input has decoded to so far, over all its images: the work
// limit holds for the whole file, whatever its pages share.
class WorkBudget {
public:
    // `what` says what the bytes are in the refusal ("its pages decode to").
    explicit WorkBudget(const char* what = "its pages decode to") : what_(what) {}

    // Adds `decoded` bytes of `file` (`fileSize` bytes). Throws BadInput as
    // checkWork(), with the largest `factor` of any image so far.
    void spend(const std::string& file, std::uint64_t decoded, std::uint64_t fileSize,
               std::uint64_t factor = 1) {
        spent_ += decoded;
        factor_ = factor > factor_ ? factor : factor_;
        checkWork(file, what_, spent_, fileSize, factor_);
    }
    // Starts over, for a second reading of the same file.
    void reset() { spent_ = 0, factor_ = 1; }

private:
    const char* what_;
    std::uint64_t spent_ = 0;
    std::uint64_t factor_ = 1;
};

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_BUDGET_H
