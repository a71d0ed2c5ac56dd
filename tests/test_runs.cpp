// Run lists for 1-bit rows: the tables, the conversion (against the plain
// table method), and the run-list path of decompress with its scratch buffer.

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "codec_access.h"
#include "fake_stream.h"
#include "run_table.h"

namespace {

using rowpack_test::packedBitsToRunsByTable;
using rowpack_test::runTable;
using rowpack_test::tailMask;

constexpr int kSentinel = -7;

size_t slotsFor(int count) { return rowpackRunListSlots(std::max(count, 0)); }

std::vector<int> runsOf(Bytes row, int count) {
    std::vector<int> runs(slotsFor(count), kSentinel);
    Pack::PackedBitsToRuns(row.data(), runs.data(), count);
    return runs;
}

// The list's content: slot 0 and the N pairs.
std::vector<int> content(const std::vector<int>& runs) {
    return std::vector<int>(runs.begin(), runs.begin() + 1 + 2 * runs[0]);
}

TEST(RunTable, FollowsItsRule) {
    using E = std::vector<int>;
    auto entry = [](int b) {
        const auto& e = runTable[b];
        return E(e.begin(), e.begin() + 1 + 2 * e[0]);
    };
    EXPECT_EQ(entry(0x01), (E{1, 7, 8}));
    EXPECT_EQ(entry(0x05), (E{2, 5, 6, 7, 8}));
    EXPECT_EQ(entry(0x66), (E{2, 1, 3, 5, 7}));
    EXPECT_EQ(entry(0xAA), (E{4, 0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(entry(0x00), (E{0}));
    EXPECT_EQ(entry(0xFF), (E{1, 0, 8}));
    // Every entry against its bits, zero-padded to 9 bytes.
    for (int b = 0; b < 256; ++b) {
        const auto& e = runTable[b];
        int bits = 0;
        for (int k = 0; k < e[0]; ++k)
            for (int i = e[1 + 2 * k]; i < e[2 + 2 * k]; ++i) bits |= 0x80 >> i;
        EXPECT_EQ(bits, b);
        for (int i = 1 + 2 * e[0]; i < 9; ++i) EXPECT_EQ(e[i], 0);
    }
    for (int r = 0; r <= 8; ++r) EXPECT_EQ(tailMask[r], (0xFF00 >> r) & 0xFF);
}

TEST(RunList, Cases) {
    struct Case {
        int count;
        Bytes row;
        std::vector<int> list;
    } cases[] = {
        {0, {0xFF}, {0}},
        {-3, {0xFF}, {0}},
        {16, {0, 0}, {0}},
        {9, {0xFF, 0x80}, {1, 0, 9}},
        {10, {0xFF, 0xFF}, {1, 0, 10}},
        {16, {0x0F, 0xF0}, {1, 4, 12}},
        {16, {0x01, 0x80}, {1, 7, 9}},
        {8, {0xAA}, {4, 0, 1, 2, 3, 4, 5, 6, 7}},
        {7, {0xAB}, {4, 0, 1, 2, 3, 4, 5, 6, 7}},
        {40, {0, 0, 0, 0, 0x01}, {1, 39, 40}},
        {65, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80}, {1, 0, 65}},
        {64, Bytes(8, 0xFF), {1, 0, 64}},
        {72, {0, 0, 0, 0, 0, 0, 0, 0x01, 0x80}, {1, 63, 65}},
        {1, {0x80}, {1, 0, 1}},
        {3, {0x5F}, {1, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(content(runsOf(c.row, c.count)), c.list);
    }
}

TEST(RunList, TailClearingAndUntouchedRows) {
    Bytes row = {0xFF, 0xFF};
    int runs[11];
    Pack::PackedBitsToRuns(row.data(), runs, 10);
    EXPECT_EQ(row[1], 0xC0);
    row = {0xFF};
    Pack::PackedBitsToRuns(row.data(), runs, 0);
    EXPECT_EQ(row[0], 0xFF);
}

// Row patterns for the comparison with the table method.
Bytes pattern(int kind, size_t bytes, std::mt19937& rng) {
    Bytes row(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        switch (kind) {
        case 0: row[i] = static_cast<unsigned char>(rng()); break;
        case 1: row[i] = 0xAA; break;
        case 2: row[i] = 0x55; break;
        case 3: row[i] = 0x00; break;
        case 4: row[i] = 0xFF; break;
        case 5: row[i] = rng() % 16 ? 0 : static_cast<unsigned char>(rng()); break;
        case 6: row[i] = rng() % 16 ? 0xFF : static_cast<unsigned char>(rng()); break;
        default: row[i] = (i / 5) % 2 ? 0xFF : 0x00; break;
        }
    }
    return row;
}

TEST(RunList, SameWritesAsTheTableMethod) {
    std::mt19937 rng(12345);
    for (int kind = 0; kind < 8; ++kind) {
        for (int count = 1; count <= 300; ++count) {
            for (int rep = 0; rep < 3; ++rep) {
                Bytes row = pattern(kind, (count + 7) / 8, rng);
                // Buffers of exactly the promised size, so ASan sees any overrun.
                Bytes fastRow = row, tableRow = row;
                std::vector<int> fast(slotsFor(count), kSentinel),
                    table(slotsFor(count), kSentinel);
                Pack::PackedBitsToRuns(fastRow.data(), fast.data(), count);
                packedBitsToRunsByTable(tableRow.data(), table.data(), count);
                ASSERT_EQ(fast, table) << "kind " << kind << " count " << count;
                ASSERT_EQ(fastRow, tableRow);
            }
        }
    }
}

TEST(RunList, DecompressThroughTheScratchBuffer) {
    // A replicate packet of 0xFF crosses rows of 12 pixels; each row's second
    // byte is cleared in the scratch buffer, not in the stream's data.
    FakeStream s({0xF9, 0xFF, 0x01, 0x0F, 0xF0});
    Pack codec(&s, 1);
    for (int row = 0; row < 5; ++row) {
        SCOPED_TRACE(row);
        std::vector<int> runs(slotsFor(12), kSentinel);
        EXPECT_EQ(codec.decompress(runs.data(), 12), 2);
        std::vector<int> want = row < 4 ? std::vector<int>{1, 0, 12} : std::vector<int>{1, 4, 12};
        EXPECT_EQ(content(runs), want);
        EXPECT_EQ(runs[3], kSentinel);
    }
    EXPECT_EQ(codec.error(), 0u);
}

TEST(RunList, RowsPastIntMaxAreConsumedAndReportedNotListed) {
    // A row of 2^31 + 8 pixels: 2^28 bytes of replicate packets, then a
    // packet of three 0xFF that the row boundary cuts after its first byte.
    // Its run list cannot be written; the row must still be consumed, so
    // that the next rows decode in step, and error() must say so.
    struct PlainStream : CQdBaseIO {
        Bytes data;
        size_t pos = 0;
        unsigned int ReadBytes(void* buffer, unsigned int count) override {
            const unsigned int n =
                static_cast<unsigned int>(std::min<size_t>(count, data.size() - pos));
            std::memcpy(buffer, data.data() + pos, n);
            pos += n;
            return n;
        }
        unsigned int WriteBytes(const void*, unsigned int) override { return 0; }
    } s;
    const unsigned int count = 0x80000008u;
    for (unsigned i = 0; i < (1u << 28) / 128; ++i) s.data.insert(s.data.end(), {0x81, 0xAA});
    s.data.insert(s.data.end(), {0xFE, 0xFF, 0x00, 0x0F});
    Pack codec(&s, 1);
    std::vector<int> runs(slotsFor(16), kSentinel);
    EXPECT_EQ(codec.decompress(runs.data(), count), int((count + 7) / 8));
    EXPECT_EQ(runs[0], 0);
    EXPECT_EQ(codec.error(), CQdPackBits::kRunListTooLong);
    EXPECT_EQ(codec.scratchSize, 0u);  // no buffer of the row's size was made
    codec.decompress(runs.data(), 16);
    EXPECT_EQ(content(runs), (std::vector<int>{1, 0, 16}));
    codec.decompress(runs.data(), 8);
    EXPECT_EQ(content(runs), (std::vector<int>{1, 4, 8}));
    EXPECT_EQ(s.pos, s.data.size());
}

TEST(RunList, RowsFrom0xFFFFFFF9PixelsHaveAPackedLengthOfZero) {
    // count + 7 wraps in 32 bits: the packed length is 0, so such a row reads
    // nothing, and the literal carried from the row before stays carried.
    for (const unsigned int count : {0xFFFFFFF9u, 0xFFFFFFFCu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(count);
        FakeStream s(Bytes{0x03, 0xFF, 0x00, 0xF0, 0x0F});
        Pack codec(&s, 1);
        std::vector<int> runs(slotsFor(16), kSentinel);
        EXPECT_EQ(codec.decompress(runs.data(), 16), 2);
        EXPECT_EQ(content(runs), (std::vector<int>{1, 0, 8}));
        EXPECT_EQ(s.remaining(), 2u);
        EXPECT_EQ(codec.decompress(runs.data(), count), 0);
        EXPECT_EQ(runs[0], 0);
        EXPECT_EQ(codec.error(), CQdPackBits::kRunListTooLong);
        EXPECT_EQ(s.remaining(), 2u);
        EXPECT_EQ(codec.decompress(runs.data(), 16), 2);
        EXPECT_EQ(content(runs), (std::vector<int>{2, 0, 4, 12, 16}));
        EXPECT_EQ(s.remaining(), 0u);
    }
}

TEST(RunList, ScratchBufferOnlyGrows) {
    Bytes stream;
    for (int i = 0; i < 40; ++i) stream.insert(stream.end(), {0x81, 0x00});
    FakeStream s(stream);
    Pack codec(&s, 1);
    std::vector<int> runs(slotsFor(200));
    EXPECT_EQ(codec.scratchSize, 0u);
    codec.decompress(runs.data(), 100);
    EXPECT_EQ(codec.scratchSize, 13u);
    unsigned char* first = codec.scratch;
    codec.decompress(runs.data(), 20);
    EXPECT_EQ(codec.scratchSize, 13u);
    EXPECT_EQ(codec.scratch, first);
    codec.decompress(runs.data(), 200);
    EXPECT_EQ(codec.scratchSize, 25u);
    codec.decompress(runs.data(), 0);
    EXPECT_EQ(runs[0], 0);
    EXPECT_EQ(codec.scratchSize, 25u);
    // Copies start without a buffer; an object assigned to keeps its own.
    Pack copy(codec);
    EXPECT_EQ(copy.scratch, nullptr);
    EXPECT_EQ(copy.scratchSize, 0u);
    Pack other(&s, 1);
    other.decompress(runs.data(), 8);
    unsigned char* own = other.scratch;
    other = codec;
    EXPECT_EQ(other.scratch, own);
    EXPECT_EQ(other.scratchSize, 1u);
}

TEST(RunList, NewScratchBufferIsZeroed) {
    // A dry stream on the first row: the list must be empty, not heap noise.
    FakeStream s;
    Pack codec(&s, 1);
    std::vector<int> runs(slotsFor(4096));
    codec.decompress(runs.data(), 4096);
    EXPECT_EQ(codec.error(), 5u);
    EXPECT_EQ(runs[0], 0);
}

TEST(RunList, PackedOutputOnRequest) {
    FakeStream s({0x01, 0xFF, 0x80});
    Pack codec(&s, 1);
    codec.SetBitlineOutput(1);
    Bytes out(2);
    EXPECT_EQ(codec.decompress(out.data(), 9), 2);
    EXPECT_EQ(out, (Bytes{0xFF, 0x80}));
    EXPECT_EQ(codec.scratch, nullptr);
}

}  // namespace
