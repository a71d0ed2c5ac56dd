// The decoder's stream calls, checked one by one as they arrive. The stream
// walks the PackBits packets of its own bytes, knowing each row's length, and
// expects exactly: a single-byte read for every header and replicate value;
// one block read per literal piece, of min(literal bytes left, row bytes
// left); no read at all once the row is complete (the byte after the row's
// last packet stays in the stream), except the 0-byte read of a literal
// carried through a 0-pixel row. Its place in a packet advances by the count
// asked for, whatever a fault delivered. For 8-bit rows it also predicts the
// row's bytes.
//
// Input: depth byte (low bit: 8 bits, or 1 bit as run lists), faults (see
// readFaults), an operation count byte, then 3 bytes per operation (code,
// 16-bit argument: a row's pixel count, or a reset), then the stream.

#include <algorithm>
#include <cstring>
#include <memory>

#include <rowpack/packbits/packbits.h>

#include "fuzz/fuzz_support.h"

using rowpack_fuzz::Input;

namespace {

constexpr unsigned char kFill = 0xA5;

class WalkingStream : public FakeStream {
public:
    // Before decompress: the row needs `length` packed bytes. Copies carried
    // from the last row are produced without a stream call.
    void beginRow(std::uint32_t length) {
        room = length;
        produced.assign(length, kFill);
        written = 0;
        zeroReadDue = length == 0 && literalLeft > 0;
        produce(repeatValue, std::min(copiesLeft, room));
    }

    // After decompress: the row got every byte and nothing is half read.
    void endRow() {
        FUZZ_CHECK(room == 0);
        FUZZ_CHECK(!valueNext);
        FUZZ_CHECK(!zeroReadDue);
    }

    void reset() {
        literalLeft = 0;
        copiesLeft = 0;
    }

    unsigned int ReadBytes(void* buffer, unsigned int count) override {
        FUZZ_CHECK(count == expectedCount());
        const std::size_t before = readPos;
        const unsigned int answer = FakeStream::ReadBytes(buffer, count);
        const std::size_t delivered = readPos - before;
        FUZZ_CHECK(delivered <= count);
        // What the codec sees for a single byte that did not arrive.
        const unsigned char first = delivered ? input[before] : CCompressionClass::kNoDataByte;

        if (valueNext) {
            valueNext = false;
            repeatValue = first;
            produce(first, std::min(copiesLeft, room));
        } else if (literalLeft > 0) {
            if (delivered) std::memcpy(produced.data() + written, input.data() + before, delivered);
            literalLeft -= count;
            room -= count;
            written += count;
            zeroReadDue = false;
        } else if (first < 0x80) {
            literalLeft = first + 1u;
        } else if (first > 0x80) {
            copiesLeft = 257u - first;
            valueNext = true;
        }
        return answer;
    }

    std::vector<unsigned char> produced;  // the row as predicted

private:
    std::uint32_t expectedCount() const {
        if (valueNext) return 1;
        if (literalLeft > 0) {
            const std::uint32_t want = std::min(literalLeft, room);
            FUZZ_CHECK(want > 0 || zeroReadDue);
            return want;
        }
        FUZZ_CHECK(room > 0);  // a header read for a finished row
        return 1;
    }

    void produce(unsigned char value, std::uint32_t m) {
        std::fill(produced.begin() + written, produced.begin() + written + m, value);
        copiesLeft -= m;
        room -= m;
        written += m;
    }

    std::uint32_t room = 0, written = 0;
    std::uint32_t literalLeft = 0, copiesLeft = 0;
    unsigned char repeatValue = 0;
    bool valueNext = false;
    bool zeroReadDue = false;  // a 0-pixel row owes a 0-byte read of its carried literal
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const bool oneBit = in.byte() & 1;
    WalkingStream stream;
    stream.faults = rowpack_fuzz::readFaults(in);
    const std::vector<rowpack_fuzz::Op> ops = rowpack_fuzz::readOps(in);
    stream.input = in.rest();

    CQdPackBits codec(&stream, oneBit ? 1 : 8);
    for (const rowpack_fuzz::Op& op : ops) {
        if (op.code % 4 == 0) {
            codec.reset();
            stream.reset();
            continue;
        }
        const unsigned pixels = op.arg % 4096;
        const std::uint32_t length = oneBit ? (pixels + 7) / 8 : pixels;
        stream.beginRow(length);
        if (oneBit) {
            std::unique_ptr<int[]> runs(new int[rowpackRunListSlots(pixels)]);
            FUZZ_CHECK(codec.decompress(runs.get(), pixels) == int(length));
        } else {
            std::unique_ptr<unsigned char[]> out(new unsigned char[length]);
            std::fill(out.get(), out.get() + length, kFill);
            FUZZ_CHECK(codec.decompress(out.get(), pixels) == int(length));
            FUZZ_CHECK(std::equal(out.get(), out.get() + length, stream.produced.begin()));
        }
        stream.endRow();
        FUZZ_CHECK(codec.error() == (rowpack_fuzz::anyShortfall(stream.calls) ? 5u : 0u));
    }
    return 0;
}
