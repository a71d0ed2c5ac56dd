// A comparator for the buffered decoder: the plain loop of our first design
// of it, kept out of the library. One fast loop while a whole packet and the
// next header lie in the window, whole 16-byte moves; everything else one
// packet at a time, the packet a row cuts carried to the next row.

#ifndef ROWPACK_BENCH_PLAIN_LOOP_H
#define ROWPACK_BENCH_PLAIN_LOOP_H

#include <cstdint>

namespace bench {

// PackBits rows from the bytes [next, end), row after row.
struct PlainLoop {
    const unsigned char* next;
    const unsigned char* end;
    std::int32_t pending = 0;  // bytes the carried packet still owes: > 0 literal, < 0 replicate
    unsigned char value = 0;   // a carried replicate's value
    bool ok = true;            // false once the bytes ran out

    // Decodes out[0..length).
    void row(unsigned char* out, std::uint32_t length);
};

}  // namespace bench

#endif  // ROWPACK_BENCH_PLAIN_LOOP_H
