// rowpack decode and runs as a user runs them: PackBits TIFFs from tiffcp
// decode to the right pixels, run lists match them, every Orientation is
// applied unless asked not to be, and extra samples of no stated meaning are
// alpha where the samples say so.

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "tool_images.h"

namespace {

using namespace interop;

// Runs rowpack with command-line arguments on images made or copied into a scratch directory, then
// compares its exit code, output and notes with values worked out without it. Inputs come from
// tiffcp where a foreign PackBits writer is wanted, and from the layout writer where a tag or an
// extra sample must have an exact value. The tests share no state, and within one the order is
// write the input, run rowpack, assert the exit code, then read the output. runsLine serves two of
// them, as the plain reference for the run lists. Without tiffcp only the parts that need it are
// left out.
TEST(Decode, DecodesPackBitsTiffsWrittenByTiffcp) {
    if (kTiffcp.empty()) GTEST_SKIP() << "tiffcp not found";
    // The options go to tiffcp and vary how the same pixels are stored: rows per strip (-r), tiles
    // (-t with -w and -l), bit order in each byte (-f) and one plane per channel (-p separate).
    // The expected image stays the original in every case, so a new layout needs only a new row
    // here.
    const struct {
        const char* sample;
        std::uint16_t photometric;
        std::vector<std::string> options;
    } cases[] = {
        {"page_crop.pbm", PHOTOMETRIC_MINISWHITE, {}},
        {"page_crop.pbm", PHOTOMETRIC_MINISBLACK, {"-r", "1"}},
        {"page_crop.pbm", PHOTOMETRIC_MINISWHITE, {"-f", "lsb2msb", "-r", "7"}},
        {"camera_crop.pgm", PHOTOMETRIC_MINISBLACK, {}},
        {"camera_crop.pgm", PHOTOMETRIC_MINISBLACK, {"-s", "-r", "150"}},
        {"astronaut_crop.ppm", PHOTOMETRIC_RGB, {"-r", "3"}},
        {"page_crop.pbm", PHOTOMETRIC_MINISWHITE, {"-t", "-w", "48", "-l", "32"}},
        {"camera_crop.pgm", PHOTOMETRIC_MINISBLACK, {"-t", "-w", "16", "-l", "64"}},
        {"astronaut_crop.ppm", PHOTOMETRIC_RGB, {"-t", "-w", "32", "-l", "16"}},
        {"astronaut_crop.ppm", PHOTOMETRIC_RGB, {"-p", "separate", "-r", "5"}},
        {"astronaut_crop.ppm", PHOTOMETRIC_RGB, {"-p", "separate", "-t", "-w", "64", "-l", "64"}},
    };
    for (const auto& c : cases) {
        std::string opts;
        for (const auto& o : c.options) opts += " " + o;
        SCOPED_TRACE(std::string(c.sample) + opts);
        ScratchDir dir;
        const Image original = readPnm(kData + "/" + c.sample);
        writeUncompressed(dir / "plain.tif", original, c.photometric);
        // tiffcp takes its options before the file names and writes to the last name, so the
        // case's options must go in between the compression and the two paths.
        std::vector<std::string> args{"-c", "packbits"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dir / "plain.tif");
        args.push_back(dir / "packbits.tif");
        ASSERT_EQ(runProgram(kTiffcp, args).code, 0);
        TIFF* t = TIFFOpen((dir / "packbits.tif").c_str(), "r");
        // Zero is no TIFF compression code, so if the tag could not be read the assertion below
        // fails instead of passing by chance. The check matters because a file left uncompressed
        // would also decode to the right pixels and prove nothing about PackBits.
        std::uint16_t compression = 0;
        TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
        TIFFClose(t);
        ASSERT_EQ(compression, COMPRESSION_PACKBITS);

        const Result r = rowpack({"decode", dir / "packbits.tif", dir / "out.pnm"});
        ASSERT_EQ(r.code, 0) << r.err;
        expectSameImage(readPnm(dir / "out.pnm"), original);
    }
}

// The runs of 1 bits of a packed row, found bit by bit.
std::string runsLine(std::uint32_t y, const Bytes& row, std::uint32_t width) {
    // Gives the text that "rowpack runs" is expected to print for one row: the row number, a
    // colon, then start-end pairs with the end exclusive. For y = 0, a width of 6 and the byte
    // 0xB0 (1011 0000) the line is "0: 0-1 2-4". A row with no 1 bits is just "0:".
    std::string line = std::to_string(y) + ":";
    for (std::uint32_t x = 0; x < width;) {
        // Pixels are packed with the leftmost in the highest bit: pixel 10 is in byte 1, shifted
        // down by 7 - 2 = 5.
        auto bit = [&](std::uint32_t i) { return (row[i / 8] >> (7 - i % 8)) & 1; };
        if (!bit(x)) {
            ++x;
            continue;
        }
        // Bit x is known to be set, so end moves on at least once and the outer loop makes
        // progress. The width is tested before the bit, which keeps the padding bits of the last
        // byte out of a run and stops the read at the end of the row.
        std::uint32_t end = x;
        while (end < width && bit(end)) ++end;
        line += " " + std::to_string(x) + "-" + std::to_string(end);
        x = end;
    }
    return line + "\n";
}

TEST(Decode, RunsMatchThePixelsForPbmAndTiff) {
    ScratchDir dir;
    const std::string pbm = kData + "/page_crop.pbm";
    const Image page = readPnm(pbm);
    // A 1 bit in a PBM is black, so these are the runs of black pixels, one line for each row
    // including the blank ones.
    std::string expected;
    for (std::uint32_t y = 0; y < page.format.height; ++y)
        expected += runsLine(y, page.rows[y], page.format.width);

    const Result fromPbm = rowpack({"runs", pbm});
    ASSERT_EQ(fromPbm.code, 0) << fromPbm.err;
    EXPECT_EQ(fromPbm.out, expected);

    // The same page as TIFFs of both photometric senses.
    ASSERT_EQ(rowpack({"encode", pbm, dir / "white0.tif"}).code, 0);
    // The text must be identical to that for the PBM, so whichever way a TIFF stores black, a run
    // still means black pixels.
    EXPECT_EQ(rowpack({"runs", dir / "white0.tif"}).out, expected);
    // Only the file where 0 is black needs tiffcp, so without it this block is passed over and the
    // JSON check below still runs.
    if (!kTiffcp.empty()) {
        writeUncompressed(dir / "black0-plain.tif", page, PHOTOMETRIC_MINISBLACK);
        ASSERT_EQ(
            runProgram(kTiffcp, {"-c", "packbits", dir / "black0-plain.tif", dir / "black0.tif"})
                .code,
            0);
        EXPECT_EQ(rowpack({"runs", dir / "black0.tif"}).out, expected);
    }

    // JSON lines carry the same runs.
    const Result json = rowpack({"runs", "--json", pbm});
    ASSERT_EQ(json.code, 0);
    // Both outputs are read in step, one JSON line for each text line, and the expected JSON is
    // rewritten from the text. "7: 3-9 12-20" becomes {"row":7,"runs":[[3,9],[12,20]]}, and a row
    // without runs gets an empty list.
    std::istringstream text(expected), lines(json.out);
    std::string want, got;
    while (std::getline(text, want)) {
        ASSERT_TRUE(std::getline(lines, got));
        std::string converted = "{\"row\":" + want.substr(0, want.find(':')) + ",\"runs\":[";
        std::istringstream pairs(want.substr(want.find(':') + 1));
        std::string pair;
        // Reading with >> skips the blanks between pairs. The flag is cleared after the first
        // pair, so a comma goes before each later one but not before the first.
        for (bool first = true; pairs >> pair; first = false) {
            pair.replace(pair.find('-'), 1, ",");
            converted += (first ? "[" : ",[") + pair + "]";
        }
        ASSERT_EQ(got, converted + "]}");
    }
    // The loop ends with the expected text, so a surplus JSON line would go unnoticed without
    // this.
    EXPECT_FALSE(std::getline(lines, got));
}

TEST(Decode, AppliesEveryOrientationUnlessAskedNotTo) {
    // Stored rows 1 2 3 / 4 5 6, and as a viewer shows them for each value
    // of the tag (5 to 8 are 2 wide and 3 high). Bilevel: odd is black.
    const std::vector<std::vector<std::uint32_t>> shown[8] = {
        {{1, 2, 3}, {4, 5, 6}},   {{3, 2, 1}, {6, 5, 4}},   {{6, 5, 4}, {3, 2, 1}},
        {{4, 5, 6}, {1, 2, 3}},   {{1, 4}, {2, 5}, {3, 6}}, {{4, 1}, {5, 2}, {6, 3}},
        {{6, 3}, {5, 2}, {4, 1}}, {{3, 6}, {2, 5}, {1, 4}},
    };
    ScratchDir dir;
    for (std::uint16_t orientation = 1; orientation <= 8; ++orientation)
        for (const bool bilevel : {false, true}) {
            SCOPED_TRACE("orientation " + std::to_string(orientation) +
                         (bilevel ? ", bilevel" : ", grey"));
            TiffLayout l;
            l.bits = bilevel ? 1 : 8;
            l.photometric = bilevel ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
            l.orientation = orientation;
            // One row to a strip puts the two stored rows in separate strips, so turning the image
            // has to bring together pixels from both.
            l.rowsPerStrip = 1;
            SampleImage stored{3, 2, {{1, 2, 3}, {4, 5, 6}}};
            // Keeping only the lowest bit turns the rows into 1 0 1 / 0 1 0. With 0 as white, a
            // stored 1 is black, the same sense as in the PBM that decode writes.
            if (bilevel)
                for (auto& row : stored.rows)
                    for (auto& v : row) v &= 1;
            ASSERT_TRUE(writeLayout(dir / "o.tif", stored, l));
            // Packs a row of the table the way readPnm returns it. Bilevel rows here are at most 3
            // pixels wide, so one byte holds them: {1, 2, 3} sets bits 0x80 and 0x20 and gives
            // 0xA0. It masks the values itself, so it takes both the unmasked table and the masked
            // stored rows.
            const auto toRow = [&](const std::vector<std::uint32_t>& values) {
                Bytes row;
                if (bilevel) {
                    row.assign(1, 0);
                    for (std::size_t x = 0; x < values.size(); ++x)
                        if (values[x] & 1) row[0] |= static_cast<unsigned char>(0x80 >> x);
                } else {
                    row.assign(values.begin(), values.end());
                }
                return row;
            };
            for (const bool keep : {false, true}) {
                std::vector<std::string> args{"decode", dir / "o.tif", dir / "o.pnm"};
                if (keep) args.push_back("--keep-orientation");
                const Result r = rowpack(args);
                ASSERT_EQ(r.code, 0) << r.err;
                const Image got = readPnm(dir / "o.pnm");
                // The tag counts from 1 and the table from 0. With --keep-orientation the stored
                // rows are expected for all eight values of the tag.
                const auto& want = keep ? stored.rows : shown[orientation - 1];
                // For values 5 to 8 the height becomes 3 instead of 2. It has to stop the test on
                // a mismatch, since the loop below indexes the decoded rows by the expected count.
                ASSERT_EQ(got.format.height, want.size());
                for (std::size_t y = 0; y < want.size(); ++y)
                    EXPECT_EQ(got.rows[y], toRow(want[y])) << "row " << y;
            }
            if (bilevel) {
                // Runs are of the rows as shown.
                std::string runs;
                // The width comes from the turned row, not the stored one. For orientation 6 the
                // rows 4 1 / 5 2 / 6 3 give "0: 1-2", "1: 0-1" and "2: 1-2".
                for (std::size_t y = 0; y < shown[orientation - 1].size(); ++y)
                    runs +=
                        runsLine(static_cast<std::uint32_t>(y), toRow(shown[orientation - 1][y]),
                                 static_cast<std::uint32_t>(shown[orientation - 1][y].size()));
                EXPECT_EQ(rowpack({"runs", dir / "o.tif"}).out, runs);
            }
        }
}

// An extra sample of no stated meaning is alpha where the samples say so
// (grey or RGB and one more, as GraphicsMagick and pamtotiff write them) or
// where --extra-alpha says so; the note says which, or how to keep it.
TEST(Decode, ExtraSamplesOfNoStatedMeaningAsAlpha) {
    ScratchDir dir;
    std::mt19937 rng(3);
    const auto layout = [](std::uint16_t samples, std::uint16_t photometric,
                           std::vector<std::uint16_t> extra) {
        return sampleLayout(8, samples, photometric, std::move(extra));
    };
    // The alpha index counts samples in a source pixel, colour samples included. In the RGB case
    // with one unspecified sample and one real alpha it is 4: the marked alpha wins over sample 3
    // even though --extra-alpha is given, and sample 3 is the one dropped.
    struct Case {
        const char* name;
        TiffLayout layout;
        std::vector<std::string> options;
        const char* tuple;  // of the PAM decode writes
        int alpha;          // the sample kept as alpha, -1 for none
        const char* note;
    } cases[] = {
        {"grey + unspecified",
         layout(2, PHOTOMETRIC_MINISBLACK, {EXTRASAMPLE_UNSPECIFIED}),
         {},
         "GRAYSCALE_ALPHA",
         1,
         "its extra sample (marked unspecified) kept as alpha, as its samples (grey and one more) "
         "say"},
        {"palette + unspecified",
         layout(2, PHOTOMETRIC_PALETTE, {EXTRASAMPLE_UNSPECIFIED}),
         {},
         "RGB_ALPHA",
         1,
         "its extra sample (marked unspecified) kept as alpha, as its samples (a palette index and "
         "one more) say"},
        {"RGBA without ExtraSamples",
         layout(4, PHOTOMETRIC_RGB, {}),
         {},
         "RGB_ALPHA",
         3,
         "its extra sample (with no ExtraSamples tag) kept as alpha, as its samples (RGB and one "
         "more) say"},
        {"RGB + two unspecified",
         layout(5, PHOTOMETRIC_RGB, {0, 0}),
         {},
         "RGB",
         -1,
         "2 extra samples of each pixel dropped (not alpha; --extra-alpha keeps the first marked "
         "unspecified as alpha)"},
        {"RGB + two unspecified, --extra-alpha",
         layout(5, PHOTOMETRIC_RGB, {0, 0}),
         {"--extra-alpha"},
         "RGB_ALPHA",
         3,
         "its extra sample 0 (marked unspecified) kept as alpha, as --extra-alpha asks"},
        {"RGB + unspecified + alpha",
         layout(5, PHOTOMETRIC_RGB, {0, EXTRASAMPLE_UNASSALPHA}),
         {"--extra-alpha"},
         "RGB_ALPHA",
         4,
         "1 extra sample of each pixel dropped (not alpha)"},
        {"CMYK + unspecified, --extra-alpha",
         layout(5, PHOTOMETRIC_SEPARATED, {0}),
         {"--extra-alpha"},
         "RGB_ALPHA",
         4,
         "its extra sample 0 (marked unspecified) kept as alpha, as --extra-alpha asks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SampleImage img = randomSamples(9, 4, c.layout, rng);
        ASSERT_TRUE(writeLayout(dir / "in.tif", img, c.layout));
        const Result r = rowpackOn("decode", c.options, dir / "in.tif", dir / "out.pam");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
        // The newline is part of the search, otherwise "TUPLTYPE RGB" would also be found in
        // "TUPLTYPE RGB_ALPHA" and a wrongly kept alpha would pass.
        EXPECT_NE(readFile(dir / "out.pam").find(std::string("TUPLTYPE ") + c.tuple + "\n"),
                  std::string::npos);
        const Image got = readPnm(dir / "out.pam");
        // The two sides have different strides: the output has this many samples a pixel, the
        // source c.layout.samples. For CMYK with an extra sample, the alpha of pixel 2 is at 2 * 4
        // + 3 = 11 in the output and at 2 * 5 + 4 = 14 in the source.
        const unsigned channels = rowpack_tool::channels(got.format.kind);
        for (std::uint32_t y = 0; y < img.height; ++y)
            for (std::uint32_t x = 0; x < img.width; ++x) {
                if (c.alpha >= 0)
                    ASSERT_EQ(got.rows[y][x * channels + channels - 1],
                              img.rows[y][x * c.layout.samples + c.alpha]);
                // Grey and RGB samples pass through decode unchanged, so they are compared one by
                // one. Palette and CMYK pixels are converted to RGB, so for them only the alpha is
                // checked here.
                if (c.layout.photometric == PHOTOMETRIC_MINISBLACK ||
                    c.layout.photometric == PHOTOMETRIC_RGB)
                    for (unsigned s = 0; s < (c.layout.photometric == PHOTOMETRIC_RGB ? 3u : 1u);
                         ++s)
                        ASSERT_EQ(got.rows[y][x * channels + s],
                                  img.rows[y][x * c.layout.samples + s]);
            }
        // encode reads the same way, and --drop-alpha drops what it keeps.
        ASSERT_EQ(rowpackOn("encode", c.options, dir / "in.tif", dir / "out.tif").code, 0);
        // Must be read before the next run, which writes to the same out.tif.
        EXPECT_EQ(readWithLibtiff(dir / "out.tif").params.samples, channels);
        std::vector<std::string> opaqueOptions = c.options;
        opaqueOptions.push_back("--drop-alpha");
        const Result opaque = rowpackOn("encode", opaqueOptions, dir / "in.tif", dir / "out.tif");
        ASSERT_EQ(opaque.code, 0);
        // Grey stays at one sample. The palette case expects 3, not 1, because a palette with
        // alpha is written as RGB, and dropping the alpha leaves its colours. CMYK comes out as
        // RGB too.
        const std::uint16_t opaqueSamples =
            c.layout.photometric == PHOTOMETRIC_MINISBLACK               ? 1
            : c.layout.photometric == PHOTOMETRIC_PALETTE && c.alpha < 0 ? 1
                                                                         : 3;
        EXPECT_EQ(readWithLibtiff(dir / "out.tif").params.samples, opaqueSamples);
        // The note is asked for only where there was an alpha to drop.
        if (c.alpha >= 0)
            EXPECT_NE(opaque.err.find("alpha dropped"), std::string::npos) << opaque.err;
    }
}

}  // namespace
