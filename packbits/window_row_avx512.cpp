// The buffered row function of the AVX-512BW/VL tier (compiled with
// -mavx512bw -mavx512vl; run only on a processor that has both): 32-byte
// moves whose last piece is byte-masked, so that a copy or fill of n bytes
// loads and stores exactly n bytes and needs no overlapping or over-wide
// move. 64-byte masked moves were slower on random data.

#include <immintrin.h>

#include "packbits/row_kernels.h"
#include "packbits/tiers.h"

namespace {

// Bytes 0..n-1 of a 32-byte move, 1 <= n <= 32.
inline __mmask32 firstBytes(std::uint32_t n) { return _cvtu32_mask32(0xFFFFFFFFu >> (32 - n)); }

// Equivalent to memcpy and memset of n >= 1 bytes: 32 bytes a step while
// more than 32 are left, then one masked move of the rest.
struct Avx512Moves {
    [[gnu::always_inline]] static void copy(unsigned char* d, const unsigned char* s,
                                            std::uint32_t n) {
        for (; n > 32; n -= 32, d += 32, s += 32)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)));
        const __mmask32 k = firstBytes(n);
        _mm256_mask_storeu_epi8(d, k, _mm256_maskz_loadu_epi8(k, s));
    }
    [[gnu::always_inline]] static void fill(unsigned char* d, unsigned char v, std::uint32_t n) {
        const __m256i x = _mm256_set1_epi8(static_cast<char>(v));
        for (; n > 32; n -= 32, d += 32) _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), x);
        _mm256_mask_storeu_epi8(d, firstBytes(n), x);
    }
};

}  // namespace

void rowpack::detail::windowRowAvx512(CQdBufferedIO* io, std::uint32_t& errorCode,
                                      unsigned char* out, std::uint32_t length,
                                      std::int32_t& pendingCount, std::uint8_t& repeatValue) {
    decodeWindowRow<Avx512Moves>(io, errorCode, out, length, pendingCount, repeatValue);
}
