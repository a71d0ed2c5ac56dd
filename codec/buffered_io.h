// A host stream the library's codecs read and write in place.
//
// CQdBufferedIO is a CQdBaseIO with two windows onto host memory: a read
// window [readNext, readEnd) holding the next bytes of the stream, and a write
// window [writeNext, writeEnd) of room for the next bytes written. A codec
// that is handed one takes headers and data straight from the read window and
// puts its packets straight into the write window, with no stream call per
// packet; only when a window runs out does it call refill() or drain(), which
// the host overrides to stream from a file or a socket in chunks.
//
// ReadBytes and WriteBytes are final and served from the same windows, so a
// codec moves exactly the same bytes, records the same errors and leaves the
// stream at the same place whether it uses the windows or calls them: the
// stream's content is the bytes of the windows in the order they were set.
//
// A codec recognises the type at each row call, so the host may switch a
// codec between streams of either kind. One thread at a time, like the codec
// that uses it.
//
// Which hosts get the windows: with the library built by g++ or clang++ (the
// Itanium C++ ABI), every stream that is a CQdBufferedIO (CQdMemoryStream, a
// subclass of it, a class of the host's own) in every host: PIE, non-PIE and
// static executables, host libraries, hosts built without RTTI, and on
// Windows programs linked with the library or, on x86-64, with its DLL. A
// DLL host's own class on another Windows target is served call by call, as
// is every stream where the library follows another C++ ABI (MSVC): the same
// bytes, slower. Recognition reads the stream's vtable entry for ReadBytes
// and compares it: about 0.05 ns of a 2.7 ns row call on x86-64 Linux; a
// Windows DLL host's own class, whose entry is an import thunk to follow,
// adds 0.2 to 0.4 ns (bench/recognition_bench.cpp).

#ifndef ROWPACK_CODEC_BUFFERED_IO_H
#define ROWPACK_CODEC_BUFFERED_IO_H

#include "compression_class.h"

class ROWPACK_API CQdBufferedIO : public CQdBaseIO {
public:
    // Both windows start empty: the first read calls refill(), the first
    // write drain().
    CQdBufferedIO() = default;
    ~CQdBufferedIO() override = default;

    // Copies up to `count` bytes from the read window into `buffer`, calling
    // refill() whenever the window is empty and bytes are still wanted, until
    // `count` bytes are delivered or refill() returns false. Returns the
    // number delivered; a count of 0 calls nothing.
    unsigned int ReadBytes(void* buffer, unsigned int count) final;

    // Copies `count` bytes from `buffer` into the write window, calling
    // drain() whenever the window is full and bytes are still to go, until all
    // are taken or drain() returns false. Returns the number accepted.
    unsigned int WriteBytes(const void* buffer, unsigned int count) final;

    // The windows. A reader takes bytes by advancing readNext towards readEnd,
    // a writer stores them at writeNext and advances it towards writeEnd; the
    // memory belongs to the host and must stay valid while it is the window.
    // Set them directly or through refill() and drain().
    const unsigned char* readNext = nullptr;
    const unsigned char* readEnd = nullptr;
    unsigned char* writeNext = nullptr;
    unsigned char* writeEnd = nullptr;

protected:
    // Called only with the read window empty and a byte wanted: sets a new,
    // non-empty window and returns true, or returns false at the end of the
    // data (a short read: the codec records error 5). Default: false.
    virtual bool refill();

    // Called only with the write window full and a byte to go: hands on the
    // bytes written since the window was set, sets a new, non-empty window and
    // returns true, or returns false if the sink can take no more (a short
    // write: the codec records error 19). The bytes of the last window are
    // the host's to hand on after the last row. Default: false.
    virtual bool drain();
};

#endif  // ROWPACK_CODEC_BUFFERED_IO_H
