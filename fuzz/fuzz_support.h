// Shared by the fuzz targets: a reader that takes a case's choices from the
// front of the input, the stream faults it picks, and a check that aborts
// with a message, so libFuzzer and the replay program both stop at the first
// broken invariant and keep the input that broke it.

#ifndef ROWPACK_FUZZ_FUZZ_SUPPORT_H
#define ROWPACK_FUZZ_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "tests/fake_stream.h"

#define FUZZ_CHECK(cond)                                              \
    do {                                                              \
        if (!(cond)) ::rowpack_fuzz::fail(#cond, __FILE__, __LINE__); \
    } while (0)

namespace rowpack_fuzz {

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}

// Takes bytes from the front of the input; past its end every byte is 0.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}

    std::uint8_t byte() { return p_ < end_ ? *p_++ : 0; }

    std::uint16_t u16() {
        const unsigned lo = byte();
        return static_cast<std::uint16_t>(lo | (unsigned(byte()) << 8));
    }

    // Everything not yet taken.
    std::vector<unsigned char> rest() {
        std::vector<unsigned char> r(p_, end_);
        p_ = end_;
        return r;
    }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

// A count byte (at most 4 faults), then 4 bytes per fault: the stream call it
// hits (16 bits), its kind (low bit: short or claim) and its amount. A short
// call moves at most `amount` bytes; a claim moves what was asked and answers
// 1 to 256 more.
inline std::map<std::size_t, Fault> readFaults(Input& in) {
    std::map<std::size_t, Fault> faults;
    for (unsigned n = in.byte() % 5; n > 0; --n) {
        const std::size_t call = in.u16();
        const bool claim = in.byte() & 1;
        const unsigned amount = in.byte();
        faults[call] = claim ? Fault{Fault::Claim, amount + 1} : Fault{Fault::Short, amount};
    }
    return faults;
}

// One step of a case: what to do, and a 16-bit argument for it.
struct Op {
    std::uint8_t code;
    std::uint16_t arg;
};

// A count byte (at most 32 steps), then 3 bytes per step.
inline std::vector<Op> readOps(Input& in) {
    std::vector<Op> ops(in.byte() % 33);
    for (Op& op : ops) {
        op.code = in.byte();
        op.arg = in.u16();
    }
    return ops;
}

// True if any call answered other than its count, i.e. the codec must have
// recorded a shortfall.
inline bool anyShortfall(const std::vector<StreamCall>& calls) {
    for (const StreamCall& c : calls)
        if (c.returned != c.count) return true;
    return false;
}

}  // namespace rowpack_fuzz

#endif  // ROWPACK_FUZZ_FUZZ_SUPPORT_H
