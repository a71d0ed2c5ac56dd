// Internal: the decoder's moves and packet loops, shared by packbits.cpp and
// the buffered row function of each instruction-set tier (window_row_*.cpp).
// Not installed.
//
// Each tier's source file is compiled with its own instruction-set flags, so
// everything here has internal linkage (an anonymous namespace): no tier's
// copy of a helper can stand in for another's at link time. For the same
// reason the slow exits to the stream, which call inline functions of the
// codec headers, are out-of-line functions built with the baseline flags.

#ifndef ROWPACK_PACKBITS_ROW_KERNELS_H
#define ROWPACK_PACKBITS_ROW_KERNELS_H

#include <cstdint>
#include <cstring>

#include "codec/buffered_io.h"

#if defined(__AVX2__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rowpack {
namespace detail {

// A stream window [next, end) held in registers while a row is coded; the
// stream's own fields are behind by what was taken since the last sync.
template <class Ptr>
struct Span {
    Ptr next;
    Ptr end;
};
using ReadWindow = Span<const unsigned char*>;

// The read window's slow exits: the window is written back, the read goes
// through the stream's ReadBytes (final: the same rules and refill() calls as
// call by call, error 5 on a short read), and the window is taken up again.
// readByteThrough reads a header or a replicate value, readBlockThrough m
// literal bytes into target.
ReadWindow readByteThrough(CQdBufferedIO* io, std::uint32_t& errorCode, ReadWindow w,
                           unsigned char& value);
ReadWindow readBlockThrough(CQdBufferedIO* io, std::uint32_t& errorCode, ReadWindow w,
                            unsigned char* target, std::uint32_t m);

}  // namespace detail
}  // namespace rowpack

namespace {

constexpr unsigned char kNoOpHeader = 0x80;
constexpr unsigned int kMaxPacket = 128;

// Stores `value` over p[0..m), for w <= m <= 4w where w = sizeof(Word): four
// w-byte stores at offsets 0, min(w, m-w), min(2w, m-w) and m-w, so the
// length costs no branch.
template <class Word>
inline void fourStores(unsigned char* p, Word value, std::uint32_t m) {
    constexpr std::uint32_t w = sizeof(Word);
    const std::uint32_t last = m - w;
    std::memcpy(p, &value, w);
    std::memcpy(p + (last < w ? last : w), &value, w);
    std::memcpy(p + (last < 2 * w ? last : 2 * w), &value, w);
    std::memcpy(p + last, &value, w);
}

// Stores m >= 1 copies of v at p. Equivalent to memset(p, v, m), which GCC
// expands into rep stosq, whose start-up costs more than these rows' runs:
// 2-byte stores up to 8 bytes, 8-byte stores up to 32, then 16-byte stores
// (one SSE2 store each on x86-64): four at 0, 16, m - 32 and m - 16 up to 64
// bytes; longer runs 64 bytes a step, then the last 64 again.
inline void fillRun(unsigned char* p, unsigned char v, std::uint32_t m) {
    if (m <= 8) {
        if (m < 2)
            p[0] = v;
        else
            fourStores(p, static_cast<std::uint16_t>(0x0101u * v), m);
        return;
    }
    const std::uint64_t word = 0x0101010101010101ull * v;
    if (m <= 32) {
        fourStores(p, word, m);
        return;
    }
    struct Block {
        std::uint64_t w[2];
    };
    const Block block{{word, word}};
    auto four = [&block](unsigned char* a, unsigned char* b) {
        std::memcpy(a, &block, 16);
        std::memcpy(a + 16, &block, 16);
        std::memcpy(b, &block, 16);
        std::memcpy(b + 16, &block, 16);
    };
    unsigned char* const end = p + m;
    if (m <= 64) {
        four(p, end - 32);
        return;
    }
    for (; end - p > 64; p += 64) four(p, p + 32);
    four(end - 64, end - 32);
}

// Copies m bytes from s to d (distinct buffers); equivalent to memcpy(d, s,
// m), which GCC expands into rep movsb when it can bound m, as here (see
// fillRun), and which as a call costs more than these packets' copies. Long
// copies move 32 bytes a step and then the last 32 again; shorter ones are
// four overlapping 16-byte moves, or two of 8, 4 or 2 bytes. Reads only
// s[0..m), stores only d[0..m).
[[gnu::always_inline]] inline void copyBytes(unsigned char* d, const unsigned char* s,
                                             std::uint32_t m) {
    auto pair = [&](auto word) {
        constexpr std::uint32_t w = sizeof word;
        decltype(word) a, b;
        std::memcpy(&a, s, w);
        std::memcpy(&b, s + m - w, w);
        std::memcpy(d, &a, w);
        std::memcpy(d + m - w, &b, w);
    };
    struct Block {
        unsigned char b[16];
    };
    if (m > 64) {
        const std::uint32_t last = m - 32;
        for (std::uint32_t i = 0; i < last; i += 32) {
            Block b0, b1;
            std::memcpy(&b0, s + i, 16);
            std::memcpy(&b1, s + i + 16, 16);
            std::memcpy(d + i, &b0, 16);
            std::memcpy(d + i + 16, &b1, 16);
        }
        Block b0, b1;
        std::memcpy(&b0, s + last, 16);
        std::memcpy(&b1, s + last + 16, 16);
        std::memcpy(d + last, &b0, 16);
        std::memcpy(d + last + 16, &b1, 16);
    } else if (m >= 16) {
        // Four moves at 0, min(16, last), min(32, last) and last = m - 16.
        const std::uint32_t last = m - 16;
        const std::uint32_t at1 = last < 16 ? last : 16, at2 = last < 32 ? last : 32;
        Block b0, b1, b2, b3;
        std::memcpy(&b0, s, 16);
        std::memcpy(&b1, s + at1, 16);
        std::memcpy(&b2, s + at2, 16);
        std::memcpy(&b3, s + last, 16);
        std::memcpy(d, &b0, 16);
        std::memcpy(d + at1, &b1, 16);
        std::memcpy(d + at2, &b2, 16);
        std::memcpy(d + last, &b3, 16);
    } else if (m >= 8) {
        pair(std::uint64_t());
    } else if (m >= 4) {
        pair(std::uint32_t());
    } else if (m >= 2) {
        pair(std::uint16_t());
    } else if (m) {
        d[0] = s[0];
    }
}

// The decoder's byte sources read the stream exactly as getByte and Read
// would: header() a header byte, value() a replicate packet's value byte,
// literal(target, m) m literal bytes into the row. One source reads call by
// call (packbits.cpp); this one in place from a CQdBufferedIO's read window,
// only a read the window cannot serve going through the stream. The window
// goes to the slow exits and back by value, so that it stays in registers.
struct WindowSource {
    CQdBufferedIO* io;
    std::uint32_t& errorCode;
    rowpack::detail::ReadWindow w;

    [[gnu::always_inline]] unsigned char header() {
        if (w.next != w.end) return *w.next++;
        unsigned char value = 0;
        w = rowpack::detail::readByteThrough(io, errorCode, w, value);
        return value;
    }
    [[gnu::always_inline]] unsigned char value() { return header(); }
    [[gnu::always_inline]] void literal(unsigned char* target, std::uint32_t m) {
        if (std::size_t(w.end - w.next) >= m) {
            copyBytes(target, w.next, m);
            w.next += m;
            return;
        }
        w = rowpack::detail::readBlockThrough(io, errorCode, w, target, m);
    }
    void finish() { io->readNext = w.next; }
};

// What is left of the packet the previous row cut off, into out[0..m) with
// m = min(owed, length); returns m.
template <class Source>
inline std::uint32_t finishCarried(Source& src, unsigned char* out, std::uint32_t length,
                                   std::int32_t& pendingCount, std::uint8_t repeatValue) {
    std::uint32_t m = 0;
    if (pendingCount > 0) {
        m = std::uint32_t(pendingCount) < length ? pendingCount : length;
        src.literal(out, m);
        pendingCount -= static_cast<std::int32_t>(m);
    } else if (pendingCount < 0) {
        m = std::uint32_t(-pendingCount) < length ? -pendingCount : length;
        if (m) fillRun(out, repeatValue, m);
        pendingCount += static_cast<std::int32_t>(m);
    }
    return m;
}

// The exact loop: packets from `src` into out[pos..length), each read as
// the call-by-call path reads it, until the row is done or a packet is
// carried (returns length), or until resume() holds after a packet (returns
// pos, the row not done, nothing carried).
// Invariant: out[0..pos) is produced and pendingCount is 0 whenever the loop
// test runs, so the next stream byte is a header. Each packet produces at
// most length - pos bytes; a packet the row's end cuts leaves what it still
// owes in pendingCount (and its value in repeatValue) for the next row.
// pos moves past a whole literal before its read and a cut one records what
// it owes first (nothing the stream does can see either), so that nothing
// but pos lives across the read: call by call, -4 to -7 % time.
template <class Source, class Resume>
inline std::uint32_t exactPackets(Source& src, unsigned char* out, std::uint32_t pos,
                                  std::uint32_t length, std::int32_t& pendingCount,
                                  std::uint8_t& repeatValue, Resume resume) {
    while (pos < length) {
        const unsigned char h = src.header();
        if (h == kNoOpHeader) continue;
        const std::uint32_t room = length - pos;
        unsigned char* const target = out + pos;
        if (h < kNoOpHeader) {
            const std::uint32_t n = h + 1u;
            if (n > room) {
                pendingCount = static_cast<std::int32_t>(n - room);
                src.literal(target, room);
                return length;
            }
            pos += n;
            src.literal(target, n);
        } else {
            const std::uint32_t n = 257u - h;
            const unsigned char v = src.value();
            repeatValue = v;
            if (n > room) {
                pendingCount = -static_cast<std::int32_t>(n - room);
                fillRun(target, v, room);
                return length;
            }
            pos += n;
            fillRun(target, v, n);
        }
        if (resume()) return pos;
    }
    return length;
}

// The one width trick: a literal of n < 16 bytes stored as one 16-byte move,
// equivalent to copyBytes(d, s, n) because the 16 - n bytes stored past it
// are written again before any read could fall short. That holds when the
// row has room for all 16 bytes, the window holds 32 + 129 bytes more after
// the literal, and at most 2n + 1 of the 32 bytes after it are 0x80 (the
// no-op header, which produces nothing). Why: every other packet reads at
// most 2 bytes per byte it produces, so the packets before the one that
// completes those 16 - n bytes read at most 2 (15 - n) bytes, plus one per
// no-op between them, each a 0x80 among the 32: with c <= 2n + 1 of those,
// the last packet's header is before byte 2 (15 - n) + c < 32 and the packet
// lies whole in the window. Counting rather than refusing any 0x80 matters
// where 0x80 is a common data byte: on the 1-bit page 48 % of the short
// packets have one among the 2 (16 - n) bytes after them, 0.05 % more than
// 2n + 1 among the 32. The fast loops of the baseline and AVX2 tiers use it
// (AVX-512 stores exactly n bytes instead).
struct ShortLiteralMove {
    static constexpr std::size_t kAfter = 32 + kMaxPacket + 1;

    // Whether the literal of n bytes whose data start at s may be moved as
    // 16; `end` is the window's end, room the row's bytes left.
    [[gnu::always_inline]] static bool fits(const unsigned char* s, const unsigned char* end,
                                            std::uint32_t n, std::uint32_t room) {
        return n < 16 && room >= 16 && std::size_t(end - (s + n)) >= kAfter && fewNoOps(s + n, n);
    }
    [[gnu::always_inline]] static void move(unsigned char* d, const unsigned char* s) {
        unsigned char b[16];
        std::memcpy(b, s, 16);
        std::memcpy(d, b, 16);
    }
    // At most 2n + 1 bytes 0x80 in p[0..32), which lies in the window.
    [[gnu::always_inline]] static bool fewNoOps(const unsigned char* p, std::uint32_t n) {
#if defined(__SSE2__)
        const __m128i noOp = _mm_set1_epi8(static_cast<char>(kNoOpHeader));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
#if defined(__POPCNT__)
        const std::uint32_t found =
            static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, noOp))) |
            static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, noOp))) << 16;
        const std::uint32_t count = static_cast<std::uint32_t>(__builtin_popcount(found));
#else
        // 0, 1 or 2 a byte, summed by psadbw.
        const __m128i zero = _mm_setzero_si128();
        const __m128i both =
            _mm_sub_epi8(zero, _mm_add_epi8(_mm_cmpeq_epi8(a, noOp), _mm_cmpeq_epi8(b, noOp)));
        const __m128i sums = _mm_sad_epu8(both, zero);
        const std::uint32_t count =
            static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
#endif
        return count <= 2 * n + 1;
#else
        std::uint32_t count = 0;
        for (std::uint32_t i = 0; i < 32; ++i) count += p[i] == kNoOpHeader;
        return count <= 2 * n + 1;
#endif
    }
};

// Window bytes the fast loop needs at a header: the header, its packet's
// 128 bytes at most, and the next header.
constexpr std::size_t kFastSpan = kMaxPacket + 2;

// The fast loop: packets whose bytes all lie in the window and which end
// inside the row, from w.next into out[pos..length); returns the new pos.
// Invariant: at the loop test out[0..pos) is produced, w.next is at a header
// and, inside the loop, at least kFastSpan bytes of window lie from it, so no
// read here can fall short and none leaves the packet. The next header's
// address depends only on the header (h + 2, 2 or 1), not on a min() with
// the row's room. It leaves at a packet the row's end cuts, and when the
// window's last bytes come.
// kWindowTail: the same loop over those last bytes (fewer than kFastSpan),
// each packet tested against the window's end instead, with exact moves
// only; it leaves at a packet the window cuts. A strip that is the window,
// as when a host sets its input to one strip of one row, then ends its rows
// here rather than in the exact loop, which takes over from either.
// Moves::copy(d, s, n) and Moves::fill(d, v, n) store exactly d[0..n) and
// read at most s[0..n); Moves::kShortLiteralMove says whether short literals
// may take the ShortLiteralMove; with Moves::kShortPackets, a packet of up to
// 16 bytes of either kind first goes to Moves::shortPacket(d, p, end,
// literal, n, step, room), which stores it and returns true, or declines
// (the general paths then take it, without the ShortLiteralMove, whose test
// the short path has made already).
template <class Moves, bool kWindowTail = false>
[[gnu::always_inline]] inline std::uint32_t fastPackets(rowpack::detail::ReadWindow& w,
                                                        unsigned char* out, std::uint32_t pos,
                                                        std::uint32_t length) {
    const bool longWindow = std::size_t(w.end - w.next) >= kFastSpan;
    if (longWindow == kWindowTail) return pos;
    const unsigned char* next = w.next;
    const unsigned char* const last = kWindowTail ? w.end : w.end - kFastSpan;
    while (pos < length && (kWindowTail ? next < last : next <= last)) {
        const std::uint32_t h = *next;
        const std::uint32_t room = length - pos;
        if constexpr (!kWindowTail && Moves::kShortPackets) {
            // Short packets of either kind on one path: the kind selects
            // the bytes of one move, the length and the next header's
            // distance are conditional moves, so the only branch is whether
            // the packet is short, which few packets of one image change.
            // A branch on the kind mispredicts in a photo, whose literals
            // and replicates come in no order.
            // Packets of up to 16 bytes: headers 0..15 and 241..255, one
            // test on the header. n and step in masks, not in conditions,
            // which GCC turns back into a branch on the kind.
            if (((h + 15) & 0xFF) <= 30) {
                const bool literal = h < kNoOpHeader;
                const std::uint32_t literalMask = (h >> 7) - 1;  // all ones for a literal
                const std::uint32_t n = (257 - h) ^ (((257 - h) ^ (h + 1)) & literalMask);
                const std::uint32_t step = 2 + (h & literalMask);
                if (Moves::shortPacket(out + pos, next, w.end, literal, n, step, room)) {
                    pos += n;
                    next += step;
                    continue;
                }
            }
        }
        if (h < kNoOpHeader) {
            if (h + 1 > room || (kWindowTail && h + 2 > std::size_t(last - next))) break;
            // The longest literal on a path of its own: the next header is
            // then a constant 129 bytes on, so its load waits for a predicted
            // branch instead of this header's load, and the loads of packet
            // after packet overlap. Incompressible rows are nearly all such
            // literals (random bytes: 6.4 -> 4.5 us back to back).
            if (!kWindowTail && h == kMaxPacket - 1) {
                Moves::copy(out + pos, next + 1, kMaxPacket);
                pos += kMaxPacket;
                next += kMaxPacket + 1;
                continue;
            }
            if (!kWindowTail && Moves::kShortLiteralMove && !Moves::kShortPackets &&
                ShortLiteralMove::fits(next + 1, w.end, h + 1, room))
                ShortLiteralMove::move(out + pos, next + 1);
            else
                Moves::copy(out + pos, next + 1, h + 1);
            pos += h + 1;
            next += h + 2;
        } else if (h > kNoOpHeader) {
            if (257 - h > room || (kWindowTail && last - next < 2)) break;
            // The longest replicate with its length a constant: its stores
            // without a branch on the length. Long runs are mostly these.
            if (!kWindowTail && h == 257 - kMaxPacket) {
                Moves::fill(out + pos, next[1], kMaxPacket);
                pos += kMaxPacket;
                next += 2;
                continue;
            }
            Moves::fill(out + pos, next[1], 257 - h);
            pos += 257 - h;
            next += 2;
        } else {
            next += 1;
        }
    }
    w.next = next;
    return pos;
}

#if defined(__AVX2__)
// Equivalent to memcpy(d, s, n) and memset(d, v, n) for 32 <= n <= 128:
// 32-byte moves at 0 and n - 32, and up to 64 bytes that is all; longer,
// also at 32 and n - 64. They overlap but stay inside d[0..n) and s[0..n).
[[gnu::always_inline]] inline void copyBy32(unsigned char* d, const unsigned char* s,
                                            std::uint32_t n) {
    auto move = [d, s](std::uint32_t at) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + at),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + at)));
    };
    move(0);
    move(n - 32);
    if (n > 64) {
        move(32);
        move(n - 64);
    }
}
[[gnu::always_inline]] inline void fillBy32(unsigned char* d, __m256i x, std::uint32_t n) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), x);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + n - 32), x);
    if (n > 64) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), x);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + n - 64), x);
    }
}
#endif

#if defined(__SSE2__)
// A short packet of either kind as one 16-byte move, for tiers without
// byte-masked stores: the packet's 16 stream bytes after its header, kept
// (a literal) or replaced by its first (a replicate's value), stored at d.
// As ShortLiteralMove, the 16 - n bytes past the packet are stored too, so
// the same test guards it: the row has room for 16, the window holds
// kAfter bytes past the packet and at most 2n + 1 of the 32 bytes after it
// are the no-op header. Its header is at p; step is its stream length; n <= 16.
template <class Select>
[[gnu::always_inline]] inline bool shortPacketBy16(unsigned char* d, const unsigned char* p,
                                                   const unsigned char* end, bool literal,
                                                   std::uint32_t n, std::uint32_t step,
                                                   std::uint32_t room, Select select) {
    // A short packet's bytes and those the test reads end 17 + kAfter bytes on.
    if (room < 16 || std::size_t(end - p) < 17 + ShortLiteralMove::kAfter ||
        !ShortLiteralMove::fewNoOps(p + step, n))
        return false;
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), select(bytes, literal));
    return true;
}

// The SSE2 form of the selection: a literal's bytes, or its first byte in all 16.
[[gnu::always_inline]] inline __m128i keepOrSpread(__m128i bytes, bool literal) {
    const __m128i keep = _mm_set1_epi32(-static_cast<int>(literal));
    __m128i first = _mm_unpacklo_epi8(bytes, bytes);
    first = _mm_shufflelo_epi16(first, 0);
    first = _mm_shuffle_epi32(first, 0);
    return _mm_or_si128(_mm_and_si128(keep, bytes), _mm_andnot_si128(keep, first));
}
#endif

// The baseline tier's moves: the plain helpers above.
struct BaselineMoves {
    static constexpr bool kShortLiteralMove = true;
#if defined(__SSE2__)
    static constexpr bool kShortPackets = true;
    [[gnu::always_inline]] static bool shortPacket(unsigned char* d, const unsigned char* p,
                                                   const unsigned char* end, bool literal,
                                                   std::uint32_t n, std::uint32_t step,
                                                   std::uint32_t room) {
        return shortPacketBy16(d, p, end, literal, n, step, room, keepOrSpread);
    }
#else
    static constexpr bool kShortPackets = false;
#endif
    [[gnu::always_inline]] static void copy(unsigned char* d, const unsigned char* s,
                                            std::uint32_t n) {
        copyBytes(d, s, n);
    }
    [[gnu::always_inline]] static void fill(unsigned char* d, unsigned char v, std::uint32_t n) {
        fillRun(d, v, n);
    }
};

// The rest of a buffered row, out[0..length), after the fast loops stopped
// short of its end (out and length then start where they stopped) or when a
// packet is carried: the carried packet, the exact loop for whatever the
// fast loops cannot take, and the fast loops again whenever the exact loop's
// reads leave a window long enough for them (after a refill). Out of line,
// with the row function's own parameters so that the row function reaches it
// by a tail call: rows the fast loops finish then run a function with a small
// frame. The replicate packets of the fast loops leave repeatValue alone: it
// is read only while a packet is carried, and only the exact loop carries one.
template <class Moves>
[[gnu::noinline]] void finishWindowRow(CQdBufferedIO* io, std::uint32_t& errorCode,
                                       unsigned char* out, std::uint32_t length,
                                       std::int32_t& pendingCount, std::uint8_t& repeatValue) {
    WindowSource src{io, errorCode, {io->readNext, io->readEnd}};
    std::uint32_t pos = 0;
    if (pendingCount != 0) pos = finishCarried(src, out, length, pendingCount, repeatValue);
    auto windowLong = [&src] { return std::size_t(src.w.end - src.w.next) >= kFastSpan; };
    while (pos < length) {
        pos = fastPackets<Moves>(src.w, out, pos, length);
        pos = fastPackets<Moves, true>(src.w, out, pos, length);
        pos = exactPackets(src, out, pos, length, pendingCount, repeatValue, windowLong);
    }
    src.finish();
}

// One buffered row (see rowpack::detail::WindowRow): with nothing carried,
// the fast loop and its window-tail form; whatever they leave, and a carried
// packet, in finishWindowRow.
template <class Moves>
inline void decodeWindowRow(CQdBufferedIO* io, std::uint32_t& errorCode, unsigned char* out,
                            std::uint32_t length, std::int32_t& pendingCount,
                            std::uint8_t& repeatValue) {
    std::uint32_t pos = 0;
    if (pendingCount == 0) {
        rowpack::detail::ReadWindow w{io->readNext, io->readEnd};
        pos = fastPackets<Moves>(w, out, pos, length);
        pos = fastPackets<Moves, true>(w, out, pos, length);
        io->readNext = w.next;
        if (pos == length) return;
    }
    finishWindowRow<Moves>(io, errorCode, out + pos, length - pos, pendingCount, repeatValue);
}

}  // namespace

#endif  // ROWPACK_PACKBITS_ROW_KERNELS_H
