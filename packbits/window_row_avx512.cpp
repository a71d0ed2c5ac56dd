// The buffered row decoder of the AVX-512BW/VL tier (compiled with
// -mavx512bw -mavx512vl; run only on a processor that has both). Its encoder
// is the AVX2 tier's function: the scans use no AVX-512 instruction, so a
// second build of them would be the same code. In the decoder a packet of
// up to 32 bytes is one byte-masked move, which loads and stores exactly its
// bytes, so short packets need no branch on their length and no over-wide
// store. 64-byte masked moves were slower on random data.

#include "packbits/row_kernels.h"
#include "packbits/tiers.h"

namespace {

// Bytes 0..n-1 of a 32-byte move, 1 <= n <= 32.
inline __mmask32 firstBytes(std::uint32_t n) { return _cvtu32_mask32(0xFFFFFFFFu >> (32 - n)); }

// Equivalent to memcpy and memset of 1 <= n <= 128 bytes (a packet): up to
// 32 bytes one masked move, more two or four overlapping 32-byte moves.
struct Avx512Moves {
    static constexpr bool kShortLiteralMove = false;
    // The masked moves have no branch on a short packet's length already;
    // the one path for both kinds (fastPackets) measured slower here (grey
    // photo, page and long runs), its conditional moves on the header chain.
    static constexpr bool kShortPackets = false;
    [[gnu::always_inline]] static void copy(unsigned char* d, const unsigned char* s,
                                            std::uint32_t n) {
        if (n <= 32) {
            const __mmask32 k = firstBytes(n);
            _mm256_mask_storeu_epi8(d, k, _mm256_maskz_loadu_epi8(k, s));
            return;
        }
        copyBy32(d, s, n);
    }
    [[gnu::always_inline]] static void fill(unsigned char* d, unsigned char v, std::uint32_t n) {
        const __m256i x = _mm256_set1_epi8(static_cast<char>(v));
        if (n <= 32) {
            _mm256_mask_storeu_epi8(d, firstBytes(n), x);
            return;
        }
        fillBy32(d, x, n);
    }
};

}  // namespace

void rowpack::detail::windowRowAvx512(CQdBufferedIO* io, std::uint32_t& errorCode,
                                      unsigned char* out, std::uint32_t length,
                                      std::int32_t& pendingCount, std::uint8_t& repeatValue) {
    decodeWindowRow<Avx512Moves>(io, errorCode, out, length, pendingCount, repeatValue);
}
