// The PackBits codec. In order:
//   - the call-by-call byte source and the decoder's row for it;
//   - the call-by-call byte sink (the encoder's packet loop and scans are in
//     encode_kernels.h);
//   - the windows' slow exits, through() (the buffered rows themselves, per
//     instruction-set tier, are in window_row_*.cpp over row_kernels.h and
//     encode_kernels.h, chosen in tiers.cpp);
//   - the class's members: copies, reset, decompress/decode (run lists and
//     4-bit widening around the row decoders), PackedBitsToRuns, compress/encode.

#include "packbits/packbits.h"

#include <climits>
#include <cstring>

#include "codec/buffered_cast.h"
#include "codec/info_text.h"
#include "codec/stream_ops.h"
#include "packbits/bit_ops.h"
#include "packbits/encode_kernels.h"
#include "packbits/row_kernels.h"
#include "packbits/run_table.h"
#include "packbits/tiers.h"

using rowpack::detail::asBuffered;
using rowpack::detail::countTrailingZeros;
using rowpack::detail::load64le;
using rowpack::detail::readBlock;
using rowpack::detail::readByte;
using rowpack::detail::ReadWindow;
using rowpack::detail::Span;
using rowpack::detail::tailMask;
using rowpack::detail::writeBlock;
using rowpack::detail::writeByte;
using rowpack::detail::WriteWindow;

namespace {

const unsigned short kPackBitsInfo[] = {'P', 'a', 'c', 'k', 'B', 'i', 't', 's'};

// v with the bit order inside each byte reversed (bit 7 becomes bit 0).
inline std::uint64_t reverseBitsInBytes(std::uint64_t v) {
    v = ((v >> 1) & 0x5555555555555555ull) | ((v & 0x5555555555555555ull) << 1);
    v = ((v >> 2) & 0x3333333333333333ull) | ((v & 0x3333333333333333ull) << 2);
    return ((v >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((v & 0x0F0F0F0F0F0F0F0Full) << 4);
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

// A call-by-call row: the carried packet, then the exact loop. Out of line,
// so that decode() keeps a small frame for the buffered path.
[[gnu::noinline]] void decodeCallRow(CQdBaseIO* io, std::uint32_t& errorCode, unsigned char* out,
                                     std::uint32_t length, std::int32_t& pendingCount,
                                     std::uint8_t& repeatValue) {
    CallSource src{io, errorCode};
    const std::uint32_t pos = finishCarried(src, out, length, pendingCount, repeatValue);
    exactPackets(src, out, pos, length, pendingCount, repeatValue, [] { return false; });
}

// Widens the 4-bit pixels of out[0..length) to a byte each, from the back so
// that no packed byte is overwritten before it is read.
[[gnu::noinline]] void widenNibbles(unsigned char* out, std::uint32_t length) {
    for (std::uint32_t i = length; i-- > 0;) {
        const unsigned char b = out[i];
        out[2 * std::size_t(i) + 1] = b & 0x0F;
        out[2 * std::size_t(i)] = b >> 4;
    }
}

// The one slow exit of both windows: the window in registers is written
// back to the stream's fields (`next`), `op` reads or writes through the
// stream, and the window is taken up again. The exits below that use it are
// out-of-line functions, so that the row loops keep their windows in
// registers.
template <class Ptr, class Op>
Span<Ptr> through(CQdBufferedIO* io, Ptr CQdBufferedIO::*next, Ptr CQdBufferedIO::*end, Span<Ptr> w,
                  Op op) {
    io->*next = w.next;
    op();
    return {io->*next, io->*end};
}

// Call by call: one WriteBytes per header, per value and per literal piece
// (see WindowSink in encode_kernels.h for the sink's operations).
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

}  // namespace

rowpack::detail::ReadWindow rowpack::detail::readByteThrough(CQdBufferedIO* io,
                                                             std::uint32_t& errorCode, ReadWindow w,
                                                             unsigned char& value) {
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

WriteWindow rowpack::detail::writeRunThrough(CQdBufferedIO* io, std::uint32_t& errorCode,
                                             WriteWindow r, unsigned char h, unsigned char v) {
    return through(io, &CQdBufferedIO::writeNext, &CQdBufferedIO::writeEnd, r, [&] {
        CallSink{io, errorCode}.run(h, v);
    });
}

WriteWindow rowpack::detail::writeLiteralThrough(CQdBufferedIO* io, std::uint32_t& errorCode,
                                                 WriteWindow r, unsigned char h,
                                                 const unsigned char* p, std::uint32_t len) {
    return through(io, &CQdBufferedIO::writeNext, &CQdBufferedIO::writeEnd, r, [&] {
        CallSink{io, errorCode}.literal(h, p, len);
    });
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
    rowpack::detail::copyInfo(kPackBitsInfo, sizeof kPackBitsInfo / sizeof kPackBitsInfo[0], buffer,
                              size);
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

    if (bitsPerPixel == 4) widenNibbles(out, length);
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
    if (CQdBufferedIO* buffered = asBuffered(io))
        return static_cast<int>(rowpack::detail::windowEncode()(buffered, errorCode, data, length));
    CallSink sink{io, errorCode};
    return static_cast<int>(encodePackets(sink, data, length));
}
