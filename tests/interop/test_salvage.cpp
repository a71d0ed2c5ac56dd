// decode --salvage from the command line: damaged strips, tiles, planes and
// pages; what is kept, what is filled and with what; the report lines, the
// summary and the exit status; and a set of damaged files made from the
// sample images, against what libtiff's tools and ImageMagick recover.

#include <gtest/gtest.h>
#include <rowpack/codec/memory_stream.h>
#include <rowpack/packbits/packbits.h>
#include <tiffio.h>

#include <unistd.h>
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

// The tests build TIFFs with known pixels, break them at a chosen place, run the rowpack program
// on them and check its exit status, its messages and the pixels it wrote. Where offsets or byte
// counts are to be patched, libtiff's file goes through IfdFirstTiff, which puts the directory
// ahead of the data, so that cutting the end off costs pixels and not the directory. Which rows
// were kept is worked out by salvage(), from decodes that differ only in their fill, and then held
// against the program's own count. Every test has a ScratchDir of its own; inside one, file names
// are reused from case to case, so outputs that a later check could mistake for its own are
// removed.
const std::string kData = ROWPACK_DATA_DIR;

// The rows of a PNM (P4, P5, P6) or PAM file as stored, after its header;
// none if it cannot be read.
Rows pnmRows(const std::string& path) {
    const std::string bytes = readFile(path);
    Rows rows;
    if (bytes.size() < 2 || bytes[0] != 'P') return rows;
    // These defaults suit P4, whose header has no maxval: one channel, and one byte per sample
    // where samples are counted at all.
    std::size_t at = 2, width = 0, height = 0, depth = 1, maxval = 1;
    std::size_t pixels = 0;
    if (bytes[1] == '7') {
        const std::size_t end = bytes.find("ENDHDR\n");
        if (end == std::string::npos) return rows;
        const std::string header = bytes.substr(0, end);
        // Looks a PAM header field up by name wherever it stands in the header. A field that is
        // absent gives 0, and with a height of 0 no rows come back. The blank at the end of each
        // name passed in is part of the match.
        const auto field = [&](const char* name) {
            const std::size_t k = header.find(name);
            return k == std::string::npos ? 0
                                          : std::stoul(header.substr(k + std::string(name).size()));
        };
        width = field("WIDTH "), height = field("HEIGHT "), depth = field("DEPTH "),
        maxval = field("MAXVAL ");
        // The 7 is the length of "ENDHDR\n"; the pixels start at the very next byte.
        at = end + 7;
        pixels = width * depth * (maxval > 255 ? 2 : 1);
    } else {
        // The third value stays 1 for P4, which has only width and height to read.
        std::size_t values[3] = {0, 0, 1};
        const int count = bytes[1] == '4' ? 2 : 3;
        // Understands only blanks and digits between the fields, so the header must be free of
        // comment lines.
        for (int i = 0; i < count; ++i) {
            while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
            std::size_t v = 0;
            while (at < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[at])))
                v = 10 * v + (bytes[at++] - '0');
            values[i] = v;
        }
        // Exactly one byte ends the header. Skipping blanks here as above would eat pixels, since
        // a first sample of 10 or 32 looks like a newline or a space.
        ++at;
        width = values[0], height = values[1], maxval = values[2];
        depth = bytes[1] == '6' ? 3 : 1;
        // P4 packs eight pixels to a byte and pads each row to a whole one, so a width of 20 takes
        // 3 bytes. Samples above 255 take two bytes, so a 16-bit grey row of 16 pixels is 32
        // bytes.
        pixels = bytes[1] == '4' ? (width + 7) / 8 : width * depth * (maxval > 255 ? 2 : 1);
    }
    // Stops at the first row the file does not hold in full, so a short file gives fewer rows than
    // its header claims and callers have to check the count. Bytes after the last row are ignored.
    for (std::size_t y = 0; y < height && at + pixels <= bytes.size(); ++y, at += pixels)
        rows.emplace_back(bytes.begin() + at, bytes.begin() + at + pixels);
    return rows;
}

// What one --salvage decode of `in` shows: the rows of both fills, which of
// them were kept (the same whatever the fill), the exit status, stderr.
struct Salvaged {
    // The run with the default fill leaves only its rows here; its exit status is compared in
    // salvage() and then dropped.
    Result black, white;
    Rows rows;               // with the default fill
    // As long as the shorter of the two outputs, so empty when the decode wrote nothing.
    std::vector<bool> kept;  // by row
    std::size_t keptCount = 0;
};

// Decodes the file three times, with black, white and the default fill, and calls a row kept if
// the black and white outputs agree on it. A filled pixel is 0 in one and full white in the other,
// so even one of them marks its row as not kept. This needs no knowledge of the damage and does
// not lean on what the program reports. `extension` and `more` go to all three runs.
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
    // The fill may change pixels only, never the verdict on the file.
    EXPECT_EQ(plain.code, s.black.code) << plain.err;
    const Rows a = pnmRows(dir / ("black" + std::string(extension))),
               b = pnmRows(dir / ("white" + std::string(extension)));
    s.rows = pnmRows(dir / ("plain" + std::string(extension)));
    // With strips 3 and 4 of a 40-row image gone, rows 24 to 39 differ between the two fills and
    // rows 0 to 23 agree, which gives a keptCount of 24.
    for (std::size_t y = 0; y < a.size() && y < b.size(); ++y) s.kept.push_back(a[y] == b[y]);
    s.keptCount = static_cast<std::size_t>(std::count(s.kept.begin(), s.kept.end(), true));
    // The names are the same on every call, so an output left behind would pass for the result of
    // a later decode that wrote nothing.
    for (const char* name : {"black", "white", "plain"})
        std::filesystem::remove(dir / (name + std::string(extension)));
    return s;
}

// An 8-bit grey image of noise and runs, written by libtiff in strips of 8
// rows (5 strips) and laid out with its directory first.
IfdFirstTiff greyStrips(const ScratchDir& dir, TiffLayout layout = {}, std::uint32_t width = 32,
                        std::uint32_t height = 40) {
    // The fixed seed gives the same image on every run, and the same one on every call with equal
    // arguments, so that cases can be compared with each other.
    std::mt19937 rng(7);
    // Only a value of 4 is replaced, so a caller that asks for 4 gets 8 as well, while other
    // values pass through. The strip numbers and row ranges that the tests expect rest on this 8.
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
    // 100 bytes beyond the end, so that not one byte of the strip can be read, while its byte
    // count stays as it was.
    pastEnd.setOffset(3, static_cast<std::uint32_t>(good.bytes.size() + 100));
    IfdFirstTiff leftOver = good;
    leftOver.setCount(0, good.counts[0] + 5);  // runs into strip 1's bytes

    struct Case {
        const char* name;
        std::string tiff;
        // 0 means that every row was kept, 3 that a file was written with some rows filled, 2 that
        // nothing was salvaged and nothing written.
        int code;
        // A range, because the row in which a shortened strip runs out depends on how its random
        // pixels packed. Cut inside strip 2, the 16 rows of strips 0 and 1 are certain, and strip
        // 2 can add from none to 7 of its 8, hence 16 to 23.
        std::size_t keptMin, keptMax;   // rows kept
        std::vector<std::string> says;  // on stderr, in order
    } cases[] = {
        {"cut at the end of strip 2",
         good.bytes.substr(0, good.offsets[3]),
         3,
         24,
         24,
         {"page 0, strip 3, rows 24-31: offset past the end of the file (byte ",
          "page 0, strip 4, rows 32-39: offset past the end",
          "salvaged: 24 of 40 rows kept, 16 filled"}},
        {"cut inside strip 2",
         good.bytes.substr(0, good.offsets[2] + good.counts[2] / 2),
         3,
         16,
         23,
         {"page 0, strip 2, rows 16-23: data ends ", " bytes early (the file ends), in row ",
          "strip 3, rows 24-31: offset past the end", "rows kept, "}},
        {"strip 1 empty",
         counted(good, {1}, 0),
         3,
         32,
         32,
         {"page 0, strip 1, rows 8-15: strip missing; filled",
          "salvaged: 32 of 40 rows kept, 8 filled"}},
        {"strip 2 cut to half",
         counted(good, {2}, good.counts[2] / 2),
         3,
         32,
         39,
         {"page 0, strip 2, rows 16-23: data ends in row ",
          ", after its " + std::to_string(good.counts[2] / 2) + " bytes; "}},
        {"strip 3 past the end",
         pastEnd.bytes,
         3,
         32,
         32,
         {"page 0, strip 3, rows 24-31: offset past the end of the file (byte "}},
        {"strip 0 with bytes left over",
         leftOver.bytes,
         0,
         40,
         40,
         {"page 0, strip 0, rows 0-7: 5 bytes left over after its rows; rows kept",
          "salvaged: 40 of 40 rows kept, 0 filled"}},
        {"every strip empty",
         counted(good, {0, 1, 2, 3, 4}, 0),
         2,
         0,
         0,
         {"no row of its 40 is intact (page 0, strip 0, rows 0-7: strip missing; filled; and 4 "
          "more)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir / "bad.tif", c.tiff);
        const Salvaged s = salvage(dir, dir / "bad.tif", ".pgm");
        EXPECT_EQ(s.black.code, c.code) << s.black.err;
        // Each text is looked for from where the one before it was found, which checks their
        // order. A text that is missing leaves the position alone, so one failure does not bring
        // down the rest.
        std::size_t at = 0;
        for (const std::string& text : c.says) {
            const std::size_t found = s.black.err.find(text, at);
            EXPECT_NE(found, std::string::npos) << "'" << text << "' in\n" << s.black.err;
            if (found != std::string::npos) at = found;
        }
        // With no row intact there is a single line of explanation and no output file, so none of
        // the pixel checks below applies.
        if (c.code == 2) {
            EXPECT_EQ(std::count(s.black.err.begin(), s.black.err.end(), '\n'), 1) << s.black.err;
            EXPECT_TRUE(s.rows.empty()) << "nothing written";
            continue;
        }
        ASSERT_EQ(s.rows.size(), intact.size());
        EXPECT_GE(s.keptCount, c.keptMin);
        EXPECT_LE(s.keptCount, c.keptMax);
        // Ties the program's own count to the one worked out from the pixels; either alone could
        // be wrong unnoticed.
        EXPECT_NE(s.black.err.find("salvaged: " + std::to_string(s.keptCount) + " of 40 rows kept"),
                  std::string::npos)
            << s.black.err;
        for (std::size_t y = 0; y < intact.size(); ++y) {
            if (s.kept[y]) {
                EXPECT_EQ(s.rows[y], intact[y]) << "kept row " << y;
                continue;
            }
            // Filled with 0 (min-is-black grey) from where its data ran out.
            std::size_t x = 0;
            while (x < 32 && s.rows[y][x] == intact[y][x]) ++x;
            EXPECT_EQ(Bytes(s.rows[y].begin() + x, s.rows[y].end()), Bytes(32 - x, 0))
                << "filled row " << y;
        }
        // A strip's rows before its data ran out are all kept: the filled
        // rows are a strip's last ones.
        for (std::size_t y = 1; y < intact.size(); ++y)
            if (!s.kept[y - 1] && y % 8 != 0) EXPECT_FALSE(s.kept[y]) << "row " << y;

        // Without --salvage nothing changes: refused in one line, or decoded.
        const Result plain = rowpack({"decode", dir / "bad.tif", dir / "plain.pgm"});
        // Cases that expect 2 have left the loop by now. What is left is 3, which a plain decode
        // refuses with 2, and 0, the leftover bytes, which it accepts.
        EXPECT_EQ(plain.code, c.code == 3 ? 2 : 0) << plain.err;
        EXPECT_EQ(std::filesystem::exists(dir / "plain.pgm"), c.code == 0);
        // Otherwise the file of an accepted case would satisfy the existence check of the next
        // one.
        std::filesystem::remove(dir / "plain.pgm");
    }
}

TEST(Salvage, TilesAndPlanesFillOnlyTheirOwnPixels) {
    ScratchDir dir;
    TiffLayout tiles;
    // A 40 x 40 image in 16 x 16 tiles has 3 across and 3 down, 9 to a plane, numbered row by row.
    // Tile 4 is therefore the middle one, and tile 8 is the bottom right one, of which only rows
    // and columns 32 to 39 lie inside the image.
    tiles.tileWidth = tiles.tileLength = 16;
    TiffLayout planes;
    planes.photometric = PHOTOMETRIC_RGB;
    planes.samples = 3;
    // With separate planes the numbering runs through one plane before the next. At 5 strips a
    // plane, strip 6 is strip 1 of plane 1, rows 8 to 15; at 9 tiles a plane, tile 2 * 9 + 3 = 21
    // is the first tile of the second tile row in plane 2.
    planes.separate = true;
    TiffLayout planeTiles = planes;
    planeTiles.tileWidth = planeTiles.tileLength = 16;
    struct Case {
        const char* name;
        TiffLayout layout;
        // Index of the strip or tile to damage, counted through all planes.
        std::size_t strile;
        bool pastEnd;                            // else empty
        std::uint32_t top, bottom, left, right;  // the pixels filled, last ones included
        const char* says;
    } cases[] = {
        {"a middle tile", tiles, 4, false, 16, 31, 16, 31,
         "tile 4, rows 16-31, columns 16-31: tile missing; filled"},
        {"an edge tile past the end", tiles, 8, true, 32, 39, 32, 39,
         "tile 8, rows 32-39, columns 32-39: offset past the end of the file"},
        {"a strip of the green plane", planes, 6, false, 8, 15, 0, 39,
         "strip 6 (plane 1), rows 8-15: strip missing"},
        {"a tile of the blue plane", planeTiles, 2 * 9 + 3, false, 16, 31, 0, 15,
         "tile 21 (plane 2), rows 16-31, columns 0-15: tile missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IfdFirstTiff t = greyStrips(dir, c.layout, 40, 40);
        writeFile(dir / "good.tif", t.bytes);
        ASSERT_EQ(rowpack({"decode", dir / "good.tif", dir / "good.pnm"}).code, 0);
        const Rows intact = pnmRows(dir / "good.pnm");
        // The two ways to lose a whole piece: an offset that points past the end, or a byte count
        // of 0.
        if (c.pastEnd)
            t.setOffset(c.strile, static_cast<std::uint32_t>(t.bytes.size() + 1));
        else
            t.setCount(c.strile, 0);
        writeFile(dir / "bad.tif", t.bytes);
        const Salvaged s = salvage(dir, dir / "bad.tif");
        EXPECT_EQ(s.black.code, 3) << s.black.err;
        EXPECT_NE(s.black.err.find(std::string("page 0, ") + c.says), std::string::npos)
            << s.black.err;
        // A row counts as kept only if it is whole, so one missing tile costs all the rows it
        // touches. For the middle tile that is 40 - (31 - 16 + 1) = 24, although most of each of
        // those rows is still intact.
        EXPECT_NE(s.black.err.find("salvaged: " + std::to_string(40 - (c.bottom - c.top + 1)) +
                                   " of 40 rows kept"),
                  std::string::npos)
            << s.black.err;
        ASSERT_EQ(s.rows.size(), 40u);
        // Samples are one byte each here, so this is also the number of bytes in a pixel.
        const std::size_t channels = c.layout.samples;
        for (std::uint32_t y = 0; y < 40; ++y)
            for (std::uint32_t x = 0; x < 40; ++x) {
                // Holds for all channels at once: a piece missing from one plane blanks the whole
                // pixel, not just the channel that was lost. Outside the rectangle each byte must
                // equal the intact decode, tiles in the same rows included.
                const bool filled = y >= c.top && y <= c.bottom && x >= c.left && x <= c.right;
                for (std::size_t k = x * channels; k < (x + 1) * channels; ++k)
                    ASSERT_EQ(s.rows[y][k], filled ? 0 : intact[y][k])
                        << "row " << y << ", column " << x;
            }
    }
}

// Two pages of 8-bit grey 16 x 16 in strips of 8 rows, the second page's
// last strip cut to `cut` of its bytes by writing it raw.
std::string twoPages(const ScratchDir& dir, std::size_t cut, Rows& rows) {
    // `rows` is emptied and then receives the uncut rows of both pages in one list: 0 to 15 belong
    // to page 0, 16 to 31 to page 1. `cut` must not be larger than the packed strip, since that
    // many bytes are read from it.
    const std::string path = dir / "pages.tif";
    TIFF* t = TIFFOpen(path.c_str(), "w");
    std::mt19937 rng(3);
    rows.clear();
    for (int page = 0; page < 2; ++page) {
        // Set again for each page, because TIFFWriteDirectory starts the next page with an empty
        // directory.
        setImageTags(t, 16, 16, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8);
        for (int k = 0; k < 2; ++k) {
            // 128 bytes are 8 rows of 16 pixels.
            Bytes strip = mixedBytes(128, rng);
            for (int y = 0; y < 8; ++y)
                rows.emplace_back(strip.begin() + 16 * y, strip.begin() + 16 * (y + 1));
            if (page == 1 && k == 1) {
                // Packed here and not by libtiff, because TIFFWriteEncodedStrip would compress and
                // store the whole strip. Writing raw lets the file record just the first `cut`
                // bytes, so the strip is short while the file around it is well formed.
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
    EXPECT_NE(r.err.find("page 1, strip 1, rows 8-15: data ends in row "), std::string::npos)
        << r.err;
    // The undamaged page must not be mentioned at all.
    EXPECT_EQ(r.err.find("page 0,"), std::string::npos) << r.err;
    const Rows page0 = pnmRows(dir / "p-0.pgm"), page1 = pnmRows(dir / "p-1.pgm");
    ASSERT_EQ(page0.size(), 16u);
    ASSERT_EQ(page1.size(), 16u);
    for (std::size_t y = 0; y < 16; ++y) EXPECT_EQ(page0[y], rows[y]) << y;
    for (std::size_t y = 0; y < 8; ++y) EXPECT_EQ(page1[y], rows[16 + y]) << y;
    // The first 24 rows, page 0 and the first strip of page 1, were compared just above. From
    // there the count goes on through the cut strip, where row 24 of the list is row 8 of page 1,
    // up to the first row that differs.
    std::size_t kept = 24;
    while (kept < 32 && page1[kept - 16] == rows[kept]) ++kept;
    // One summary covers all pages, so its total is 32 and not 16.
    EXPECT_NE(r.err.find("salvaged: " + std::to_string(kept) + " of 32 rows kept"),
              std::string::npos)
        << r.err;
    // One page alone, and the whole file to standard output as one stream.
    r = rowpack({"decode", "--salvage", "--page", "0", tiff, dir / "only.pgm"});
    EXPECT_EQ(r.code, 0) << r.err;
    // With nothing damaged on the chosen page, not even the summary line is printed.
    EXPECT_EQ(r.err, "");
    r = rowpack({"decode", "--salvage", "--all-pages", tiff, "-"});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2)
        << "a line for the strip, one summary: " << r.err;
    // Each page is a 13-byte header and 16 * 16 = 256 pixels, 538 bytes for the two, so nothing
    // but images may reach standard output.
    EXPECT_EQ(r.out.size(), 2 * (std::string("P5\n16 16\n255\n").size() + 256));
}

TEST(Salvage, FillValues) {
    ScratchDir dir;
    // Each case loses its second strip and states the bytes that must stand there. With no --fill,
    // bilevel turns out white whichever way its samples are stored, and other images get sample
    // value 0, which a min-is-white grey shows as 255.
    struct Case {
        const char* name;
        std::uint16_t bits, samples, photometric;
        std::vector<std::uint16_t> extra;
        std::vector<std::string> fill;
        const char* extension;
        // In a PBM a 1 bit is black, so white is 0x00 and black 0xFF. A level above what the depth
        // can hold is capped, 200 becoming 15 in 4 bits. At 16 bits the level is written high byte
        // first: 300 is 0x01, 0x2C. The alpha channel is 0, transparent, by default, but 255,
        // opaque, once a colour is named.
        Bytes pixel;  // the bytes of a filled pixel (bilevel: of 8 pixels)
    } cases[] = {
        {"bilevel (0 = white)", 1, 1, PHOTOMETRIC_MINISWHITE, {}, {}, ".pbm", {0x00}},
        {"bilevel (0 = black)", 1, 1, PHOTOMETRIC_MINISBLACK, {}, {}, ".pbm", {0x00}},
        {"bilevel, black", 1, 1, PHOTOMETRIC_MINISWHITE, {}, {"--fill", "black"}, ".pbm", {0xFF}},
        {"bilevel, level 0", 1, 1, PHOTOMETRIC_MINISBLACK, {}, {"--fill", "0"}, ".pbm", {0xFF}},
        {"grey", 8, 1, PHOTOMETRIC_MINISBLACK, {}, {}, ".pgm", {0}},
        {"grey (0 = white)", 8, 1, PHOTOMETRIC_MINISWHITE, {}, {}, ".pgm", {255}},
        {"grey, level 7", 8, 1, PHOTOMETRIC_MINISBLACK, {}, {"--fill", "7"}, ".pgm", {7}},
        {"4-bit grey, level capped",
         4,
         1,
         PHOTOMETRIC_MINISBLACK,
         {},
         {"--fill", "200"},
         ".pgm",
         {15}},
        {"16-bit grey, level 300",
         16,
         1,
         PHOTOMETRIC_MINISBLACK,
         {},
         {"--fill", "300"},
         ".pgm",
         {0x01, 0x2C}},
        {"RGB, white", 8, 3, PHOTOMETRIC_RGB, {}, {"--fill", "white"}, ".ppm", {255, 255, 255}},
        {"grey + alpha",
         8,
         2,
         PHOTOMETRIC_MINISBLACK,
         {EXTRASAMPLE_UNASSALPHA},
         {},
         ".pam",
         {0, 0}},
        {"grey + alpha, black",
         8,
         2,
         PHOTOMETRIC_MINISBLACK,
         {EXTRASAMPLE_UNASSALPHA},
         {"--fill", "black"},
         ".pam",
         {0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffLayout l;
        l.bits = c.bits, l.samples = c.samples, l.photometric = c.photometric, l.extra = c.extra;
        IfdFirstTiff t = greyStrips(dir, l, 16, 16);
        // Of 16 rows in strips of 8, strip 1 holds rows 8 to 15, the first and last of which are
        // checked below.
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
        // Repeats the pixel across the row: 16 times for 16-bit grey, whose row has 32 bytes and
        // whose pixel has 2, and twice for bilevel, whose 16 pixels fill 2 bytes. A row of an odd
        // length would not equal the result.
        for (std::size_t i = 0; i < rows[8].size() / c.pixel.size(); ++i)
            want.insert(want.end(), c.pixel.begin(), c.pixel.end());
        EXPECT_EQ(rows[8], want);
        EXPECT_EQ(rows[15], want);
    }
    // An unknown word, the first number beyond 16 bits and a negative one: refused as wrong usage,
    // with the option named in the message. The damaged file of the last case above is still there
    // to be decoded.
    for (const char* bad : {"grey", "65536", "-1"}) {
        const Result r =
            rowpack({"decode", "--salvage", "--fill", bad, dir / "bad.tif", dir / "x.pgm"});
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
    // The good file is already written, so this changes only the second one.
    t.setCount(2, 0);
    writeFile(dir / "in/damaged.tif", t.bytes);
    Result r = rowpack({"decode", "--salvage", "-o", dir / "out", "--format", "pgm",
                        dir / "in/good.tif", dir / "in/damaged.tif"});
    // One salvaged file is enough to make the status of the whole run 3, although the other was
    // decoded in full.
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.err.find("damaged.tif: page 0, strip 2, rows 16-23: strip missing"),
              std::string::npos)
        << r.err;
    // A salvaged file counts among those written, and is then named apart.
    EXPECT_NE(r.err.find("2 of 2 files written (1 salvaged, with rows filled)"), std::string::npos)
        << r.err;
    // As JSON lines: the salvaged file's status, exit code and report.
    r = rowpack({"decode", "--salvage", "--json", "-o", dir / "out", "--format", "pgm",
                 dir / "in/damaged.tif"});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.out.find("\"status\":\"salvaged\",\"exit_code\":3"), std::string::npos) << r.out;
    // The path is compared as it stands, which relies on the scratch directory's name having no
    // character that JSON would escape.
    EXPECT_NE(r.out.find("\"damage\":[\"" + dir / "in/damaged.tif" +
                         ": page 0, strip 2, rows 16-23: strip missing"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"salvaged\":1,"), std::string::npos) << r.out;
    // A file of no bytes has no TIFF header, so there is nothing in it to salvage.
    writeFile(dir / "in/empty.tif", "");
    r = rowpack({"decode", "--salvage", "-o", dir / "out", "--format", "pgm",
                 dir / "in/damaged.tif", dir / "in/empty.tif"});
    EXPECT_EQ(r.code, 2) << "bad input outranks a salvaged file: " << r.err;
}

TEST(Salvage, AnOffsetInsideTheHeaderIsAMissingStrip) {
    // Offset 0 (or 4) would decode the file's own header as pixels.
    ScratchDir dir;
    // A TIFF header takes the first 8 bytes: the byte order and version, then at byte 4 the offset
    // of the first directory. Both values therefore point at bytes that exist, and a check against
    // the end of the file alone would let them through.
    for (const std::uint32_t offset : {0u, 4u}) {
        SCOPED_TRACE(offset);
        // Made anew for each offset, so that only strip 1 is ever wrong.
        IfdFirstTiff t = greyStrips(dir);
        t.setOffset(1, offset);
        writeFile(dir / "bad.tif", t.bytes);
        Result r = rowpack({"decode", "--salvage", dir / "bad.tif", dir / "out.pgm"});
        EXPECT_EQ(r.code, 3) << r.err;
        EXPECT_NE(r.err.find("page 0, strip 1, rows 8-15: strip missing; filled"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("salvaged: 32 of 40 rows kept, 8 filled"), std::string::npos) << r.err;
        // A plain decode has to refuse the file, and say why, where --salvage fills the strip.
        r = rowpack({"decode", dir / "bad.tif", dir / "plain.pgm"});
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find("corrupt: strip 1 starts at byte " + std::to_string(offset) +
                             ", inside the file's header"),
                  std::string::npos)
            << r.err;
        // The info command reports the same strip in the same words and also ends with 3.
        r = rowpack({"info", dir / "bad.tif"});
        EXPECT_EQ(r.code, 3) << r.out;
        EXPECT_NE(r.out.find("strip 1, rows 8-15: strip missing; filled"), std::string::npos)
            << r.out;
    }
}

TEST(Salvage, TheReplayRowIsChargedBeforeTheFirstRow) {
    // Rows of 1 MiB: the row a damaged strip's last row is decoded again
    // into was charged at the first damage, so that a budget the intact
    // file salvaged within refused the damaged one halfway.
    ScratchDir dir;
    TiffParams p;
    p.width = 1u << 20, p.height = 16, p.rowsPerStrip = 8;
    Rows rows;
    std::mt19937 rng(5);
    for (std::uint32_t y = 0; y < p.height; ++y) {
        // A constant row with up to 64 random pixels packs to very little while still decoding to
        // 1 MiB, so the memory needed comes from the rows and not from the file.
        Bytes row(p.width, static_cast<unsigned char>(y * 9));
        for (int k = 0; k < 64; ++k) row[rng() % p.width] = static_cast<unsigned char>(rng());
        rows.push_back(row);
    }
    ASSERT_TRUE(writeWithLibtiff(dir / "written.tif", p, rows));
    IfdFirstTiff t(readFile(dir / "written.tif"));
    writeFile(dir / "intact.tif", t.bytes);
    // Half of strip 1 is left, so its data runs out somewhere in rows 8 to 15, after strip 0 has
    // decoded in full.
    t.setCount(1, t.counts[1] / 2);
    writeFile(dir / "damaged.tif", t.bytes);
    // Finds the smallest whole number of MiB that the intact file can be salvaged within, and
    // stops there. Holding the damaged file to exactly that budget shows that damage adds no
    // charge of its own; a roomier one would hide it.
    int least = 0;
    for (int mib = 1; mib <= 16 && !least; ++mib)
        if (rowpack({"--max-memory", std::to_string(mib), "decode", "--salvage", dir / "intact.tif",
                     dir / "a.pgm"})
                .code == 0)
            least = mib;
    ASSERT_GT(least, 0);
    const Result r = rowpack({"--max-memory", std::to_string(least), "decode", "--salvage",
                              dir / "damaged.tif", dir / "b.pgm"});
    EXPECT_EQ(r.code, 3) << "within " << least << " MiB: " << r.err;
}

TEST(Salvage, ADamagedFileOfLongRunsIsSalvagedWithinTheWorkLimit) {
    // 512 x 512 of long runs, 55 bytes decoded per byte of the file; cut to
    // 55% of its bytes, the rows it claims are 100 per byte left. The rows
    // of the strips gone cost no decoding: what the data present can
    // decode to is counted, and the rows filled apart from it.
    ScratchDir dir;
    TiffParams p;
    p.width = 512, p.height = 512, p.rowsPerStrip = 8;
    Rows rows;
    for (std::uint32_t y = 0; y < p.height; ++y) {
        Bytes row;
        // Four runs of 128 make up the 512 pixels. 128 is the longest run that one PackBits packet
        // can hold, so a row comes to about 8 bytes and the 8 rows of a strip to about 64. Adding
        // y makes neighbouring rows differ, so a row out of place would show.
        for (unsigned k = 0; k < 4; ++k)
            row.insert(row.end(), 128, static_cast<unsigned char>(y + 60 * k));
        rows.push_back(row);
    }
    ASSERT_TRUE(writeWithLibtiff(dir / "written.tif", p, rows));
    const IfdFirstTiff t(readFile(dir / "written.tif"));
    // 262144 is 512 * 512, the decoded size. The check makes sure that the file really has more
    // than 50 decoded bytes to each of its own; with less, the test would not come near the limit
    // it is about.
    ASSERT_LT(t.bytes.size(), 262144u / 50);
    // The directory is in front, so what is lost is the last strips' data, and the directory still
    // claims all 512 rows.
    writeFile(dir / "cut.tif", t.bytes.substr(0, t.bytes.size() * 55 / 100));
    const Result r = rowpack({"decode", "--salvage", dir / "cut.tif", dir / "cut.pgm"});
    EXPECT_EQ(r.code, 3) << r.err;
    const Rows got = pnmRows(dir / "cut.pgm");
    ASSERT_EQ(got.size(), 512u);
    // Rows are lost from the end only, so the leading rows that match are the ones kept. The
    // number has to stay below 55% of 512, about 281, because the directory takes its share of the
    // bytes left; 200 leaves room for that.
    std::size_t kept = 0;
    while (kept < 512 && got[kept] == rows[kept]) ++kept;
    EXPECT_GT(kept, 200u);
    EXPECT_NE(r.err.find("salvaged: " + std::to_string(kept) + " of 512 rows kept"),
              std::string::npos)
        << r.err;
    // Without --salvage the claim is refused as it was.
    EXPECT_EQ(rowpack({"decode", dir / "cut.tif", dir / "plain.pgm"}).code, 2);
}

// ---- rowpack info ----------------------------------------------------------

// The lines of `text` that contain `part`.
std::vector<std::string> linesWith(const std::string& text, const std::string& part) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
        // A last line without a newline counts too: find then gives npos, which min turns into the
        // end of the text.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        if (line.find(part) != std::string::npos) out.push_back(line);
        at = end + 1;
    }
    return out;
}

TEST(Info, DescribesEveryFileAndReportsDamageAsSalvageDoes) {
    ScratchDir dir;
    IfdFirstTiff t = greyStrips(dir);
    writeFile(dir / "good.tif", t.bytes);
    // good.tif is already on disk, so only bad.tif gets the two kinds of damage: strip 1 is gone
    // altogether and strip 3 runs out part way.
    t.setCount(1, 0);
    t.setCount(3, t.counts[3] / 3);
    writeFile(dir / "bad.tif", t.bytes);
    TiffLayout planes;
    planes.photometric = PHOTOMETRIC_RGB, planes.samples = 3, planes.separate = true;
    planes.tileWidth = planes.tileLength = 16;
    // 40 x 24 in 16 x 16 tiles is 3 across and 2 down, and with 3 planes 18 tiles, the number
    // expected in the cases.
    writeFile(dir / "planes.tif", greyStrips(dir, planes, 40, 24).bytes);
    TiffParams lzw;
    lzw.width = 32, lzw.height = 40, lzw.compression = COMPRESSION_LZW, lzw.rowsPerStrip = 8;
    // A compression the program does not decode: info must still describe the file, call its
    // pixels unchecked and end with 0.
    ASSERT_TRUE(writeWithLibtiff(dir / "lzw.tif", lzw, Rows(40, Bytes(32, 0x40))));
    ASSERT_EQ(rowpack({"decode", dir / "good.tif", dir / "good.png"}).code, 0);
    ASSERT_EQ(rowpack({"decode", dir / "good.tif", dir / "good.pgm"}).code, 0);
    writeFile(dir / "notes.txt", "not an image\n");

    struct Case {
        const char* file;
        // The same status is expected of the text and the JSON form: 0 also for a file whose
        // pixels were not checked, 3 for a damaged one, 2 for one that cannot be read. missing.tif
        // is never created.
        int code;
        std::vector<std::string> says;     // in the text
        std::vector<std::string> jsonHas;  // in the JSON object
    } cases[] = {
        {"good.tif",
         0,
         {"page 0: 32 x 40, 8 bits x 1 sample, min-is-black, PackBits (32773), strips of 8 rows "
          "(5), orientation 1",
          "health: all 5 strips decode exactly to their rows"},
         {"\"type\":\"tiff\"",
          "\"width\":32,\"height\":40,\"bitsPerSample\":8,\"samplesPerPixel\":1",
          "\"layout\":\"strips\",\"rowsPerStrip\":8,\"strips\":5",
          "\"health\":{\"status\":\"ok\""}},
        {"bad.tif",
         3,
         {"health: damaged: ", "strip 1, rows 8-15: strip missing; filled"},
         {"\"status\":\"damaged\"",
          "\"damage\":[\"page 0, strip 1, rows 8-15: strip missing; filled\""}},
        {"planes.tif",
         0,
         {"RGB, PackBits (32773), tiles of 16 x 16 (18), planar", "all 18 tiles decode exactly"},
         {"\"layout\":\"tiles\",\"tileWidth\":16,\"tileLength\":16,\"tiles\":18",
          "\"planar\":\"separate\""}},
        {"lzw.tif",
         0,
         {"LZW (5)", "health: not checked (rowpack decodes PackBits)"},
         {"\"compression\":\"LZW\",\"compressionCode\":5", "\"status\":\"unchecked\""}},
        {"good.png",
         0,
         {"image 0: 32 x 40, 8-bit grey, PNG, deflate", "all 40 rows read"},
         {"\"type\":\"png\"", "\"compression\":\"deflate\""}},
        {"good.pgm",
         0,
         {"image 0: 32 x 40, 8-bit grey, P5, none"},
         {"\"type\":\"pnm\"", "\"format\":\"P5\""}},
        {"notes.txt", 2, {"cannot read: "}, {"\"error\":", "\"pages\":[]"}},
        {"missing.tif", 2, {"cannot read: "}, {"\"error\":"}},
    };
    std::vector<std::string> all;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        all.push_back(dir / c.file);
        const Result text = rowpack({"info", dir / c.file});
        EXPECT_EQ(text.code, c.code) << text.err;
        // rfind with a start of 0 can match only at the beginning, so this asks whether the text
        // starts with the file's name.
        EXPECT_EQ(text.out.rfind(dir / c.file + ":\n", 0), 0u) << text.out;
        for (const std::string& part : c.says)
            EXPECT_NE(text.out.find(part), std::string::npos) << text.out;
        const Result json = rowpack({"info", "--json", dir / c.file});
        EXPECT_EQ(json.code, c.code);
        EXPECT_EQ(json.out.rfind("{\"file\":\"" + dir / c.file + "\",", 0), 0u) << json.out;
        EXPECT_EQ(json.out.substr(json.out.size() - 2), "}\n") << json.out;
        for (const std::string& part : c.jsonHas)
            EXPECT_NE(json.out.find(part), std::string::npos) << json.out;
    }
    // One line per file, in order; unreadable outranks damaged.
    std::vector<std::string> args = {"info", "--json"};
    // All files in one run, the two unreadable ones included. Each must still get its own object,
    // so an error in one does not end the output.
    args.insert(args.end(), all.begin(), all.end());
    const Result many = rowpack(args);
    EXPECT_EQ(many.code, 2);
    EXPECT_EQ(linesWith(many.out, "{\"file\":").size(), all.size()) << many.out;
    // The damage as decode --salvage reports it.
    const Result salvaged = rowpack({"decode", "--salvage", dir / "bad.tif", dir / "bad.pgm"});
    // Picks out the damage lines and leaves the summary, which names no strip. Two are expected,
    // for strips 1 and 3.
    const std::vector<std::string> said = linesWith(salvaged.err, ", strip ");
    ASSERT_EQ(said.size(), 2u) << salvaged.err;
    const std::string info = rowpack({"info", dir / "bad.tif"}).out;
    // The two commands put different words in front, so only the part from "strip " on is
    // compared, and that must be the same to the letter.
    for (const std::string& line : said)
        EXPECT_NE(info.find(line.substr(line.find("strip "))), std::string::npos) << line << "\n"
                                                                                  << info;
}

TEST(Info, AnUncompressedFileCutShortSaysWhichStripsTheFileLacks) {
    // Strips past the end of the file, or cut by it, are facts of the
    // file whatever its compression; uncompressed rows are whole as far as
    // their bytes are there.
    ScratchDir dir;
    TiffParams p;
    p.width = 32, p.height = 40, p.compression = COMPRESSION_NONE, p.rowsPerStrip = 8;
    Rows rows(40, Bytes(32, 0x40));
    ASSERT_TRUE(writeWithLibtiff(dir / "written.tif", p, rows));
    const IfdFirstTiff t(readFile(dir / "written.tif"));
    // The cut keeps 4 * 32 + 10 = 138 of the 256 bytes of strip 2, hence the 118 bytes that the
    // file ends early. Rows 16 to 19 are whole, which with the 16 rows of strips 0 and 1 makes 20
    // of 40. The 10 bytes of row 20 earn no credit: rowsPartly is 0. Strips 3 and 4 begin beyond
    // the new end.
    writeFile(dir / "cut.tif",
              t.bytes.substr(0, t.offsets[2] + 4 * 32 + 10));  // 4 rows of strip 2 and a bit
    Result r = rowpack({"info", dir / "cut.tif"});
    EXPECT_EQ(r.code, 3) << r.out;
    for (const std::string& part :
         {std::string("health: damaged: 20 of 40 rows stored whole in the file (not decoded: "
                      "rowpack decodes PackBits)"),
          std::string(
              "strip 2, rows 16-23: data ends 118 bytes early (the file ends); rows 16-19 whole"),
          "strip 3, rows 24-31: offset past the end of the file (byte " +
              std::to_string(t.offsets[3]) + " of a file of " + std::to_string(t.offsets[2] + 138) +
              " bytes)",
          std::string("strip 4, rows 32-39: offset past the end of the file")})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
    r = rowpack({"info", "--json", dir / "cut.tif"});
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(
        r.out.find(
            "\"health\":{\"status\":\"damaged\",\"rows\":40,\"rowsIntact\":20,\"rowsPartly\":0,"),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"damage\":[\"page 0, strip 2, rows 16-23: data ends 118 bytes early"),
              std::string::npos)
        << r.out;
    // The whole file is not damaged, only not checked.
    writeFile(dir / "whole.tif", t.bytes);
    r = rowpack({"info", dir / "whole.tif"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("health: not checked (rowpack decodes PackBits)"), std::string::npos)
        << r.out;
}

TEST(Info, APageWhoseCheckABudgetStoppedHasAnExitStatusOfItsOwn) {
    // Refused by a limit, nothing is known of the page: exit 4, over a
    // damaged page's 3 and under an unreadable file's 2.
    ScratchDir dir;
    // 32 x 40 is 1280 pixels, well over the limit of 200 used below; the small image made further
    // down has 8 x 16 = 128 and stays under it.
    IfdFirstTiff t = greyStrips(dir);
    writeFile(dir / "good.tif", t.bytes);
    // Every strip is missing and the image is still too large. It must come out as over the limit,
    // not as damaged, so the limit takes precedence.
    for (std::size_t k = 0; k < t.counts.size(); ++k) t.setCount(k, 0);
    writeFile(dir / "empty.tif", t.bytes);
    IfdFirstTiff small = greyStrips(dir, {}, 8, 16);
    small.setCount(1, 0);
    writeFile(dir / "bad.tif", small.bytes);  // 128 pixels, one strip of two missing
    // Cases with two files check which status wins: 2 over 4, 4 over 3 and 3 over 0. When the
    // limit wins over a damaged file, that file's damage must still appear in the output.
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* says;
    } cases[] = {
        {{"--max-pixels", "200", "info", dir / "good.tif"}, 4, "health: not checked: "},
        {{"--max-pixels", "200", "info", "--json", dir / "good.tif"},
         4,
         "\"health\":{\"status\":\"over_limit\",\"message\":"},
        {{"--max-pixels", "200", "info", dir / "empty.tif"}, 4, "over the pixel limit of 200"},
        {{"--max-pixels", "200", "info", dir / "bad.tif", dir / "good.tif"}, 4, "strip missing"},
        {{"--max-pixels", "200", "info", dir / "good.tif", dir / "missing.tif"},
         2,
         "cannot read: "},
        {{"info", dir / "good.tif", dir / "bad.tif"}, 3, "strip missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[2] + " " + c.args.back());
        const Result r = rowpack(c.args);
        EXPECT_EQ(r.code, c.code) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
}

// ---- A damaged set against libtiff's tools and ImageMagick -----------------

// `name` on PATH, or "".
std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    // After the last directory `at` becomes size() + 1, which ends the loop.
    for (std::size_t at = 0; at <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', at), dirs.size());
        const std::string candidate = dirs.substr(at, end - at) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return "";
}

// The scanlines libtiff reads from the TIFF at `path`, up to the first it
// cannot read.
Rows libtiffScanlines(const std::string& path) {
    Rows rows;
    // libtiff keeps its handlers for the whole process and they are not put back, so it stays
    // silent from here on, in later tests too.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) return rows;
    std::uint32_t height = 0;
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    Bytes line(static_cast<std::size_t>(TIFFScanlineSize(t)));
    // Reads sample 0 only, which gives whole pixels as long as the planes are interleaved or there
    // is just one. A file that cannot be opened gives no rows.
    for (std::uint32_t y = 0; y < height && TIFFReadScanline(t, line.data(), y, 0) == 1; ++y)
        rows.push_back(line);
    TIFFClose(t);
    return rows;
}

// What a peer makes of a TIFF, as rows of bytes to compare with what it
// makes of the intact file: libtiff's tools write TIFFs (read back by
// libtiff), ImageMagick raw RGB.
struct Peer {
    const char* name;
    std::string program;
    // Gets the Peer itself as an argument, since a plain function pointer has no other way to
    // learn which program to run.
    Rows (*rows)(const Peer&, const ScratchDir&, const std::string& in, std::uint32_t width);
};

Rows tiffcpRows(const Peer& p, const ScratchDir& dir, const std::string& in, std::uint32_t) {
    const std::string out = dir / "tiffcp.tif";
    // If the tool fails before writing anything, the previous file's output would otherwise be
    // credited to this one.
    std::filesystem::remove(out);
    // Uncompressed, interleaved and one row to a strip, so that reading the result back adds no
    // loss of its own. The exit status is not looked at: a tool that gives up part way still gets
    // credit for the rows it wrote.
    runProgram(p.program, {"-c", "none", "-p", "contig", "-s", "-r", "1", in, out});
    return libtiffScanlines(out);
}

Rows tiff2rgbaRows(const Peer& p, const ScratchDir& dir, const std::string& in, std::uint32_t) {
    const std::string out = dir / "rgba.tif";
    std::filesystem::remove(out);
    // The result has four samples per pixel, so it can be compared only with what the same tool
    // makes of the intact file.
    runProgram(p.program, {"-c", "none", in, out});
    return libtiffScanlines(out);
}

Rows magickRows(const Peer& p, const ScratchDir& dir, const std::string& in, std::uint32_t width) {
    const std::string out = dir / "magick.rgb";
    std::filesystem::remove(out);
    // Raw RGB has no header, which is why the width has to be passed in to find the rows.
    runProgram(p.program, {in, "-depth", "8", "rgb:" + out});
    const std::string bytes = readFile(out);
    Rows rows;
    const std::size_t n = std::size_t(width) * 3;
    // An incomplete row at the end is dropped.
    for (std::size_t at = 0; at + n <= bytes.size(); at += n)
        rows.emplace_back(bytes.begin() + at, bytes.begin() + at + n);
    return rows;
}

// Compares rows at the same index, so a row that turns up in the wrong place earns nothing, and
// neither do rows beyond the shorter list.
std::size_t sameRows(const Rows& got, const Rows& want) {
    std::size_t n = 0;
    for (std::size_t y = 0; y < got.size() && y < want.size(); ++y) n += got[y] == want[y];
    return n;
}

// A sample image as sample values, for writeLayout.
SampleImage sampleImage(const std::string& path, TiffLayout& layout) {
    // Besides returning the pixels, sets bits, samples and photometric in `layout` to match the
    // image, and leaves tiles, planes and strip height to the caller.
    auto in = rowpack_tool::InputFile::open(path);
    rowpack_tool::PnmReader reader(*in);
    const rowpack_tool::ImageFormat& f = reader.format();
    SampleImage img{f.width, f.height, {}};
    const bool bilevel = f.kind == rowpack_tool::PixelKind::Bilevel;
    layout.bits = bilevel ? 1 : 8;
    layout.samples = f.kind == rowpack_tool::PixelKind::Rgb24 ? 3 : 1;
    // PBM stores black as 1, which is what min-is-white means in TIFF, so the bits go over without
    // being inverted.
    layout.photometric = bilevel               ? PHOTOMETRIC_MINISWHITE
                         : layout.samples == 3 ? PHOTOMETRIC_RGB
                                               : PHOTOMETRIC_MINISBLACK;
    Bytes row(rowpack_tool::rowBytes(f));
    for (std::uint32_t y = 0; y < f.height; ++y) {
        reader.readRow(row.data());
        std::vector<std::uint32_t> values;
        // A bilevel row is unpacked from the high bit down: pixel 10 is in byte 1, shifted right
        // by 7 - 2 = 5. Otherwise each byte is one sample, three to an RGB pixel.
        for (std::size_t i = 0; i < std::size_t(f.width) * layout.samples; ++i)
            values.push_back(bilevel ? (row[i / 8] >> (7 - i % 8)) & 1 : row[i]);
        img.rows.push_back(std::move(values));
    }
    return img;
}

struct Damaged {
    std::string name;
    std::string bytes;
    // Lets the test tell rows that must equal the intact ones from rows that may decode to
    // something else without any reader being able to notice.
    bool mutated = false;  // its packets changed: rows may decode, differently, for every reader
};

// The damaged files made from one intact TIFF laid out with its directory
// first: cut at `cuts` lengths, `strips` striles cut to half or emptied or
// moved past the end, and `mutations` single bytes of data changed.
std::vector<Damaged> damage(const IfdFirstTiff& t, const std::string& label, int cuts,
                            int mutations) {
    std::vector<Damaged> out;
    const std::size_t n = t.offsets.size(), size = t.bytes.size();
    for (int i = 1; i <= cuts; ++i) {
        // Spreads the cuts evenly over the data and leaves the directory whole. With 3 cuts they
        // fall at a quarter, a half and three quarters of it; dividing by cuts + 1 keeps the last
        // one short of the full length.
        const std::size_t at = t.dataStart + (size - t.dataStart) * i / (cuts + 1);
        out.push_back({label + " cut at " + std::to_string(at), t.bytes.substr(0, at)});
    }
    // The first, middle and last piece. With three or more pieces this adds six files: three cut
    // to half, one emptied and two moved.
    for (std::size_t k : {std::size_t(0), n / 2, n - 1}) {
        IfdFirstTiff half = t, empty = t, moved = t;
        half.setCount(k, t.counts[k] / 2);
        empty.setCount(k, 0);
        moved.setOffset(k, static_cast<std::uint32_t>(size + 4096));
        out.push_back({label + " strile " + std::to_string(k) + " cut to half", half.bytes});
        if (k == n / 2)
            out.push_back({label + " strile " + std::to_string(k) + " empty", empty.bytes});
        if (k != n - 1)
            out.push_back({label + " strile " + std::to_string(k) + " past the end", moved.bytes});
    }
    // Seeded with a constant, so the same bytes change on every run and a failure can be repeated
    // from the name of its file.
    std::mt19937 rng(11);
    for (int i = 0; i < mutations; ++i) {
        Damaged d{"", t.bytes, true};
        const std::size_t at = t.dataStart + rng() % (size - t.dataStart);
        // The value XORed in lies between 1 and 255, never 0, so the byte is certain to change.
        // Its position is at or after dataStart, which leaves the directory alone.
        d.bytes[at] = static_cast<char>(d.bytes[at] ^ (1 + rng() % 255));
        d.name = label + " byte " + std::to_string(at) + " changed";
        out.push_back(std::move(d));
    }
    return out;
}

// ROWPACK_DAMAGED_SET=full runs the large set (every sample image in strips
// and tiles, the colour one in planes too, 30 damaged files each) and
// prints a line per file; the default is a small fixed part of it.
TEST(Salvage, DamagedSetKeepsAtLeastWhatLibtiffToolsAndImageMagickRecover) {
    const bool full = std::getenv("ROWPACK_DAMAGED_SET") &&
                      std::string(std::getenv("ROWPACK_DAMAGED_SET")) == "full";
    ScratchDir dir;
    std::vector<Peer> peers;
    // Tools that are not installed are left out. With none of them, the checks of the program
    // against the intact image still run.
    for (const Peer& p : {Peer{"tiffcp", findProgram("tiffcp"), tiffcpRows},
                          Peer{"tiff2rgba", findProgram("tiff2rgba"), tiff2rgbaRows},
                          Peer{"ImageMagick", findProgram("convert"), magickRows}})
        if (!p.program.empty()) peers.push_back(p);
    struct Intact {
        const char* image;
        const char* layout;
        std::uint32_t tile;  // 0: strips
        bool separate;
    };
    // Two layouts that differ as much as possible: one channel in strips, and three separate
    // planes in tiles.
    std::vector<Intact> intacts = {{"camera_crop.pgm", "strips", 0, false},
                                   {"astronaut_crop.ppm", "planar tiles", 32, true}};
    if (full)
        intacts = {{"page_crop.pbm", "strips", 0, false},
                   {"page_crop.pbm", "tiles", 64, false},
                   {"camera_crop.pgm", "strips", 0, false},
                   {"camera_crop.pgm", "tiles", 32, false},
                   {"astronaut_crop.ppm", "strips", 0, false},
                   {"astronaut_crop.ppm", "tiles", 32, false},
                   {"astronaut_crop.ppm", "planar strips", 0, true},
                   {"astronaut_crop.ppm", "planar tiles", 32, true}};
    std::size_t files = 0, kept = 0, same = 0, changed = 0, rowsInAll = 0, scanlineWins = 0;
    // Index k belongs to peers[k], as it does in peerIntact below.
    std::vector<std::size_t> peerRows(peers.size(), 0);
    double worstCpu = 0;
    for (const Intact& in : intacts) {
        TiffLayout l;
        const SampleImage img = sampleImage(kData + "/" + in.image, l);
        l.separate = in.separate;
        // A tile size of 0 leaves the image in strips.
        l.tileWidth = l.tileLength = in.tile;
        l.rowsPerStrip = 16;
        ASSERT_TRUE(writeLayout(dir / "written.tif", img, l));
        // Kept in libtiff's own order as well, for the one damaged file that needs the directory
        // at the end.
        const std::string written = readFile(dir / "written.tif");
        const IfdFirstTiff t(written);
        writeFile(dir / "intact.tif", t.bytes);
        // The memory budget the intact file decodes within holds the damaged ones too.
        const std::vector<std::string> budget = {"--max-memory", "2"};
        // Gives the reference rows, shows that the intact file fits the budget and sets the
        // processor time that the damaged files are measured against.
        const Result whole =
            rowpack({"decode", budget[0], budget[1], dir / "intact.tif", dir / "intact.pnm"});
        ASSERT_EQ(whole.code, 0) << whole.err;
        const Rows intact = pnmRows(dir / "intact.pnm");
        // Each peer is judged against its own reading of the intact file, because their outputs
        // differ in channels and so cannot be compared byte for byte with ours.
        std::vector<Rows> peerIntact;
        for (const Peer& p : peers)
            peerIntact.push_back(p.rows(p, dir, dir / "intact.tif", img.width));
        const std::string label = std::string(in.image) + " in " + in.layout;
        std::vector<Damaged> set = damage(t, label, full ? 16 : 3, full ? 6 : 1);
        // As libtiff wrote it, directory last: a cut loses the directory.
        set.push_back({label + " as written, cut in half", written.substr(0, written.size() / 2)});
        for (const Damaged& d : set) {
            SCOPED_TRACE(d.name);
            writeFile(dir / "damaged.tif", d.bytes);
            const Salvaged s = salvage(dir, dir / "damaged.tif", ".pnm", budget);
            ++files;
            rowsInAll += intact.size();
            // Damage may lead to exit status 0, 2 or 3 and nothing else, so a crash fails here.
            // The texts searched for are those that a build with sanitizers prints, and "limit",
            // which would mean that the budget the intact file fits was exceeded.
            for (const Result* r : {&s.black, &s.white}) {
                EXPECT_TRUE(r->code == 0 || r->code == 2 || r->code == 3) << r->code << r->err;
                EXPECT_EQ(r->err.find("Sanitizer"), std::string::npos) << r->err;
                EXPECT_EQ(r->err.find("runtime error"), std::string::npos) << r->err;
                EXPECT_EQ(r->err.find("limit"), std::string::npos) << r->err;
                worstCpu = std::max(worstCpu, r->cpuSeconds - whole.cpuSeconds);
            }
            // Time as the intact file's, give or take.
            EXPECT_LE(s.black.cpuSeconds, 2 * whole.cpuSeconds + 0.5);
            // Rows kept are those the fill did not touch; every reader is
            // credited with the rows of its output that equal the intact
            // image's, filled ones included.
            std::size_t keptSame = 0, differ = 0;
            const std::size_t identical = sameRows(s.rows, intact);
            // With status 2 there is no output, so `identical` stays 0 and the file passes only if
            // no peer recovers a row either.
            if (s.black.code != 2) {
                ASSERT_EQ(s.rows.size(), intact.size()) << s.black.err;
                for (std::size_t y = 0; y < intact.size(); ++y) {
                    // Only rows marked as kept are judged: the program vouches for those, while
                    // filled rows may differ.
                    if (!s.kept[y]) continue;
                    (s.rows[y] == intact[y] ? keptSame : differ) += 1;
                }
                // With 3 the summary must give the same count as the comparison of fills; with 0
                // no row may have been touched.
                if (s.black.code == 3)
                    EXPECT_NE(s.black.err.find(std::to_string(s.keptCount) + " of " +
                                               std::to_string(intact.size()) + " rows kept"),
                              std::string::npos)
                        << s.black.err;
                else
                    EXPECT_EQ(s.keptCount, intact.size()) << s.black.err;
            }
            if (!d.mutated)
                EXPECT_EQ(differ, 0u) << "a row kept from a cut or moved strip is the intact row";
            kept += keptSame;
            same += identical;
            changed += differ;
            std::string line =
                d.name + ": rowpack " + std::to_string(identical) + " (kept " +
                std::to_string(keptSame) +
                (differ ? ", and " + std::to_string(differ) + " from changed packets" : "") + ")";
            for (std::size_t k = 0; k < peers.size(); ++k) {
                const std::size_t theirs = sameRows(
                    peers[k].rows(peers[k], dir, dir / "damaged.tif", img.width), peerIntact[k]);
                peerRows[k] += theirs;
                line += std::string(", ") + peers[k].name + " " + std::to_string(theirs);
                // Changed packets that run across a row's end decode as
                // libtiff's strip reader decodes them (tiff2rgba, ImageMagick);
                // tiffcp reads scanlines, cutting such a packet at each row,
                // and may fall back into step sooner or later: counted, not
                // asserted.
                if (d.mutated && std::string(peers[k].name) == "tiffcp") {
                    // The bool adds 1 for a file on which tiffcp did better; the number appears in
                    // the closing line.
                    scanlineWins += identical < theirs;
                    continue;
                }
                // Compares all rows equal to the intact ones, not just those kept, so that both
                // sides are counted by the same rule.
                EXPECT_GE(identical, theirs) << peers[k].name << " recovered more intact rows";
            }
            if (full) std::printf("%s of %zu\n", line.c_str(), intact.size());
        }
    }
    std::string summary = std::to_string(files) + " damaged files, " + std::to_string(rowsInAll) +
                          " rows; rows equal to the intact image's: rowpack " +
                          std::to_string(same) + " (kept " + std::to_string(kept) + ", and " +
                          std::to_string(changed) +
                          " kept from changed packets, as every reader decodes them)";
    for (std::size_t k = 0; k < peers.size(); ++k)
        summary += std::string(", ") + peers[k].name + " " + std::to_string(peerRows[k]);
    // Printed in the small run too. worstCpu starts at 0, so a run in which each decode was
    // quicker than the intact one shows +0.000.
    std::printf(
        "%s; files with changed packets where tiffcp's scanlines kept more: %zu; within "
        "--max-memory 2 as "
        "the intact files; at most %+.3f s of processor time over the intact decode\n",
        summary.c_str(), scanlineWins, worstCpu);
}

}  // namespace
