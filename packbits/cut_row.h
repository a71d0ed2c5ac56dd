// Internal to the bindings (the Python module and the wasm package compile
// it; not installed): how much of the row that a short stream cut decoded.
//
// A short stream makes the codec record error 5 and still finish the row,
// leaving undelivered bytes as they were (a replicate packet whose value byte
// is missing repeats CCompressionClass::kNoDataByte), so the error alone does
// not say where the data ran out. Once a memory stream has fallen short it
// delivers nothing more, so every byte after the first one missing is missing
// too: the bindings report that first byte and fill from it on.
//
// It is found by decoding again from the start of the data: the rows before
// the cut, then the cut row in pieces of 4 KiB, then the piece in which the
// stream fell short a byte per call, from a copy of the codec taken at the
// piece's start with the stream set back there. Packets carry from call to
// call, so those calls deliver the same bytes as one call for the row, and
// the first call that records the error holds the first byte missing. The
// work is one decode of the data up to the cut plus at most 4096 calls. Only
// the bindings' error paths run it.

#ifndef ROWPACK_PACKBITS_CUT_ROW_H
#define ROWPACK_PACKBITS_CUT_ROW_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "../codec/memory_stream.h"
#include "packbits.h"

namespace rowpack {
namespace detail {

// The most bytes one 8-bit row call decodes here: the call counts its length
// as pixels x 8 in 32 bits, so a call of 2**29 bytes or more would wrap.
constexpr std::size_t kCutRowCallBytes = std::size_t(1) << 28;

// How many leading bytes of a row that a short stream cut decode in full,
// less than rowBytes: `decoder` (8 bits per pixel) stands at the row's start,
// reading `in`, whose input is data[0..size). `row` (rowBytes bytes, the
// caller's) holds them on return. `decoder` and `in` are used up.
inline std::size_t cutRowDecodedFrom(CQdPackBits& decoder, CQdMemoryStream& in,
                                     const unsigned char* data, std::size_t size,
                                     unsigned char* row, std::size_t rowBytes) {
    constexpr std::size_t kPiece = 4096;
    for (std::size_t k = 0; k < rowBytes; k += kPiece) {
        const std::size_t n = std::min(kPiece, rowBytes - k);
        CQdPackBits before(decoder);  // a copy keeps its place in a carried packet
        const std::size_t at = in.position();
        decoder.decompress(row + k, static_cast<unsigned int>(n));
        if (!decoder.error()) continue;
        in.setInput(data + at, size - at);
        for (std::size_t j = 0; j < n; ++j) {
            before.decompress(row + k + j, 1);
            if (before.error()) return k + j;
        }
        return k + n;
    }
    return rowBytes;
}

// Row `cutRow` of rows of `rowBytes` bytes is the one whose decode from the
// `size` bytes at `data` fell short. Returns how many of its leading bytes
// decode in full, less than rowBytes; `row` (rowBytes bytes, the caller's)
// holds them on return, and is scratch for the rows before. 1-bit rows are
// the same bytes: pass their packed length.
inline std::size_t cutRowDecoded(const unsigned char* data, std::size_t size, std::uint64_t cutRow,
                                 unsigned char* row, std::size_t rowBytes) {
    CQdMemoryStream in(data, size);
    CQdPackBits decoder(&in, 8);
    for (std::uint64_t r = 0; r < cutRow; ++r)
        for (std::size_t k = 0; k < rowBytes; k += kCutRowCallBytes)
            decoder.decompress(row,
                               static_cast<unsigned int>(std::min(kCutRowCallBytes, rowBytes - k)));
    return cutRowDecodedFrom(decoder, in, data, size, row, rowBytes);
}

}  // namespace detail
}  // namespace rowpack

#endif
