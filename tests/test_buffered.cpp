// The buffered path against the call-by-call path. The same random streams
// and rows go through a ChunkedStream (read in place, windows of 1, 2, 3,
// 127, 128, 129 bytes or random sizes, so that packet boundaries fall on
// window edges) and through a plain FakeStream holding the same bytes; after
// every step the rows, return values, error codes and stream positions must
// be the same. Then the ready CQdMemoryStream.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include <rowpack/codec/memory_stream.h>
#include <rowpack/packbits/packbits.h>
#include "chunked_stream.h"
#include "fake_stream.h"

namespace {

using Sizes = std::vector<size_t>;

// The window patterns every case runs under; the last is random per seed.
std::vector<Sizes> windowPatterns(std::mt19937& rng) {
    std::vector<Sizes> p = {{1}, {2}, {3}, {127}, {128}, {129}};
    Sizes random;
    for (int i = 0; i < 16; ++i) random.push_back(1 + rng() % 200);
    p.push_back(random);
    return p;
}

// A stream of packets of every kind, with no-ops, plus a few raw bytes.
Bytes randomStream(std::mt19937& rng, size_t packets) {
    Bytes s;
    for (size_t i = 0; i < packets; ++i) {
        const unsigned kind = rng() % 8;
        if (kind == 0) {
            s.push_back(0x80);
        } else if (kind < 4) {
            const unsigned n = 1 + (kind == 3 ? rng() % 128 : rng() % 6);
            s.push_back(static_cast<unsigned char>(n - 1));
            for (unsigned k = 0; k < n; ++k) s.push_back(static_cast<unsigned char>(rng()));
        } else {
            const unsigned n = 2 + (kind == 7 ? rng() % 127 : rng() % 6);
            s.push_back(static_cast<unsigned char>(257 - n));
            s.push_back(static_cast<unsigned char>(rng()));
        }
    }
    return s;
}

constexpr unsigned long kDepths[] = {1, 2, 4, 8, 16, 24, 32};

// One step of a decode case: a row of `pixels`, a reset, a copy of the codec,
// or (1-bit only) a switch between run lists and packed bytes.
struct Step {
    enum Kind { Row, Reset, Copy, Bitline } kind;
    unsigned int pixels;
};

std::vector<Step> randomSteps(std::mt19937& rng, unsigned long depth) {
    std::vector<Step> steps;
    for (int i = 0; i < 14; ++i) {
        const unsigned r = rng() % 10;
        const unsigned pixels = r == 0 ? 0 : 1 + rng() % (depth >= 16 ? 60 : 300);
        if (r == 1)
            steps.push_back({Step::Reset, 0});
        else if (r == 2)
            steps.push_back({Step::Copy, 0});
        else if (r == 3 && depth == 1)
            steps.push_back({Step::Bitline, 0});
        else
            steps.push_back({Step::Row, pixels});
    }
    return steps;
}

// What one decoded row left: its buffer (bytes, or run-list slots as bytes),
// the result, error() and the stream position.
struct After {
    Bytes buffer;
    int result;
    unsigned int error;
    size_t position;
    bool operator==(const After& o) const {
        return buffer == o.buffer && result == o.result && error == o.error &&
               position == o.position;
    }
};

template <class Stream>
std::vector<After> runDecode(Stream& stream, unsigned long depth, const std::vector<Step>& steps,
                             size_t (*position)(const Stream&)) {
    std::vector<After> trace;
    auto codec = std::make_unique<CQdPackBits>(&stream, depth);
    int bitline = 0;
    for (const Step& step : steps) {
        switch (step.kind) {
        case Step::Reset: codec->reset(); break;
        case Step::Copy: codec = std::make_unique<CQdPackBits>(*codec); break;
        case Step::Bitline: codec->SetBitlineOutput(bitline ^= 1); break;
        case Step::Row: {
            const size_t packed = (step.pixels * depth + 7) / 8;
            const size_t bytes = depth == 1 && bitline == 0
                                     ? sizeof(int) * rowpackRunListSlots(step.pixels)
                                 : depth == 4 ? 2 * packed
                                              : packed;
            Bytes out(bytes, 0xEE);
            const int r = codec->decompress(out.data(), step.pixels);
            trace.push_back({out, r, codec->error(), position(stream)});
        }
        }
    }
    return trace;
}

size_t plainPosition(const FakeStream& s) { return s.readPos; }
size_t chunkedPosition(const ChunkedStream& s) { return s.position(); }

TEST(Buffered, DecodeMatchesCallByCall) {
    for (unsigned seed = 0; seed < 40; ++seed) {
        std::mt19937 rng(seed);
        const unsigned long depth = kDepths[seed % 7];
        const Bytes full = randomStream(rng, 6 + seed % 10);
        const std::vector<Step> steps = randomSteps(rng, depth);
        const std::vector<Sizes> patterns = windowPatterns(rng);
        // Every truncation of the stream, from empty to whole.
        for (size_t cut = 0; cut <= full.size(); ++cut) {
            const Bytes data(full.begin(), full.begin() + cut);
            FakeStream plain(data);
            const std::vector<After> want = runDecode(plain, depth, steps, plainPosition);
            for (const Sizes& sizes : patterns) {
                ChunkedStream chunked(data, sizes);
                const std::vector<After> got = runDecode(chunked, depth, steps, chunkedPosition);
                ASSERT_TRUE(got == want) << "seed " << seed << ", depth " << depth << ", " << cut
                                         << " bytes, first window " << sizes[0];
                ASSERT_FALSE(chunked.hookEarly);
            }
        }
    }
}

// A window holding much more than a short packet may tempt a decoder to
// store past the packet's end, trusting the packets after it to overwrite
// those bytes; they must then be certain to, before the data runs out. Here a
// short packet is followed by no-ops (which produce nothing), a little more
// data, and the end of the stream, so a row is cut short at every distance.
// The short packet comes first, or after a one-byte literal (the codec has
// then already taken up the stream's window); the tail packet comes after
// the no-ops or straight after the short packet, where it alone produces
// fewer bytes than the short packet leaves of 16.
TEST(Buffered, ShortPacketsBeforeNoOpsAndTheEnd) {
    Bytes literal16(17, 9);
    literal16[0] = 0x0F;
    // Nine one-byte literals: 18 bytes of stream that produce only 9.
    const Bytes ones = {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9};
    const Bytes shortPackets[] = {{0x00, 1}, {0x04, 1, 2, 3, 4, 5}, {0xFE, 7}, {0xF1, 7}, literal16,
                                  ones};
    const Bytes tails[] = {{}, {0x00, 4}, {0xFF, 6}, {0x13, 1, 2, 3}, {0x04, 1, 0x80, 0x80}};
    for (const Bytes& first : shortPackets) {
        for (size_t noOps : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(4), size_t(5),
                             size_t(30), size_t(31), size_t(33), size_t(160), size_t(200)}) {
            for (const Bytes& tail : tails) {
                for (size_t filler : {size_t(0), size_t(40)}) {
                    for (int order = 0; order < 4; ++order) {
                        const bool lead = order & 1, tailFirst = order & 2;
                        Bytes data = lead ? Bytes{0x00, 0x55} : Bytes{};
                        data.insert(data.end(), first.begin(), first.end());
                        if (tailFirst) data.insert(data.end(), tail.begin(), tail.end());
                        data.insert(data.end(), noOps, 0x80);
                        if (!tailFirst) data.insert(data.end(), tail.begin(), tail.end());
                        // Whole packets that complete the row when filler is set.
                        for (size_t k = 0; k < filler; ++k) data.insert(data.end(), {0xFD, 3});
                        const std::vector<Step> steps = {{Step::Row, 64}, {Step::Row, 64}};
                        FakeStream plain(data);
                        const std::vector<After> want = runDecode(plain, 8, steps, plainPosition);
                        ChunkedStream whole(data, {data.size()});
                        ASSERT_TRUE(runDecode(whole, 8, steps, chunkedPosition) == want)
                            << "first header " << int(first[0]) << ", " << noOps
                            << " no-ops, tail of " << tail.size() << ", filler " << filler
                            << ", lead " << lead << ", tail first " << tailFirst;
                    }
                }
            }
        }
    }
}

// Incompressible data and long runs are mostly packets of the longest kind,
// 128-byte literals and 128-byte replicates, which the fast loops may take
// by their own path. Streams of them with a few shorter packets between (so
// that they start anywhere in a row), rows of every length around 128 x k,
// windows from one packet to the whole stream.
TEST(Buffered, LongestPacketsMatchCallByCall) {
    for (unsigned seed = 0; seed < 24; ++seed) {
        std::mt19937 rng(500 + seed);
        Bytes data;
        for (int i = 0; i < 40; ++i) {
            const unsigned r = rng() % 8;
            if (r < 4) {
                data.push_back(0x7F);
                for (int k = 0; k < 128; ++k) data.push_back(static_cast<unsigned char>(rng()));
            } else if (r < 7) {
                data.insert(data.end(), {0x81, static_cast<unsigned char>(rng())});
            } else {
                // A literal of 1 to 3 bytes.
                const unsigned n = 1 + rng() % 3;
                data.push_back(static_cast<unsigned char>(n - 1));
                data.insert(data.end(), n, static_cast<unsigned char>(rng()));
            }
        }
        std::vector<Step> steps;
        for (int y = 0; y < 12; ++y)
            steps.push_back(
                {Step::Row, static_cast<unsigned>(126 + 128 * (rng() % 4) + rng() % 5)});
        FakeStream plain(data);
        const std::vector<After> want = runDecode(plain, 8, steps, plainPosition);
        for (const Sizes& sizes : {Sizes{data.size()}, Sizes{129}, Sizes{130}, Sizes{131},
                                   Sizes{260, 1, 700}, Sizes{1 + rng() % 1000, 1 + rng() % 1000}}) {
            ChunkedStream chunked(data, sizes);
            ASSERT_TRUE(runDecode(chunked, 8, steps, chunkedPosition) == want)
                << "seed " << seed << ", first window " << sizes[0];
        }
    }
}

// Rows of runs, pairs and literals of every length, 8- or 24-bit.
Bytes randomRow(std::mt19937& rng, size_t length) {
    Bytes row;
    while (row.size() < length) {
        const unsigned kind = rng() % 4;
        const size_t n = kind == 0 ? 1 + rng() % 300 : kind == 1 ? 2 : 1 + rng() % 200;
        const unsigned char v = static_cast<unsigned char>(rng());
        for (size_t k = 0; k < n && row.size() < length; ++k)
            row.push_back(kind == 3 ? static_cast<unsigned char>(rng()) : v);
    }
    return row;
}

// Per row: compress()'s result, error() and the bytes the sink holds.
template <class Stream, class Accepted>
std::vector<After> runEncode(Stream& stream, unsigned long depth, const std::vector<Bytes>& rows,
                             Accepted accepted) {
    std::vector<After> trace;
    CQdPackBits codec(&stream, depth);
    for (const Bytes& row : rows) {
        Bytes in = row;
        const int r =
            codec.compress(in.data(), static_cast<unsigned int>(row.size() / (depth / 8)));
        trace.push_back({accepted(stream), r, codec.error(), 0});
    }
    return trace;
}

TEST(Buffered, EncodeMatchesCallByCallWhereverTheSinkFails) {
    for (unsigned seed = 0; seed < 30; ++seed) {
        std::mt19937 rng(1000 + seed);
        const unsigned long depth = seed % 2 ? 24 : 8;
        std::vector<Bytes> rows;
        for (int y = 0; y < 4; ++y) rows.push_back(randomRow(rng, (depth / 8) * (rng() % 400)));
        for (const Sizes& sizes : windowPatterns(rng)) {
            ChunkedStream whole({}, sizes);
            runEncode(whole, depth, rows, [](ChunkedStream& s) { return s.accepted(); });
            // The sink fails at each drain in turn, and never.
            for (size_t allowed = 0; allowed <= whole.drains; ++allowed) {
                ChunkedStream chunked({}, sizes);
                chunked.drainsAllowed = allowed;
                FakeStream plain;
                if (allowed < whole.drains) plain.capacity = chunked.capacityOf(allowed);
                const auto want =
                    runEncode(plain, depth, rows, [](FakeStream& s) { return s.output; });
                const auto got =
                    runEncode(chunked, depth, rows, [](ChunkedStream& s) { return s.accepted(); });
                ASSERT_TRUE(got == want) << "seed " << seed << ", first window " << sizes[0]
                                         << ", drains allowed " << allowed;
                ASSERT_FALSE(chunked.hookEarly);
            }
        }
    }
}

TEST(Buffered, HooksAreNotCalledForZeroBytes) {
    ChunkedStream s({1, 2, 3}, {2});
    unsigned char b[4] = {};
    EXPECT_EQ(s.ReadBytes(b, 0), 0u);
    EXPECT_EQ(s.WriteBytes(b, 0), 0u);
    EXPECT_EQ(s.refills + s.drains, 0u);
    // A read across windows, and one past the end.
    EXPECT_EQ(s.ReadBytes(b, 4), 3u);
    EXPECT_EQ(Bytes(b, b + 3), (Bytes{1, 2, 3}));
    EXPECT_EQ(s.refills, 3u);
}

// Rows encoded into a memory stream and decoded back from its bytes.
TEST(MemoryStream, RoundTripRewindClearTake) {
    std::mt19937 rng(7);
    std::vector<Bytes> rows;
    for (int y = 0; y < 40; ++y) rows.push_back(randomRow(rng, 333));

    CQdMemoryStream out;
    CQdPackBits encoder(&out, 8);
    for (Bytes& row : rows) encoder.compress(row.data(), 333);
    ASSERT_EQ(encoder.error(), 0u);
    FakeStream reference;
    CQdPackBits plainEncoder(&reference, 8);
    for (Bytes& row : rows) plainEncoder.compress(row.data(), 333);
    ASSERT_EQ(Bytes(out.data(), out.data() + out.size()), reference.output);

    // clear() keeps the buffer: the same rows again need no new memory.
    const unsigned char* buffer = out.data();
    out.clear();
    EXPECT_EQ(out.size(), 0u);
    for (Bytes& row : rows) encoder.compress(row.data(), 333);
    EXPECT_EQ(out.data(), buffer);
    const Bytes packed = out.take();
    EXPECT_EQ(packed, reference.output);
    EXPECT_EQ(out.size(), 0u);
    // reserve() sizes the buffer once for what is to come.
    ASSERT_TRUE(out.reserve(2 * packed.size()));
    buffer = out.data();
    for (int pass = 0; pass < 2; ++pass)
        for (Bytes& row : rows) encoder.compress(row.data(), 333);
    EXPECT_EQ(out.data(), buffer);
    EXPECT_EQ(out.size(), 2 * packed.size());

    CQdMemoryStream in(packed.data(), packed.size());
    for (int pass = 0; pass < 2; ++pass) {
        CQdPackBits decoder(&in, 8);
        Bytes row(333);
        for (const Bytes& want : rows) {
            decoder.decompress(row.data(), 333);
            ASSERT_EQ(row, want);
        }
        EXPECT_EQ(decoder.error(), 0u);
        EXPECT_EQ(in.position(), packed.size());
        EXPECT_EQ(in.remaining(), 0u);
        // One row more finds the stream dry: error 5, nothing moved.
        decoder.decompress(row.data(), 333);
        EXPECT_EQ(decoder.error(), 5u);
        EXPECT_EQ(in.position(), packed.size());
        in.rewind();
    }

    // An empty input reads nothing, as a plain stream with no bytes would.
    in.setInput(nullptr, 0);
    CQdPackBits dry(&in, 8);
    Bytes row(4, 0xEE);
    dry.decompress(row.data(), 4);
    EXPECT_EQ(dry.error(), 5u);
    EXPECT_EQ(row, Bytes(4, 0xEE));
}

}  // namespace
