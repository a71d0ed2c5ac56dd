// Row encoding: the exact packets and stream calls, depths, short writes,
// the size bound, and round trips through the decoder.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include <rowpack/packbits/packbits.h>
#include "fake_stream.h"

namespace {

constexpr unsigned char A = 0x41, B = 0x42, C = 0x43, D = 0x44;

Bytes repeat(size_t n, unsigned char v) { return Bytes(n, v); }
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// n bytes, no two neighbours equal, none equal to `avoid`.
Bytes distinct(size_t n, unsigned char avoid = 0xF0) {
    // The counter is cut to a byte and wraps after 0xFF, so distinct(256) holds 0 to 0xEF, 0xF1 to
    // 0xFF, then 0 again. Values may repeat in long rows, but neighbours still differ, so the
    // encoder finds no run.
    Bytes out;
    for (size_t i = 0; out.size() < n; ++i)
        if (static_cast<unsigned char>(i) != avoid) out.push_back(static_cast<unsigned char>(i));
    return out;
}

// The stream calls a well-formed encoding makes: one single-byte write per
// header and per replicate value, one block write per literal piece.
std::vector<StreamCall> callsFor(const Bytes& packets) {
    // Packets must be whole for this walk to stay in step. For example 0x02 A B C 0x81 D gives
    // calls of 1, 3, 1 and 1 bytes.
    std::vector<StreamCall> calls;
    for (size_t i = 0; i < packets.size();) {
        unsigned char h = packets[i];
        calls.push_back({true, 1, 1});
        if (h < 0x80) {
            unsigned int n = h + 1u;
            calls.push_back({true, n, n});
            i += 1 + n;
        } else {
            calls.push_back({true, 1, 1});
            i += 2;
        }
    }
    return calls;
}

// Literals and replicates both stop at 128 bytes. In "127 distinct+F0F0" the pair joins the
// pending literal, making 129 bytes, so the split falls between the two F0s. In "129A+B" the A
// left over from the run gets a packet of its own and B does not join it.
TEST(Encoder, PacketTable) {
    const Bytes d127 = distinct(127), d128 = distinct(128), d129 = distinct(129),
                d256 = distinct(256);
    struct Case {
        const char* name;
        Bytes in;
        Bytes out;
    } cases[] = {
        {"empty", {}, {}},
        {"A", {A}, {0x00, A}},
        {"AA", {A, A}, {0xFF, A}},
        {"AAA", {A, A, A}, {0xFE, A}},
        {"ABBC", {A, B, B, C}, {0x03, A, B, B, C}},
        {"AAB", {A, A, B}, {0xFF, A, 0x00, B}},
        {"ABCC", {A, B, C, C}, {0x03, A, B, C, C}},
        {"AAAABBC", {A, A, A, A, B, B, C}, {0xFD, A, 0xFF, B, 0x00, C}},
        {"AABBCC", {A, A, B, B, C, C}, {0xFF, A, 0xFF, B, 0xFF, C}},
        {"ABB", {A, B, B}, {0x02, A, B, B}},
        {"ABBB", {A, B, B, B}, {0x00, A, 0xFE, B}},
        {"ABC+200D", cat({{A, B, C}, repeat(200, D)}), {0x02, A, B, C, 0x81, D, 0xB9, D}},
        {"128A", repeat(128, A), {0x81, A}},
        {"129A", repeat(129, A), {0x81, A, 0x00, A}},
        {"130A", repeat(130, A), {0x81, A, 0xFF, A}},
        {"256A", repeat(256, A), {0x81, A, 0x81, A}},
        {"257A", repeat(257, A), {0x81, A, 0x81, A, 0x00, A}},
        {"129A+B", cat({repeat(129, A), {B}}), {0x81, A, 0x00, A, 0x00, B}},
        {"128 distinct", d128, cat({{0x7F}, d128})},
        {"129 distinct", d129,
         cat({{0x7F}, Bytes(d129.begin(), d129.end() - 1), {0x00, d129.back()}})},
        {"127 distinct+F0F0", cat({d127, {0xF0, 0xF0}}), cat({{0x7F}, d127, {0xF0}, {0x00, 0xF0}})},
        {"256 distinct", d256,
         cat({{0x7F},
              Bytes(d256.begin(), d256.begin() + 128),
              {0x7F},
              Bytes(d256.begin() + 128, d256.end())})},
        {"pair after run", {A, A, A, B, B}, {0xFE, A, 0xFF, B}},
        {"pair after literal", {A, B, C, C, D}, {0x04, A, B, C, C, D}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeStream s;
        CQdPackBits codec(&s, 8);
        Bytes in = c.in;
        EXPECT_EQ(codec.compress(in.data(), static_cast<unsigned int>(in.size())),
                  static_cast<int>(c.out.size()));
        EXPECT_EQ(s.output, c.out);
        // Equal bytes are not enough: the same output written in other pieces would fail here, and
        // the fault tests below count on call positions.
        EXPECT_EQ(s.calls, callsFor(c.out));
        EXPECT_EQ(codec.error(), 0u);
    }
}

// The width passed is in pixels, but packets count bytes. Two equal pixels 10 20 30 form a literal
// because no neighbouring bytes match, while 50 pixels of 0x07 are 150 equal bytes: 0x81 repeats
// 128 and 0xEB the other 22.
TEST(Encoder, TwentyFourBitRowsAreByteSequences) {
    struct Case {
        Bytes in;
        Bytes out;
    } cases[] = {
        {{0x10, 0x20, 0x30, 0x10, 0x20, 0x30}, {0x05, 0x10, 0x20, 0x30, 0x10, 0x20, 0x30}},
        {repeat(150, 0x07), {0x81, 0x07, 0xEB, 0x07}},
        {{1, 1, 1, 2, 3, 4}, {0xFE, 1, 0x02, 2, 3, 4}},  // a run inside the first pixel
    };
    for (const auto& c : cases) {
        FakeStream s;
        CQdPackBits codec(&s, 24);
        Bytes in = c.in;
        EXPECT_EQ(codec.compress(in.data(), static_cast<unsigned int>(in.size() / 3)),
                  static_cast<int>(c.out.size()));
        EXPECT_EQ(s.output, c.out);
    }
}

TEST(Encoder, OtherDepthsWriteNothing) {
    // 64 bytes cover 16 pixels at 32 bits, the deepest row tried here.
    Bytes in(64, A);
    for (unsigned long depth : {0ul, 1ul, 2ul, 4ul, 16ul, 32ul}) {
        FakeStream s;
        // With the first call set to fall short, even one attempted write would show in error() as
        // well as in the call list.
        s.faults[0] = {Fault::Short, 0};
        CQdPackBits codec(&s, depth);
        EXPECT_EQ(codec.compress(in.data(), 16), 0) << depth;
        EXPECT_TRUE(s.calls.empty());
        EXPECT_EQ(codec.error(), 0u);
    }
}

TEST(Encoder, ShortWritesAreRecordedAndTheRowCompletes) {
    // A B C then 200 D: header, block, header, value, header, value.
    Bytes in = cat({{A, B, C}, repeat(200, D)});
    // A replicate header is 257 minus the count, so 200 D split into 128 (0x81) and 72 (0xB9).
    const Bytes want = {0x02, A, B, C, 0x81, D, 0xB9, D};
    for (size_t k = 0; k < 6; ++k) {
        // Both directions count as a failed write: accepting nothing, and claiming more than was
        // offered. The return value stays 8 either way, since it counts the bytes offered, not
        // those accepted.
        for (Fault f : {Fault{Fault::Short, 0}, Fault{Fault::Claim, 2}}) {
            SCOPED_TRACE(k);
            FakeStream s;
            s.faults[k] = f;
            CQdPackBits codec(&s, 8);
            EXPECT_EQ(codec.compress(in.data(), static_cast<unsigned int>(in.size())), 8);
            EXPECT_EQ(codec.error(), 19u);
            EXPECT_EQ(s.offered, want);  // every packet was still offered
            EXPECT_EQ(s.calls.size(), 6u);
        }
    }
    // Sticky across rows, and a later read shortfall replaces it.
    FakeStream s;
    s.faults[0] = {Fault::Short, 0};
    CQdPackBits codec(&s, 8);
    // Only this row's first write falls short. The three-pixel row after it writes normally, yet
    // must not clear the 19.
    codec.compress(in.data(), 1);
    codec.compress(in.data(), 3);
    EXPECT_EQ(codec.error(), 19u);
    unsigned char row[1];
    // The stream was given no input, so this read comes up short and its code 5 takes the place of
    // 19.
    codec.decompress(row, 1);
    EXPECT_EQ(codec.error(), 5u);
}

TEST(Encoder, CompressLeavesTheDecoderStateAlone) {
    // 0xFB stands for 257 - 251 = 6 copies, two more than the first row takes.
    FakeStream s({0xFB, 0x41});
    CQdPackBits codec(&s, 8);
    Bytes row(4);
    codec.decompress(row.data(), 4);  // two copies still owed
    codec.compress(row.data(), 4);
    // The input is already used up, so these two bytes can come only from the copies still owed.
    // Had compress dropped them, the decoder would need another read and error() would no longer
    // be 0.
    codec.decompress(row.data(), 2);
    EXPECT_EQ(row[0], 0x41);
    EXPECT_EQ(row[1], 0x41);
    EXPECT_EQ(codec.error(), 0u);
}

// The packets of a row by the plain rule, one byte at a time: maximal groups
// of equal bytes; singles, and pairs while a literal is pending, join the
// literal; pairs otherwise and runs of three or more become replicates.
Bytes referenceEncode(const Bytes& row) {
    Bytes out;
    Bytes literal;
    auto flushLiteral = [&] {
        for (size_t p = 0; p < literal.size();) {
            size_t n = std::min<size_t>(128, literal.size() - p);
            out.push_back(static_cast<unsigned char>(n - 1));
            out.insert(out.end(), literal.begin() + p, literal.begin() + p + n);
            p += n;
        }
        literal.clear();
    };
    for (size_t i = 0; i < row.size();) {
        size_t k = 1;
        while (i + k < row.size() && row[i + k] == row[i]) ++k;
        // A pair costs two bytes either way, but leaving a pending literal for it can cost an
        // extra header: A B B C takes 5 bytes as one literal and 6 as three packets.
        if (k == 1 || (k == 2 && !literal.empty())) {
            literal.insert(literal.end(), row.begin() + i, row.begin() + i + k);
        } else {
            // The pending literal comes earlier in the row, so it must go out before the run.
            flushLiteral();
            size_t left = k;
            // The test is > and not >=, so 1 to 128 bytes remain for the last packet and a run of
            // exactly 128 leaves no empty one.
            for (; left > 128; left -= 128) out.insert(out.end(), {0x81, row[i]});
            // The unsigned wrap is intended: 72 left gives 0xB9 and 2 gives 0xFF. One left gives
            // 0x00, a literal header for a single byte, so the same two-byte form serves. 0x80
            // would need 129 left and cannot occur.
            out.insert(out.end(), {static_cast<unsigned char>((1 - left) & 0xFF), row[i]});
        }
        i += k;
    }
    // A row that ends in a literal has no later run to flush it.
    flushLiteral();
    return out;
}

// Rows for the properties: random bytes, run-heavy rows, and every length.
std::vector<Bytes> propertyRows(std::mt19937& rng) {
    std::vector<Bytes> rows;
    auto randomRow = [&](size_t n, int alphabet) {
        Bytes r(n);
        for (auto& b : r) b = static_cast<unsigned char>(rng() % alphabet);
        return r;
    };
    // Lengths divisible by 3 draw from three values, which makes pairs and short runs common. The
    // others draw from all 256 and are mostly literals.
    for (size_t n = 0; n <= 600; ++n) rows.push_back(randomRow(n, n % 3 ? 256 : 3));
    // Lengths on both sides of one and two full packets, where splitting changes.
    const size_t edges[] = {1, 2, 3, 127, 128, 129, 130, 255, 256, 257, 258, 300};
    for (int i = 0; i < 300; ++i) {
        Bytes r;
        size_t target = 1 + rng() % 2000;
        while (r.size() < target) {
            size_t len;
            switch (rng() % 4) {
            case 0: len = 1 + rng() % 300; break;
            case 1: len = 2; break;
            case 2: len = edges[rng() % (sizeof edges / sizeof edges[0])]; break;
            default: len = 1; break;
            }
            // One time in four the last value is used again, so neighbouring pieces merge into a
            // longer run. The empty check is needed because back() on an empty vector is
            // undefined.
            unsigned char v = static_cast<unsigned char>(rng() % 4   ? rng()
                                                         : r.empty() ? 0
                                                                     : r.back());
            r.insert(r.end(), len, v);
        }
        rows.push_back(r);
    }
    return rows;
}

TEST(Encoder, RoundTripsAndStaysWithinTheBound) {
    std::mt19937 rng(2024);
    const auto rows = propertyRows(rng);
    for (unsigned long depth : {8ul, 24ul}) {
        SCOPED_TRACE(depth);
        const unsigned bpp = static_cast<unsigned>(depth / 8);
        // Rows of one image share a length: group them by pixel count.
        std::map<size_t, std::vector<Bytes>> images;
        for (const auto& r : rows)
            images[r.size() / bpp].push_back(Bytes(r.begin(), r.begin() + r.size() / bpp * bpp));
        for (const auto& [pixels, image] : images) {
            // One stream and one codec serve the whole image, so the output and call counts taken
            // before each row are what separate its packets from earlier ones.
            FakeStream s;
            CQdPackBits enc(&s, depth);
            for (const auto& r : image) {
                size_t before = s.output.size();
                size_t callsBefore = s.calls.size();
                Bytes in = r;
                int n = enc.compress(in.data(), static_cast<unsigned int>(pixels));
                ASSERT_EQ(static_cast<size_t>(n), s.output.size() - before);
                ASSERT_LE(static_cast<std::uint64_t>(n), rowpackPackBitsBound(r.size()));
                // The row's packets alone, with the calls that carry them (no
                // 0x80 header, which callsFor would misread as a replicate).
                Bytes packets(s.output.begin() + before, s.output.end());
                for (size_t i = 0; i < packets.size(); i += packets[i] < 0x80 ? packets[i] + 2 : 2)
                    ASSERT_NE(packets[i], 0x80);
                ASSERT_EQ(std::vector<StreamCall>(s.calls.begin() + callsBefore, s.calls.end()),
                          callsFor(packets));
                ASSERT_EQ(packets, referenceEncode(r));
            }
            FakeStream back(s.output);
            // The decoder gets the rows as one unbroken stream, so a row that read too much or too
            // little would upset those after it.
            CQdPackBits dec(&back, depth);
            for (const auto& r : image) {
                // The extra byte is a sentinel that shows a write past the row's end.
                Bytes out(r.size() + 1, 0xEE);
                dec.decompress(out.data(), static_cast<unsigned int>(pixels));
                ASSERT_EQ(Bytes(out.begin(), out.end() - 1), r) << "pixels " << pixels;
                ASSERT_EQ(out.back(), 0xEE);
            }
            EXPECT_EQ(dec.error(), 0u);
            // Nothing may be left over: the rows together account for every byte the encoder
            // wrote.
            EXPECT_EQ(back.remaining(), 0u);
        }
    }
}

TEST(Encoder, BoundIsReached) {
    // No byte equal to its neighbour: n + ceil(n / 128) exactly.
    for (size_t n : {1u, 127u, 128u, 129u, 256u, 1000u}) {
        Bytes in(n);
        // Alternating 0 and 1 never gives a pair, so the whole row is literal. For 129 bytes that
        // is 1 + 128 plus 1 + 1, or 131.
        for (size_t i = 0; i < n; ++i) in[i] = static_cast<unsigned char>(i % 2);
        FakeStream s;
        CQdPackBits codec(&s, 8);
        EXPECT_EQ(
            static_cast<std::uint64_t>(codec.compress(in.data(), static_cast<unsigned int>(n))),
            rowpackPackBitsBound(n));
    }
    EXPECT_EQ(rowpackPackBitsBound(0), 0u);
}

}  // namespace
