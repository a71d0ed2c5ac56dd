// The C functions the WebAssembly module exports: rowpack's CQdPackBits over a
// CQdMemoryStream, driven a row at a time exactly as a C++ host drives it. The
// JavaScript wrapper (rowpack.js) copies the caller's bytes into the module's
// buffers, calls one of these, and copies the result out.
//
// The buffers live for the life of the module and only grow, so a caller that
// decodes many strips of one size allocates once. One call at a time (a
// module instance is single-threaded).

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec/memory_stream.h"
#include "packbits/cut_row.h"
#include "packbits/packbits.h"

#define ROWPACK_EXPORT extern "C" __attribute__((used, visibility("default")))

namespace {

// What a call returns when the module cannot get the memory it needs
// (rowpack_failed() tells the wrapper, which names it nowhere else).
constexpr std::uint32_t kFailed = UINT32_MAX;

// A block of module memory that is reused from call to call and grows to the
// largest size asked for.
struct Buffer {
    unsigned char* data = nullptr;
    std::uint32_t capacity = 0;

    unsigned char* reserve(std::uint32_t size) {
        if (size <= capacity) return data;
        void* bigger = std::realloc(data, size);
        if (!bigger) return nullptr;
        data = static_cast<unsigned char*>(bigger);
        capacity = size;
        return data;
    }
};

Buffer input;   // the caller's packed bytes, or rows to encode
Buffer output;  // decoded rows
Buffer row;     // the 1-bit row the data cut, as bytes (and scratch for the rows before)

Buffer runList;               // one row's run list, as the codec writes it (ints)
Buffer runs;                  // (row, start, end) triples of every row (int32s)
std::uint32_t runsCount = 0;  // triples in `runs`
CQdMemoryStream encoded;      // the encoder's output; clear() keeps its capacity

// Bytes of the row the data ended in that decoded in full, in the last call
// that ran short.
std::uint32_t cutDecoded = 0;

// The library's run list conversion, for the row the data cut, which is
// completed with 0 bits here.
struct RunLister : CQdPackBits {
    using CQdPackBits::PackedBitsToRuns;
};

// Appends row y's runs from the run list `list` (the codec's form) to `runs`;
// false if no memory could be had.
bool appendRuns(std::uint32_t y, const int* list) {
    const std::uint32_t count = std::uint32_t(list[0]);
    const std::uint64_t bytes = (std::uint64_t(runsCount) + count) * 3 * sizeof(std::int32_t);
    if (bytes > runs.capacity) {
        // Grow by half again at least, so that appending row after row stays linear.
        const std::uint64_t want = bytes + bytes / 2;
        if (want > UINT32_MAX || !runs.reserve(std::uint32_t(want))) return false;
    }
    std::int32_t* triple = reinterpret_cast<std::int32_t*>(runs.data) + std::size_t(runsCount) * 3;
    for (std::uint32_t i = 0; i < count; ++i, triple += 3) {
        triple[0] = std::int32_t(y);
        triple[1] = list[1 + 2 * i];
        triple[2] = list[2 + 2 * i];
    }
    runsCount += count;
    return true;
}

}  // namespace

ROWPACK_EXPORT std::uint32_t rowpack_failed() { return kFailed; }

// Room for `size` bytes in the input buffer, or the output buffer; null if
// the module cannot get the memory. What the buffer held is kept up to its
// old size.
ROWPACK_EXPORT unsigned char* rowpack_input(std::uint32_t size) {
    return input.reserve(size ? size : 1);
}
ROWPACK_EXPORT unsigned char* rowpack_output(std::uint32_t size) {
    return output.reserve(size ? size : 1);
}

// Decodes `rows` rows of `rowBytes` bytes from the `size` bytes in the input
// buffer into the output buffer (which must hold rows x rowBytes bytes), one
// codec for all rows, so a packet cut by a row end carries into the next row.
// Returns the number of rows decoded in full: `rows`, or the row the data ended
// in, when rowpack_cut_decoded tells how much of it decoded; the output then
// holds the rows before it, that much of it, and 0 bytes to the end.
ROWPACK_EXPORT std::uint32_t rowpack_decode(std::uint32_t size, std::uint32_t rows,
                                            std::uint32_t rowBytes) {
    if (rowBytes == 0) return rows;  // nothing to read, however many rows
    CQdMemoryStream stream(input.data, size);
    CQdPackBits codec(&stream, 8);
    unsigned char* out = output.data;
    for (std::uint32_t y = 0; y < rows; ++y, out += rowBytes) {
        codec.decompress(out, rowBytes);
        if (codec.error()) {
            // The cut row's place is the search's scratch; its prefix is
            // there again when the search ends.
            cutDecoded =
                std::uint32_t(rowpack::detail::cutRowDecoded(input.data, size, y, out, rowBytes));
            std::memset(out + cutDecoded, 0, std::size_t(rows - y) * rowBytes - cutDecoded);
            return y;
        }
    }
    return rows;
}

// The run lists of `rows` 1-bit rows of `width` pixels from the `size` bytes in
// the input buffer, as (row, first black pixel, one past the last) triples:
// rowpack_runs_data() points at them. Returns the number of rows decoded in
// full, as rowpack_decode does; the row the data ended in has the runs of
// what decoded of it, 0 pixels after that. kFailed if no memory could be had.
ROWPACK_EXPORT std::uint32_t rowpack_runs(std::uint32_t size, std::uint32_t rows,
                                          std::uint32_t width) {
    runsCount = 0;
    if (width == 0) return rows;  // rows of no pixels: no runs, nothing read
    const std::uint64_t slots = rowpackRunListSlots(width);
    if (slots * sizeof(int) > UINT32_MAX || !runList.reserve(std::uint32_t(slots * sizeof(int))))
        return kFailed;
    int* list = reinterpret_cast<int*>(runList.data);
    CQdMemoryStream stream(input.data, size);
    CQdPackBits codec(&stream, 1);
    for (std::uint32_t y = 0; y < rows; ++y) {
        codec.decompress(list, width);
        if (codec.error()) {
            const std::uint32_t rowBytes = (width + 7) / 8;
            if (!row.reserve(rowBytes)) return kFailed;
            cutDecoded = std::uint32_t(
                rowpack::detail::cutRowDecoded(input.data, size, y, row.data, rowBytes));
            std::memset(row.data + cutDecoded, 0, rowBytes - cutDecoded);
            RunLister::PackedBitsToRuns(row.data, list, int(width));
            return appendRuns(y, list) ? y : kFailed;
        }
        if (!appendRuns(y, list)) return kFailed;
    }
    return rows;
}

ROWPACK_EXPORT const std::int32_t* rowpack_runs_data() {
    return reinterpret_cast<const std::int32_t*>(runs.data);
}
ROWPACK_EXPORT std::uint32_t rowpack_runs_count() { return runsCount; }

ROWPACK_EXPORT std::uint32_t rowpack_cut_decoded() { return cutDecoded; }

// Encodes `rows` rows of `rowBytes` bytes from the input buffer, each row one
// compress() call of an 8-bit codec. Returns the encoded size, the bytes being
// at rowpack_encoded_data(); kFailed if no memory could be had.
ROWPACK_EXPORT std::uint32_t rowpack_encode(std::uint32_t rows, std::uint32_t rowBytes) {
    encoded.clear();
    const std::uint64_t bound = std::uint64_t(rows) * rowpackPackBitsBound(rowBytes);
    if (bound > UINT32_MAX || !encoded.reserve(std::size_t(bound))) return kFailed;
    CQdPackBits codec(&encoded, 8);
    unsigned char* in = input.data;
    for (std::uint32_t y = 0; y < rows; ++y, in += rowBytes) codec.compress(in, rowBytes);
    return codec.error() ? kFailed : std::uint32_t(encoded.size());
}

ROWPACK_EXPORT const unsigned char* rowpack_encoded_data() { return encoded.data(); }
