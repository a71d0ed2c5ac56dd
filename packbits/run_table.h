// Internal: the constant tables of the 1-bit run-list conversion.
// runTable follows wholly from its rule and is generated at compile time;
// tailMask clears the bits of a row's last byte beyond the row. The library
// uses tailMask; runTable is the byte-wise form of the conversion that the
// library's word-at-a-time loop equals, used by the tests' and the
// benchmark's reference method (tests/run_table.h). Not installed.

#ifndef ROWPACK_PACKBITS_RUN_TABLE_H
#define ROWPACK_PACKBITS_RUN_TABLE_H

#include <array>
#include <cstdint>

namespace rowpack {
namespace detail {

// Entry b: n, the number of maximal groups of 1 bits in b read from the most
// significant bit (position 0) down, then n pairs (start, one past the end),
// then zeros to 9 bytes. Generated from that rule.
using RunTable = std::array<std::array<std::uint8_t, 9>, 256>;

constexpr RunTable makeRunTable() {
    RunTable table{};
    for (int b = 0; b < 256; ++b) {
        int n = 0;
        int pos = 0;
        while (pos < 8) {
            if (!((b >> (7 - pos)) & 1)) {
                ++pos;
                continue;
            }
            int start = pos;
            while (pos < 8 && ((b >> (7 - pos)) & 1)) ++pos;
            table[b][1 + 2 * n] = static_cast<std::uint8_t>(start);
            table[b][2 + 2 * n] = static_cast<std::uint8_t>(pos);
            ++n;
        }
        table[b][0] = static_cast<std::uint8_t>(n);
    }
    return table;
}

inline constexpr RunTable runTable = makeRunTable();

// tailMask[r]: the byte with its top r bits set.
inline constexpr std::uint8_t tailMask[9] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};

}  // namespace detail
}  // namespace rowpack

#endif  // ROWPACK_PACKBITS_RUN_TABLE_H
