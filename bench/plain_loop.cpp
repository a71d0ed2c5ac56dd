#include "plain_loop.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bench {

namespace {

// Exact moves of n >= 1 bytes: 16 bytes a step and the last 16 again, or two
// overlapping moves of 8, 4, 2 bytes (each one SSE2 or plain move on x86-64).
template <unsigned W>
inline void move(unsigned char* d, const unsigned char* s) {
    unsigned char b[W];
    std::memcpy(b, s, W);
    std::memcpy(d, b, W);
}

inline void copy(unsigned char* d, const unsigned char* s, std::uint32_t n) {
    if (n >= 16) {
        for (std::uint32_t i = 0; i + 16 < n; i += 16) move<16>(d + i, s + i);
        move<16>(d + n - 16, s + n - 16);
    } else if (n >= 8) {
        move<8>(d, s), move<8>(d + n - 8, s + n - 8);
    } else if (n >= 4) {
        move<4>(d, s), move<4>(d + n - 4, s + n - 4);
    } else if (n >= 2) {
        move<2>(d, s), move<2>(d + n - 2, s + n - 2);
    } else {
        d[0] = s[0];
    }
}

inline void fill(unsigned char* d, unsigned char v, std::uint32_t n) {
    unsigned char x[16];
    std::memset(x, v, 16);
    if (n >= 16) {
        for (std::uint32_t i = 0; i + 16 < n; i += 16) std::memcpy(d + i, x, 16);
        std::memcpy(d + n - 16, x, 16);
    } else if (n >= 8) {
        std::memcpy(d, x, 8), std::memcpy(d + n - 8, x, 8);
    } else if (n >= 4) {
        std::memcpy(d, x, 4), std::memcpy(d + n - 4, x, 4);
    } else if (n >= 2) {
        std::memcpy(d, x, 2), std::memcpy(d + n - 2, x, 2);
    } else {
        d[0] = v;
    }
}

// Moves of n bytes as whole 16-byte moves, two a step past 16 bytes,
// storing up to 31 bytes past d[0..n) and reading as many past s[0..n): for
// the fast loop, where the row has room for them (wideFits), the window holds
// them and the packets after store those bytes again.
inline std::uint32_t wideLength(std::uint32_t n) { return n <= 16 ? 16 : (n + 31) & ~31u; }
inline bool wideFits(std::uint32_t n, std::uint32_t room) { return wideLength(n) <= room; }

inline void copyWide(unsigned char* d, const unsigned char* s, std::uint32_t n) {
    if (n <= 16) return move<16>(d, s);
    for (std::uint32_t i = 0; i < n; i += 32)
        move<16>(d + i, s + i), move<16>(d + i + 16, s + i + 16);
}

inline void fillWide(unsigned char* d, unsigned char v, std::uint32_t n) {
#if defined(__SSE2__)
    const __m128i x = _mm_set1_epi8(static_cast<char>(v));
    auto store = [x](unsigned char* p) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x); };
#else
    unsigned char x[16];
    std::memset(x, v, 16);
    auto store = [&x](unsigned char* p) { std::memcpy(p, x, 16); };
#endif
    if (n <= 16) return store(d);
    for (std::uint32_t i = 0; i < n; i += 32) store(d + i), store(d + i + 16);
}

// The header, its packet of at most 128 bytes and the next header.
constexpr std::size_t kSpan = 130;

}  // namespace

void PlainLoop::row(unsigned char* out, std::uint32_t length) {
    // The state in locals, so that the stores to out (which may alias it)
    // leave it in registers.
    const unsigned char* next = this->next;
    const unsigned char* const end = this->end;
    std::int32_t pending = this->pending;
    unsigned char value = this->value;
    std::uint32_t pos = 0;
    while (pos < length && ok) {
        // The fast loop: no read here leaves [next, end); it stops at a
        // packet the row's end cuts and at the window's last kSpan bytes.
        if (pending == 0 && std::size_t(end - next) >= kSpan) {
            const unsigned char* const last = end - kSpan;
            while (pos < length && next <= last) {
                const std::uint32_t h = *next;
                const std::uint32_t room = length - pos;
                if (h < 128) {
                    if (h + 1 > room) break;
                    if (wideFits(h + 1, room))
                        copyWide(out + pos, next + 1, h + 1);
                    else
                        copy(out + pos, next + 1, h + 1);
                    pos += h + 1;
                    next += h + 2;
                } else if (h > 128) {
                    if (257 - h > room) break;
                    if (wideFits(257 - h, room))
                        fillWide(out + pos, next[1], 257 - h);
                    else
                        fill(out + pos, next[1], 257 - h);
                    pos += 257 - h;
                    next += 2;
                } else {
                    next += 1;
                }
            }
            if (pos == length) break;
        }
        // One packet exactly: a header, then as much as the row takes.
        if (pending == 0) {
            if (next == end) break;
            const std::uint32_t h = *next++;
            if (h == 128) continue;
            if (h < 128) {
                pending = static_cast<std::int32_t>(h + 1);
            } else {
                if (next == end) break;
                value = *next++;
                pending = -static_cast<std::int32_t>(257 - h);
            }
        }
        const std::uint32_t owed = pending > 0 ? pending : -pending;
        const std::uint32_t m = owed < length - pos ? owed : length - pos;
        if (pending > 0) {
            if (std::size_t(end - next) < m) break;
            copy(out + pos, next, m);
            next += m;
            pending -= static_cast<std::int32_t>(m);
        } else {
            fill(out + pos, value, m);
            pending += static_cast<std::int32_t>(m);
        }
        pos += m;
    }
    this->next = next;
    this->pending = pending;
    this->value = value;
    if (pos < length) ok = false;
}

}  // namespace bench
