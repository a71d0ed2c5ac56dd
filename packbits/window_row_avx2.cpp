// The buffered row function of the AVX2 tier (compiled with -mavx2; run only
// on a processor that has it): 32-byte moves and fills in the fast loop.

#include <immintrin.h>

#include "packbits/row_kernels.h"
#include "packbits/tiers.h"

namespace {

// Equivalent to memcpy and memset of 1 <= n <= 128 bytes (a packet): from 32
// bytes four 32-byte moves at 0, min(32, last), min(64, last) and last = n -
// 32, which overlap but store inside d[0..n); from 16 two 16-byte moves; the
// baseline's moves below that.
struct Avx2Moves {
    [[gnu::always_inline]] static void copy(unsigned char* d, const unsigned char* s,
                                            std::uint32_t n) {
        if (n >= 32) {
            const std::uint32_t last = n - 32, at1 = last < 32 ? last : 32,
                                at2 = last < 64 ? last : 64;
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + at1));
            const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + at2));
            const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + last));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), a);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + at1), b);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + at2), c);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + last), e);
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
            const __m256i x = _mm256_set1_epi8(static_cast<char>(v));
            const std::uint32_t last = n - 32, at1 = last < 32 ? last : 32,
                                at2 = last < 64 ? last : 64;
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), x);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + at1), x);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + at2), x);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + last), x);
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

void rowpack::detail::windowRowAvx2(CQdBufferedIO* io, std::uint32_t& errorCode,
                                    unsigned char* out, std::uint32_t length,
                                    std::int32_t& pendingCount, std::uint8_t& repeatValue) {
    decodeWindowRow<Avx2Moves>(io, errorCode, out, length, pendingCount, repeatValue);
}
