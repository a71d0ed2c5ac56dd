// Internal: the little-endian word load and the bit scan of the word loops,
// portable to any byte order and compiler. C++20 <bit> is used where the
// library has it, the GCC/Clang builtins next, plain C++ otherwise. Not
// installed.

#ifndef ROWPACK_PACKBITS_BIT_OPS_H
#define ROWPACK_PACKBITS_BIT_OPS_H

#include <array>
#include <cstdint>
#include <cstring>

#if __cplusplus >= 202002L && __has_include(<bit>)
#include <bit>
#endif

namespace rowpack {
namespace detail {

// True only where the target is known to be little-endian; elsewhere
// (big-endian, or not known) words are loaded byte by byte.
#if defined(__cpp_lib_endian)
inline constexpr bool kLittleEndian = std::endian::native == std::endian::little;
#elif defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__)
inline constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
#elif defined(_MSC_VER)  // every target of MSVC is little-endian
inline constexpr bool kLittleEndian = true;
#else
inline constexpr bool kLittleEndian = false;
#endif

// The 8 bytes at p as a number, p[0] the least significant: the plain form,
// correct on every byte order (GCC and Clang compile it to one load, plus a
// byte swap on big-endian targets).
inline std::uint64_t load64leBytes(const unsigned char* p) {
    return std::uint64_t(p[0]) | std::uint64_t(p[1]) << 8 | std::uint64_t(p[2]) << 16 |
           std::uint64_t(p[3]) << 24 | std::uint64_t(p[4]) << 32 | std::uint64_t(p[5]) << 40 |
           std::uint64_t(p[6]) << 48 | std::uint64_t(p[7]) << 56;
}

inline std::uint64_t load64le(const unsigned char* p) {
    if constexpr (kLittleEndian) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        return v;
    }
    return load64leBytes(p);
}

// Trailing-zero count of a nonzero v, the plain way: the lowest set bit times
// a de Bruijn sequence puts a distinct 6-bit pattern in the top bits.
constexpr std::uint64_t kDeBruijn64 = 0x03F79D71B4CB0A89ull;

constexpr std::array<std::uint8_t, 64> makeDeBruijnIndex() {
    std::array<std::uint8_t, 64> index{};
    for (unsigned i = 0; i < 64; ++i)
        index[((std::uint64_t(1) << i) * kDeBruijn64) >> 58] = static_cast<std::uint8_t>(i);
    return index;
}

inline constexpr std::array<std::uint8_t, 64> deBruijnIndex = makeDeBruijnIndex();

constexpr unsigned countTrailingZerosPlain(std::uint64_t v) {
    return deBruijnIndex[((v & (0 - v)) * kDeBruijn64) >> 58];
}

// Index of the lowest set bit of v; v must not be 0.
inline unsigned countTrailingZeros(std::uint64_t v) {
#if defined(__cpp_lib_bitops)
    return static_cast<unsigned>(std::countr_zero(v));
#elif defined(__GNUC__)  // GCC and Clang
    return static_cast<unsigned>(__builtin_ctzll(v));
#else
    return countTrailingZerosPlain(v);
#endif
}

}  // namespace detail
}  // namespace rowpack

#endif  // ROWPACK_PACKBITS_BIT_OPS_H
