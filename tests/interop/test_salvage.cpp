// decode --salvage from the command line: damaged strips, tiles, planes and
// pages; what is kept, what is filled and with what; the report lines, the
// summary and the exit status; and a set of damaged files made from the
// sample images, against what libtiff's tools and ImageMagick recover.

#include <gtest/gtest.h>
#include <tiffio.h>
#include <rowpack/codec/memory_stream.h>
#include <rowpack/packbits/packbits.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "formats/pnm/pnm_io.h"
#include "io/input_file.h"
#include "tests/interop/interop_support.h"
#include "tests/interop/tool_runner.h"

namespace {

using namespace interop;

const std::string kTool = ROWPACK_TOOL_PATH;
const std::string kData = ROWPACK_DATA_DIR;

Result rowpack(const std::vector<std::string>& args) { return runProgram(kTool, args); }

// The rows of a PNM (P4, P5, P6) or PAM file as stored, after its header;
// none if it cannot be read.
Rows pnmRows(const std::string& path) {
    const std::string bytes = readFile(path);
    Rows rows;
    if (bytes.size() < 2 || bytes[0] != 'P') return rows;
    std::size_t at = 2, width = 0, height = 0, depth = 1, maxval = 1;
    std::size_t pixels = 0;
    if (bytes[1] == '7') {
        const std::size_t end = bytes.find("ENDHDR\n");
        if (end == std::string::npos) return rows;
        const std::string header = bytes.substr(0, end);
        const auto field = [&](const char* name) {
            const std::size_t k = header.find(name);
            return k == std::string::npos ? 0 : std::stoul(header.substr(k + std::string(name).size()));
        };
        width = field("WIDTH "), height = field("HEIGHT "), depth = field("DEPTH "), maxval = field("MAXVAL ");
        at = end + 7;
        pixels = width * depth * (maxval > 255 ? 2 : 1);
    } else {
        std::size_t values[3] = {0, 0, 1};
        const int count = bytes[1] == '4' ? 2 : 3;
        for (int i = 0; i < count; ++i) {
            while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
            std::size_t v = 0;
            while (at < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[at]))) v = 10 * v + (bytes[at++] - '0');
            values[i] = v;
        }
        ++at;
        width = values[0], height = values[1], maxval = values[2];
        depth = bytes[1] == '6' ? 3 : 1;
        pixels = bytes[1] == '4' ? (width + 7) / 8 : width * depth * (maxval > 255 ? 2 : 1);
    }
    for (std::size_t y = 0; y < height && at + pixels <= bytes.size(); ++y, at += pixels)
        rows.emplace_back(bytes.begin() + at, bytes.begin() + at + pixels);
    return rows;
}

// What one --salvage decode of `in` shows: the rows of both fills, which of
// them were kept (the same whatever the fill), the exit status, stderr.
struct Salvaged {
    Result black, white;
    Rows rows;                 // with the default fill
    std::vector<bool> kept;    // by row
    std::size_t keptCount = 0;
};

Salvaged salvage(const ScratchDir& dir, const std::string& in, const char* extension = ".pnm",
                 const std::vector<std::string>& more = {}) {
    Salvaged s;
    const auto run = [&](const std::vector<std::string>& fill, const std::string& name) {
        std::vector<std::string> args = {"decode", "--salvage"};
        args.insert(args.end(), fill.begin(), fill.end());
        args.insert(args.end(), more.begin(), more.end());
        args.push_back(in);
        args.push_back(dir / (name + extension));
        return rowpack(args);
    };
    s.black = run({"--fill", "black"}, "black");
    s.white = run({"--fill", "white"}, "white");
    const Result plain = run({}, "plain");
    EXPECT_EQ(plain.code, s.black.code) << plain.err;
    const Rows a = pnmRows(dir / ("black" + std::string(extension))), b = pnmRows(dir / ("white" + std::string(extension)));
    s.rows = pnmRows(dir / ("plain" + std::string(extension)));
    for (std::size_t y = 0; y < a.size() && y < b.size(); ++y) s.kept.push_back(a[y] == b[y]);
    s.keptCount = static_cast<std::size_t>(std::count(s.kept.begin(), s.kept.end(), true));
    for (const char* name : {"black", "white", "plain"}) std::filesystem::remove(dir / (name + std::string(extension)));
    return s;
}

// An 8-bit grey image of noise and runs, written by libtiff in strips of 8
// rows (5 strips) and laid out with its directory first.
IfdFirstTiff greyStrips(const ScratchDir& dir, TiffLayout layout = {}, std::uint32_t width = 32,
                        std::uint32_t height = 40) {
    std::mt19937 rng(7);
    if (layout.rowsPerStrip == 4) layout.rowsPerStrip = 8;
    const SampleImage img = randomSamples(width, height, layout, rng);
    EXPECT_TRUE(writeLayout(dir / "made.tif", img, layout));
    IfdFirstTiff t(readFile(dir / "made.tif"));
    std::filesystem::remove(dir / "made.tif");
    return t;
}

// `t` with the byte counts of `strips` set to `count`.
std::string counted(IfdFirstTiff t, const std::vector<std::size_t>& strips, std::uint32_t count) {
    for (std::size_t k : strips) t.setCount(k, count);
    return t.bytes;
}

TEST(Salvage, StripsKeepEveryIntactRowAndSayWhatIsMissing) {
    ScratchDir dir;
    const IfdFirstTiff good = greyStrips(dir);
    writeFile(dir / "good.tif", good.bytes);
    ASSERT_EQ(rowpack({"decode", dir / "good.tif", dir / "good.pgm"}).code, 0);
    const Rows intact = pnmRows(dir / "good.pgm");
    ASSERT_EQ(intact.size(), 40u);

    IfdFirstTiff pastEnd = good;
    pastEnd.setOffset(3, static_cast<std::uint32_t>(good.bytes.size() + 100));
    IfdFirstTiff leftOver = good;
    leftOver.setCount(0, good.counts[0] + 5);  // runs into strip 1's bytes

    struct Case {
        const char* name;
        std::string tiff;
        int code;
        std::size_t keptMin, keptMax;   // rows kept
        std::vector<std::string> says;  // on stderr, in order
    } cases[] = {
        {"cut at the end of strip 2", good.bytes.substr(0, good.offsets[3]), 3, 24, 24,
         {"page 0, strip 3, rows 24-31: offset past the end of the file (byte ",
          "page 0, strip 4, rows 32-39: offset past the end", "salvaged: 24 of 40 rows kept, 16 filled"}},
        {"cut inside strip 2", good.bytes.substr(0, good.offsets[2] + good.counts[2] / 2), 3, 16, 23,
         {"page 0, strip 2, rows 16-23: data ends ", " bytes early (the file ends), in row ",
          "strip 3, rows 24-31: offset past the end", "rows kept, "}},
        {"strip 1 empty", counted(good, {1}, 0), 3, 32, 32,
         {"page 0, strip 1, rows 8-15: strip missing; filled", "salvaged: 32 of 40 rows kept, 8 filled"}},
        {"strip 2 cut to half", counted(good, {2}, good.counts[2] / 2), 3, 32, 39,
         {"page 0, strip 2, rows 16-23: data ends in row ",
          ", after its " + std::to_string(good.counts[2] / 2) + " bytes; "}},
        {"strip 3 past the end", pastEnd.bytes, 3, 32, 32,
         {"page 0, strip 3, rows 24-31: offset past the end of the file (byte "}},
        {"strip 0 with bytes left over", leftOver.bytes, 0, 40, 40,
         {"page 0, strip 0, rows 0-7: 5 bytes left over after its rows; rows kept",
          "salvaged: 40 of 40 rows kept, 0 filled"}},
        {"every strip empty", counted(good, {0, 1, 2, 3, 4}, 0), 2, 0, 0,
         {"no row of its 40 is intact (page 0, strip 0, rows 0-7: strip missing; filled; and 4 more)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir / "bad.tif", c.tiff);
        const Salvaged s = salvage(dir, dir / "bad.tif", ".pgm");
        EXPECT_EQ(s.black.code, c.code) << s.black.err;
        std::size_t at = 0;
        for (const std::string& text : c.says) {
            const std::size_t found = s.black.err.find(text, at);
            EXPECT_NE(found, std::string::npos) << "'" << text << "' in\n" << s.black.err;
            if (found != std::string::npos) at = found;
        }
        if (c.code == 2) {
            EXPECT_EQ(std::count(s.black.err.begin(), s.black.err.end(), '\n'), 1) << s.black.err;
            EXPECT_TRUE(s.rows.empty()) << "nothing written";
            continue;
        }
        ASSERT_EQ(s.rows.size(), intact.size());
        EXPECT_GE(s.keptCount, c.keptMin);
        EXPECT_LE(s.keptCount, c.keptMax);
        EXPECT_NE(s.black.err.find("salvaged: " + std::to_string(s.keptCount) + " of 40 rows kept"), std::string::npos)
            << s.black.err;
        for (std::size_t y = 0; y < intact.size(); ++y) {
            if (s.kept[y])
                EXPECT_EQ(s.rows[y], intact[y]) << "kept row " << y;
            else
                EXPECT_EQ(s.rows[y], Bytes(32, 0)) << "filled row " << y << " (0 for min-is-black grey)";
        }
        // A strip's rows before its data ran out are all kept: the filled
        // rows are a strip's last ones.
        for (std::size_t y = 1; y < intact.size(); ++y)
            if (!s.kept[y - 1] && y % 8 != 0) EXPECT_FALSE(s.kept[y]) << "row " << y;

        // Without --salvage nothing changes: refused in one line, or decoded.
        const Result plain = rowpack({"decode", dir / "bad.tif", dir / "plain.pgm"});
        EXPECT_EQ(plain.code, c.code == 3 ? 2 : 0) << plain.err;
        EXPECT_EQ(std::filesystem::exists(dir / "plain.pgm"), c.code == 0);
        std::filesystem::remove(dir / "plain.pgm");
    }
}

TEST(Salvage, TilesAndPlanesFillOnlyTheirOwnPixels) {
    ScratchDir dir;
    TiffLayout tiles;
    tiles.tileWidth = tiles.tileLength = 16;
    TiffLayout planes;
    planes.photometric = PHOTOMETRIC_RGB;
    planes.samples = 3;
    planes.separate = true;
    TiffLayout planeTiles = planes;
    planeTiles.tileWidth = planeTiles.tileLength = 16;
    struct Case {
        const char* name;
        TiffLayout layout;
        std::size_t strile;
        bool pastEnd;  // else empty
        std::uint32_t top, bottom, left, right;  // the pixels filled, last ones included
        const char* says;
    } cases[] = {
        {"a middle tile", tiles, 4, false, 16, 31, 16, 31, "tile 4, rows 16-31, columns 16-31: tile missing; filled"},
        {"an edge tile past the end", tiles, 8, true, 32, 39, 32, 39,
         "tile 8, rows 32-39, columns 32-39: offset past the end of the file"},
        {"a strip of the green plane", planes, 6, false, 8, 15, 0, 39, "strip 6 (plane 1), rows 8-15: strip missing"},
        {"a tile of the blue plane", planeTiles, 2 * 9 + 3, false, 16, 31, 0, 15,
         "tile 21 (plane 2), rows 16-31, columns 0-15: tile missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IfdFirstTiff t = greyStrips(dir, c.layout, 40, 40);
        writeFile(dir / "good.tif", t.bytes);
        ASSERT_EQ(rowpack({"decode", dir / "good.tif", dir / "good.pnm"}).code, 0);
        const Rows intact = pnmRows(dir / "good.pnm");
        if (c.pastEnd)
            t.setOffset(c.strile, static_cast<std::uint32_t>(t.bytes.size() + 1));
        else
            t.setCount(c.strile, 0);
        writeFile(dir / "bad.tif", t.bytes);
        const Salvaged s = salvage(dir, dir / "bad.tif");
        EXPECT_EQ(s.black.code, 3) << s.black.err;
        EXPECT_NE(s.black.err.find(std::string("page 0, ") + c.says), std::string::npos) << s.black.err;
        EXPECT_NE(s.black.err.find("salvaged: " + std::to_string(40 - (c.bottom - c.top + 1)) + " of 40 rows kept"),
                  std::string::npos)
            << s.black.err;
        ASSERT_EQ(s.rows.size(), 40u);
        const std::size_t channels = c.layout.samples;
        for (std::uint32_t y = 0; y < 40; ++y)
            for (std::uint32_t x = 0; x < 40; ++x) {
                const bool filled = y >= c.top && y <= c.bottom && x >= c.left && x <= c.right;
                for (std::size_t k = x * channels; k < (x + 1) * channels; ++k)
                    ASSERT_EQ(s.rows[y][k], filled ? 0 : intact[y][k]) << "row " << y << ", column " << x;
            }
    }
}

// Two pages of 8-bit grey 16 x 16 in strips of 8 rows, the second page's
// last strip cut to `cut` of its bytes by writing it raw.
std::string twoPages(const ScratchDir& dir, std::size_t cut, Rows& rows) {
    const std::string path = dir / "pages.tif";
    TIFF* t = TIFFOpen(path.c_str(), "w");
    std::mt19937 rng(3);
    rows.clear();
    for (int page = 0; page < 2; ++page) {
        setImageTags(t, 16, 16, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8);
        for (int k = 0; k < 2; ++k) {
            Bytes strip = mixedBytes(128, rng);
            for (int y = 0; y < 8; ++y) rows.emplace_back(strip.begin() + 16 * y, strip.begin() + 16 * (y + 1));
            if (page == 1 && k == 1) {
                CQdMemoryStream stream;
                CQdPackBits codec(&stream, 8);
                for (int y = 0; y < 8; ++y) codec.compress(strip.data() + 16 * y, 16);
                Bytes packed = stream.take();
                TIFFWriteRawStrip(t, k, packed.data(), static_cast<tmsize_t>(cut));
            } else {
                TIFFWriteEncodedStrip(t, k, strip.data(), 128);
            }
        }
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    return path;
}

TEST(Salvage, PagesEachSayWhichTheyAre) {
    ScratchDir dir;
    Rows rows;
    const std::string tiff = twoPages(dir, 20, rows);
    // One file per page: page 0 whole, page 1's last strip cut.
    Result r = rowpack({"decode", "--salvage", "--all-pages", tiff, dir / "p-%d.pgm"});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.err.find("page 1, strip 1, rows 8-15: data ends in row "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("page 0,"), std::string::npos) << r.err;
    const Rows page0 = pnmRows(dir / "p-0.pgm"), page1 = pnmRows(dir / "p-1.pgm");
    ASSERT_EQ(page0.size(), 16u);
    ASSERT_EQ(page1.size(), 16u);
    for (std::size_t y = 0; y < 16; ++y) EXPECT_EQ(page0[y], rows[y]) << y;
    for (std::size_t y = 0; y < 8; ++y) EXPECT_EQ(page1[y], rows[16 + y]) << y;
    const std::size_t kept = 32 - static_cast<std::size_t>(std::count(page1.begin() + 8, page1.end(), Bytes(16, 0)));
    EXPECT_NE(r.err.find("salvaged: " + std::to_string(kept) + " of 32 rows kept"), std::string::npos) << r.err;
    // One page alone, and the whole file to standard output as one stream.
    r = rowpack({"decode", "--salvage", "--page", "0", tiff, dir / "only.pgm"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    r = rowpack({"decode", "--salvage", "--all-pages", tiff, "-"});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << "a line for the strip, one summary: " << r.err;
    EXPECT_EQ(r.out.size(), 2 * (std::string("P5\n16 16\n255\n").size() + 256));
}

TEST(Salvage, FillValues) {
    ScratchDir dir;
    struct Case {
        const char* name;
        std::uint16_t bits, samples, photometric;
        std::vector<std::uint16_t> extra;
        std::vector<std::string> fill;
        const char* extension;
        Bytes pixel;  // the bytes of a filled pixel (bilevel: of 8 pixels)
    } cases[] = {
        {"bilevel (0 = white)", 1, 1, PHOTOMETRIC_MINISWHITE, {}, {}, ".pbm", {0x00}},
        {"bilevel (0 = black)", 1, 1, PHOTOMETRIC_MINISBLACK, {}, {}, ".pbm", {0x00}},
        {"bilevel, black", 1, 1, PHOTOMETRIC_MINISWHITE, {}, {"--fill", "black"}, ".pbm", {0xFF}},
        {"bilevel, level 0", 1, 1, PHOTOMETRIC_MINISBLACK, {}, {"--fill", "0"}, ".pbm", {0xFF}},
        {"grey", 8, 1, PHOTOMETRIC_MINISBLACK, {}, {}, ".pgm", {0}},
        {"grey (0 = white)", 8, 1, PHOTOMETRIC_MINISWHITE, {}, {}, ".pgm", {255}},
        {"grey, level 7", 8, 1, PHOTOMETRIC_MINISBLACK, {}, {"--fill", "7"}, ".pgm", {7}},
        {"4-bit grey, level capped", 4, 1, PHOTOMETRIC_MINISBLACK, {}, {"--fill", "200"}, ".pgm", {15}},
        {"16-bit grey, level 300", 16, 1, PHOTOMETRIC_MINISBLACK, {}, {"--fill", "300"}, ".pgm", {0x01, 0x2C}},
        {"RGB, white", 8, 3, PHOTOMETRIC_RGB, {}, {"--fill", "white"}, ".ppm", {255, 255, 255}},
        {"grey + alpha", 8, 2, PHOTOMETRIC_MINISBLACK, {EXTRASAMPLE_UNASSALPHA}, {}, ".pam", {0, 0}},
        {"grey + alpha, black", 8, 2, PHOTOMETRIC_MINISBLACK, {EXTRASAMPLE_UNASSALPHA}, {"--fill", "black"}, ".pam",
         {0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffLayout l;
        l.bits = c.bits, l.samples = c.samples, l.photometric = c.photometric, l.extra = c.extra;
        IfdFirstTiff t = greyStrips(dir, l, 16, 16);
        t.setCount(1, 0);
        writeFile(dir / "bad.tif", t.bytes);
        std::vector<std::string> args = {"decode", "--salvage"};
        args.insert(args.end(), c.fill.begin(), c.fill.end());
        const std::string out = dir / (std::string("out") + c.extension);
        args.insert(args.end(), {dir / "bad.tif", out});
        const Result r = rowpack(args);
        EXPECT_EQ(r.code, 3) << r.err;
        const Rows rows = pnmRows(out);
        ASSERT_EQ(rows.size(), 16u);
        Bytes want;
        for (std::size_t i = 0; i < rows[8].size() / c.pixel.size(); ++i) want.insert(want.end(), c.pixel.begin(), c.pixel.end());
        EXPECT_EQ(rows[8], want);
        EXPECT_EQ(rows[15], want);
    }
    for (const char* bad : {"grey", "65536", "-1"}) {
        const Result r = rowpack({"decode", "--salvage", "--fill", bad, dir / "bad.tif", dir / "x.pgm"});
        EXPECT_EQ(r.code, 2) << bad;
        EXPECT_NE(r.err.find("--fill"), std::string::npos) << r.err;
    }
    const Result r = rowpack({"decode", "--fill", "white", dir / "bad.tif", dir / "x.pgm"});
    EXPECT_EQ(r.code, 2) << "--fill needs --salvage: " << r.err;
}

TEST(Salvage, ManyFilesSayWhichWereSalvaged) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "in");
    std::filesystem::create_directory(dir / "out");
    IfdFirstTiff t = greyStrips(dir);
    writeFile(dir / "in/good.tif", t.bytes);
    t.setCount(2, 0);
    writeFile(dir / "in/damaged.tif", t.bytes);
    Result r = rowpack({"decode", "--salvage", "-o", dir / "out", "--format", "pgm", dir / "in/good.tif",
                        dir / "in/damaged.tif"});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.err.find("damaged.tif: page 0, strip 2, rows 16-23: strip missing"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("2 of 2 files written (1 salvaged, with rows filled)"), std::string::npos) << r.err;
    writeFile(dir / "in/empty.tif", "");
    r = rowpack({"decode", "--salvage", "-o", dir / "out", "--format", "pgm", dir / "in/damaged.tif",
                 dir / "in/empty.tif"});
    EXPECT_EQ(r.code, 2) << "bad input outranks a salvaged file: " << r.err;
}

}  // namespace
