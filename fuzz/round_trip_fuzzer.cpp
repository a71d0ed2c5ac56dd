// Encoder round trip, under every tier of the buffered decoder
// (fuzz/each_tier.h). The input is a depth byte (low bit: 8 or 24 bits; the
// rest the stream kind: 0 plain, otherwise buffered in windows of a size it
// picks), a 16-bit row width in pixels, and the rows' bytes back to back (the
// last row padded with zeros; no more than 16 rows).
//
// Each row is encoded by compress() and checked: the result counts the bytes
// written and stays within rowpackPackBitsBound; the bytes equal those of a
// plain encoder written from the packet rules below; every header and
// replicate value goes out as a single-byte write and every literal piece as
// one block. With a buffered stream kind, a second encoder writes the same
// rows in place into a ChunkedStream, whose bytes must be the same after
// every row. Then a fresh codec decodes the stream row by row back to the
// input (in place from a ChunkedStream, for a buffered kind), without a
// shortfall and with no byte left over.

#include <algorithm>
#include <vector>

#include <rowpack/packbits/packbits.h>

#include "fuzz/each_tier.h"
#include "fuzz/fuzz_support.h"
#include "tests/chunked_stream.h"

using rowpack_fuzz::Input;

namespace {

// The packet rules, one group of equal bytes at a time: a single byte joins
// the pending literal; a pair joins it too, or is a replicate packet if no
// literal is pending; three or more end the literal and become replicate
// packets of 128 copies, then one of the rest (a rest of 1 is a literal).
// Literals go out in pieces of 128 bytes, then the rest.
std::vector<unsigned char> plainEncode(const unsigned char* data, std::size_t length) {
    std::vector<unsigned char> out;
    std::size_t litStart = 0, litLen = 0;
    auto flushLiteral = [&] {
        while (litLen > 0) {
            const std::size_t piece = std::min<std::size_t>(litLen, 128);
            out.push_back(static_cast<unsigned char>(piece - 1));
            out.insert(out.end(), data + litStart, data + litStart + piece);
            litStart += piece;
            litLen -= piece;
        }
    };
    std::size_t pos = 0;
    while (pos < length) {
        std::size_t k = 1;
        while (pos + k < length && data[pos + k] == data[pos]) ++k;
        if (k == 1 || (k == 2 && litLen > 0)) {
            if (litLen == 0) litStart = pos;
            litLen += k;
        } else {
            flushLiteral();
            std::size_t left = k;
            for (; left > 128; left -= 128) out.insert(out.end(), {0x81, data[pos]});
            out.insert(out.end(), {static_cast<unsigned char>((1 - left) & 0xFF), data[pos]});
        }
        pos += k;
    }
    flushLiteral();
    return out;
}

// The calls that wrote `bytes`: a header alone, then its value alone or its
// literal data in one block.
void checkWriteCalls(const std::vector<StreamCall>& calls, std::size_t firstCall,
                     const std::vector<unsigned char>& bytes, std::size_t firstByte) {
    std::size_t pos = firstByte;
    for (std::size_t i = firstCall; i < calls.size(); ++i) {
        FUZZ_CHECK(calls[i].write && calls[i].count == 1);
        const unsigned char h = bytes[pos++];
        FUZZ_CHECK(h != 0x80);
        FUZZ_CHECK(++i < calls.size());
        FUZZ_CHECK(calls[i].count == (h < 0x80 ? h + 1u : 1u));
        pos += calls[i].count;
    }
    FUZZ_CHECK(pos == bytes.size());
}

// Window sizes of the buffered stream kinds 1 to 6; kind k > 6 uses 3k bytes.
constexpr std::size_t kWindows[] = {1, 2, 3, 127, 128, 129};

}  // namespace

namespace {

void runCase(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const unsigned first = in.byte();
    const unsigned long depth = first & 1 ? 24 : 8;
    const unsigned kind = first >> 1;
    const std::vector<std::size_t> windows = {kind <= 6 ? kWindows[kind ? kind - 1 : 0] : 3 * kind};
    const unsigned pixels = in.u16() % 2049;
    std::vector<unsigned char> image = in.rest();
    const std::size_t rowBytes = std::size_t(pixels) * (depth / 8);
    const std::size_t rows =
        rowBytes ? std::clamp<std::size_t>((image.size() + rowBytes - 1) / rowBytes, 1, 16) : 1;
    image.resize(rows * rowBytes);

    FakeStream encoded;
    CQdPackBits encoder(&encoded, depth);
    ChunkedStream buffered({}, windows);
    CQdPackBits inPlace(&buffered, depth);
    for (std::size_t y = 0; y < rows; ++y) {
        unsigned char* row = image.data() + y * rowBytes;
        const std::size_t before = encoded.output.size();
        const std::size_t callsBefore = encoded.calls.size();
        const int r = encoder.compress(row, pixels);
        FUZZ_CHECK(r >= 0 && std::uint64_t(r) <= rowpackPackBitsBound(rowBytes));
        FUZZ_CHECK(std::size_t(r) == encoded.output.size() - before);
        const std::vector<unsigned char> want = plainEncode(row, rowBytes);
        FUZZ_CHECK(std::equal(want.begin(), want.end(), encoded.output.begin() + before,
                              encoded.output.end()));
        checkWriteCalls(encoded.calls, callsBefore, encoded.output, before);
        if (kind) {
            FUZZ_CHECK(inPlace.compress(row, pixels) == r);
            FUZZ_CHECK(buffered.accepted() == encoded.output && !buffered.hookEarly);
        }
    }
    FUZZ_CHECK(encoder.error() == 0 && inPlace.error() == 0);

    FakeStream plain(encoded.output);
    ChunkedStream chunked(encoded.output, windows);
    CQdBaseIO* source = kind ? static_cast<CQdBaseIO*>(&chunked) : &plain;
    CQdPackBits decoder(source, depth);
    std::vector<unsigned char> row(rowBytes);
    for (std::size_t y = 0; y < rows; ++y) {
        FUZZ_CHECK(decoder.decompress(row.data(), pixels) == int(rowBytes));
        FUZZ_CHECK(std::equal(row.begin(), row.end(), image.begin() + y * rowBytes));
    }
    FUZZ_CHECK(decoder.error() == 0);
    FUZZ_CHECK(kind ? chunked.position() == encoded.output.size() && !chunked.hookEarly
                    : plain.remaining() == 0);
}

}  // namespace

// Every input runs under each tier of the buffered row decoder.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rowpack_fuzz::eachTier([&] { runCase(data, size); });
    return 0;
}
