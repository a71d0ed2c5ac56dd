// The plain table method of the 1-bit run-list conversion, over the
// library's tables (packbits/run_table.h). The library converts rows a 64-bit
// word at a time; this method is the reference its output is tested against,
// and the baseline the benchmark measures it by.

#ifndef ROWPACK_TESTS_RUN_TABLE_H
#define ROWPACK_TESTS_RUN_TABLE_H

#include <cstdint>

#include "packbits/run_table.h"

namespace rowpack_test {

using rowpack::detail::runTable;
using rowpack::detail::RunTable;
using rowpack::detail::tailMask;

// The table method: clears the bits of the last byte beyond the row, skips
// zero bytes four at a time while more than 32 pixels remain, extends runs
// over whole 0xFF bytes, and looks every other byte up in runTable, merging
// a group that starts where the previous run ended.
inline void packedBitsToRunsByTable(unsigned char* row, int* runs, int count) {
    if (count <= 0) {
        runs[0] = 0;
        return;
    }
    if (count % 8) row[count / 8] &= tailMask[count % 8];

    int n = 0;
    auto append = [&](std::int64_t start, std::int64_t end) {
        if (n > 0 && runs[2 * n] == start) {
            runs[2 * n] = static_cast<int>(end);
        } else {
            ++n;
            runs[2 * n - 1] = static_cast<int>(start);
            runs[2 * n] = static_cast<int>(end);
        }
    };

    const unsigned char* p = row;
    std::int64_t off = 0;
    while (off < count) {
        while (off < std::int64_t(count) - 32 && (p[0] | p[1] | p[2] | p[3]) == 0) {
            off += 32;
            p += 4;
        }
        while (off < count && *p == 0) {
            off += 8;
            ++p;
        }
        if (off >= count) break;
        unsigned char b = *p++;
        if (b == 0xFF) {
            std::int64_t end = off + 8;
            while (end < count && *p == 0xFF) {
                end += 8;
                ++p;
            }
            append(off, end);
            off = end;
        } else {
            const auto& e = runTable[b];
            for (int k = 0; k < e[0]; ++k) append(off + e[1 + 2 * k], off + e[2 + 2 * k]);
            off += 8;
        }
    }
    if (n > 0 && runs[2 * n] > count) runs[2 * n] = count;
    runs[0] = n;
}

}  // namespace rowpack_test

#endif  // ROWPACK_TESTS_RUN_TABLE_H
