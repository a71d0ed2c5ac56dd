// The word load and bit scan under the codec's word loops, on the target's
// byte order and compiler, and their plain C++ fallbacks, which a compiler
// with builtins or <bit> never runs in the library itself.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "packbits/bit_ops.h"

namespace {

using rowpack::detail::countTrailingZeros;
using rowpack::detail::countTrailingZerosPlain;
using rowpack::detail::load64le;
using rowpack::detail::load64leBytes;

TEST(BitOps, LoadsAreLittleEndianAtAnyAlignment) {
    const unsigned char bytes[] = {0xEE, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xEE};
    EXPECT_EQ(load64le(bytes + 1), 0x0807060504030201ull);
    EXPECT_EQ(load64leBytes(bytes + 1), 0x0807060504030201ull);
    EXPECT_EQ(load64le(bytes + 2), 0xEE08070605040302ull);
    EXPECT_EQ(load64leBytes(bytes + 2), 0xEE08070605040302ull);
}

TEST(BitOps, TrailingZerosOfEveryLowestBit) {
    static_assert(countTrailingZerosPlain(1) == 0 && countTrailingZerosPlain(1ull << 63) == 63, "");
    std::mt19937_64 random(15);
    for (unsigned bit = 0; bit < 64; ++bit) {
        const std::uint64_t lowest = std::uint64_t(1) << bit;
        // The bit alone, with every higher bit set, and with random higher bits.
        for (std::uint64_t v : {lowest, ~(lowest - 1), (random() & ~(lowest - 1)) | lowest}) {
            SCOPED_TRACE(v);
            EXPECT_EQ(countTrailingZeros(v), bit);
            EXPECT_EQ(countTrailingZerosPlain(v), bit);
        }
    }
}

}  // namespace
