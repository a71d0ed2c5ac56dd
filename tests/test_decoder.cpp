// Row decoding: packets carried across rows, reset, no-op headers, depths,
// 4-bit widening, and streams that fall short.

#include <gtest/gtest.h>

#include "codec_access.h"
#include "fake_stream.h"

namespace {

constexpr unsigned char kFill = 0xEE;  // what an untouched byte of a row holds

// Rows decoded by one codec, with the carried state after each row.
struct Row {
    Bytes bytes;
    int pending;
};

std::vector<Row> decodeRows(Pack& codec, const std::vector<unsigned int>& pixels, size_t rowBytes) {
    std::vector<Row> rows;
    for (unsigned int n : pixels) {
        Bytes out(rowBytes, kFill);
        int r = codec.decompress(out.data(), n);
        EXPECT_EQ(r, int((n * 8 + 7) / 8));
        rows.push_back({out, codec.pendingCount});
    }
    return rows;
}

TEST(Decoder, CarriedPacketsAcrossRows) {
    struct Case {
        const char* name;
        Bytes stream;
        unsigned int pixels;
        std::vector<Bytes> rows;
        std::vector<int> pending;
        unsigned int error;
    } cases[] = {
        {"replicate carried",
         {0xFB, 0x41},
         4,
         {{0x41, 0x41, 0x41, 0x41}, {0x41, 0x41, kFill, kFill}},
         {-2, 126},
         5},
        {"literal carried",
         {0x05, 1, 2, 3, 4, 5, 6},
         4,
         {{1, 2, 3, 4}, {5, 6, kFill, kFill}},
         {2, 126},
         5},
        {"mixed",
         {0xFB, 0x41, 0x03, 0x61, 0x62, 0x63, 0x64, 0xFE, 0x43, 0x00, 0x5A},
         4,
         {{0x41, 0x41, 0x41, 0x41},
          {0x41, 0x41, 0x61, 0x62},
          {0x63, 0x64, 0x43, 0x43},
          {0x43, 0x5A, kFill, kFill}},
         {-2, 2, -1, 126},
         5},
        {"no-ops",
         {0x80, 0x80, 0x01, 0x41, 0x42, 0x80, 0xFF, 0x43, 0x80, 0x80, 0xFF, 0x80},
         2,
         {{0x41, 0x42}, {0x43, 0x43}, {0x80, 0x80}},
         {0, 0, 0},
         0},
        {"leading no-ops", {0x80, 0x80, 0x00, 0x41}, 1, {{0x41}}, {0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeStream s(c.stream);
        Pack codec(&s, 8);
        auto rows = decodeRows(codec, std::vector<unsigned int>(c.rows.size(), c.pixels), c.pixels);
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(rows[i].bytes, c.rows[i]);
            EXPECT_EQ(rows[i].pending, c.pending[i]);
        }
        EXPECT_EQ(codec.error(), c.error);
        EXPECT_EQ(s.remaining(), 0u);
    }
}

TEST(Decoder, ReadsNothingTheRowDoesNotNeed) {
    // A literal of 6 with rows of 4: the last two data bytes stay in the
    // stream; a replicate's value is read with its header even when only one
    // copy fits.
    FakeStream s({0x05, 1, 2, 3, 4, 5, 6, 0xFD, 0x99, 0x00});
    Pack codec(&s, 8);
    Bytes row(5);
    codec.decompress(row.data(), 4);
    EXPECT_EQ(s.readPos, 5u);
    codec.decompress(row.data(), 3);  // 5 6, then one copy of 0x99
    EXPECT_EQ(s.readPos, 9u);
    EXPECT_EQ(codec.pendingCount, -3);
    EXPECT_EQ(codec.repeatValue, 0x99);
    // The stream calls: header, one block per literal piece, header, value.
    std::vector<StreamCall> want = {
        {false, 1, 1}, {false, 4, 4}, {false, 2, 2}, {false, 1, 1}, {false, 1, 1}};
    EXPECT_EQ(s.calls, want);
}

TEST(Decoder, ResetDropsTheCarriedPacket) {
    {
        FakeStream s({0xFB, 0x41, 0x01, 0x61, 0x62, 0x00, 0x63});
        Pack codec(&s, 8);
        Bytes row(4);
        codec.decompress(row.data(), 4);
        codec.reset();
        EXPECT_EQ(codec.pendingCount, 0);
        EXPECT_EQ(codec.repeatValue, 0);
        codec.decompress(row.data(), 3);
        EXPECT_EQ(row, (Bytes{0x61, 0x62, 0x63, 0x41}));
    }
    {
        // In a literal, reset skips nothing: the fifth data byte becomes a header.
        FakeStream s({0x05, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
        Pack codec(&s, 8);
        Bytes row(4);
        codec.decompress(row.data(), 4);
        codec.reset();
        codec.decompress(row.data(), 4);
        EXPECT_EQ(row, (Bytes{6, 7, 8, 9}));
        EXPECT_EQ(codec.pendingCount, 2);
        EXPECT_EQ(codec.error(), 0u);
    }
    {
        // In the header state, reset changes nothing.
        FakeStream s({0x01, 1, 2, 0x01, 3, 4});
        Pack codec(&s, 8);
        Bytes row(2);
        codec.decompress(row.data(), 2);
        codec.reset();
        codec.decompress(row.data(), 2);
        EXPECT_EQ(row, (Bytes{3, 4}));
    }
}

TEST(Decoder, ZeroPixelRowsKeepTheState) {
    FakeStream s({0x03, 1, 2, 3, 4});
    Pack codec(&s, 8);
    Bytes row(4, kFill);
    EXPECT_EQ(codec.decompress(row.data(), 0), 0);
    EXPECT_TRUE(s.calls.empty());
    codec.decompress(row.data(), 2);
    EXPECT_EQ(codec.decompress(row.data(), 0), 0);
    EXPECT_EQ(codec.pendingCount, 2);
    EXPECT_EQ(s.calls.back(),
              (StreamCall{false, 0, 0}));  // a 0-byte read while a literal is carried
    EXPECT_EQ(codec.error(), 0u);
    codec.decompress(row.data(), 2);
    EXPECT_EQ(row[0], 3);
    EXPECT_EQ(row[1], 4);
}

TEST(Decoder, PackedLengthPerDepth) {
    struct Case {
        unsigned long depth;
        unsigned int pixels;
        int packed;
    } cases[] = {{24, 5, 15}, {8, 7, 7}, {16, 3, 6}, {32, 2, 8}, {2, 5, 2}, {1, 9, 2}, {3, 3, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        Bytes stream = {static_cast<unsigned char>(c.packed - 1)};  // one literal
        for (int i = 0; i < c.packed; ++i) stream.push_back(static_cast<unsigned char>(i + 1));
        const Bytes data(stream.begin() + 1, stream.end());
        FakeStream s(stream);
        Pack codec(&s, c.depth);
        codec.SetBitlineOutput(1);  // packed 1-bit rows
        Bytes out(c.packed + 4, kFill);
        EXPECT_EQ(codec.decompress(out.data(), c.pixels), c.packed);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + c.packed), data);
        EXPECT_EQ(out[c.packed], kFill);
        EXPECT_EQ(codec.error(), 0u);
    }
}

TEST(Decoder, PackedOneBitRowKeepsItsTailBits) {
    FakeStream s({0x01, 0xFF, 0x80});
    Pack codec(&s, 1);
    codec.SetBitlineOutput(1);
    Bytes out(2);
    EXPECT_EQ(codec.decompress(out.data(), 9), 2);
    EXPECT_EQ(out, (Bytes{0xFF, 0x80}));
    FakeStream t({0x00, 0xFF});
    Pack other(&t, 1);
    other.SetBitlineOutput(1);
    other.decompress(out.data(), 3);
    EXPECT_EQ(out[0], 0xFF);  // no tail clearing on the packed path
}

TEST(Decoder, FourBitRowsAreWidened) {
    {
        FakeStream s({0xFE, 0xAB});
        Pack codec(&s, 4);
        Bytes out(6, kFill);
        EXPECT_EQ(codec.decompress(out.data(), 6), 3);
        EXPECT_EQ(out, (Bytes{0x0A, 0x0B, 0x0A, 0x0B, 0x0A, 0x0B}));
    }
    {
        // Odd width: the low nibble of the last packed byte lands in the fourth byte.
        FakeStream s({0x01, 0x12, 0x34});
        Pack codec(&s, 4);
        Bytes out(5, kFill);
        EXPECT_EQ(codec.decompress(out.data(), 3), 2);
        EXPECT_EQ(out, (Bytes{0x01, 0x02, 0x03, 0x04, kFill}));
    }
    {
        // A literal carried into the next 4-bit row.
        FakeStream s({0x02, 0x12, 0x34, 0x56, 0xFF, 0x78});
        Pack codec(&s, 4);
        Bytes out(4, kFill);
        codec.decompress(out.data(), 4);
        EXPECT_EQ(out, (Bytes{1, 2, 3, 4}));
        codec.decompress(out.data(), 4);
        EXPECT_EQ(out, (Bytes{5, 6, 7, 8}));
        EXPECT_EQ(codec.pendingCount, -1);
    }
}

TEST(Decoder, StreamShortfalls) {
    {
        // Empty from the start: the row completes, untouched bytes stay.
        FakeStream s;
        Pack codec(&s, 8);
        Bytes out(300, kFill);
        EXPECT_EQ(codec.decompress(out.data(), 300), 300);
        EXPECT_EQ(codec.error(), 5u);
        EXPECT_EQ(out, Bytes(300, kFill));
        // Each dry header is a 128-byte literal: a few calls, not one per byte.
        EXPECT_LE(s.calls.size(), 6u);
    }
    {
        // A short literal read is not asked for again: the place advances by
        // the count requested.
        FakeStream s({0x05, 1, 2, 3, 4, 5, 6, 0x00, 9});
        s.faults[1] = {Fault::Short, 2};
        Pack codec(&s, 8);
        Bytes out(6, kFill);
        codec.decompress(out.data(), 6);
        EXPECT_EQ(out, (Bytes{1, 2, kFill, kFill, kFill, kFill}));
        EXPECT_EQ(codec.error(), 5u);
        // The stream is now two bytes into the literal; those read as packets.
        codec.decompress(out.data(), 1);  // header 3: literal of 4 -> 4 ...
        EXPECT_EQ(out[0], 4);
    }
    {
        // Short replicate value: the copies are of the no-data byte.
        FakeStream s({0xFD});
        Pack codec(&s, 8);
        Bytes out(4, kFill);
        codec.decompress(out.data(), 4);
        EXPECT_EQ(codec.error(), 5u);
        EXPECT_EQ(out[0], CCompressionClass::kNoDataByte);
    }
    {
        // Error 5 survives later good rows.
        FakeStream s({0x00, 1, 0x00});
        Pack codec(&s, 8);
        Bytes out(1);
        codec.decompress(out.data(), 1);
        codec.decompress(out.data(), 1);
        EXPECT_EQ(codec.error(), 5u);
        s.input.insert(s.input.end(), {0x00, 7});
        codec.decompress(out.data(), 1);
        EXPECT_EQ(out[0], 7);
        EXPECT_EQ(codec.error(), 5u);
    }
}

TEST(Decoder, CopiesTakeThePacketStateAssignmentKeepsScratch) {
    FakeStream s({0xFB, 0x41, 0x03, 1, 2, 3, 4});
    Pack a(&s, 8);
    Bytes row(4);
    a.decompress(row.data(), 4);  // two copies owed
    Pack b(a);
    EXPECT_EQ(b.pendingCount, -2);
    EXPECT_EQ(b.repeatValue, 0x41);
    b.decompress(row.data(), 4);
    EXPECT_EQ(row, (Bytes{0x41, 0x41, 1, 2}));
    Pack c(nullptr, 24);
    c = b;
    EXPECT_EQ(c.pendingCount, 2);
    c.decompress(row.data(), 2);  // c reads through b's stream, at 8 bits
    EXPECT_EQ(row[0], 3);
    EXPECT_EQ(row[1], 4);
}

TEST(Decoder, ProtectedDecodeReturnsLength) {
    FakeStream s({0x81, 0x10});
    Pack codec(&s, 8);
    Bytes out(200);
    EXPECT_EQ(codec.decode(out.data(), 100), 100);
    EXPECT_EQ(codec.pendingCount, -28);
    EXPECT_EQ(out[99], 0x10);
}

}  // namespace
