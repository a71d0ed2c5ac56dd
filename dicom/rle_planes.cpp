#include "dicom/rle_planes.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ROWPACK_DICOM_SSE2 1
#endif

namespace rowpack_dicom {

namespace {

// A sample of B bytes in the host's byte order, from its planes' bytes (most
// significant first, `stride` bytes apart) and back. The shifts make it the
// same on any host; memcpy keeps unaligned samples legal.
template <unsigned B>
struct Sample;

template <>
struct Sample<1> {
    static void put(unsigned char* dst, const unsigned char* p, std::size_t) { *dst = *p; }
    static void get(const unsigned char* src, unsigned char* p, std::size_t) { *p = *src; }
};

template <>
struct Sample<2> {
    static void put(unsigned char* dst, const unsigned char* p, std::size_t stride) {
        const std::uint16_t v = std::uint16_t(p[0] << 8 | p[stride]);
        std::memcpy(dst, &v, 2);
    }
    static void get(const unsigned char* src, unsigned char* p, std::size_t stride) {
        std::uint16_t v;
        std::memcpy(&v, src, 2);
        p[0] = static_cast<unsigned char>(v >> 8);
        p[stride] = static_cast<unsigned char>(v);
    }
};

template <>
struct Sample<4> {
    static void put(unsigned char* dst, const unsigned char* p, std::size_t stride) {
        const std::uint32_t v = std::uint32_t(p[0]) << 24 | std::uint32_t(p[stride]) << 16 |
                                std::uint32_t(p[2 * stride]) << 8 | p[3 * stride];
        std::memcpy(dst, &v, 4);
    }
    static void get(const unsigned char* src, unsigned char* p, std::size_t stride) {
        std::uint32_t v;
        std::memcpy(&v, src, 4);
        p[0] = static_cast<unsigned char>(v >> 24);
        p[stride] = static_cast<unsigned char>(v >> 16);
        p[2 * stride] = static_cast<unsigned char>(v >> 8);
        p[3 * stride] = static_cast<unsigned char>(v);
    }
};

// `columns` samples side by side at dst from their B planes at p, `stride`
// bytes apart. On x86 (little-endian) 16 samples a step with SSE2: a
// sample's bytes are its planes' bytes interleaved, least significant first.
// This is the hot part of decoding 16-bit frames; the step over the planes
// runs at the speed of the row decoder.
template <unsigned B>
void putRun(unsigned char* dst, const unsigned char* p, std::size_t columns, std::size_t stride) {
    std::size_t c = 0;
#ifdef ROWPACK_DICOM_SSE2
    auto load = [&](unsigned b) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + b * stride + c));
    };
    auto store = [&](std::size_t at, __m128i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + at), v);
    };
    if (B == 2) {
        for (; c + 16 <= columns; c += 16) {
            const __m128i hi = load(0), lo = load(1);
            store(2 * c, _mm_unpacklo_epi8(lo, hi));
            store(2 * c + 16, _mm_unpackhi_epi8(lo, hi));
        }
    } else if (B == 4) {
        for (; c + 16 <= columns; c += 16) {
            const __m128i b0 = load(0), b1 = load(1), b2 = load(2), b3 = load(3);
            const __m128i low[2] = {_mm_unpacklo_epi8(b3, b2), _mm_unpackhi_epi8(b3, b2)};
            const __m128i high[2] = {_mm_unpacklo_epi8(b1, b0), _mm_unpackhi_epi8(b1, b0)};
            for (int h = 0; h < 2; ++h) {
                store(4 * c + 32 * h, _mm_unpacklo_epi16(low[h], high[h]));
                store(4 * c + 32 * h + 16, _mm_unpackhi_epi16(low[h], high[h]));
            }
        }
    }
#endif
    for (; c < columns; ++c) Sample<B>::put(dst + c * B, p + c, stride);
}

// Row r's samples: sample s of pixel c at row + (c x step + s x sampleGap)
// bytes, its bytes' planes at planes + (s x B + b) x columns.
template <unsigned B>
void scatter(const unsigned char* planes, unsigned char* row, std::size_t columns, unsigned samples,
             std::size_t step, std::size_t sampleGap) {
    for (unsigned s = 0; s < samples; ++s) {
        const unsigned char* p = planes + s * B * columns;
        unsigned char* dst = row + s * sampleGap;
        if (step == B) {
            putRun<B>(dst, p, columns, columns);
            continue;
        }
#ifdef ROWPACK_DICOM_SSE2
        if (B == 1 && samples == 3 && s == 0) {
            // Three 8-bit planes into RGB triples, one 4-byte store a pixel
            // (x86 is little-endian; its fourth byte is the next pixel's
            // first, rewritten by the next store); the last pixel by bytes.
            const unsigned char *r = p, *g = p + columns, *b = p + 2 * columns;
            std::size_t c = 0;  // columns >= 1
            for (; c + 1 < columns; ++c) {
                const std::uint32_t v = r[c] | std::uint32_t(g[c]) << 8 | std::uint32_t(b[c]) << 16;
                std::memcpy(dst + 3 * c, &v, 4);
            }
            dst[3 * c] = r[c];
            dst[3 * c + 1] = g[c];
            dst[3 * c + 2] = b[c];
            break;
        }
#endif
        for (std::size_t c = 0; c < columns; ++c) Sample<B>::put(dst + c * step, p + c, columns);
    }
}

template <unsigned B>
void gather(const unsigned char* row, unsigned char* planes, std::size_t columns, unsigned samples,
            std::size_t step, std::size_t sampleGap) {
    for (unsigned s = 0; s < samples; ++s) {
        unsigned char* p = planes + s * B * columns;
        const unsigned char* src = row + s * sampleGap;
        for (std::size_t c = 0; c < columns; ++c) Sample<B>::get(src + c * step, p + c, columns);
    }
}

}  // namespace

RlePlanes::RlePlanes(const RleLayout& layout, Planar planar)
    : rows_(layout.rows),
      columns_(layout.columns),
      samples_(layout.samplesPerPixel),
      bytes_(layout.bytesPerSample()),
      planar_(planar),
      direct_(bytes_ == 1 && (samples_ == 1 || planar == Planar::bySample)),
      // Interleaved: a pixel's samples side by side; by sample: each
      // sample's plane rows x columns samples long.
      step_(planar == Planar::bySample ? bytes_ : std::size_t(samples_) * bytes_),
      gap_(planar == Planar::bySample ? rows_ * columns_ * bytes_ : bytes_) {}

void RlePlanes::scatterRow(const unsigned char* planes, unsigned char* samples,
                           std::size_t r) const {
    unsigned char* row = samples + r * columns_ * step_;
    switch (bytes_) {
    case 1: scatter<1>(planes, row, columns_, samples_, step_, gap_); break;
    case 2: scatter<2>(planes, row, columns_, samples_, step_, gap_); break;
    default: scatter<4>(planes, row, columns_, samples_, step_, gap_); break;
    }
}

void RlePlanes::gatherRow(const unsigned char* samples, unsigned char* planes,
                          std::size_t r) const {
    const unsigned char* row = samples + r * columns_ * step_;
    switch (bytes_) {
    case 1: gather<1>(row, planes, columns_, samples_, step_, gap_); break;
    case 2: gather<2>(row, planes, columns_, samples_, step_, gap_); break;
    default: gather<4>(row, planes, columns_, samples_, step_, gap_); break;
    }
}

void RlePlanes::clearFrom(unsigned char* samples, std::size_t r) const {
    if (r >= rows_) return;
    const std::size_t rowSamples = columns_ * bytes_;
    if (planar_ == Planar::bySample && samples_ > 1) {
        for (unsigned s = 0; s < samples_; ++s)
            std::memset(samples + (s * rows_ + r) * rowSamples, 0, (rows_ - r) * rowSamples);
    } else {
        std::memset(samples + r * rowSamples * samples_, 0, (rows_ - r) * rowSamples * samples_);
    }
}

}  // namespace rowpack_dicom
