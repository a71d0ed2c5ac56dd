#include "packbits/packbits.h"

#include <climits>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/buffered_cast.h"
#include "codec/info_text.h"
#include "codec/stream_ops.h"
#include "packbits/bit_ops.h"
#include "packbits/run_table.h"

using rowpack::detail::asBuffered;
using rowpack::detail::countTrailingZeros;
using rowpack::detail::load64le;
using rowpack::detail::readBlock;
using rowpack::detail::tailMask;
using rowpack::detail::readByte;
using rowpack::detail::writeBlock;
using rowpack::detail::writeByte;

namespace {

const unsigned short kPackBitsInfo[] = {'P', 'a', 'c', 'k', 'B', 'i', 't', 's'};

constexpr unsigned char kNoOpHeader = 0x80;
constexpr unsigned int kMaxPacket = 128;

// Word helpers. The word loops below only ever load 8 bytes that lie inside
// the buffer; the tails are handled byte by byte or through a zero-padded copy.

// v with the bit order inside each byte reversed (bit 7 becomes bit 0).
inline std::uint64_t reverseBitsInBytes(std::uint64_t v) {
    v = ((v >> 1) & 0x5555555555555555ull) | ((v & 0x5555555555555555ull) << 1);
    v = ((v >> 2) & 0x3333333333333333ull) | ((v & 0x3333333333333333ull) << 2);
    return ((v >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((v & 0x0F0F0F0F0F0F0F0Full) << 4);
}

// Index of the lowest byte of a nonzero little-endian word that is nonzero.
inline unsigned firstNonzeroByte(std::uint64_t v) {
    return static_cast<unsigned>(countTrailingZeros(v)) >> 3;
}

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
    while (length - i >= 8) {
        std::uint64_t diff = load64le(data + i) ^ pattern;
        if (diff) return i + firstNonzeroByte(diff) - pos;
        i += 8;
    }
    while (i < length && data[i] == data[pos]) ++i;
    return i - pos;
}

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
// 2-byte stores up to 8 bytes, 8-byte stores up to 32, and longer runs 32
// bytes a step, then the last 32 again.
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
    unsigned char* const tail = p + m - 32;
    for (; p < tail; p += 32) fourStores(p, word, 32);
    fourStores(tail, word, 32);
}

// Copies m bytes from s to d (distinct buffers). Equivalent to memcpy(d, s, m),
// which GCC expands into rep movsb when it can bound m, as here (see
// fillRun), and which as a call costs more than these packets' copies: long
// copies move 32 bytes a step and then the last 32 again, shorter ones are
// four overlapping 16-byte moves, or two of 8, 4 or 2 bytes. Nothing is
// stored outside d[0..m), except that when m < 16 and wide() returns true
// (the caller's word that s[0..16) may be read and d[m..16) will be written
// again) it moves 16 bytes in one go.
template <class Wide>
[[gnu::always_inline]] inline void copyBytes(unsigned char* d, const unsigned char* s,
                                             std::uint32_t m, Wide wide) {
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
        // 32 bytes a step, then the last 32 again.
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
    } else if (wide()) {
        Block b;
        std::memcpy(&b, s, 16);
        std::memcpy(d, &b, 16);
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

[[gnu::always_inline]] inline void copyBytes(unsigned char* d, const unsigned char* s,
                                             std::uint32_t m) {
    copyBytes(d, s, m, [] { return false; });
}

// Whether p[0..count) holds no byte 0x80, the no-op header; count <= 32,
// and p[0..32) lies in the buffer.
inline bool noNoOpIn(const unsigned char* p, std::uint32_t count) {
#if defined(__SSE2__)
    const __m128i noOp = _mm_set1_epi8(static_cast<char>(kNoOpHeader));
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const std::uint32_t found =
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, noOp))) |
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, noOp))) << 16;
    return (found & ((std::uint64_t(1) << count) - 1)) == 0;
#else
    for (std::uint32_t i = 0; i < count; ++i)
        if (p[i] == kNoOpHeader) return false;
    return true;
#endif
}

// First i >= from at which three equal bytes begin, or length if none.
// Equivalent to testing data[i] == data[i+1] == data[i+2] for each i.
inline std::uint32_t findTriple(const unsigned char* data, std::uint32_t from,
                                std::uint32_t length) {
    std::uint32_t i = from;
#if defined(__SSE2__)
    // Sixteen starts at a time: lane j of same is set when data[i+j],
    // data[i+j+1] and data[i+j+2] are equal; the loads end at data[i+17].
    while (length - i >= 18) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 2));
        const __m128i same = _mm_and_si128(_mm_cmpeq_epi8(a, b), _mm_cmpeq_epi8(b, c));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(same));
        if (mask) return i + static_cast<unsigned>(countTrailingZeros(mask));
        i += 16;
    }
#endif
    // A word holds data[i..i+7]: byte j of x is data[i+j] ^ data[i+j+1] for
    // j < 7, so a triple starting at i+j (j <= 5) is zero bytes j and j+1.
    while (length - i >= 8) {
        std::uint64_t w = load64le(data + i);
        std::uint64_t eq = zeroBytes(w ^ (w >> 8));
        std::uint64_t triple = eq & (eq >> 8) & 0x0000808080808080ull;
        if (triple) return i + firstNonzeroByte(triple);
        i += 6;
    }
    for (; length - i >= 3; ++i)
        if (data[i] == data[i + 1] && data[i + 1] == data[i + 2]) return i;
    return length;
}

// The decoder's byte sources. Both read the stream exactly as getByte and Read
// would: header() a header byte; packet(literal, target, m) a literal's m bytes
// into target, or a replicate packet's value byte, which it returns; block()
// the rest of a carried literal.

// Call by call: one ReadBytes per header, per value and per literal piece.
struct CallSource {
    CQdBaseIO* io;
    std::uint32_t& errorCode;

    unsigned char header() { return readByte(io, errorCode); }
    // One read either way: a literal's data straight into the row, or a
    // replicate packet's value byte.
    unsigned char packet(bool literal, unsigned char* target, std::uint32_t m, std::uint32_t) {
        if (!literal) return readByte(io, errorCode);
        readBlock(io, errorCode, target, m);
        return 0;
    }
    void block(unsigned char* target, std::uint32_t m) { readBlock(io, errorCode, target, m); }
    void finish() {}
};

// A window [next, end) held in registers; the stream's own window fields
// are behind by what was taken since the last sync.
struct Window {
    const unsigned char* next;
    const unsigned char* end;
};

// In place from a CQdBufferedIO's read window. Only a read the window cannot
// serve goes through the stream's ReadBytes (final, so the same rules and
// the same refill() calls), after which the window is taken up again. The
// window goes in and out by value and the slow paths capture nothing of the
// source, so that the window stays in registers.
struct WindowSource {
    CQdBufferedIO* io;
    std::uint32_t& errorCode;
    Window w;

    template <class Read>
    [[gnu::noinline]] static Window through(CQdBufferedIO* io, Window w, Read read) {
        io->readNext = w.next;
        read();
        return {io->readNext, io->readEnd};
    }

    [[gnu::always_inline]] unsigned char header() {
        if (w.next != w.end) return *w.next++;
        unsigned char value = 0;
        w = through(io, w, [&value, io = io, &ec = errorCode] { value = readByte(io, ec); });
        return value;
    }
    [[gnu::always_inline]] unsigned char packet(bool literal, unsigned char* target,
                                                std::uint32_t m, std::uint32_t room) {
        if (!literal) return header();
        if (std::size_t(w.end - w.next) >= m) {
            // A literal shorter than 16 bytes may be one 16-byte move: the
            // bytes it stores past its end are rewritten by the packets that
            // follow (see covers()).
            copyBytes(target, w.next, m, [&] { return room >= 16 && covers(m, 16 - m); });
            w.next += m;
            return 0;
        }
        block(target, m);
        return 0;
    }
    [[gnu::always_inline]] void block(unsigned char* target, std::uint32_t m) {
        if (std::size_t(w.end - w.next) >= m) {
            copyBytes(target, w.next, m);
            w.next += m;
            return;
        }
        w = through(io, w, [io = io, &ec = errorCode, target, m] { readBlock(io, ec, target, m); });
    }
    // Whether the packets after one that reads `k` more bytes are certain to
    // produce the next `d` < 16 bytes of output (or end the row) before any
    // read could fall short. Each packet reads at most 2 bytes per byte it
    // produces, so those producing the d bytes have their headers in the 2d
    // bytes after this one; none is a no-op if none of those bytes is 0x80,
    // and the window holds them whole if it holds 32 + 129 bytes more.
    [[gnu::always_inline]] bool covers(std::uint32_t k, std::uint32_t d) const {
        return std::size_t(w.end - w.next) >= k + 32 + kMaxPacket + 1 &&
               noNoOpIn(w.next + k, 2 * d);
    }
    void finish() { io->readNext = w.next; }
};

// The packets of one row from `src` into out[0..length): first what is left
// of the packet the previous row cut off, then packet after packet.
template <class Source>
void decodePackets(Source& src, unsigned char* out, std::uint32_t length,
                   std::int32_t& pendingCount, std::uint8_t& repeatValue) {
    std::uint32_t pos = 0;
    if (pendingCount > 0) {
        std::uint32_t m = std::uint32_t(pendingCount) < length ? pendingCount : length;
        src.block(out, m);
        pendingCount -= static_cast<std::int32_t>(m);
        pos = m;
    } else if (pendingCount < 0) {
        std::uint32_t m = std::uint32_t(-pendingCount) < length ? -pendingCount : length;
        if (m) fillRun(out, repeatValue, m);
        pendingCount += static_cast<std::int32_t>(m);
        pos = m;
    }

    // Invariant: out[0..pos) is produced and pendingCount is 0 whenever the
    // loop test runs, so the next stream byte is a header. Each packet
    // produces at most length - pos bytes; a packet the row's end cuts leaves
    // what it still owes in pendingCount for the next row.
    while (pos < length) {
        const unsigned char h = src.header();
        if (h == kNoOpHeader) continue;
        const bool literal = h < kNoOpHeader;
        const std::uint32_t n = literal ? h + 1u : 257u - h;
        const std::uint32_t room = length - pos;
        const std::uint32_t m = n < room ? n : room;
        const unsigned char value = src.packet(literal, out + pos, m, room);
        if (!literal) {
            repeatValue = value;
            fillRun(out + pos, value, m);
        }
        pos += m;
        if (m < n) {
            pendingCount = literal ? static_cast<std::int32_t>(n - m)
                                   : -static_cast<std::int32_t>(n - m);
            break;
        }
    }
    src.finish();
}

// The encoder's byte sinks. Both write the stream exactly as putByte and
// Write would: run(h, v) a replicate header and its value, one byte each;
// literal(h, p, len) a literal header, then its len bytes in one block.

// Call by call: one WriteBytes per header, per value and per literal piece.
struct CallSink {
    CQdBaseIO* io;
    std::uint32_t& errorCode;

    void run(unsigned char h, unsigned char v) {
        writeByte(io, errorCode, h);
        writeByte(io, errorCode, v);
    }
    void literal(unsigned char h, const unsigned char* p, std::uint32_t len) {
        writeByte(io, errorCode, h);
        writeBlock(io, errorCode, p, len);
    }
    void finish() {}
};

// In place into a CQdBufferedIO's write window; a packet the window cannot
// take whole goes through the stream's WriteBytes (final: the same rules and
// the same drain() calls), as the call-by-call sink would send it. The room
// is kept in registers as the source keeps its window.
struct WindowSink {
    struct Room {
        unsigned char* next;
        unsigned char* end;
    };
    CQdBufferedIO* io;
    std::uint32_t& errorCode;
    Room r;

    template <class Write>
    [[gnu::noinline]] static Room through(CQdBufferedIO* io, Room r, Write write) {
        io->writeNext = r.next;
        write();
        return {io->writeNext, io->writeEnd};
    }

    [[gnu::always_inline]] void run(unsigned char h, unsigned char v) {
        if (r.end - r.next >= 2) {
            r.next[0] = h;
            r.next[1] = v;
            r.next += 2;
            return;
        }
        r = through(io, r, [io = io, &ec = errorCode, h, v] { CallSink{io, ec}.run(h, v); });
    }
    [[gnu::always_inline]] void literal(unsigned char h, const unsigned char* p,
                                        std::uint32_t len) {
        if (std::size_t(r.end - r.next) > len) {
            *r.next++ = h;
            copyBytes(r.next, p, len);
            r.next += len;
            return;
        }
        r = through(io, r, [io = io, &ec = errorCode, h, p, len] {
            CallSink{io, ec}.literal(h, p, len);
        });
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

}  // namespace

CQdPackBits::CQdPackBits(CQdBaseIO* stream, unsigned long depth)
    : CCompressionClass(stream, depth),
      scratch(nullptr),
      scratchSize(0),
      pendingCount(0),
      repeatValue(0) {}

CQdPackBits::CQdPackBits(const CQdPackBits& other)
    : CCompressionClass(other),
      scratch(nullptr),
      scratchSize(0),
      pendingCount(other.pendingCount),
      repeatValue(other.repeatValue) {}

CQdPackBits& CQdPackBits::operator=(const CQdPackBits& other) {
    CCompressionClass::operator=(other);
    pendingCount = other.pendingCount;
    repeatValue = other.repeatValue;
    return *this;
}

CQdPackBits::~CQdPackBits() { delete[] scratch; }

void CQdPackBits::GetInfo(unsigned short* buffer, unsigned int size) {
    rowpack::detail::copyInfo(kPackBitsInfo, sizeof kPackBitsInfo / sizeof kPackBitsInfo[0],
                              buffer, size);
}

void CQdPackBits::reset() {
    pendingCount = 0;
    repeatValue = 0;
}

int CQdPackBits::decompress(void* out, unsigned int count) {
    if (bitsPerPixel == 1 && bitlineOutput == 0) {
        const std::uint32_t bytes = (count + 7) / 8;
        if (count > static_cast<unsigned int>(INT_MAX)) {
            // The list's int slots cannot hold such positions. Decode the row
            // a piece at a time into nothing, so the stream stays in step.
            unsigned char piece[4096];
            for (std::uint32_t left = bytes; left > 0;) {
                const std::uint32_t n = left < sizeof piece ? left : sizeof piece;
                decode(piece, n);
                left -= n;
            }
            static_cast<int*>(out)[0] = 0;
            errorCode = kRunListTooLong;
            return static_cast<int>(bytes);
        }
        if (scratchSize < bytes) {
            // Drop the old buffer first, so a failed allocation leaves the
            // object consistent (no buffer) with nothing read from the stream.
            delete[] scratch;
            scratch = nullptr;
            scratchSize = 0;
            // Zero-filled: if the stream falls short on this row, the run list
            // must not expose what the heap held before.
            scratch = new unsigned char[bytes]();
            scratchSize = bytes;
        }
        // A zero-length row still finishes a carried literal with a 0-byte
        // read; give the stream a valid pointer even before any buffer exists.
        unsigned char none = 0;
        int r = decode(scratch ? scratch : &none, bytes);
        PackedBitsToRuns(scratch, static_cast<int*>(out), static_cast<int>(count));
        return r;
    }
    const std::uint32_t bytes = (count * bitsPerPixel + 7) / 8;
    return decode(static_cast<unsigned char*>(out), bytes);
}

int CQdPackBits::decode(unsigned char* out, unsigned int length) {
    // A buffered stream is read in place; any other stream call by call.
    if (CQdBufferedIO* buffered = asBuffered(io)) {
        WindowSource src{buffered, errorCode, {buffered->readNext, buffered->readEnd}};
        decodePackets(src, out, length, pendingCount, repeatValue);
    } else {
        CallSource src{io, errorCode};
        decodePackets(src, out, length, pendingCount, repeatValue);
    }

    // Widen 4-bit pixels to a byte each, from the back so that no packed byte
    // is overwritten before it is read.
    if (bitsPerPixel == 4) {
        for (std::uint32_t i = length; i-- > 0;) {
            const unsigned char b = out[i];
            out[2 * std::size_t(i) + 1] = b & 0x0F;
            out[2 * std::size_t(i)] = b >> 4;
        }
    }
    return static_cast<int>(length);
}

void CQdPackBits::PackedBitsToRuns(unsigned char* row, int* runs, int count) {
    if (count <= 0) {
        runs[0] = 0;
        return;
    }
    const std::uint32_t n = static_cast<std::uint32_t>(count);
    const std::uint32_t bytes = (n + 7) / 8;
    if (n % 8) row[n / 8] &= tailMask[n % 8];

    // Equivalent to the byte-wise table method over runTable (the tests hold
    // it, in tests/run_table.h), a 64-bit word at a time. Bit i of w is pixel
    // base + i (bytes loaded little-endian, the bits of each byte reversed);
    // the last word is zero-padded past the row.
    // Bit i of edges is set where pixel base + i differs from the pixel before
    // it (pixel -1 counting as 0): the starts and ends of the runs, which
    // alternate and so fill the slots in order. Once the tail is cleared every
    // bit past the row is 0, so a run reaching the row's last pixel ends at
    // count, or, when the row fills its last word, is closed after the loop.
    // Each slot is written once, none past 2 x (number of runs).
    int* slot = runs + 1;
    std::uint64_t previous = 0;  // pixel base - 1
    std::uint64_t base = 0;
    for (std::uint32_t i = 0; i < bytes; i += 8, base += 64) {
        std::uint64_t w;
        if (bytes - i >= 8) {
            w = load64le(row + i);
        } else {
            unsigned char tail[8] = {};
            std::memcpy(tail, row + i, bytes - i);
            w = load64le(tail);
        }
        // Whole words of zeros outside a run, or of ones inside one.
        if (w == (previous ? ~0ull : 0ull)) continue;
        w = reverseBitsInBytes(w);
        std::uint64_t edges = w ^ ((w << 1) | previous);
        previous = w >> 63;
        for (; edges; edges &= edges - 1)
            *slot++ = static_cast<int>(base + static_cast<unsigned>(countTrailingZeros(edges)));
    }
    // Still open: the run reaches the row's last pixel.
    if (previous) *slot++ = count;
    runs[0] = static_cast<int>((slot - runs - 1) / 2);
}

int CQdPackBits::compress(void* in, unsigned int count) {
    if (bitsPerPixel != 8 && bitsPerPixel != 24) return 0;
    return encode(static_cast<unsigned char*>(in), count * (bitsPerPixel / 8));
}

int CQdPackBits::encode(unsigned char* data, unsigned int length) {
    if (length == 0) return 0;
    // A buffered stream is written in place; any other stream call by call.
    if (CQdBufferedIO* buffered = asBuffered(io)) {
        WindowSink sink{buffered, errorCode, {buffered->writeNext, buffered->writeEnd}};
        return static_cast<int>(encodePackets(sink, data, length));
    }
    CallSink sink{io, errorCode};
    return static_cast<int>(encodePackets(sink, data, length));
}
