// Internal: the encoder's scans, its write-window sink and its packet loop,
// shared by packbits.cpp (call by call) and the buffered encoder of each
// instruction-set tier (window_row_*.cpp). Not installed. Internal linkage
// throughout, for the reason given in row_kernels.h; the wide loops below
// are compiled in where the file's flags allow them (__AVX2__).

#ifndef ROWPACK_PACKBITS_ENCODE_KERNELS_H
#define ROWPACK_PACKBITS_ENCODE_KERNELS_H

#include <cstdint>
#include <cstring>

#include "packbits/row_kernels.h"

#if defined(__AVX2__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif
#if !defined(__AVX2__)
#include "packbits/bit_ops.h"
#endif

namespace rowpack {
namespace detail {

using WriteWindow = Span<unsigned char*>;

// The write window's slow exits, as the read window's (row_kernels.h): a
// replicate header and value, or a literal header and its len bytes, through
// the stream's WriteBytes as the call-by-call sink sends them (error 19 on
// a short write).
WriteWindow writeRunThrough(CQdBufferedIO* io, std::uint32_t& errorCode, WriteWindow r,
                            unsigned char h, unsigned char v);
WriteWindow writeLiteralThrough(CQdBufferedIO* io, std::uint32_t& errorCode, WriteWindow r,
                                unsigned char h, const unsigned char* p, std::uint32_t len);

}  // namespace detail
}  // namespace rowpack

namespace {

// Word helpers. The word loops below only ever load 8 bytes that lie inside
// the buffer; the tails are handled byte by byte.
#if defined(__AVX2__)
// The wide tiers: x86-64, little-endian, GCC or Clang.
inline std::uint64_t word64le(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline unsigned lowestBit(std::uint64_t v) { return static_cast<unsigned>(__builtin_ctzll(v)); }
#else
inline std::uint64_t word64le(const unsigned char* p) { return rowpack::detail::load64le(p); }
inline unsigned lowestBit(std::uint64_t v) { return rowpack::detail::countTrailingZeros(v); }
#endif

// Index of the lowest byte of a nonzero little-endian word that is nonzero.
inline unsigned firstNonzeroByte(std::uint64_t v) { return lowestBit(v) >> 3; }

// 0x80 in every byte of v that is zero, 0 elsewhere (exact, no carries
// between bytes: the sum of two 7-bit halves cannot leave its byte).
inline std::uint64_t zeroBytes(std::uint64_t v) {
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    return ~(((v & low7) + low7) | v | low7);
}

// Length of the group of bytes equal to data[pos]; pos < length.
// Equivalent to: while (i < length && data[i] == data[pos]) ++i.
inline std::uint32_t groupLength(const unsigned char* data, std::uint32_t pos,
                                 std::uint32_t length) {
    const std::uint64_t pattern = 0x0101010101010101ull * data[pos];
    std::uint32_t i = pos + 1;
#if defined(__SSE2__)
    // Most groups are short: one word first, then 32 bytes a step (AVX2) or
    // 16 (SSE2).
    if (length - i >= 8) {
        const std::uint64_t diff = word64le(data + i) ^ pattern;
        if (diff) return i + firstNonzeroByte(diff) - pos;
        i += 8;
#if defined(__AVX2__)
        const __m256i value = _mm256_set1_epi8(static_cast<char>(data[pos]));
        while (length - i >= 32) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
            const unsigned same =
                static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, value)));
            if (same != 0xFFFFFFFFu) return i + lowestBit(~same) - pos;
            i += 32;
        }
#else
        const __m128i value = _mm_set1_epi8(static_cast<char>(data[pos]));
        while (length - i >= 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
            const unsigned same =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, value)));
            if (same != 0xFFFFu) return i + lowestBit(~same & 0xFFFFu) - pos;
            i += 16;
        }
#endif
    }
#endif
    while (length - i >= 8) {
        const std::uint64_t diff = word64le(data + i) ^ pattern;
        if (diff) return i + firstNonzeroByte(diff) - pos;
        i += 8;
    }
    while (i < length && data[i] == data[pos]) ++i;
    return i - pos;
}

// First i >= from at which three equal bytes begin, or length if none.
// Equivalent to testing data[i] == data[i+1] == data[i+2] for each i.
inline std::uint32_t findTriple(const unsigned char* data, std::uint32_t from,
                                std::uint32_t length) {
    std::uint32_t i = from;
#if defined(__SSE2__)
    // Sixteen starts at a time: lane j of same is set when data[i+j],
    // data[i+j+1] and data[i+j+2] are equal; the loads end at data[i+17].
    // With AVX2, one such step and then 32 starts at a time (most literals
    // in photos and pages are short; going wide from the first byte lost
    // there).
    auto sixteen = [&](std::uint32_t at) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 1));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 2));
        const __m128i same = _mm_and_si128(_mm_cmpeq_epi8(a, b), _mm_cmpeq_epi8(b, c));
        return static_cast<unsigned>(_mm_movemask_epi8(same));
    };
#if defined(__AVX2__)
    if (length - i >= 18) {
        if (const unsigned mask = sixteen(i)) return i + lowestBit(mask);
        i += 16;
    }
    while (length - i >= 34) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 1));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 2));
        const __m256i same = _mm256_and_si256(_mm256_cmpeq_epi8(a, b), _mm256_cmpeq_epi8(b, c));
        const unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(same));
        if (mask) return i + lowestBit(mask);
        i += 32;
    }
#endif
    while (length - i >= 18) {
        if (const unsigned mask = sixteen(i)) return i + lowestBit(mask);
        i += 16;
    }
#endif
    // A word holds data[i..i+7]: byte j of x is data[i+j] ^ data[i+j+1] for
    // j < 7, so a triple starting at i+j (j <= 5) is zero bytes j and j+1.
    while (length - i >= 8) {
        std::uint64_t w = word64le(data + i);
        std::uint64_t eq = zeroBytes(w ^ (w >> 8));
        std::uint64_t triple = eq & (eq >> 8) & 0x0000808080808080ull;
        if (triple) return i + firstNonzeroByte(triple);
        i += 6;
    }
    for (; length - i >= 3; ++i)
        if (data[i] == data[i + 1] && data[i + 1] == data[i + 2]) return i;
    return length;
}

// The encoder's byte sinks write the stream exactly as putByte and Write
// would: run(h, v) a replicate header and its value, one byte each;
// literal(h, p, len) a literal header, then its len bytes in one block. One
// sink writes call by call (packbits.cpp); this one in place into a
// CQdBufferedIO's write window, a packet the window cannot take whole going
// through the stream as the call-by-call sink would send it. The room is
// kept in registers as the source keeps its window.
struct WindowSink {
    CQdBufferedIO* io;
    std::uint32_t& errorCode;
    rowpack::detail::WriteWindow r;

    [[gnu::always_inline]] void run(unsigned char h, unsigned char v) {
        if (r.end - r.next >= 2) {
            r.next[0] = h;
            r.next[1] = v;
            r.next += 2;
            return;
        }
        r = rowpack::detail::writeRunThrough(io, errorCode, r, h, v);
    }
    [[gnu::always_inline]] void literal(unsigned char h, const unsigned char* p,
                                        std::uint32_t len) {
        if (std::size_t(r.end - r.next) > len) {
            *r.next++ = h;
            copyBytes(r.next, p, len);
            r.next += len;
            return;
        }
        r = rowpack::detail::writeLiteralThrough(io, errorCode, r, h, p, len);
    }
    void finish() { io->writeNext = r.next; }
};

// The packets of length >= 1 bytes at data into `sink`; returns the bytes
// offered, headers included.
template <class Sink>
std::uint32_t encodePackets(Sink& sink, const unsigned char* data, std::uint32_t length) {
    std::uint32_t offered = 0;

    // Literal of `len` bytes at `p`: full 128-byte pieces first, then the rest.
    auto writeLiteral = [&](const unsigned char* p, std::uint32_t len) {
        for (; len > kMaxPacket; len -= kMaxPacket, p += kMaxPacket) {
            sink.literal(kMaxPacket - 1, p, kMaxPacket);
            offered += kMaxPacket + 1;
        }
        sink.literal(static_cast<unsigned char>(len - 1), p, len);
        offered += len + 1;
    };
    // Run of k >= 2 copies of c: 128-copy packets first, then the rest; a
    // rest of 1 becomes header 0x00 and the byte, a one-byte literal.
    auto writeRun = [&](unsigned char c, std::uint32_t k) {
        for (; k > kMaxPacket; k -= kMaxPacket) {
            sink.run(static_cast<unsigned char>(257 - kMaxPacket), c);
            offered += 2;
        }
        sink.run(static_cast<unsigned char>((1 - k) & 0xFF), c);
        offered += 2;
    };

    // The row is cut into maximal groups of equal bytes. At the top of the
    // loop pos starts a group and no literal is pending. Runs of three or more
    // become replicate packets; a pair becomes one only here, with no literal
    // pending. A single byte opens a literal, which absorbs every single byte
    // and pair up to the next run of three (or the row's end).
    std::uint32_t pos = 0;
    while (pos < length) {
        const std::uint32_t k = groupLength(data, pos, length);
        if (k >= 2) {
            writeRun(data[pos], k);
            pos += k;
            continue;
        }
        const std::uint32_t end = findTriple(data, pos + 1, length);
        writeLiteral(data + pos, end - pos);
        pos = end;
    }
    sink.finish();
    return offered;
}

// One buffered encoded row (see rowpack::detail::WindowEncode).
inline std::uint32_t encodeWindowRow(CQdBufferedIO* io, std::uint32_t& errorCode,
                                     const unsigned char* data, std::uint32_t length) {
    WindowSink sink{io, errorCode, {io->writeNext, io->writeEnd}};
    return encodePackets(sink, data, length);
}

}  // namespace

#endif  // ROWPACK_PACKBITS_ENCODE_KERNELS_H
