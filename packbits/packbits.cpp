// The PackBits codec. In order:
//   - word helpers and the encoder's scans (groupLength, findTriple);
//   - the call-by-call byte source and the decoder's row for it; the read
//     window's slow exits (the buffered row itself, per instruction-set tier,
//     is in window_row_*.cpp over row_kernels.h, chosen in tiers.cpp);
//   - the encoder's byte sinks, call by call and into the write window, and
//     its packet loop;
//   - the class's members: copies, reset, decompress/decode (run lists and
//     4-bit widening around the row decoders), PackedBitsToRuns, compress/encode.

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
#include "packbits/row_kernels.h"
#include "packbits/run_table.h"
#include "packbits/tiers.h"

using rowpack::detail::asBuffered;
using rowpack::detail::countTrailingZeros;
using rowpack::detail::load64le;
using rowpack::detail::readBlock;
using rowpack::detail::ReadWindow;
using rowpack::detail::Span;
using rowpack::detail::tailMask;
using rowpack::detail::readByte;
using rowpack::detail::writeBlock;
using rowpack::detail::writeByte;

namespace {

const unsigned short kPackBitsInfo[] = {'P', 'a', 'c', 'k', 'B', 'i', 't', 's'};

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

// Call by call: one ReadBytes per header, per value and per literal piece
// (see WindowSource in row_kernels.h for the source's operations).
struct CallSource {
    CQdBaseIO* io;
    std::uint32_t& errorCode;

    unsigned char header() { return readByte(io, errorCode); }
    unsigned char value() { return readByte(io, errorCode); }
    void literal(unsigned char* target, std::uint32_t m) { readBlock(io, errorCode, target, m); }
    void finish() {}
};

// A call-by-call row: the carried packet, then the exact loop.
void decodeCallRow(CQdBaseIO* io, std::uint32_t& errorCode, unsigned char* out,
                   std::uint32_t length, std::int32_t& pendingCount, std::uint8_t& repeatValue) {
    CallSource src{io, errorCode};
    const std::uint32_t pos = finishCarried(src, out, length, pendingCount, repeatValue);
    exactPackets(src, out, pos, length, pendingCount, repeatValue);
}

// The one slow exit of both windows: the window in registers is written
// back to the stream's fields (`next`), `op` reads or writes through the
// stream, and the window is taken up again. Out of line, so that the row
// loops keep their windows in registers.
template <class Ptr, class Op>
[[gnu::noinline]] Span<Ptr> through(CQdBufferedIO* io, Ptr CQdBufferedIO::*next,
                                    Ptr CQdBufferedIO::*end, Span<Ptr> w, Op op) {
    io->*next = w.next;
    op();
    return {io->*next, io->*end};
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
    using Room = Span<unsigned char*>;
    CQdBufferedIO* io;
    std::uint32_t& errorCode;
    Room r;

    template <class Write>
    [[gnu::always_inline]] static Room through(CQdBufferedIO* io, Room r, Write write) {
        return ::through(io, &CQdBufferedIO::writeNext, &CQdBufferedIO::writeEnd, r, write);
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

rowpack::detail::ReadWindow rowpack::detail::readByteThrough(CQdBufferedIO* io,
                                                             std::uint32_t& errorCode,
                                                             ReadWindow w, unsigned char& value) {
    return through(io, &CQdBufferedIO::readNext, &CQdBufferedIO::readEnd, w,
                   [&] { value = readByte(io, errorCode); });
}

rowpack::detail::ReadWindow rowpack::detail::readBlockThrough(CQdBufferedIO* io,
                                                              std::uint32_t& errorCode,
                                                              ReadWindow w, unsigned char* target,
                                                              std::uint32_t m) {
    return through(io, &CQdBufferedIO::readNext, &CQdBufferedIO::readEnd, w,
                   [&] { readBlock(io, errorCode, target, m); });
}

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
    if (CQdBufferedIO* buffered = asBuffered(io))
        rowpack::detail::windowRow()(buffered, errorCode, out, length, pendingCount, repeatValue);
    else
        decodeCallRow(io, errorCode, out, length, pendingCount, repeatValue);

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
