// Decoder under hostile streams, under every tier of the buffered decoder
// (fuzz/each_tier.h). The input picks the depth (1 as run lists,
// 1 packed, 2, 4, 8, 16, 24, 32), the kind of stream, the stream faults, and
// a sequence of row decodes, resets, SetBitlineOutput calls, copies and
// assignments; the rest of it is the stream.
//
// Input: depth byte (low 3 bits the depth, the rest the stream kind: 0 a
// plain stream, otherwise a buffered one read in windows of a size picked by
// it), faults (see readFaults), an operation count byte, then 3 bytes per
// operation (code, 16-bit argument), then the stream.
//
// The codec under test ("primary") is checked against a twin: a second codec
// of the same depth that decodes every row packed from its own stream with the
// same bytes and faults, and is never copied or reconfigured. With a buffered
// stream the primary reads the bytes in place from a ChunkedStream, and the
// faults are dropped for both (a buffered stream has none of its own). Every output
// buffer is a heap block of exactly the promised size, so AddressSanitizer
// catches any write past it. Per row: both return the packed length; packed
// rows equal the twin's; a run list is sorted, its runs non-empty, not
// touching and inside the row, equal to the 1 bits of the twin's row, and
// the slots past it untouched; both made the same stream calls (buffered:
// the primary's stream stands where the twin's does, and no refill came
// early); error() is 5 exactly when some call answered short.

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include <rowpack/packbits/packbits.h>

#include "fuzz/each_tier.h"
#include "fuzz/fuzz_support.h"
#include "tests/chunked_stream.h"
#include "tests/codec_access.h"

using rowpack_fuzz::Input;

namespace {

constexpr unsigned long kDepths[] = {1, 1, 2, 4, 8, 16, 24, 32};
constexpr unsigned char kFill = 0xA5;
constexpr int kSentinel = -0x5A5A5A5B;

template <typename T>
std::unique_ptr<T[]> filled(std::size_t n, T value) {
    std::unique_ptr<T[]> p(new T[n]);
    std::fill(p.get(), p.get() + n, value);
    return p;
}

bool bitAt(const unsigned char* row, unsigned i) { return (row[i / 8] >> (7 - i % 8)) & 1; }

// Window sizes of the buffered stream kinds 1 to 6; kind k > 6 reads in
// windows of 9k bytes.
constexpr std::size_t kWindows[] = {1, 2, 3, 127, 128, 129};

struct Harness {
    FakeStream mainStream, twinStream;
    std::unique_ptr<ChunkedStream> chunked;  // the primary's stream, if buffered
    std::unique_ptr<Pack> primary, spare, twin;
    unsigned long depth;

    void decodeRow(unsigned pixels) {
        const std::uint32_t packed = (pixels * std::uint32_t(depth) + 7) / 8;
        const std::size_t bytes = depth == 4 ? 2 * std::size_t(packed) : packed;
        const bool runList = depth == 1 && primary->bitlineOutput == 0;

        // The twin's buffer starts as the primary's will: for a run list
        // that is the scratch buffer, which keeps its old bytes where a
        // short read delivers nothing (and a new one starts zeroed).
        auto twinOut = filled<unsigned char>(bytes, kFill);
        if (runList) {
            const bool reused = primary->scratchSize >= packed;
            for (std::size_t i = 0; i < packed; ++i) twinOut[i] = reused ? primary->scratch[i] : 0;
        }
        FUZZ_CHECK(twin->decompress(twinOut.get(), pixels) == int(packed));

        if (runList) {
            const std::size_t slots = rowpackRunListSlots(pixels);
            auto runs = filled<int>(slots, kSentinel);
            FUZZ_CHECK(primary->decompress(runs.get(), pixels) == int(packed));
            const int n = runs[0];
            FUZZ_CHECK(n >= 0 && std::size_t(2 * n) < slots);
            // Walk the row's pixels beside the runs: each run covers exactly
            // a maximal group of 1 pixels of the twin's row.
            unsigned pixel = 0;
            for (int k = 0; k < n; ++k) {
                const int start = runs[1 + 2 * k], end = runs[2 + 2 * k];
                FUZZ_CHECK(start >= int(pixel) && start < end && end <= int(pixels));
                FUZZ_CHECK(k == 0 || start > runs[2 * k]);
                for (; pixel < unsigned(start); ++pixel) FUZZ_CHECK(!bitAt(twinOut.get(), pixel));
                for (; pixel < unsigned(end); ++pixel) FUZZ_CHECK(bitAt(twinOut.get(), pixel));
            }
            for (; pixel < pixels; ++pixel) FUZZ_CHECK(!bitAt(twinOut.get(), pixel));
            for (std::size_t s = 1 + 2 * std::size_t(n); s < slots; ++s)
                FUZZ_CHECK(runs[s] == kSentinel);
        } else {
            auto out = filled<unsigned char>(bytes, kFill);
            FUZZ_CHECK(primary->decompress(out.get(), pixels) == int(packed));
            FUZZ_CHECK(std::memcmp(out.get(), twinOut.get(), bytes) == 0);
        }

        if (chunked) {
            FUZZ_CHECK(chunked->position() == twinStream.readPos && !chunked->hookEarly);
        } else {
            FUZZ_CHECK(mainStream.calls == twinStream.calls);
        }
        const unsigned want = rowpack_fuzz::anyShortfall(twinStream.calls) ? 5 : 0;
        FUZZ_CHECK(primary->error() == want && twin->error() == want);
    }
};

}  // namespace

namespace {

void runCase(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const unsigned first = in.byte();
    const unsigned pick = first % 8, kind = first >> 3;
    Harness h;
    h.depth = kDepths[pick];
    const auto faults = rowpack_fuzz::readFaults(in);
    const std::vector<rowpack_fuzz::Op> ops = rowpack_fuzz::readOps(in);
    h.mainStream.input = h.twinStream.input = in.rest();
    CQdBaseIO* primaryStream = &h.mainStream;
    if (kind) {
        const std::size_t window = kind <= 6 ? kWindows[kind - 1] : 9 * kind;
        h.chunked =
            std::make_unique<ChunkedStream>(h.twinStream.input, std::vector<std::size_t>{window});
        primaryStream = h.chunked.get();
    } else {
        h.mainStream.faults = h.twinStream.faults = faults;
    }

    h.primary = std::make_unique<Pack>(primaryStream, h.depth);
    h.primary->SetBitlineOutput(pick == 1);
    h.spare = std::make_unique<Pack>(nullptr, 8);
    h.twin = std::make_unique<Pack>(&h.twinStream, h.depth);
    h.twin->SetBitlineOutput(1);

    for (const rowpack_fuzz::Op& op : ops) {
        switch (op.code % 6) {
        case 0:
        case 1: h.decodeRow(op.arg % 2048); break;
        case 2:
            h.primary->reset();
            h.twin->reset();
            break;
        case 3:
            // Only 1-bit rows look at it; other depths must not care.
            h.primary->SetBitlineOutput(op.arg & 1 ? op.arg : 0);
            break;
        case 4:
            // The copy goes on where the original stopped, without its scratch.
            h.primary = std::make_unique<Pack>(*h.primary);
            break;
        case 5:
            // The spare takes every field but keeps its own scratch buffer
            // (none, or one grown by earlier rows of its own); or a self-assignment.
            if (op.arg & 1) {
                Pack& self = *h.primary;
                *h.primary = self;
            } else {
                *h.spare = *h.primary;
                std::swap(h.primary, h.spare);
            }
            break;
        }
    }
}

}  // namespace

// Every input runs under each tier of the buffered row decoder.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rowpack_fuzz::eachTier([&] { runCase(data, size); });
    return 0;
}
