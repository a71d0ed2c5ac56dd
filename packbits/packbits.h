// The PackBits row codec.
//
// Stream format: a plain sequence of packets, no header, trailer or row
// marker. Each packet starts with a header byte h, read as a signed 8-bit n:
//
//   h 0x00..0x7F (n 0..127)   literal: the next n + 1 bytes are data
//   h 0x81..0xFF (n -127..-1) replicate: the next byte, repeated 1 - n times
//   h 0x80       (n -128)     no operation: the next byte is again a header
//
// Packets are not aligned to rows. The decoder carries a packet that a row
// boundary cuts into the next row decoded by the same object; the encoder
// never lets a packet cross from one compress() call into the next.
//
// Stream calls: one single-byte read or write per header and per replicate
// value, one block read or write per literal piece.

#ifndef ROWPACK_PACKBITS_PACKBITS_H
#define ROWPACK_PACKBITS_PACKBITS_H

#include "../codec/compression_class.h"

// Worst-case size in bytes of compress()'s output for a row of `bytes` bytes
// (pixels x bytes per pixel): bytes + ceil(bytes / 128), reached by rows in
// which no byte equals its neighbour. Unsigned 64-bit, so it cannot wrap.
constexpr std::uint64_t rowpackPackBitsBound(std::uint64_t bytes) {
    return bytes + (bytes + 127) / 128;
}

// Ints that decompress() needs for the run list of a 1-bit row of `pixels`
// pixels: 1 + 2 x ceil(pixels / 2), the count and room for the most runs such
// a row can hold. Unsigned 64-bit, so it cannot wrap.
constexpr std::uint64_t rowpackRunListSlots(std::uint64_t pixels) {
    return 1 + 2 * ((pixels + 1) / 2);
}

class ROWPACK_API CQdPackBits : public CCompressionClass {
public:
    // Error code of a 1-bit row too long for a run list (see decompress). An
    // enumerator, like the base class's constants, so no data symbol is needed.
    enum : unsigned int { kRunListTooLong = 34 };

    // Binds the codec to `io` (borrowed) and a depth in bits per pixel. Rows of
    // any depth decode; 8 and 24 bits encode.
    CQdPackBits(CQdBaseIO* io, unsigned long bitsPerPixel);

    // Copies take the source's fields and its place inside a packet, but never
    // its scratch buffer: a copy starts without one, and an object assigned to
    // keeps its own.
    CQdPackBits(const CQdPackBits& other);
    CQdPackBits& operator=(const CQdPackBits& other);

    // Copies "PackBits" under the capacity rule of CCompressionClass::GetInfo.
    void GetInfo(unsigned short* buffer, unsigned int size) override;

    // Decodes the next row of `count` pixels into `out` (owned by the caller),
    // first finishing any packet carried over from the previous row, and
    // returns the row's packed length (count x bitsPerPixel + 7) / 8 (unsigned
    // 32-bit arithmetic). Reads no stream byte the row does not need.
    //
    // What `out` must hold:
    //   - packed rows: the packed length in bytes;
    //   - 4-bit rows: twice that (count rounded up to even); each pixel is
    //     widened to one byte, high nibble first;
    //   - 1-bit rows with SetBitlineOutput(0) (the default): a run list of
    //     rowpackRunListSlots(count) ints: slot 0 the number of runs N, then N
    //     pairs (first 1 pixel, one past the last), pixel 0 being the most
    //     significant bit of the first byte. Slots past 2N are left as they
    //     were. The row is decoded into a scratch buffer the codec owns; it
    //     grows to the longest row seen and is kept. Getting it may throw
    //     std::bad_alloc, in which case no stream byte was read and the codec
    //     stays usable. A run list holds positions up to INT_MAX: a row of
    //     more pixels gives an empty list (slot 0 = 0) and records error
    //     kRunListTooLong. Up to 0xFFFFFFF8 pixels its packed length of
    //     bytes is consumed from the stream all the same (the next row starts
    //     in step). From 0xFFFFFFF9 pixels on, count + 7 wraps and the packed
    //     length is 0: no stream byte is read, a packet carried over from the
    //     previous row stays carried, and 0 is returned.
    // If the stream falls short, error 5 is recorded, the row is still
    // completed (bytes not delivered keep whatever the stream left there), and
    // the return value is unchanged.
    int decompress(void* out, unsigned int count) override;

    // Encodes one row of `count` pixels from `in` (8 or 24 bits per pixel; a
    // 24-bit row is encoded as 3 x count plain bytes) and appends its packets
    // to the stream. Returns the number of bytes offered to the stream, at most
    // rowpackPackBitsBound(row bytes). A stream that accepts less records error
    // 19; the row is still written out and the return value still counts what
    // was offered. Other depths return 0 and write nothing.
    int compress(void* in, unsigned int count) override;

    // Forgets a packet carried over from the previous row, so the next stream
    // byte is read as a header. Leaves error() and the scratch buffer alone.
    void reset() override;

    // Releases the scratch buffer; never touches the stream.
    ~CQdPackBits() override;

protected:
    // Decodes `length` packed bytes into `out` (2 x `length` bytes for 4-bit
    // rows, widened) and returns `length`.
    int decode(unsigned char* out, unsigned int length);

    // Writes the packets of `length` bytes at `data` (only read, never
    // changed); returns the bytes offered, headers included.
    int encode(unsigned char* data, unsigned int length);

    // Converts a packed 1-bit row of `count` pixels into a run list in `runs`
    // (see decompress). Clears the bits of the row's last byte beyond the row.
    // A count of 0 or less gives an empty list and leaves the row alone.
    static void PackedBitsToRuns(unsigned char* row, int* runs, int count);

    // Field order and widths are part of the binary interface.
    unsigned char* scratch;     // owned; packed 1-bit row before conversion
    std::uint32_t scratchSize;  // capacity of scratch in bytes; only grows
    std::int32_t pendingCount;  // >0 literal bytes owed, <0 copies owed, 0 header next
    std::uint8_t repeatValue;   // value of the replicate packet being produced
};

#endif  // ROWPACK_PACKBITS_PACKBITS_H
