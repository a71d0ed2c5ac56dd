// A ready host stream over memory, read and written in place by the codecs.
//
// CQdMemoryStream reads from a span of bytes that the host owns and appends
// what is written to a buffer of its own that grows as needed. It is a
// CQdBufferedIO, so a codec decodes straight out of the span and encodes
// straight into the buffer. It sets its windows itself: use the calls below
// rather than the window fields. One thread at a time.
//
//   CQdMemoryStream in(packed.data(), packed.size());
//   CQdPackBits decoder(&in, 8);
//   decoder.decompress(row, width);          // row after row
//
//   CQdMemoryStream out;
//   CQdPackBits encoder(&out, 8);
//   encoder.compress(row, width);            // row after row
//   std::vector<unsigned char> bytes = out.take();

#ifndef ROWPACK_CODEC_MEMORY_STREAM_H
#define ROWPACK_CODEC_MEMORY_STREAM_H

#include <cstddef>
#include <vector>

#include "buffered_io.h"

class ROWPACK_API CQdMemoryStream : public CQdBufferedIO {
public:
    // Nothing to read; nothing written.
    CQdMemoryStream();
    // Reads the `size` bytes at `data` (borrowed: they must outlive the reads;
    // may be null when size is 0).
    CQdMemoryStream(const void* data, std::size_t size);
    // A stream holds windows onto its own buffer, so it is not copied.
    CQdMemoryStream(const CQdMemoryStream&) = delete;
    CQdMemoryStream& operator=(const CQdMemoryStream&) = delete;
    ~CQdMemoryStream() override;

    // Reads next come from the `size` bytes at `data` (borrowed), from the first.
    void setInput(const void* data, std::size_t size);
    // Reads start again from the input's first byte.
    void rewind();
    // Bytes of the input read so far, and still to read.
    std::size_t position() const;
    std::size_t remaining() const;

    // The bytes written so far: size() of them at data(). The pointer is valid
    // until the next write, clear() or take().
    const unsigned char* data() const;
    std::size_t size() const;
    // Forgets the bytes written but keeps the buffer's capacity.
    void clear();
    // Makes the buffer hold at least `capacity` bytes in all, keeping what was
    // written, so that writes up to there need no more memory. Returns false,
    // changing nothing, if no memory can be had.
    bool reserve(std::size_t capacity);
    // The bytes written, as a vector of the caller's; the stream is left with
    // none written (as after clear()). Inline, so the vector is the host's own.
    std::vector<unsigned char> take() {
        std::vector<unsigned char> bytes(data(), data() + size());
        clear();
        return bytes;
    }

protected:
    // Moves the write window onto a buffer twice as large, keeping what was
    // written. Returns false, a short write, only when no memory can be had.
    bool drain() override;

private:
    const unsigned char* input_;  // start of the span being read
    unsigned char* buffer_;       // owned: the bytes written, then free room
    std::size_t capacity_;        // of buffer_
};

#endif  // ROWPACK_CODEC_MEMORY_STREAM_H
