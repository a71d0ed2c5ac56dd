// rowpack: row codecs over a host-supplied byte stream.
//
// This is the header a host includes. It declares the host's byte stream
// (CQdBaseIO) and the base class of every codec (CCompressionClass).
//
// How a host uses a codec:
//   1. Derive a stream from CQdBaseIO and implement ReadBytes and WriteBytes.
//   2. Construct a codec (for example CQdPackBits from <packbits/packbits.h>)
//      with a pointer to that stream and the image's bits per pixel.
//   3. Call decompress() or compress() once per row, in row order.
//   4. Read error() whenever you want to know whether the stream fell short.
//
// Errors are sticky: a codec records the last stream shortfall (5 for a read,
// 19 for a write) and carries on to the end of the row; nothing resets the
// code. Nothing here throws, except std::bad_alloc where a header says so.
// A codec object is used by one thread at a time; distinct objects, each with
// its own stream, are independent. The library keeps no global state.

#ifndef ROWPACK_CODEC_COMPRESSION_CLASS_H
#define ROWPACK_CODEC_COMPRESSION_CLASS_H

#include <cstdint>

#if defined(_WIN32)
#if defined(ROWPACK_BUILD)
#define ROWPACK_API __declspec(dllexport)
#else
#define ROWPACK_API __declspec(dllimport)
#endif
#else
#define ROWPACK_API __attribute__((visibility("default")))
#endif

// The host's byte stream. The library only calls it; it never creates,
// copies or destroys one, and it calls nothing but ReadBytes and WriteBytes.
// The stream must outlive every codec that holds a pointer to it.
//
// Contract for the host:
//   - ReadBytes stores up to `count` bytes at `buffer` and returns how many it
//     stored. A result other than `count` (fewer, or a claim of more) is taken
//     as lost data: the codec records error 5 and does not ask for those bytes
//     again. So return short only at the end of the data or on failure, and
//     never store more than `count` bytes.
//   - WriteBytes takes `count` bytes from `buffer` and returns how many it
//     accepted. A result other than `count` records error 19.
//   - Either may be called with a count of 0.
class CQdBaseIO {
public:
    // Virtual so a host may destroy its streams through this type; on the
    // Itanium C++ ABI it fills vtable slots 0 and 1, putting ReadBytes and
    // WriteBytes in slots 2 and 3, where the library calls them.
    virtual ~CQdBaseIO() = default;

    // Delivers up to `count` bytes into `buffer`; returns the number delivered.
    virtual unsigned int ReadBytes(void* buffer, unsigned int count) = 0;

    // Accepts `count` bytes from `buffer`; returns the number accepted.
    virtual unsigned int WriteBytes(const void* buffer, unsigned int count) = 0;
};

// Base class of the library's codecs and the type a host programs against.
// It borrows the stream (never releases it) and owns nothing else. Copies and
// assignments take every field of the source, stream pointer and error code
// included.
class ROWPACK_API CCompressionClass {
public:
    // The constants are enumerators, not static data members, so a host can
    // take their address or reference (EXPECT_EQ does) on every platform
    // without the library exporting a data symbol.

    // Error codes returned by error().
    enum : unsigned int { kReadShortfall = 5, kWriteShortfall = 19 };

    // The byte getByte() yields when the stream delivered nothing. It is a
    // literal header (0x00..0x7F), so a decoder whose stream ran dry still
    // reaches the end of its row without inventing replicated data.
    enum : unsigned char { kNoDataByte = 0x7F };

    // Binds the codec to `io` (borrowed; may be null only if no row call is
    // made) and the depth of its rows in bits per pixel. error() starts at 0.
    // The depth is stored as 32 bits: where unsigned long is 64 bits wide
    // (LP64 Linux and macOS) only its low 32 bits are kept; where it is 32
    // bits (32-bit platforms, 64-bit Windows) it is kept whole.
    CCompressionClass(CQdBaseIO* io, unsigned long bitsPerPixel);
    CCompressionClass(const CCompressionClass& other);
    CCompressionClass& operator=(const CCompressionClass& other);

    // Copies the codec's info text (UTF-16, "No info available" here) into
    // `buffer`, which holds `size` code units including the terminator: the
    // first min(size - 1, length) units, then a 0. With size 0 writes nothing.
    virtual void GetInfo(unsigned short* buffer, unsigned int size);

    // Decodes the next row of `count` pixels into `out`; returns a byte count.
    // The base class does nothing and returns 0.
    virtual int decompress(void* out, unsigned int count);

    // Encodes one row of `count` pixels from `in` into the stream; returns the
    // bytes offered to the stream. The base class does nothing and returns 0.
    virtual int compress(void* in, unsigned int count);

    // Forgets any decoder state carried between rows. Base: does nothing.
    virtual void reset();

    // Writes out anything held back. Base: nothing is held; returns 0.
    virtual int flush();

    // Releases what the codec owns; never touches the stream.
    virtual ~CCompressionClass();

    // The last stream shortfall recorded (0, kReadShortfall or kWriteShortfall).
    unsigned int error();

    // Reads one byte (one ReadBytes of 1). On a shortfall records error 5; if
    // nothing was delivered returns kNoDataByte.
    unsigned char getByte();

    // Writes one byte (one WriteBytes of 1); on a shortfall records error 19.
    void putByte(unsigned char value);

    // One ReadBytes(buffer, count); records error 5 if the result differs from
    // `count`. Returns the stream's result unchanged.
    unsigned int Read(void* buffer, unsigned int count);

    // One WriteBytes(buffer, count); records error 19 if the result differs
    // from `count`. `buffer` is only read (the pointer is not const because
    // the binary interface declares it so).
    void Write(void* buffer, unsigned int count);

    // Options. ReverseBits and UsePredictor are stored only: no codec of this
    // library reads them. SetBitlineOutput picks the form of decoded 1-bit
    // rows (0, the default: run lists; anything else: packed bytes), and
    // GetTargetDataFormat returns the value last set.
    void ReverseBits();
    void UsePredictor(unsigned char value);
    void SetBitlineOutput(int value);
    int GetTargetDataFormat();

    // The version of the library loaded at run time: "MAJOR.MINOR.PATCH", a
    // static string, and MAJOR * 10000 + MINOR * 100 + PATCH. A host compares
    // them with ROWPACK_VERSION_STRING and ROWPACK_VERSION of <rowpack/version.h>.
    static const char* Version();
    static unsigned int VersionNumber();

protected:
    // Field order and widths are part of the binary interface.
    CQdBaseIO* io;           // the host's stream, borrowed
    std::uint8_t reserved0;  // unused by this library; copied only
    std::int32_t reserved1;  // unused by this library; starts at 0
    std::int32_t reverseBits;
    std::uint8_t predictor;
    std::int32_t reserved2;  // unused by this library; starts at 1
    std::uint32_t bitsPerPixel;
    std::int32_t bitlineOutput;
    std::uint32_t errorCode;
};

// Does nothing. Exported so a host can check that the library loads and links.
ROWPACK_API void test();

#endif  // ROWPACK_CODEC_COMPRESSION_CLASS_H
