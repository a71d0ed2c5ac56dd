// DICOM RLE Lossless frames: decoding hand-made frames exactly, round trips
// over every layout, the encoder's segments against the row encoder, and
// damaged frames refused with what is wrong and which rows decoded.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <rowpack/codec/memory_stream.h>
#include <rowpack/packbits/packbits.h>

#include "dicom/rle_decoder.h"
#include "dicom/rle_encoder.h"
#include "dicom/rle_header.h"

namespace {

using rowpack_dicom::Planar;
using rowpack_dicom::RleDecodeResult;
using rowpack_dicom::RleFrameDecoder;
using rowpack_dicom::RleFrameEncoder;
using rowpack_dicom::RleHeader;
using rowpack_dicom::RleLayout;
using Bytes = std::vector<unsigned char>;

void putLe32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// A frame of the given segments, each as given (no padding added), the
// header's offsets counted from them.
Bytes frameOf(const std::vector<Bytes>& segments) {
    Bytes f(64, 0);
    putLe32(f, 0, std::uint32_t(segments.size()));
    std::size_t at = 64;
    for (std::size_t k = 0; k < segments.size(); ++k) {
        putLe32(f, 4 + 4 * k, std::uint32_t(at));
        f.insert(f.end(), segments[k].begin(), segments[k].end());
        at += segments[k].size();
    }
    return f;
}

RleDecodeResult decode(const RleLayout& l, const Bytes& frame, Bytes& out,
                       Planar planar = Planar::interleaved) {
    out.assign(l.frameBytes(), 0xEE);
    return RleFrameDecoder(l).decode(frame.data(), frame.size(), out.data(), planar);
}

template <typename T>
Bytes samplesOf(std::initializer_list<T> values) {
    Bytes b(values.size() * sizeof(T));
    std::memcpy(b.data(), values.begin(), b.size());
    return b;
}

// 16-bit samples from two planes, high bytes first; packets run across row
// ends in both, and a 0x80 no-op sits inside the first.
TEST(DicomRle, DecodesPlanesMostSignificantFirstWithPacketsAcrossRows) {
    const RleLayout l = RleLayout(2, 3, 1, 16);
    // High bytes: 0x12 x4 (a run across row 0's end), no-op, literal 0x34 0x56.
    const Bytes high = {0xFD, 0x12, 0x80, 0x01, 0x34, 0x56};
    // Low bytes: literal of 5 (across the row end), then a run of one 0xFF.
    const Bytes low = {0x04, 0x01, 0x02, 0x03, 0x04, 0x05, 0x00, 0xFF};
    Bytes out;
    const RleDecodeResult r = decode(l, frameOf({high, low}), out);
    ASSERT_TRUE(r.ok()) << r.problem;
    EXPECT_EQ(r.rowsComplete, 2u);
    EXPECT_EQ(out, samplesOf<std::uint16_t>({0x1201, 0x1202, 0x1203, 0x1204, 0x3405, 0x56FF}));
}

TEST(DicomRle, DecodesRgbInterleavedOrBySample) {
    const RleLayout l = RleLayout(1, 2, 3, 8);
    const Bytes frame = frameOf({{0xFF, 0x10}, {0x01, 0x20, 0x21}, {0xFF, 0x30}});
    Bytes out;
    ASSERT_TRUE(decode(l, frame, out).ok());
    EXPECT_EQ(out, (Bytes{0x10, 0x20, 0x30, 0x10, 0x21, 0x30}));
    ASSERT_TRUE(decode(l, frame, out, Planar::bySample).ok());
    EXPECT_EQ(out, (Bytes{0x10, 0x10, 0x20, 0x21, 0x30, 0x30}));
}

// Samples of every layout, with runs, literals and runs cut by row ends.
Bytes testSamples(const RleLayout& l, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes s(l.frameBytes());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = std::min<std::size_t>(s.size() - i, 1 + gen() % 300);
        const bool run = gen() & 1;
        const unsigned char v = static_cast<unsigned char>(gen());
        for (std::size_t j = 0; j < n; ++j)
            s[i + j] = run ? v : static_cast<unsigned char>(gen() % 4);
        i += n;
    }
    return s;
}

// A sample in the host's byte order.
std::uint32_t sampleAt(const unsigned char* p, unsigned bytes) {
    std::uint16_t v16;
    std::uint32_t v32;
    switch (bytes) {
    case 1: return *p;
    case 2: std::memcpy(&v16, p, 2); return v16;
    default: std::memcpy(&v32, p, 4); return v32;
    }
}

struct RoundTrip {
    std::uint32_t rows, columns;
    unsigned samples, bits;
};

class DicomRleRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Encoded and decoded in either planar layout, the samples come back; every
// segment is the row encoder's packets of its plane's rows, in order, with a
// 0 pad byte to an even length, and the header's offsets point at them.
TEST_P(DicomRleRoundTrip, SegmentsAreTheRowEncodersAndDecodeBack) {
    const RoundTrip& c = GetParam();
    const RleLayout l = RleLayout(c.rows, c.columns, c.samples, c.bits);
    for (Planar planar : {Planar::interleaved, Planar::bySample}) {
        const Bytes samples = testSamples(l, c.rows * 7 + c.columns);
        const Bytes frame = RleFrameEncoder(l).encode(samples.data(), planar);
        EXPECT_LE(frame.size(), RleFrameEncoder(l).bound());

        // The byte planes, from the decoded frame in the planar layout and the
        // samples' own byte order.
        Bytes bySample;
        ASSERT_TRUE(decode(l, frame, bySample, planar).ok());
        EXPECT_EQ(bySample, samples);

        RleHeader header;
        ASSERT_EQ(header.read(frame.data(), frame.size(), l), "");
        const unsigned bytes = l.bytesPerSample();
        Bytes plane(l.columns);
        for (unsigned k = 0; k < l.segments(); ++k) {
            const unsigned s = k / bytes, b = k % bytes;
            CQdMemoryStream expected;
            CQdPackBits encoder(&expected, 8);
            for (std::uint32_t r = 0; r < l.rows; ++r) {
                for (std::uint32_t x = 0; x < l.columns; ++x) {
                    const std::size_t pixel = std::size_t(r) * l.columns + x;
                    const std::size_t at = planar == Planar::bySample
                                               ? (s * l.planeBytes() + pixel) * bytes
                                               : (pixel * l.samplesPerPixel + s) * bytes;
                    const std::uint32_t v = sampleAt(&samples[at], bytes);
                    plane[x] = static_cast<unsigned char>(v >> (8 * (bytes - 1 - b)));
                }
                encoder.compress(plane.data(), l.columns);
            }
            Bytes want = expected.take();
            if (want.size() % 2) want.push_back(0);
            const Bytes got(frame.begin() + header.begin(k), frame.begin() + header.end(k));
            EXPECT_EQ(got, want) << "segment " << k;
        }
        for (unsigned k = l.segments(); k < RleHeader::kMaxSegments; ++k)
            EXPECT_EQ(std::memcmp(&frame[4 + 4 * k], "\0\0\0\0", 4), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, DicomRleRoundTrip,
                         ::testing::Values(RoundTrip{1, 1, 1, 8}, RoundTrip{3, 7, 1, 8},
                                           RoundTrip{5, 129, 1, 16}, RoundTrip{4, 255, 1, 32},
                                           RoundTrip{3, 5, 3, 8}, RoundTrip{2, 1, 3, 8},
                                           RoundTrip{6, 301, 3, 16}, RoundTrip{2, 3, 3, 32},
                                           RoundTrip{64, 64, 1, 16}));

TEST(DicomRle, LayoutsThatHoldNoFrame) {
    EXPECT_EQ(RleLayout(4, 4, 1, 16).problem(), "");
    EXPECT_NE(RleLayout(0, 4, 1, 8).problem().find("holds nothing"), std::string::npos);
    EXPECT_NE(RleLayout(4, 0, 1, 8).problem().find("holds nothing"), std::string::npos);
    EXPECT_NE(RleLayout(4, 4, 2, 8).problem().find("1 or 3 samples"), std::string::npos);
    EXPECT_NE(RleLayout(4, 4, 1, 12).problem().find("8, 16 or 32 bits"), std::string::npos);
    EXPECT_NE(RleLayout(4, 0x80000000u, 1, 8).problem().find("codec's limit"), std::string::npos);
}

struct Damage {
    const char* what;
    Bytes frame;
    const char* problem;  // a part of the message
};

Bytes withWord(Bytes f, std::size_t at, std::uint32_t v) {
    putLe32(f, at, v);
    return f;
}

// 2 x 2 pixels of 16 bits: two segments of 4 bytes each, whole.
const Bytes kGood = frameOf({{0xFD, 0x01}, {0xFD, 0x02}});

TEST(DicomRle, DamagedHeadersAreNamedAndDecodeNothing) {
    const RleLayout l = RleLayout(2, 2, 1, 16);
    Bytes out;
    ASSERT_TRUE(decode(l, kGood, out).ok());
    const std::vector<Damage> cases = {
        {"shorter than the header", Bytes(kGood.begin(), kGood.begin() + 63),
         "the frame's 63 bytes are fewer than its 64-byte RLE header"},
        {"no header at all", Bytes(), "the frame's 0 bytes are fewer"},
        {"too few segments", withWord(kGood, 0, 1),
         "the RLE header lists 1 segment, but 1 sample of 16 bits need 2"},
        {"more than 15 segments", withWord(kGood, 0, 16), "lists 16 segments"},
        {"offset in the header", withWord(kGood, 4, 60),
         "segment 1 of 2 starts at byte 60, inside the 64-byte header"},
        {"offsets out of order", withWord(withWord(kGood, 4, 68), 8, 64),
         "segment 2 of 2 starts at byte 64, before segment 1 (at byte 68): the offsets are out of "
         "order"},
        {"offset past the end", withWord(kGood, 8, 69),
         "segment 2 of 2 starts at byte 69, past the frame's end (68 bytes)"},
        {"huge offset", withWord(kGood, 8, 0xFFFFFFFFu), "past the frame's end"},
    };
    for (const Damage& d : cases) {
        const RleDecodeResult r = decode(l, d.frame, out);
        EXPECT_NE(r.problem.find(d.problem), std::string::npos) << d.what << ": " << r.problem;
        EXPECT_EQ(r.rowsComplete, 0u) << d.what;
        EXPECT_EQ(out, Bytes(8, 0)) << d.what;
    }
}

// A segment that ends inside its rows: the rows before it are kept, every
// sample from the cut row on is 0, and the message says which segment and
// which rows. Each frame is a vector of exactly its size, so a read past it
// is caught under AddressSanitizer.
TEST(DicomRle, SegmentEndingBeforeItsRowsKeepsTheRowsBefore) {
    const RleLayout l = RleLayout(3, 4, 3, 8);
    const Bytes whole = {0xFD, 0x0A, 0xFD, 0x0B, 0xFD, 0x0C};
    struct Cut {
        Bytes green;
        std::uint32_t rows;
        const char* problem;
    };
    const std::vector<Cut> cuts = {
        {{}, 0, "segment 2 of 3 (0 bytes) ends before its rows do, in row 0 of 3: no row decoded"},
        {{0xFD, 0x0A, 0xFD},
         1,
         "segment 2 of 3 (3 bytes) ends before its rows do, in row 1 of 3: row 0 decoded"},
        // A literal that promises more than the segment holds.
        {{0xFD, 0x0A, 0xFD, 0x0B, 0x05, 1, 2}, 2, "in row 2 of 3: rows 0 to 1 decoded"},
    };
    for (const Cut& c : cuts) {
        for (Planar planar : {Planar::interleaved, Planar::bySample}) {
            Bytes out;
            const RleDecodeResult r = decode(l, frameOf({whole, c.green, whole}), out, planar);
            EXPECT_NE(r.problem.find(c.problem), std::string::npos) << r.problem;
            EXPECT_EQ(r.rowsComplete, c.rows);
            Bytes want(out.size(), 0);
            for (std::uint32_t y = 0; y < c.rows; ++y)
                for (unsigned x = 0; x < 4; ++x)
                    for (unsigned s = 0; s < 3; ++s) {
                        const std::size_t pixel = y * 4 + x;
                        want[planar == Planar::bySample ? s * 12 + pixel : pixel * 3 + s] =
                            static_cast<unsigned char>(0x0A + y);
                    }
            EXPECT_EQ(out, want);
        }
    }
}

// Bytes after a segment's rows (a pad byte, a packet the rows do not need)
// are not read as the next segment's.
TEST(DicomRle, TrailingBytesOfASegmentAreIgnored) {
    const RleLayout l = RleLayout(1, 2, 1, 16);
    Bytes out;
    const RleDecodeResult r =
        decode(l, frameOf({{0xFF, 0x01, 0x00}, {0xFF, 0x02, 0x7F, 0x00}}), out);
    ASSERT_TRUE(r.ok()) << r.problem;
    EXPECT_EQ(out, samplesOf<std::uint16_t>({0x0102, 0x0102}));
}

}  // namespace
