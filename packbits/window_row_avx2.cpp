// The buffered row functions, decode and encode, of the AVX2 tier (compiled
// with -mavx2; run only on a processor that has it): 32-byte moves and fills
// in the decoder's fast loop, 32-byte scans in the encoder.

#include "packbits/encode_kernels.h"
#include "packbits/row_kernels.h"
#include "packbits/tiers.h"

namespace {

// Equivalent to memcpy and memset of 1 <= n <= 128 bytes (a packet): from 32
// bytes two or four overlapping 32-byte moves, from 16 two 16-byte moves, the
// baseline's moves below that.
struct Avx2Moves {
    static constexpr bool kShortLiteralMove = true;
    static constexpr bool kShortPackets = true;
    // A short packet as one 16-byte move (shortPacketBy16); a replicate's
    // value spread by one byte shuffle with all-zero indices.
    [[gnu::always_inline]] static bool shortPacket(unsigned char* d, const unsigned char* p,
                                                   const unsigned char* end, bool literal,
                                                   std::uint32_t n, std::uint32_t step,
                                                   std::uint32_t room) {
        return shortPacketBy16(d, p, end, literal, n, step, room, [](__m128i bytes, bool lit) {
            alignas(16) static constexpr unsigned char kIndex[2][16] = {
                {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
            return _mm_shuffle_epi8(bytes,
                                    _mm_load_si128(reinterpret_cast<const __m128i*>(kIndex[lit])));
        });
    }
    [[gnu::always_inline]] static void copy(unsigned char* d, const unsigned char* s,
                                            std::uint32_t n) {
        if (n >= 32) {
            copyBy32(d, s, n);
        } else if (n >= 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), a);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + n - 16), b);
        } else {
            copyBytes(d, s, n);
        }
    }
    [[gnu::always_inline]] static void fill(unsigned char* d, unsigned char v, std::uint32_t n) {
        if (n >= 32) {
            fillBy32(d, _mm256_set1_epi8(static_cast<char>(v)), n);
        } else if (n >= 16) {
            const __m128i x = _mm_set1_epi8(static_cast<char>(v));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), x);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + n - 16), x);
        } else {
            fillRun(d, v, n);
        }
    }
};

}  // namespace

void rowpack::detail::windowRowAvx2(CQdBufferedIO* io, std::uint32_t& errorCode, unsigned char* out,
                                    std::uint32_t length, std::int32_t& pendingCount,
                                    std::uint8_t& repeatValue) {
    decodeWindowRow<Avx2Moves>(io, errorCode, out, length, pendingCount, repeatValue);
}

std::uint32_t rowpack::detail::windowEncodeAvx2(CQdBufferedIO* io, std::uint32_t& errorCode,
                                                const unsigned char* data, std::uint32_t length) {
    return encodeWindowRow(io, errorCode, data, length);
}
