// The rowpack program as a user runs it: the sample images round trip,
// PackBits TIFFs from tiffcp decode to the right pixels, run lists match the
// pixels, bad input of every kind gets one line, exit code 2 and no output
// file, and hostile files are refused or handled within a memory and time
// ceiling.

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "formats/pnm/pnm_io.h"
#include "interop_support.h"
#include "io/input_file.h"
#include "tool_runner.h"

namespace {

using namespace interop;

// The paths come in as macros, so this program has to be compiled with all three defined. kTool is
// run as a separate process; the tests judge it by its exit code, its output, its files and its
// use of memory and time, not by calling into it.
const std::string kTool = ROWPACK_TOOL_PATH;
const std::string kData = ROWPACK_DATA_DIR;
// May be empty, which stands for a machine without tiffcp. Tests that depend on it skip
// themselves, and RunsMatchThePixelsForPbmAndTiff drops just its tiffcp part, so check
// kTiffcp.empty() before running it in a new test.
const std::string kTiffcp = ROWPACK_TIFFCP_PATH;
// One sample each of the P4, P5 and P6 kinds, so a loop over this array meets bilevel, grey and
// RGB pixels. A file added here is also fed to the netpbm comparison, which expects decode to give
// back its exact bytes.
const char* const kSamples[] = {"page_crop.pbm", "camera_crop.pgm", "astronaut_crop.ppm"};

Result rowpack(const std::vector<std::string>& args, const RunOptions& options = {}) {
    return runProgram(kTool, args, options);
}

// rowpack COMMAND OPTIONS... IN OUT.
Result rowpackOn(const std::string& command, const std::vector<std::string>& options, const std::string& in,
                 const std::string& out) {
    std::vector<std::string> args{command};
    // Options go between the command and the two paths. With an empty list the call is the same as
    // rowpack({command, in, out}).
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {in, out});
    return rowpack(args);
}

// A PNM's format and rows, through the tool's reader (tested against
// libtiff's view of the same pixels below).
struct Image {
    rowpack_tool::ImageFormat format;
    // Rows are packed as the tool's reader delivers them: rowBytes(format) bytes each, bilevel
    // rows with the leftmost pixel in the top bit and 1 for black. Comparisons are made on these
    // bytes, so both sides of a comparison have to be brought to this layout first.
    Rows rows;
};

// Every image of a PNM file, in order.
std::vector<Image> readPnmStream(const std::string& path) {
    auto in = rowpack_tool::InputFile::open(path);
    std::vector<Image> images;
    // The body runs once before the first test, so a file without a single valid image fails in
    // PnmReader instead of giving an empty vector. Each pass has to read every row of its image:
    // the readers share one InputFile, and moreImages looks at whatever follows the last row read.
    do {
        rowpack_tool::PnmReader reader(*in);
        Image img{reader.format(), {}};
        for (std::uint32_t y = 0; y < img.format.height; ++y) {
            // A new buffer for each row, since it is moved into the image at the end of the pass
            // and cannot be filled again.
            Bytes row(rowpack_tool::rowBytes(img.format));
            reader.readRow(row.data());
            img.rows.push_back(std::move(row));
        }
        images.push_back(std::move(img));
    } while (rowpack_tool::PnmReader::moreImages(*in));
    return images;
}

Image readPnm(const std::string& path) {
    std::vector<Image> images = readPnmStream(path);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so do
    // not compile in a function that returns an Image. After a failed count the first image is
    // still returned; there is one, because readPnmStream adds an image before it tests for more.
    EXPECT_EQ(images.size(), 1u) << path;
    return std::move(images.front());
}

// The image as libtiff's own decoder sees the TIFF at `path`.
Image readTiffWithLibtiff(const std::string& path) {
    const LibtiffImage lt = readWithLibtiff(path);
    Image img;
    img.format.width = lt.params.width;
    img.format.height = lt.params.height;
    // The order of the tests matters. A palette TIFF has one sample per pixel but its indices are
    // looked up in the colour map, so it must be taken as RGB before its bit depth is considered.
    // What is left is grey by depth: 1 and 4 bits have their own kinds and any other depth is
    // labelled Gray8, so do not use this for 16-bit files.
    img.format.kind = lt.params.samples == 3 || lt.params.photometric == PHOTOMETRIC_PALETTE
                          ? rowpack_tool::PixelKind::Rgb24
                      : lt.params.bits == 1 ? rowpack_tool::PixelKind::Bilevel
                      : lt.params.bits == 4 ? rowpack_tool::PixelKind::Gray4
                                          : rowpack_tool::PixelKind::Gray8;
    // The colour maps go along with each line so that palette indices can become colours. The
    // result is in the same packing as readPnm gives, which is what lets expectSameImage compare
    // bytes.
    for (const Bytes& line : lt.scanlines) img.rows.push_back(toToolLayout(lt.params, line, lt.red, lt.green, lt.blue));
    return img;
}

// Format first, pixels after: once the heights agree, indexing got.rows by want's row numbers
// stays in range. An ASSERT that fails here leaves this helper only. The failure is recorded, but
// the calling test goes on with its next line.
void expectSameImage(const Image& got, const Image& want) {
    ASSERT_EQ(got.format.width, want.format.width);
    ASSERT_EQ(got.format.height, want.format.height);
    ASSERT_EQ(got.format.kind, want.format.kind);
    for (std::size_t y = 0; y < want.rows.size(); ++y) ASSERT_EQ(got.rows[y], want.rows[y]) << "row " << y;
}

TEST(Tool, SampleImagesRoundTripThroughTiffAndPng) {
    for (const char* sample : kSamples) {
        SCOPED_TRACE(sample);
        // A new directory for each sample, so a.tif or a.pnm left by the previous sample cannot
        // stand in for a file the tool failed to write.
        ScratchDir dir;
        const std::string in = kData + "/" + sample;
        const Image original = readPnm(in);

        ASSERT_EQ(rowpack({"encode", in, dir / "a.tif"}).code, 0);
        // The TIFF is checked with libtiff before the tool decodes it. If encode and decode shared
        // the same mistake, a round trip alone would still come out right; this step would not.
        expectSameImage(readTiffWithLibtiff(dir / "a.tif"), original);
        ASSERT_EQ(rowpack({"decode", dir / "a.tif", dir / "a.pnm"}).code, 0);
        expectSameImage(readPnm(dir / "a.pnm"), original);

        // Through PNG and back: PNG out, PNG in.
        ASSERT_EQ(rowpack({"decode", dir / "a.tif", dir / "a.png"}).code, 0);
        // The PNG is checked indirectly: the tool reads it back, writes a second TIFF, and the
        // pixels of that TIFF are compared with the sample. Separate names for the second leg
        // (b.tif, b.pnm) keep the files of the first out of the comparison.
        ASSERT_EQ(rowpack({"encode", dir / "a.png", dir / "b.tif"}).code, 0);
        ASSERT_EQ(rowpack({"decode", dir / "b.tif", dir / "b.pnm"}).code, 0);
        expectSameImage(readPnm(dir / "b.pnm"), original);
    }
}

// An uncompressed TIFF of `img` written by libtiff, bilevel as 0 = white.
void writeUncompressed(const std::string& path, const Image& img, std::uint16_t photometric) {
    TiffParams params;
    params.width = img.format.width;
    params.height = img.format.height;
    params.compression = COMPRESSION_NONE;
    // The strip height of the plain file is just a starting point; the -r and -t options that some
    // tiffcp cases pass choose another layout for the PackBits copy.
    params.rowsPerStrip = 64;
    params.photometric = photometric;
    // A copy, because the inversion below works in place and the caller still needs the untouched
    // rows to compare the decoded file with.
    Rows stored = img.rows;
    switch (img.format.kind) {
        case rowpack_tool::PixelKind::Bilevel:
            params.bits = 1;
            // PBM rows have 1 for black, which is how a min-is-white TIFF stores them, so those
            // bits go in unchanged. In a min-is-black file 1 means white, so the bits must be
            // flipped to show the same picture: eight pixels stored as F0 become 0F.
            if (photometric == PHOTOMETRIC_MINISBLACK)
                for (Bytes& row : stored) rowpack_tool::invertBits(row.data(), params.width);
            break;
        case rowpack_tool::PixelKind::Rgb24: params.samples = 3; break;
        // Grey sets neither bits nor samples, so the defaults of TiffParams have to describe it. A
        // kind of another depth would need its own case here.
        default: break;
    }
    ASSERT_TRUE(writeWithLibtiff(path, params, stored));
}

TEST(Tool, DecodesPackBitsTiffsWrittenByTiffcp) {
    if (kTiffcp.empty()) GTEST_SKIP() << "tiffcp not found";
    // Each entry is a way tiffcp can lay out the same picture: rows per strip (-r), reversed bit
    // order in each byte (-f lsb2msb), tiles (-t with -w and -l) and separate colour planes (-p
    // separate). Tile sizes that do not divide the image leave padding at the right and bottom
    // edges, which decode has to cut off.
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
        // The options are joined only for the trace, so a failure names the entry that caused it;
        // several entries share the same sample.
        std::string opts;
        for (const auto& o : c.options) opts += " " + o;
        SCOPED_TRACE(std::string(c.sample) + opts);
        ScratchDir dir;
        const Image original = readPnm(kData + "/" + c.sample);
        writeUncompressed(dir / "plain.tif", original, c.photometric);
        std::vector<std::string> args{"-c", "packbits"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dir / "plain.tif");
        args.push_back(dir / "packbits.tif");
        ASSERT_EQ(runProgram(kTiffcp, args).code, 0);
        TIFF* t = TIFFOpen((dir / "packbits.tif").c_str(), "r");
        std::uint16_t compression = 0;
        TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
        TIFFClose(t);
        // Confirms that tiffcp really wrote PackBits. Without this check a file in another
        // compression would turn the decode below into a test of the wrong thing.
        ASSERT_EQ(compression, COMPRESSION_PACKBITS);

        const Result r = rowpack({"decode", dir / "packbits.tif", dir / "out.pnm"});
        ASSERT_EQ(r.code, 0) << r.err;
        // The result is compared with the sample, not with the plain TIFF, so photometric sense,
        // bit order, tiling and planes must all have been undone by decode.
        expectSameImage(readPnm(dir / "out.pnm"), original);
    }
}

// The runs of 1 bits of a packed row, found bit by bit.
std::string runsLine(std::uint32_t y, const Bytes& row, std::uint32_t width) {
    // Builds one line of the tool's run list independently of the tool. Ends are exclusive: for y
    // = 0, row byte B0 (1011 0000) and width 8, the runs start at 0 and 2 and the line is "0: 0-1
    // 2-4". A row without 1 bits gives just the number and the colon.
    std::string line = std::to_string(y) + ":";
    // x is moved on inside the body, by one for a 0 bit or past the whole run for a 1 bit.
    // Stopping at width keeps the padding bits of the last byte out of the list.
    for (std::uint32_t x = 0; x < width;) {
        // The leftmost pixel is the top bit of its byte. Pixel 10, for instance, is in byte 1,
        // shifted right by 7 - 2 = 5.
        auto bit = [&](std::uint32_t i) { return (row[i / 8] >> (7 - i % 8)) & 1; };
        if (!bit(x)) {
            ++x;
            continue;
        }
        std::uint32_t end = x;
        while (end < width && bit(end)) ++end;
        line += " " + std::to_string(x) + "-" + std::to_string(end);
        x = end;
    }
    return line + "\n";
}

TEST(Tool, RunsMatchThePixelsForPbmAndTiff) {
    ScratchDir dir;
    const std::string pbm = kData + "/page_crop.pbm";
    const Image page = readPnm(pbm);
    std::string expected;
    // The expected text is built from the pixels by runsLine, so the tool's output is checked
    // against a second way of finding runs and not against a recorded copy.
    for (std::uint32_t y = 0; y < page.format.height; ++y) expected += runsLine(y, page.rows[y], page.format.width);

    const Result fromPbm = rowpack({"runs", pbm});
    ASSERT_EQ(fromPbm.code, 0) << fromPbm.err;
    EXPECT_EQ(fromPbm.out, expected);

    // The same page as TIFFs of both photometric senses.
    ASSERT_EQ(rowpack({"encode", pbm, dir / "white0.tif"}).code, 0);
    // The list names black pixels, not stored 1 bits, so the file whose 0 is white and the one
    // whose 0 is black below must both print the same text as the PBM.
    EXPECT_EQ(rowpack({"runs", dir / "white0.tif"}).out, expected);
    // Without tiffcp only this part is left out; the PBM, the tool's own TIFF and the JSON checks
    // still run.
    if (!kTiffcp.empty()) {
        writeUncompressed(dir / "black0-plain.tif", page, PHOTOMETRIC_MINISBLACK);
        ASSERT_EQ(runProgram(kTiffcp, {"-c", "packbits", dir / "black0-plain.tif", dir / "black0.tif"}).code, 0);
        EXPECT_EQ(rowpack({"runs", dir / "black0.tif"}).out, expected);
    }

    // JSON lines carry the same runs.
    const Result json = rowpack({"runs", "--json", pbm});
    ASSERT_EQ(json.code, 0);
    // The JSON is checked against the text form, line by line. A line "3: 0-4 9-12" is turned into
    // {"row":3,"runs":[[0,4],[9,12]]} and has to match exactly, spacing included.
    std::istringstream text(expected), lines(json.out);
    std::string want, got;
    while (std::getline(text, want)) {
        ASSERT_TRUE(std::getline(lines, got));
        std::string converted = "{\"row\":" + want.substr(0, want.find(':')) + ",\"runs\":[";
        std::istringstream pairs(want.substr(want.find(':') + 1));
        std::string pair;
        // Reading pairs by whitespace gives "0-4", "9-12" and so on. The first flag puts a comma
        // before each pair but the first, and a row with no runs skips the loop and leaves an
        // empty array.
        for (bool first = true; pairs >> pair; first = false) {
            pair.replace(pair.find('-'), 1, ",");
            converted += (first ? "[" : ",[") + pair + "]";
        }
        ASSERT_EQ(got, converted + "]}");
    }
    // The loop above stops with the expected text, so this is what catches extra lines in the JSON
    // output.
    EXPECT_FALSE(std::getline(lines, got));
}

TEST(Tool, DemoRunsOnTheBuiltInSampleAndOnAFile) {
    // The type is spelled out in the first entry because the list's element type is deduced from
    // it; the second entry, in plain braces, is then converted to the same type.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"demo"}, {"demo", kData + "/astronaut_crop.ppm"}}) {
        const Result r = rowpack(args);
        ASSERT_EQ(r.code, 0) << r.err;
        // Only fixed words are looked for. The ratio depends on the image and the speed on the
        // machine, so the numbers themselves cannot be compared.
        EXPECT_NE(r.out.find("decoded identical to the original"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("ratio"), std::string::npos);
        EXPECT_NE(r.out.find("MB/s"), std::string::npos);
    }
}

TEST(Tool, HelpVersionAndUsageErrors) {
    for (const char* command : {"encode", "decode", "runs", "demo"}) {
        const Result r = rowpack({command, "--help"});
        EXPECT_EQ(r.code, 0) << command;
        EXPECT_NE(r.out.find(std::string("rowpack ") + command), std::string::npos) << r.out;
    }
    const Result v = rowpack({"--version"});
    EXPECT_EQ(v.code, 0);
    // rfind with position 0 can match only at the very start, so this tests for a prefix. The same
    // idiom is used below for the start of error lines.
    EXPECT_EQ(v.out.rfind("rowpack ", 0), 0u) << v.out;
    // The version comes from the library this test program runs with, so the check holds only if
    // the tool loads the same librowpack and asks it for its version at run time.
    EXPECT_NE(v.out.find("librowpack " + std::string(CCompressionClass::Version()) + " loaded"), std::string::npos)
        << v.out;
    // No command at all, a command with a file missing and an unknown command all count as usage
    // errors, with the same exit code 2 as bad input.
    EXPECT_EQ(rowpack({}).code, 2);
    EXPECT_EQ(rowpack({"encode", "only-one-file"}).code, 2);
    EXPECT_EQ(rowpack({"frobnicate"}).code, 2);
}

// ---- Orientation, depths, pages -------------------------------------------

TEST(Tool, AppliesEveryOrientationUnlessAskedNotTo) {
    // Stored rows 1 2 3 / 4 5 6, and as a viewer shows them for each value
    // of the tag (5 to 8 are 2 wide and 3 high). Bilevel: odd is black.
    const std::vector<std::vector<std::uint32_t>> shown[8] = {
        {{1, 2, 3}, {4, 5, 6}}, {{3, 2, 1}, {6, 5, 4}}, {{6, 5, 4}, {3, 2, 1}}, {{4, 5, 6}, {1, 2, 3}},
        {{1, 4}, {2, 5}, {3, 6}}, {{4, 1}, {5, 2}, {6, 3}}, {{6, 3}, {5, 2}, {4, 1}}, {{3, 6}, {2, 5}, {1, 4}},
    };
    ScratchDir dir;
    // The tag counts from 1 and the table from 0, hence shown[orientation - 1] below. For
    // orientation 6 the stored rows 1 2 3 / 4 5 6 must come out as 4 1 / 5 2 / 6 3, a quarter turn
    // clockwise.
    for (std::uint16_t orientation = 1; orientation <= 8; ++orientation)
        for (const bool bilevel : {false, true}) {
            SCOPED_TRACE("orientation " + std::to_string(orientation) + (bilevel ? ", bilevel" : ", grey"));
            TiffLayout l;
            l.bits = bilevel ? 1 : 8;
            l.photometric = bilevel ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
            l.orientation = orientation;
            l.rowsPerStrip = 1;
            // Six different values, so that any wrong flip or turn moves at least one of them in
            // the grey image. In the bilevel image just the lowest bit of each is kept, which
            // makes 1, 3 and 5 black.
            SampleImage stored{3, 2, {{1, 2, 3}, {4, 5, 6}}};
            if (bilevel)
                for (auto& row : stored.rows)
                    for (auto& v : row) v &= 1;
            ASSERT_TRUE(writeLayout(dir / "o.tif", stored, l));
            // Packs a list of values as a PNM row, to compare with what decode wrote. In the
            // bilevel case values 4 1 give 40 hex: the 4 is even and leaves the top bit clear, the
            // 1 sets the next. One byte is enough, as no row here is wider than three pixels.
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
                // The option is put after the two paths, so this also shows that the tool takes
                // options in that place.
                if (keep) args.push_back("--keep-orientation");
                const Result r = rowpack(args);
                ASSERT_EQ(r.code, 0) << r.err;
                const Image got = readPnm(dir / "o.pnm");
                // With --keep-orientation the rows are expected just as stored, 3 wide and 2 high,
                // whatever the tag says. Otherwise tags 5 to 8 swap width and height, which is why
                // the height is asserted before rows are indexed.
                const auto& want = keep ? stored.rows : shown[orientation - 1];
                ASSERT_EQ(got.format.height, want.size());
                for (std::size_t y = 0; y < want.size(); ++y) EXPECT_EQ(got.rows[y], toRow(want[y])) << "row " << y;
            }
            if (bilevel) {
                // Runs are of the rows as shown.
                std::string runs;
                // The list is built from the turned rows, so for tags 5 to 8 it has three lines of
                // width 2 and not two lines of width 3.
                for (std::size_t y = 0; y < shown[orientation - 1].size(); ++y)
                    runs += runsLine(static_cast<std::uint32_t>(y), toRow(shown[orientation - 1][y]),
                                     static_cast<std::uint32_t>(shown[orientation - 1][y].size()));
                EXPECT_EQ(rowpack({"runs", dir / "o.tif"}).out, runs);
            }
        }
}

// A PNG as libpng stores it: rows packed at `depth`, 16-bit samples most
// significant byte first.
struct Png {
    // Used in both directions: tests fill it for writePng, and readPng returns what it found. Its
    // fields describe the file as stored, so nothing here is converted or scaled.
    png_uint_32 width = 0, height = 0;
    int depth = 8, colour = PNG_COLOR_TYPE_GRAY;
    Rows rows;
    std::vector<png_color> palette;
    std::vector<png_byte> trnsAlpha;  // palette images
    bool trnsColour = false;          // grey and RGB images
    // Which members count depends on the colour type: gray for grey images, and red, green and
    // blue for RGB. They are compared with raw samples at the image's own depth.
    png_color_16 trns{};
    // Zero in physX means that no pHYs chunk is written, and after readPng that none was found.
    png_uint_32 physX = 0, physY = 0;
    int physUnit = PNG_RESOLUTION_METER;
};

bool writePng(const std::string& path, const Png& p) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Filled before setjmp, so that no vector is created in the stretch an error jump leaves. The
    // pointers borrow the rows of p, which has to outlive the writing.
    std::vector<png_const_bytep> rows;
    for (const Bytes& r : p.rows) rows.push_back(r.data());
    // libpng reports an error by jumping back to the setjmp below, which then returns nonzero and
    // skips the block. ok becomes true only after png_write_end, so after an error it is still
    // false, and both ways go through the same cleanup.
    bool ok = false;
    if (!setjmp(png_jmpbuf(png))) {
        png_init_io(png, f);
        png_set_IHDR(png, info, p.width, p.height, p.depth, p.colour, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        if (!p.palette.empty()) png_set_PLTE(png, info, p.palette.data(), static_cast<int>(p.palette.size()));
        if (!p.trnsAlpha.empty())
            png_set_tRNS(png, info, p.trnsAlpha.data(), static_cast<int>(p.trnsAlpha.size()), nullptr);
        if (p.trnsColour) png_set_tRNS(png, info, nullptr, 0, &p.trns);
        if (p.physX) png_set_pHYs(png, info, p.physX, p.physY, p.physUnit);
        png_write_info(png, info);
        for (png_const_bytep r : rows) png_write_row(png, r);
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return ok;
}

Png readPng(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    // Throws instead of returning an empty Png, so a file that was never written ends the test
    // with its name in the message.
    if (!f) throw std::runtime_error("cannot open " + path);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Png p;
    // An error while reading lands here. libpng's structures and the FILE are released by hand
    // before the throw, since neither has a destructor that would do it. p is created before the
    // setjmp and is destroyed by the unwinding.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        throw std::runtime_error("libpng cannot read " + path);
    }
    png_init_io(png, f);
    // The identity transform leaves samples at the file's own depth: four 2-bit pixels stay in one
    // byte and 16-bit samples stay high byte first, which is how pngSamples unpacks them.
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    p.width = png_get_image_width(png, info);
    p.height = png_get_image_height(png, info);
    p.depth = png_get_bit_depth(png, info);
    p.colour = png_get_color_type(png, info);
    png_bytepp rows = png_get_rows(png, info);
    // The row pointers belong to libpng and die with the read structure, so the bytes are copied
    // here, before the destroy call below.
    for (png_uint_32 y = 0; y < p.height; ++y) p.rows.emplace_back(rows[y], rows[y] + png_get_rowbytes(png, info));
    png_colorp colours = nullptr;
    int n = 0;
    if (png_get_PLTE(png, info, &colours, &n)) p.palette.assign(colours, colours + n);
    // Without a pHYs chunk this call leaves its arguments alone, so physX and physY stay 0. A tRNS
    // chunk is not picked up by readPng at all: transparency in a decoded PNG has to be a real
    // alpha channel to match the expected samples.
    png_get_pHYs(png, info, &p.physX, &p.physY, &p.physUnit);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return p;
}

// The sample values of row y of `p` with tRNS made alpha (0 where the colour
// or index is transparent, full otherwise) and, with `lookUp`, palette
// indices made colours.
std::vector<std::uint32_t> pngSamples(const Png& p, std::uint32_t y, bool lookUp) {
    const int channels = p.colour == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : p.colour == PNG_COLOR_TYPE_RGB ? 3
                         : p.colour == PNG_COLOR_TYPE_GRAY_ALPHA                                   ? 2
                                                                                                   : 1;
    std::vector<std::uint32_t> raw;
    // Unpacks the row to one number per sample, stopping at width times channels so that padding
    // bits are left out. At depth 4, sample 3 is in byte 3 * 4 / 8 = 1, shifted by 8 - 4 - 12 % 8
    // = 0: the low half of that byte. At depth 16 two bytes are joined, high byte first.
    const Bytes& row = p.rows[y];
    for (std::size_t i = 0; i < std::size_t(p.width) * channels; ++i)
        raw.push_back(p.depth == 16 ? row[2 * i] << 8 | row[2 * i + 1]
                                    : (row[i * p.depth / 8] >> (8 - p.depth - i * p.depth % 8)) & ((1u << p.depth) - 1));
    // Plain indices are wanted when the TIFF is expected to stay a palette image. With a tRNS
    // table it is expected to become RGB and alpha instead, so the lookup is done even when lookUp
    // is false.
    if (p.colour == PNG_COLOR_TYPE_PALETTE && !lookUp && p.trnsAlpha.empty()) return raw;
    std::vector<std::uint32_t> out;
    const std::uint32_t full = p.depth == 16 ? 65535 : 255;
    for (std::size_t x = 0; x < p.width; ++x) {
        const std::uint32_t* v = &raw[x * channels];
        if (p.colour == PNG_COLOR_TYPE_PALETTE) {
            // An index past the end of the palette is read as black. The encode test makes such
            // pixels on purpose, so the tool has to treat them the same way for the comparison to
            // hold.
            const png_color c = v[0] < p.palette.size() ? p.palette[v[0]] : png_color{0, 0, 0};
            out.insert(out.end(), {c.red, c.green, c.blue});
            // A tRNS table may be shorter than the palette; colours beyond its end are opaque,
            // hence 255.
            if (!p.trnsAlpha.empty()) out.push_back(v[0] < p.trnsAlpha.size() ? p.trnsAlpha[v[0]] : 255);
        } else {
            out.insert(out.end(), v, v + channels);
            if (p.trnsColour) {
                // The transparent colour is compared with the raw sample values, and for RGB all
                // three must match. A pixel that matches gets alpha 0 and keeps its colour.
                const bool clear = channels == 1 ? v[0] == p.trns.gray
                                                 : v[0] == p.trns.red && v[1] == p.trns.green && v[2] == p.trns.blue;
                out.push_back(clear ? 0 : full);
            }
        }
    }
    return out;
}

std::string tiffinfoPath() {
    // Takes the directory of tiffcp and puts tiffinfo in its place, on the assumption that the two
    // are installed together. Searching from the right changes the file name and not a directory
    // that happens to contain "tiffcp". The result is empty when there is no tiffcp, and callers
    // then leave out the tiffinfo check.
    return kTiffcp.empty() ? "" : kTiffcp.substr(0, kTiffcp.rfind("tiffcp")) + "tiffinfo";
}

TEST(Tool, EncodesPngDepthsAlphaPalettesAndResolution) {
    ScratchDir dir;
    std::mt19937 rng(7);
    // Each entry gives the PNG to make, then the TIFF tags expected from it. Entries with physX 0
    // carry no pHYs, and 72 dpi is expected for them. The palette entry with a tRNS table expects
    // four 8-bit RGB samples, because a TIFF colour map has no room for alpha.
    const struct {
        const char* name;
        int depth, colour;
        int transparency;  // 0 none, 1 a tRNS colour, 2 a tRNS table
        std::uint16_t bits, samples, photometric;
        // Pixels per metre become the TIFF resolution: 11811 * 0.0254 is 299.9994, expected as 300
        // per inch, while 5900 is exactly 59 per centimetre. With an unknown unit the pair 1 and 2
        // is just a pixel shape, so the TIFF has no unit either.
        png_uint_32 physX, physY;
        int physUnit;
        float xres, yres;
        std::uint16_t unit;
    } cases[] = {
        {"16-bit grey, 300 dpi", 16, PNG_COLOR_TYPE_GRAY, 0, 16, 1, PHOTOMETRIC_MINISBLACK, 11811, 11811,
         PNG_RESOLUTION_METER, 300, 300, RESUNIT_INCH},
        {"16-bit RGB, 59 per cm", 16, PNG_COLOR_TYPE_RGB, 0, 16, 3, PHOTOMETRIC_RGB, 5900, 5900, PNG_RESOLUTION_METER,
         59, 59, RESUNIT_CENTIMETER},
        {"grey + alpha, pixels twice as high", 8, PNG_COLOR_TYPE_GRAY_ALPHA, 0, 8, 2, PHOTOMETRIC_MINISBLACK, 1, 2,
         PNG_RESOLUTION_UNKNOWN, 1, 2, RESUNIT_NONE},
        {"16-bit RGB + alpha", 16, PNG_COLOR_TYPE_RGB_ALPHA, 0, 16, 4, PHOTOMETRIC_RGB, 0, 0, 0, 72, 72, RESUNIT_INCH},
        {"2-bit grey", 2, PNG_COLOR_TYPE_GRAY, 0, 2, 1, PHOTOMETRIC_MINISBLACK, 0, 0, 0, 72, 72, RESUNIT_INCH},
        {"grey with a tRNS colour", 8, PNG_COLOR_TYPE_GRAY, 1, 8, 2, PHOTOMETRIC_MINISBLACK, 0, 0, 0, 72, 72,
         RESUNIT_INCH},
        {"RGB with a tRNS colour", 8, PNG_COLOR_TYPE_RGB, 1, 8, 4, PHOTOMETRIC_RGB, 0, 0, 0, 72, 72, RESUNIT_INCH},
        {"1-bit palette", 1, PNG_COLOR_TYPE_PALETTE, 0, 1, 1, PHOTOMETRIC_PALETTE, 0, 0, 0, 72, 72, RESUNIT_INCH},
        {"2-bit palette", 2, PNG_COLOR_TYPE_PALETTE, 0, 2, 1, PHOTOMETRIC_PALETTE, 0, 0, 0, 72, 72, RESUNIT_INCH},
        {"4-bit palette", 4, PNG_COLOR_TYPE_PALETTE, 0, 4, 1, PHOTOMETRIC_PALETTE, 0, 0, 0, 72, 72, RESUNIT_INCH},
        {"8-bit palette", 8, PNG_COLOR_TYPE_PALETTE, 0, 8, 1, PHOTOMETRIC_PALETTE, 0, 0, 0, 72, 72, RESUNIT_INCH},
        {"palette with a tRNS table", 4, PNG_COLOR_TYPE_PALETTE, 2, 8, 4, PHOTOMETRIC_RGB, 0, 0, 0, 72, 72,
         RESUNIT_INCH},
    };
    const std::string tiffinfo = tiffinfoPath();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Png png;
        // An odd width, so that rows below 8 bits end inside a byte: 37 pixels take 5 bytes at 1
        // bit, 10 at 2 bits and 19 at 4 bits. The padding bits are filled with random data too and
        // must not affect the result.
        png.width = 37;
        png.height = 6;
        png.depth = c.depth;
        png.colour = c.colour;
        const int channels = c.colour == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : c.colour == PNG_COLOR_TYPE_RGB ? 3
                             : c.colour == PNG_COLOR_TYPE_GRAY_ALPHA                                   ? 2
                                                                                                       : 1;
        const std::size_t rowBytes = (std::size_t(png.width) * channels * c.depth + 7) / 8;
        for (png_uint_32 y = 0; y < png.height; ++y) png.rows.push_back(mixedBytes(rowBytes, rng));
        // The palette has one colour less than the depth can address: 1, 3, 15 or 255 entries. The
        // 1-bit image therefore has a single colour, and its pixels of index 1 fall outside it.
        if (c.colour == PNG_COLOR_TYPE_PALETTE) {
            // Fewer colours than indices, so some pixels index past the palette.
            for (int i = 0; i < (1 << c.depth) - 1 || i == 0; ++i)
                png.palette.push_back({static_cast<png_byte>(i * 41), static_cast<png_byte>(i * 7 + 3),
                                       static_cast<png_byte>(255 - i)});
            // Four alpha values for fifteen colours, so both the table and the default beyond its
            // end are used.
            if (c.transparency == 2) png.trnsAlpha = {0, 128, 255, 7};
        }
        if (c.transparency == 1) {
            png.trnsColour = true;
            // The transparent colour is taken from the first pixel, which guarantees that at least
            // one pixel is clear. trnsColour is already set, so an alpha value follows the colour
            // samples in the list; first[0] to first[2] are still the pixel's own.
            const std::vector<std::uint32_t> first = pngSamples(png, 0, false);  // make one pixel transparent
            png.trns.gray = static_cast<png_uint_16>(first[0]);
            png.trns.red = static_cast<png_uint_16>(first[0]);
            if (channels >= 3) png.trns.green = static_cast<png_uint_16>(first[1]), png.trns.blue = static_cast<png_uint_16>(first[2]);
        }
        png.physX = c.physX, png.physY = c.physY, png.physUnit = c.physUnit;
        ASSERT_TRUE(writePng(dir / "in.png", png));

        Result r = rowpack({"encode", dir / "in.png", dir / "out.tif"});
        ASSERT_EQ(r.code, 0) << r.err;
        if (!tiffinfo.empty()) {
            // -D makes tiffinfo decode the image data as well as the tags, so a complaint about
            // either shows up in its error output.
            const Result info = runProgram(tiffinfo, {"-D", dir / "out.tif"});
            EXPECT_EQ(info.code, 0);
            EXPECT_EQ(info.err, "");  // no warning from libtiff
        }
        const LibtiffImage tags = readWithLibtiff(dir / "out.tif");
        EXPECT_EQ(tags.params.bits, c.bits);
        EXPECT_EQ(tags.params.samples, c.samples);
        EXPECT_EQ(tags.params.photometric, c.photometric);
        TIFF* t = TIFFOpen((dir / "out.tif").c_str(), "r");
        float xres = 0, yres = 0;
        std::uint16_t unit = 0;
        TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres);
        TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres);
        TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &unit);
        TIFFClose(t);
        // EXPECT_FLOAT_EQ allows a few units in the last place, about 0.0001 at 300. The unrounded
        // 299.9994 is farther off than that, so encode has to arrive at 300 itself.
        EXPECT_FLOAT_EQ(xres, c.xres);
        EXPECT_FLOAT_EQ(yres, c.yres);
        EXPECT_EQ(unit, c.unit);
        const SampleImage stored = readLayout(dir / "out.tif");
        for (png_uint_32 y = 0; y < png.height; ++y) ASSERT_EQ(stored.rows[y], pngSamples(png, y, false)) << "row " << y;
        // TIFF colour maps have 16 bits per entry. Multiplying by 257 repeats the byte, so 0 stays
        // 0 and 255 becomes 65535.
        if (c.photometric == PHOTOMETRIC_PALETTE)
            for (std::size_t i = 0; i < png.palette.size(); ++i) ASSERT_EQ(tags.red[i], png.palette[i].red * 257) << i;

        // And back: the same pixels (a palette as its colours) and the same pHYs.
        r = rowpack({"decode", dir / "out.tif", dir / "back.png"});
        ASSERT_EQ(r.code, 0) << r.err;
        const Png back = readPng(dir / "back.png");
        // Both sides are looked up as colours, since the decoded PNG need not be a palette image.
        // Grey samples are compared unscaled, so a 2-bit image has to come back with values from 0
        // to 3 and not stretched to 8 bits.
        for (png_uint_32 y = 0; y < png.height; ++y) ASSERT_EQ(pngSamples(back, y, true), pngSamples(png, y, true)) << "row " << y;
        if (c.physX) {
            // The resolution goes through inches or centimetres and back: 300 / 0.0254 is
            // 11811.02, which rounds to the 11811 the source had.
            EXPECT_EQ(back.physX, c.physX);
            EXPECT_EQ(back.physY, c.physY);
            EXPECT_EQ(back.physUnit, c.physUnit);
        }
    }
}

TEST(Tool, SixteenBitPnmAndAlphaDroppedForPnm) {
    ScratchDir dir;
    // maxval 65535 is kept; 1000 is scaled to 65535, with a note.
    const char pgm[] = "P5\n2 1\n65535\n\x12\x34\xFF\xFE", ppm[] = "P6\n1 1\n1000\n\x03\xE8\x00\x00\x01\xF4";
    // The length is given because these files hold raw samples, and the PPM's include zero bytes
    // at which a plain C string would end. sizeof counts the literal's own terminator, which the -
    // 1 takes off.
    writeFile(dir / "a.pgm", std::string(pgm, sizeof pgm - 1));
    ASSERT_EQ(rowpack({"encode", dir / "a.pgm", dir / "a.tif"}).code, 0);
    EXPECT_EQ(readLayout(dir / "a.tif").rows[0], (std::vector<std::uint32_t>{0x1234, 0xFFFE}));
    ASSERT_EQ(rowpack({"decode", dir / "a.tif", dir / "b.pgm"}).code, 0);
    // Compared as whole files, so the header decode writes has to match byte for byte as well as
    // the two 16-bit samples.
    EXPECT_EQ(readFile(dir / "b.pgm"), readFile(dir / "a.pgm"));
    writeFile(dir / "c.ppm", std::string(ppm, sizeof ppm - 1));
    Result r = rowpack({"encode", dir / "c.ppm", dir / "c.tif"});
    ASSERT_EQ(r.code, 0);
    EXPECT_NE(r.err.find("maxval 1000 scaled to 65535"), std::string::npos) << r.err;
    // Samples 1000, 0 and 500 of maxval 1000. The first maps to 65535, and the last to 500 * 65535
    // / 1000 = 32767.5, which is rounded up to 32768.
    EXPECT_EQ(readLayout(dir / "c.tif").rows[0], (std::vector<std::uint32_t>{65535, 0, 32768}));

    // Alpha goes to PNG, and is dropped with a note for PNM.
    TiffLayout l;
    l.samples = 2;
    l.extra = {EXTRASAMPLE_UNASSALPHA};
    // Two pixels of grey and alpha: 10 with 20, and 30 with 40. The PGM below keeps 0A and 1E hex,
    // the grey values, unchanged, so they are not blended with their alpha.
    ASSERT_TRUE(writeLayout(dir / "ga.tif", SampleImage{2, 1, {{10, 20, 30, 40}}}, l));
    r = rowpack({"decode", dir / "ga.tif", dir / "ga.pgm"});
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(readFile(dir / "ga.pgm"), "P5\n2 1\n255\n\x0A\x1E");
    EXPECT_NE(r.err.find("alpha channel dropped"), std::string::npos) << r.err;
}

// A TIFF layout of strips with `samples` samples of `bits` each.
TiffLayout sampleLayout(std::uint16_t bits, std::uint16_t samples, std::uint16_t photometric,
                        std::vector<std::uint16_t> extra = {}) {
    TiffLayout l;
    l.bits = bits, l.samples = samples, l.photometric = photometric, l.extra = std::move(extra);
    return l;
}

// What decode writes, encode reads back: every kind through PAM (alpha
// kept) and PNM; plain PNM and netpbm's PAM forms as netpbm writes them.
TEST(Tool, EncodeReadsPamAndPlainPnmAsDecodeAndNetpbmWriteThem) {
    using namespace std::string_literals;
    ScratchDir dir;
    std::mt19937 rng(7);
    struct Kind {
        const char* name;
        TiffLayout layout;
    };
    const Kind kinds[] = {
        {"bilevel", sampleLayout(1, 1, PHOTOMETRIC_MINISWHITE, {})},
        {"4-bit grey", sampleLayout(4, 1, PHOTOMETRIC_MINISBLACK, {})},
        {"16-bit grey + alpha", sampleLayout(16, 2, PHOTOMETRIC_MINISBLACK, {EXTRASAMPLE_UNASSALPHA})},
        {"8-bit grey + alpha", sampleLayout(8, 2, PHOTOMETRIC_MINISBLACK, {EXTRASAMPLE_UNASSALPHA})},
        {"RGB + alpha", sampleLayout(8, 4, PHOTOMETRIC_RGB, {EXTRASAMPLE_UNASSALPHA})},
        {"48-bit RGB", sampleLayout(16, 3, PHOTOMETRIC_RGB, {})},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        // Thirteen pixels fill neither whole bytes at 1 bit (2 bytes, 3 bits spare) nor at 4 bits
        // (7 bytes, half of one spare), so both intermediate formats must handle row padding.
        const SampleImage img = randomSamples(13, 5, k.layout, rng);
        ASSERT_TRUE(writeLayout(dir / "in.tif", img, k.layout));
        for (const char* via : {"a.pam", "a.pnm"}) {
            SCOPED_TRACE(via);
            ASSERT_EQ(rowpack({"decode", dir / "in.tif", dir / via}).code, 0);
            const Result r = rowpack({"encode", dir / via, dir / "b.tif"});
            ASSERT_EQ(r.code, 0) << r.err;
            // The PNM leg still has to encode without an error for the kinds with alpha, but the
            // sample comparison is skipped for them: the result has fewer samples per pixel than
            // the source.
            if (std::string(via) == "a.pnm") {
                if (!k.layout.extra.empty()) continue;  // PNM dropped the alpha
            }
            // The same samples, bilevel kept as 0 = white.
            EXPECT_EQ(readLayout(dir / "b.tif").rows, img.rows);
        }
    }

    // Plain PNM, with comments and digits run together in P1; PAM as netpbm
    // writes it, with repeated TUPLTYPE lines, a maxval to scale, no tuple
    // type (read by its depth, with a note) and alpha dropped on request.
    struct Case {
        const char* name;
        // Where the raster contains a zero byte the literal has the s suffix, which keeps its full
        // length. A plain literal would be cut at the first zero when it is converted to
        // std::string.
        std::string file;
        // Values as stored in the TIFF, so the two bilevel senses need care. PBM's 1 is black and
        // goes in unchanged; PAM's 1 is white, so 1 0 1 in a PAM is expected as 0 1 0.
        std::vector<std::uint32_t> samples;  // of the TIFF, in its first row
        // An empty string means the run must print nothing on its error output, which is checked
        // separately below, as searching for an empty string always succeeds.
        const char* note;
        std::vector<std::string> options = {};
    } cases[] = {
        {"P1", "P1\n# a comment\n5 1\n10\n1 1  0\n", {1, 0, 1, 1, 0}, ""},  // 1 = black, as in the TIFF
        {"P2", "P2 3 1 255\n0 17 #\n 255\n", {0, 17, 255}, ""},
        {"P2 of maxval 1000", "P2 2 1 1000 1000 500", {65535, 32768}, "maxval 1000 scaled to 65535"},
        {"P3", "P3\n1 1\n65535\n1 65535 4096\n", {1, 65535, 4096}, ""},
        {"PAM BLACKANDWHITE", "P7\nWIDTH 3\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n\x01\x00\x01"s,
         {0, 1, 0}, ""},
        {"PAM GRAYSCALE_ALPHA of maxval 1", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE_ALPHA\nENDHDR\n\x01\x00\x00\x01"s,
         {255, 0, 0, 255}, "maxval 1 scaled to 255"},
        {"PAM in two TUPLTYPE lines", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\n#\nENDHDR\n\x01\x02\x03\x04",
         {1, 2, 3, 4}, ""},
        {"PAM without a tuple type", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nENDHDR\n\x05\x06", {5, 6},
         "PAM without a tuple type, read by its depth as 8-bit grey + alpha"},
        {"PAM with its alpha dropped", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n\x01\x02\x03\x04",
         {1, 2, 3}, "alpha dropped", {"--drop-alpha"}},
        {"PAM then PGM, two pages", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n\x09P2 1 1 255 8\n",
         {9}, "held 2 images, written as 2 pages"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir / "in.pnm", c.file);
        const Result r = rowpackOn("encode", c.options, dir / "in.pnm", dir / "c.tif");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
        if (!*c.note) EXPECT_EQ(r.err, "");
        // at(0) throws if the TIFF came out without rows, where plain indexing would read past the
        // end. For the two-image entry only the first page is looked at here; the note covers the
        // second.
        EXPECT_EQ(readLayout(dir / "c.tif").rows.at(0), c.samples);
    }

    // netpbm's plain forms of the sample images, if netpbm is here.
    if (std::system("command -v pnmtoplainpnm >/dev/null") != 0) GTEST_SKIP() << "netpbm is not installed";
    // Everything above has already run when netpbm is absent, though gtest then lists the test as
    // skipped. Here netpbm's own writers make the input, and after encode and decode the file must
    // equal the sample byte for byte.
    for (const char* sample : kSamples) {
        SCOPED_TRACE(sample);
        const std::string in = kData + "/" + sample;
        ASSERT_EQ(std::system(("pnmtoplainpnm " + in + " > " + dir / "plain.pnm").c_str()), 0);
        ASSERT_EQ(std::system(("pamtopam < " + in + " > " + dir / "netpbm.pam").c_str()), 0);
        for (const char* file : {"plain.pnm", "netpbm.pam"}) {
            ASSERT_EQ(rowpack({"encode", dir / file, dir / "d.tif"}).code, 0) << file;
            ASSERT_EQ(rowpack({"decode", dir / "d.tif", dir / "d.pnm"}).code, 0);
            EXPECT_EQ(readFile(dir / "d.pnm"), readFile(in)) << file;
        }
    }
}

// libtiff's own RGBA rendering of page `page` of a TIFF (orientation
// applied, 8 bits a sample), or empty if it cannot read it.
std::vector<std::uint32_t> libtiffRgba(const std::string& path, tdir_t page = 0) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) return {};
    std::uint32_t w = 0, h = 0;
    std::vector<std::uint32_t> px;
    // Pages count from 0. A page that does not exist or lacks its size tags leaves px empty, the
    // same answer as for a file that cannot be opened.
    if (TIFFSetDirectory(t, page) && TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) && TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h)) {
        px.resize(std::size_t(w) * h);
        if (!TIFFReadRGBAImageOriented(t, w, h, px.data(), ORIENTATION_TOPLEFT, 0)) px.clear();
    }
    TIFFClose(t);
    return px;
}

// A TIFF of any compression libtiff reads becomes a PackBits TIFF with the
// pixels, pages, resolution, palette and alpha that tiffcp -c packbits keeps.
TEST(Tool, EncodeRecompressesTiffsAsTiffcpDoes) {
    if (kTiffcp.empty()) GTEST_SKIP() << "tiffcp is not installed";
    ScratchDir dir;
    std::mt19937 rng(21);
    const auto layout = [](std::uint16_t bits, std::uint16_t samples, std::uint16_t photometric,
                           std::vector<std::uint16_t> extra = {}) {
        TiffLayout l = sampleLayout(bits, samples, photometric, std::move(extra));
        // A resolution set on every source made here lets the loop below check that it survives
        // two programs, tiffcp and the tool.
        l.dpi = 300;
        return l;
    };
    struct Case {
        const char* name;
        TiffLayout layout;
        std::vector<const char*> compressions;  // tiffcp's -c; a leading "B" asks tiffcp for a big-endian file
        bool sameSamples = true;  // stored as in the source (not made RGB)
    };
    // The compressions are limited to what suits the pixels: the two fax codings take bilevel
    // images only. The :2 in lzw:2 asks tiffcp for horizontal differencing, which the reader must
    // undo. Entries with false are expected as RGB, so their stored samples are not compared.
    std::vector<Case> cases = {
        {"bilevel", layout(1, 1, PHOTOMETRIC_MINISWHITE), {"none", "lzw", "zip", "g3", "g4"}},
        {"bilevel, 0 = black", layout(1, 1, PHOTOMETRIC_MINISBLACK), {"none", "lzw", "packbits"}},
        {"4-bit grey", layout(4, 1, PHOTOMETRIC_MINISBLACK), {"lzw", "zip"}},
        {"8-bit grey", layout(8, 1, PHOTOMETRIC_MINISBLACK), {"lzw:2", "zip", "none"}},
        {"16-bit grey + alpha", layout(16, 2, PHOTOMETRIC_MINISBLACK, {EXTRASAMPLE_UNASSALPHA}),
         {"lzw:2", "zip", "Blzw:2", "Bnone"}},
        {"RGB + alpha", layout(8, 4, PHOTOMETRIC_RGB, {EXTRASAMPLE_UNASSALPHA}), {"lzw:2", "zip"}},
        {"4-bit palette", layout(4, 1, PHOTOMETRIC_PALETTE), {"lzw", "zip"}},
        {"8-bit palette", layout(8, 1, PHOTOMETRIC_PALETTE), {"lzw"}},
        {"CMYK", layout(8, 4, PHOTOMETRIC_SEPARATED), {"lzw"}, false},
    };
    // turned is copied from tiles before the tile size is set below, so it stays in strips.
    // Setting tileWidth first would make it a tiled file as well.
    TiffLayout planes = layout(16, 3, PHOTOMETRIC_RGB), tiles = layout(8, 3, PHOTOMETRIC_RGB), turned = tiles;
    planes.separate = true;
    tiles.tileWidth = tiles.tileLength = 16;
    turned.orientation = ORIENTATION_BOTRIGHT;  // one libtiff's RGBA reader turns too
    cases.push_back({"48-bit RGB in planes", planes, {"lzw:2", "zip"}});
    cases.push_back({"RGB in tiles", tiles, {"lzw", "zip"}});
    cases.push_back({"RGB turned", turned, {"zip"}, false});
    for (const Case& c : cases) {
        const SampleImage img = randomSamples(37, 21, c.layout, rng);
        ASSERT_TRUE(writeLayout(dir / "packbits.tif", img, c.layout));
        for (const char* compression : c.compressions) {
            SCOPED_TRACE(std::string(c.name) + ", " + compression);
            const bool big = compression[0] == 'B';
            // For "Blzw:2" this passes -B and then "lzw:2", the pointer moved past the marker
            // letter. Each other entry is forced to little-endian with -L.
            ASSERT_EQ(runProgram(kTiffcp, {big ? "-B" : "-L", "-c", compression + (big ? 1 : 0), dir / "packbits.tif",
                                           dir / "in.tif"}).code, 0);
            // tiffcp recompresses the same input itself, and its file is the reference. Both
            // results are then rendered by libtiff and compared, so differences in strip layout do
            // not matter.
            ASSERT_EQ(runProgram(kTiffcp, {"-c", "packbits", dir / "in.tif", dir / "want.tif"}).code, 0);
            const Result r = rowpack({"encode", dir / "in.tif", dir / "got.tif"});
            ASSERT_EQ(r.code, 0) << r.err;
            const std::vector<std::uint32_t> got = libtiffRgba(dir / "got.tif");
            // libtiffRgba returns an empty list for a file it cannot read, and two unreadable
            // files would compare equal. This check rules that out before the comparison.
            ASSERT_FALSE(got.empty());
            // Compared inside EXPECT_TRUE, so a mismatch is reported without listing all the
            // pixels of both images.
            EXPECT_TRUE(got == libtiffRgba(dir / "want.tif"));
            if (c.sameSamples) EXPECT_EQ(readLayout(dir / "got.tif").rows, img.rows);
            const LibtiffImage lt = readWithLibtiff(dir / "got.tif");
            EXPECT_EQ(lt.params.compression, COMPRESSION_PACKBITS);
            EXPECT_EQ(lt.params.photometric, c.sameSamples ? c.layout.photometric : PHOTOMETRIC_RGB);
            if (c.layout.photometric == PHOTOMETRIC_PALETTE) {
                // The colour map as stored, every 16 bits of it.
                const LibtiffImage source = readWithLibtiff(dir / "in.tif");
                EXPECT_EQ(lt.red, source.red);
                EXPECT_EQ(lt.blue, source.blue);
            }
            TIFF* t = TIFFOpen((dir / "got.tif").c_str(), "r");
            float xres = 0;
            std::uint16_t unit = 0;
            TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres);
            TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &unit);
            TIFFClose(t);
            EXPECT_EQ(xres, 300.0f);
            EXPECT_EQ(unit, RESUNIT_INCH);
        }
    }

    // JPEG: grey as it is, YCbCr as the RGB that libtiff's decoder makes.
    TiffLayout grey = layout(8, 1, PHOTOMETRIC_MINISBLACK), rgb = layout(8, 3, PHOTOMETRIC_RGB);
    // JPEG loses detail, so the reference here is what tiffcp makes of the compressed file, not
    // the random samples that went in. The image is 40 x 33, which leaves partly filled blocks at
    // both edges; strips of 16 rows fit the blocks of subsampled colour.
    for (const TiffLayout& l : {grey, rgb}) {
        SCOPED_TRACE(l.samples == 1 ? "JPEG grey" : "JPEG YCbCr");
        ASSERT_TRUE(writeLayout(dir / "packbits.tif", randomSamples(40, 33, l, rng), l));
        ASSERT_EQ(runProgram(kTiffcp, {"-c", "jpeg", "-r", "16", dir / "packbits.tif", dir / "in.tif"}).code, 0);
        ASSERT_EQ(runProgram(kTiffcp, {"-c", "packbits", dir / "in.tif", dir / "want.tif"}).code, 0);
        ASSERT_EQ(rowpack({"encode", dir / "in.tif", dir / "got.tif"}).code, 0);
        EXPECT_TRUE(libtiffRgba(dir / "got.tif") == libtiffRgba(dir / "want.tif"));
        EXPECT_EQ(readLayout(dir / "got.tif").rows, readLayout(dir / "want.tif").rows);
    }

    // Pages: a TIFF of three, and one more input after it.
    ASSERT_EQ(runProgram(kTiffcp, {"-c", "lzw", dir / "packbits.tif", dir / "got.tif", dir / "want.tif",
                                   dir / "three.tif"}).code, 0);
    // three.tif joins the files left by the last pass of the JPEG loop, so this part depends on
    // running after it. The PGM is added as a fourth page, and its number for --page is 3.
    const Result r = rowpack({"encode", dir / "three.tif", kData + "/camera_crop.pgm", dir / "four.tif"});
    ASSERT_EQ(r.code, 0) << r.err;
    for (tdir_t p = 0; p < 3; ++p) EXPECT_TRUE(libtiffRgba(dir / "four.tif", p) == libtiffRgba(dir / "three.tif", p)) << p;
    ASSERT_EQ(rowpack({"decode", "--page", "3", dir / "four.tif", dir / "last.pgm"}).code, 0);
    EXPECT_EQ(readFile(dir / "last.pgm"), readFile(kData + "/camera_crop.pgm"));
}

// An extra sample of no stated meaning is alpha where the samples say so
// (grey or RGB and one more, as GraphicsMagick and pamtotiff write them) or
// where --extra-alpha says so; the note says which, or how to keep it.
TEST(Tool, ExtraSamplesOfNoStatedMeaningAsAlpha) {
    ScratchDir dir;
    std::mt19937 rng(3);
    const auto layout = [](std::uint16_t samples, std::uint16_t photometric, std::vector<std::uint16_t> extra) {
        return sampleLayout(8, samples, photometric, std::move(extra));
    };
    struct Case {
        const char* name;
        TiffLayout layout;
        std::vector<std::string> options;
        const char* tuple;        // of the PAM decode writes
        // An index into the source pixel, counted from 0 with the colour samples included: 3 is
        // the first extra sample after RGB, 4 the second one, or the one after CMYK.
        int alpha;                // the sample kept as alpha, -1 for none
        const char* note;
    } cases[] = {
        {"grey + unspecified", layout(2, PHOTOMETRIC_MINISBLACK, {EXTRASAMPLE_UNSPECIFIED}), {}, "GRAYSCALE_ALPHA", 1,
         "its extra sample (marked unspecified) kept as alpha, as its samples (grey and one more) say"},
        {"palette + unspecified", layout(2, PHOTOMETRIC_PALETTE, {EXTRASAMPLE_UNSPECIFIED}), {}, "RGB_ALPHA", 1,
         "its extra sample (marked unspecified) kept as alpha, as its samples (a palette index and one more) say"},
        {"RGBA without ExtraSamples", layout(4, PHOTOMETRIC_RGB, {}), {}, "RGB_ALPHA", 3,
         "its extra sample (with no ExtraSamples tag) kept as alpha, as its samples (RGB and one more) say"},
        {"RGB + two unspecified", layout(5, PHOTOMETRIC_RGB, {0, 0}), {}, "RGB", -1,
         "2 extra samples of each pixel dropped (not alpha; --extra-alpha keeps the first marked unspecified as alpha)"},
        {"RGB + two unspecified, --extra-alpha", layout(5, PHOTOMETRIC_RGB, {0, 0}), {"--extra-alpha"}, "RGB_ALPHA", 3,
         "its extra sample 0 (marked unspecified) kept as alpha, as --extra-alpha asks"},
        {"RGB + unspecified + alpha", layout(5, PHOTOMETRIC_RGB, {0, EXTRASAMPLE_UNASSALPHA}), {"--extra-alpha"},
         "RGB_ALPHA", 4, "1 extra sample of each pixel dropped (not alpha)"},
        {"CMYK + unspecified, --extra-alpha", layout(5, PHOTOMETRIC_SEPARATED, {0}), {"--extra-alpha"}, "RGB_ALPHA", 4,
         "its extra sample 0 (marked unspecified) kept as alpha, as --extra-alpha asks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SampleImage img = randomSamples(9, 4, c.layout, rng);
        ASSERT_TRUE(writeLayout(dir / "in.tif", img, c.layout));
        const Result r = rowpackOn("decode", c.options, dir / "in.tif", dir / "out.pam");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
        EXPECT_NE(readFile(dir / "out.pam").find(std::string("TUPLTYPE ") + c.tuple + "\n"), std::string::npos);
        const Image got = readPnm(dir / "out.pam");
        // Derived from the decoded PAM, then used both as the step between its pixels and as the
        // sample count expected from encode further down.
        const unsigned channels = rowpack_tool::channels(got.format.kind);
        for (std::uint32_t y = 0; y < img.height; ++y)
            for (std::uint32_t x = 0; x < img.width; ++x) {
                // Alpha is the last channel of the PAM but may be anywhere among the source's
                // extra samples. With five samples a pixel and alpha 3, pixel 2 compares got[2 * 4
                // + 3 = 11] with the source's [2 * 5 + 3 = 13].
                if (c.alpha >= 0) ASSERT_EQ(got.rows[y][x * channels + channels - 1], img.rows[y][x * c.layout.samples + c.alpha]);
                // Colour is compared directly only for grey and RGB. Palette and CMYK pixels are
                // converted to RGB on the way, so their stored samples do not equal the output.
                if (c.layout.photometric == PHOTOMETRIC_MINISBLACK || c.layout.photometric == PHOTOMETRIC_RGB)
                    for (unsigned s = 0; s < (c.layout.photometric == PHOTOMETRIC_RGB ? 3u : 1u); ++s)
                        ASSERT_EQ(got.rows[y][x * channels + s], img.rows[y][x * c.layout.samples + s]);
            }
        // encode reads the same way, and --drop-alpha drops what it keeps.
        ASSERT_EQ(rowpackOn("encode", c.options, dir / "in.tif", dir / "out.tif").code, 0);
        EXPECT_EQ(readWithLibtiff(dir / "out.tif").params.samples, channels);
        std::vector<std::string> opaqueOptions = c.options;
        opaqueOptions.push_back("--drop-alpha");
        const Result opaque = rowpackOn("encode", opaqueOptions, dir / "in.tif", dir / "out.tif");
        ASSERT_EQ(opaque.code, 0);
        // Grey drops to one sample and the rest to three. The palette entry in the table has
        // alpha, so it is turned into RGB before the alpha is dropped and also ends with three; an
        // opaque palette image would keep its single index.
        const std::uint16_t opaqueSamples = c.layout.photometric == PHOTOMETRIC_MINISBLACK ? 1
                                            : c.layout.photometric == PHOTOMETRIC_PALETTE && c.alpha < 0 ? 1
                                                                                                        : 3;
        EXPECT_EQ(readWithLibtiff(dir / "out.tif").params.samples, opaqueSamples);
        if (c.alpha >= 0) EXPECT_NE(opaque.err.find("alpha dropped"), std::string::npos) << opaque.err;
    }
}

TEST(Tool, PagesBothWays) {
    ScratchDir dir;
    const std::string pgm = kData + "/camera_crop.pgm", ppm = kData + "/astronaut_crop.ppm",
                      pbm = kData + "/page_crop.pbm";
    // In the order they are given to encode below, so originals[n] is the picture expected on page
    // n.
    const Image originals[] = {readPnm(pgm), readPnm(ppm), readPnm(pbm)};

    // Several inputs, one page each, in order.
    Result r = rowpack({"encode", pgm, ppm, pbm, dir / "three.tif"});
    ASSERT_EQ(r.code, 0) << r.err;
    TIFF* t = TIFFOpen((dir / "three.tif").c_str(), "r");
    EXPECT_EQ(TIFFNumberOfDirectories(t), 3);
    TIFFClose(t);
    if (!tiffinfoPath().empty()) EXPECT_EQ(runProgram(tiffinfoPath(), {"-D", dir / "three.tif"}).err, "");

    // The first page by default, with a note; --page N from 0.
    r = rowpack({"decode", dir / "three.tif", dir / "first.pnm"});
    ASSERT_EQ(r.code, 0);
    EXPECT_NE(r.err.find("holds 3 pages; decoded the first"), std::string::npos) << r.err;
    expectSameImage(readPnm(dir / "first.pnm"), originals[0]);
    for (int page = 0; page < 3; ++page) {
        ASSERT_EQ(rowpack({"decode", "--page", std::to_string(page), dir / "three.tif", dir / "p.pnm"}).code, 0);
        expectSameImage(readPnm(dir / "p.pnm"), originals[page]);
    }

    // Every page: one file each from a pattern, or one PNM stream.
    r = rowpack({"decode", "--all-pages", dir / "three.tif", dir / "page-%02d.pnm"});
    // The %02d in the pattern is replaced by the page number from 0 with two digits, which gives
    // page-00.pnm to page-02.pnm.
    ASSERT_EQ(r.code, 0) << r.err;
    for (int page = 0; page < 3; ++page)
        expectSameImage(readPnm(dir / ("page-0" + std::to_string(page) + ".pnm")), originals[page]);
    // An output name without a % puts all the pages into one file, one image after another;
    // readPnmStream splits it again.
    ASSERT_EQ(rowpack({"decode", "--all-pages", dir / "three.tif", dir / "all.pnm"}).code, 0);
    const std::vector<Image> stream = readPnmStream(dir / "all.pnm");
    ASSERT_EQ(stream.size(), 3u);
    for (int page = 0; page < 3; ++page) expectSameImage(stream[page], originals[page]);

    // A PNM stream encodes as pages, so no image is lost.
    r = rowpack({"encode", dir / "all.pnm", dir / "again.tif"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("held 3 images, written as 3 pages"), std::string::npos) << r.err;
    ASSERT_EQ(rowpack({"decode", "--all-pages", dir / "again.tif", dir / "again-%d.png"}).code, 0);
    // readPnm cannot read a PNG, so each page is taken through encode and decode once more to get
    // it in a form that can be compared.
    for (int page = 0; page < 3; ++page) {
        ASSERT_EQ(rowpack({"encode", dir / ("again-" + std::to_string(page) + ".png"), dir / "one.tif"}).code, 0);
        ASSERT_EQ(rowpack({"decode", dir / "one.tif", dir / "one.pnm"}).code, 0);
        expectSameImage(readPnm(dir / "one.pnm"), originals[page]);
    }
}

// ---- Bad input -----------------------------------------------------------

// A small TIFF written by libtiff with the given layout and compression.
std::string libtiffFile(const ScratchDir& dir, std::uint16_t bits, std::uint16_t samples, std::uint16_t photometric,
                        std::uint16_t compression, bool tiled = false, bool separate = false) {
    // The same name is used for every call and the file is removed before returning, so a caller
    // gets just the bytes and its directory stays empty of these helpers' files.
    const std::string path = dir / "made-by-libtiff.tif";
    TIFF* t = TIFFOpen(path.c_str(), "w");
    setImageTags(t, 32, 32, bits, samples, photometric, compression);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    if (samples == 4) {
        // With four samples one is declared as alpha, since RGB alone accounts for three.
        // Otherwise the file would carry a sample that no tag explains.
        const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    // Large enough for the whole 32 x 32 image at 4 samples of 16 bits, 8192 bytes, and therefore
    // for any strip or tile written below. Each strip or tile gets the same filling, which makes
    // the compressed sizes predictable.
    Bytes buffer(32 * 32 * 4 * 2, 0x5A);
    if (tiled) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
        for (ttile_t i = 0; i < TIFFNumberOfTiles(t); ++i) TIFFWriteEncodedTile(t, i, buffer.data(), TIFFTileSize(t));
    } else {
        // Four strips of 8 rows for the 32 rows, or four tiles of 16 x 16 in the branch above.
        // With separate planes the numbering goes on from plane to plane, so in a three-plane file
        // strip 4 is the first of plane 1.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8);
        for (tstrip_t i = 0; i < TIFFNumberOfStrips(t); ++i)
            TIFFWriteEncodedStrip(t, i, buffer.data(), TIFFStripSize(t));
    }
    TIFFClose(t);
    const std::string bytes = readFile(path);
    std::filesystem::remove(path);
    return bytes;
}

// Sets entry `index` of the array of `tag` (a strip or tile offset or byte
// count) in the first directory of a little-endian classic TIFF.
std::string patchArray(std::string tiff, std::uint16_t tag, std::uint32_t index, std::uint32_t value) {
    // Bytes go through uint8_t first: char may be signed, and a byte such as FF would otherwise
    // spread its sign over the upper bits of the result.
    const auto u16 = [&](std::size_t at) { return std::uint32_t(std::uint8_t(tiff[at]) | std::uint8_t(tiff[at + 1]) << 8); };
    const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) tiff[at + i] = static_cast<char>(v >> (8 * i));
    };
    // Bytes 4 to 7 of the file header give the position of the first directory. It starts with a
    // 2-byte entry count, and 12-byte entries follow: tag, type, count and value at offsets 0, 2,
    // 4 and 8.
    const std::size_t ifd = u32(4);
    for (std::uint32_t e = 0; e < u16(ifd); ++e) {
        const std::size_t entry = ifd + 2 + 12 * e;
        if (u16(entry) != tag) continue;
        EXPECT_EQ(u16(entry + 2), 4u);  // LONG
        // A single value is stored in the entry itself; several are stored elsewhere and the entry
        // holds their position. Index 4 of an array is then 16 bytes into it. The function works
        // on its own copy of the file and returns it, so the caller's string is not changed.
        put32(u32(entry + 4) == 1 ? entry + 8 : u32(entry + 8) + 4 * index, value);
        return tiff;
    }
    // Reached only if the directory has no such tag. Reporting it as a failure keeps a case from
    // passing with a file that was never damaged.
    ADD_FAILURE() << "no tag " << tag;
    return tiff;
}

// A PNG written by libpng's simplified interface.
std::string pngFile(const ScratchDir& dir, png_uint_32 format) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 20;
    image.height = 10;
    image.format = format;
    Bytes pixels(PNG_IMAGE_SIZE(image), 0x80);
    const std::string path = dir / "made-by-libpng.png";
    // The zero after the pixels is the row stride, which makes libpng take the rows as packed
    // without gaps, the way PNG_IMAGE_SIZE measured the buffer.
    EXPECT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr));
    const std::string bytes = readFile(path);
    std::filesystem::remove(path);
    return bytes;
}

TEST(Tool, BadInputGetsOneLineExitTwoAndNoOutput) {
    ScratchDir make;
    const std::string goodTiff = TiffBuilder::greyStrips().bytes();
    const std::string goodPng = pngFile(make, PNG_FORMAT_GRAY);
    // Each builder starts as a copy of a valid file and has one thing changed below, so the
    // message a case expects can be traced to that one change.
    TiffBuilder offsetPastEnd = TiffBuilder::greyStrips(), emptyStrip = offsetPastEnd, shortStrip = offsetPastEnd,
                hugeRows = offsetPastEnd, lzwHand = offsetPastEnd;
    const std::uint32_t lastStrip = offsetPastEnd.counts[1];
    offsetPastEnd.offsets[1] = 100000;
    emptyStrip.counts[0] = 0;
    shortStrip.counts[1] = 3;
    hugeRows.width = 1u << 26;  // rows no file this small could hold
    lzwHand.compression = COMPRESSION_LZW;
    // Runs of 0 that decode to a MiB a page: a turned page, and two pages.
    TiffLayout turned;
    turned.orientation = ORIENTATION_RIGHTTOP;
    turned.rowsPerStrip = 64;
    // Shared by the turned file and used for its size: one million pixels of zero pack very
    // tightly. Turning a quarter needs all of the 1 MiB image in memory at once, and the case that
    // uses the file allows just 1 MiB in total.
    const SampleImage zeros{1024, 1024, std::vector<std::vector<std::uint32_t>>(1024, std::vector<std::uint32_t>(1024))};
    ASSERT_TRUE(writeLayout(make / "turned.tif", zeros, turned));
    const std::string turnedTiff = readFile(make / "turned.tif");
    {
        TIFF* t = TIFFOpen((make / "pages.tif").c_str(), "w");
        const Bytes row(1024, 0);
        // PackBits stores a row of 1024 zeros in 8 packets of 2 bytes, so the two pages take about
        // 32 KiB of data. At the 40 bytes per byte the case allows, that buys about 1.3 MB: enough
        // for one page of 1048576 bytes but not for both, so only a limit that adds the pages up
        // can refuse it.
        for (int page = 0; page < 2; ++page) {
            setImageTags(t, 1024, 1024, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS);
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 64);
            for (std::uint32_t y = 0; y < 1024; ++y) TIFFWriteScanline(t, const_cast<unsigned char*>(row.data()), y, 0);
            TIFFWriteDirectory(t);
        }
        TIFFClose(t);
    }
    const std::string twoPages = readFile(make / "pages.tif");
    // Other compressions, which libtiff decodes for encode.
    const std::string lzwTiff = libtiffFile(make, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW);
    // hugeLzwRows keeps the enormous width of hugeRows, so encode must refuse it from the header's
    // numbers under its own, larger limit for libtiff-decoded files.
    TiffBuilder hugeLzwRows = hugeRows, logLuv = offsetPastEnd, ojpeg = offsetPastEnd;
    hugeLzwRows.compression = COMPRESSION_LZW;
    // Starts again from a valid file, because the copy taken in the declaration also has the strip
    // offset past the end. The same goes for ojpeg below.
    logLuv = TiffBuilder::greyStrips();
    logLuv.compression = COMPRESSION_SGILOG;
    logLuv.photometric = PHOTOMETRIC_LOGLUV;
    ojpeg = TiffBuilder::greyStrips();
    ojpeg.compression = COMPRESSION_OJPEG;
    {
        // Three planes of 2048 x 2048 in one strip each: 12 MiB to decode at once.
        TIFF* t = TIFFOpen((make / "planes.tif").c_str(), "w");
        setImageTags(t, 2048, 2048, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2048);
        Bytes zeros(2048 * 2048);
        for (tstrip_t s = 0; s < 3; ++s) TIFFWriteEncodedStrip(t, s, zeros.data(), static_cast<tmsize_t>(zeros.size()));
        TIFFClose(t);
    }
    const std::string lzwPlanes = readFile(make / "planes.tif");

    // Each entry is one run. Damaged sizes are chosen so that the message can name a place: a tile
    // row of 16 equal bytes packs into 2 bytes, so a tile cut to 10 bytes still holds rows 0 to 4
    // and runs out in row 5.
    struct Case {
        const char* name;
        const char* command;
        std::string input;
        const char* outName;  // "" for runs
        // A part of the expected line, not the whole of it; file sizes and libtiff's own wording
        // may surround it.
        const char* message;
        std::vector<std::string> options = {};
        bool aboutOutput = false;  // the message names the output, not the input
    } cases[] = {
        // decode
        {"empty file", "decode", "", "out.pnm", "empty file"},
        {"a PNG", "decode", goodPng, "out.pnm", "not a TIFF file (it looks like a PNG image)"},
        {"text", "decode", "hello, world\n", "out.pnm", "not a TIFF file"},
        {"header only", "decode", goodTiff.substr(0, 8), "out.pnm", "truncated or corrupt TIFF (libtiff: "},
        {"cut in the directory", "decode", goodTiff.substr(0, 40), "out.pnm", "truncated or corrupt TIFF (libtiff: "},
        {"cut in the last strip", "decode", goodTiff.substr(0, goodTiff.size() - 4), "out.pnm", "ran out of data"},
        {"cut before the last strip", "decode", goodTiff.substr(0, goodTiff.size() - lastStrip),
         "out.pnm", "past the end of the file"},
        {"strip offset past the end", "decode", offsetPastEnd.bytes(), "out.pnm", "past the end of the file"},
        {"strip of 0 bytes", "decode", emptyStrip.bytes(), "out.pnm", "strip 0 is empty"},
        {"strip shorter than its rows", "decode", shortStrip.bytes(), "out.pnm", "strip 1 ran out of data in row 4"},
        {"rows larger than the file", "decode", hugeRows.bytes(), "out.pnm",
         "over the work limit of 64 bytes per byte of the file (raise it with --max-work N)"},
        {"LZW", "decode", libtiffFile(make, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW), "out.pnm",
         "compression is LZW (5), not PackBits"},
        {"uncompressed", "decode", libtiffFile(make, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE), "out.pnm",
         "compression is None (1)"},
        {"LZW tag over PackBits data", "decode", lzwHand.bytes(), "out.pnm", "not PackBits"},
        {"JPEG", "decode", libtiffFile(make, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_JPEG), "out.pgm",
         "compression is JPEG (7)"},
        {"32-bit samples", "decode", libtiffFile(make, 32, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS), "out.pgm",
         "samples of 32 bits are not supported"},
        {"CIE L*a*b*", "decode", libtiffFile(make, 8, 3, PHOTOMETRIC_CIELAB, COMPRESSION_PACKBITS), "out.ppm",
         "photometric interpretation 8 (CIE L*a*b*) is not supported"},
        {"tile offset past the end", "decode",
         patchArray(libtiffFile(make, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS, true), TIFFTAG_TILEOFFSETS,
                    2, 1u << 24),
         "out.pgm", "tile 2 starts at byte 16777216, past the end of the file"},
        {"tile cut short", "decode",
         patchArray(libtiffFile(make, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS, true),
                    TIFFTAG_TILEBYTECOUNTS, 1, 10),
         "out.pgm", "tile 1 ran out of data in row 5"},
        {"a plane missing", "decode",
         patchArray(libtiffFile(make, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_PACKBITS, false, true),
                    TIFFTAG_STRIPBYTECOUNTS, 4, 0),
         "out.ppm", "strip 4 (plane 1) is empty"},
        {"a page past the last", "decode", goodTiff, "out.pnm", "has 1 page, counted from 0; there is no page 1",
         {"--page", "1"}},
        {"all pages into one PNG", "decode", goodTiff, "out.png", "a PNG holds one image", {"--all-pages"}, true},
        {"turning a page past the memory limit", "decode", turnedTiff, "out.pgm",
         "MiB for the whole image, to apply its orientation", {"--max-memory", "1"}},
        {"pages past the work limit together", "decode", twoPages, "out.pnm",
         "its pages decode to 2097152 bytes from a file of", {"--all-pages", "--max-work", "40"}},
        {"a stray % in a page pattern", "decode", goodTiff, "out-%s.pnm", "a % in an output name must be",
         {"--all-pages"}, true},
        // encode
        {"plain PGM with a word in its samples", "encode", "P2\n2 1\n255\n0 x\n", "out.tif",
         "corrupt: not a number in row 0"},
        {"plain PPM sample over maxval", "encode", "P3\n1 1\n9\n1 2 10\n", "out.tif", "exceeds maxval 9"},
        {"plain PGM of a huge number", "encode", "P2\n1 1\n255\n" + std::string(300, '9'), "out.tif",
         "exceeds maxval 255"},
        {"plain PBM cut in its rows", "encode", "P1\n3 2\n0 1 0\n1", "out.tif", "truncated: the file ends in row"},
        {"plain PBM with a 2", "encode", "P1\n2 1\n02", "out.tif", "corrupt: not 0 or 1 in row 0"},
        {"PAM without ENDHDR", "encode", "P7\nWIDTH 1\n", "out.tif", "truncated PAM header (no ENDHDR)"},
        {"PAM of a huge depth", "encode", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4000000000\nMAXVAL 255\nENDHDR\nx",
         "out.tif", "PAM tuple type (none) with DEPTH 4000000000 is not supported"},
        {"PAM with no depth", "encode", "P7\nWIDTH 1\nHEIGHT 1\nMAXVAL 255\nENDHDR\nx", "out.tif",
         "corrupt PAM header (no DEPTH)"},
        {"PAM of CMYK", "encode", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\nxxxx",
         "out.tif", "PAM tuple type CMYK is not supported"},
        {"PAM RGB of depth 4", "encode", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\nxxxx",
         "out.tif", "PAM tuple type RGB with DEPTH 4 is not supported; rowpack reads it with DEPTH 3"},
        {"PAM with a width too large", "encode", "P7\nWIDTH 99999999999\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n",
         "out.tif", "corrupt PAM header (WIDTH is too large)"},
        {"PAM with an endless line", "encode", "P7\n" + std::string(5000, '#') + "\n", "out.tif",
         "a line of over 1024 bytes"},
        {"PAM with an endless header", "encode", "P7\n" + std::string(70000, '\n'), "out.tif",
         "over 64 KiB without ENDHDR"},
        {"PAM with an unknown line", "encode", "P7\nWIDTH 1\nCOLOURS 3\nENDHDR\n", "out.tif",
         "unknown keyword COLOURS"},
        {"PAM cut in its rows", "encode", "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 2\nMAXVAL 255\nENDHDR\nxxxxx", "out.tif",
         "truncated: the file ends in row 1 of 2"},
        {"PAM BLACKANDWHITE of maxval 255", "encode",
         "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE BLACKANDWHITE\nENDHDR\nx", "out.tif",
         "with MAXVAL 255 is not valid"},
        {"PGM cut in its rows", "encode", "P5\n4 3\n255\n" + std::string(9, 'x'), "out.tif",
         "truncated: the file ends in row 2 of 3"},
        {"PGM cut in its header", "encode", "P5\n4 ", "out.tif", "truncated PNM header"},
        {"maxval over 65535", "encode", "P5\n1 1\n70000\n\x01\x02", "out.tif", "maxval 70000 is not valid"},
        {"PGM with something else after it", "encode", "P5\n1 1\n255\n\x10junk", "out.tif",
         "holds data after its last image that is not another PNM image"},
        {"second image of a PGM cut short", "encode", "P5\n1 1\n255\n\x10\nP5\n4 3\n255\nxx", "out.tif",
         "truncated: the file ends in row 0 of 3"},
        {"PGM of no pixels", "encode", "P5\n0 5\n255\n", "out.tif", "no pixels (0 x 5)"},
        {"PGM with a bad size", "encode", "P5\nabc\n", "out.tif", "corrupt PNM header (bad width)"},
        {"sample over maxval", "encode", "P5\n2 1\n100\n\x10\xF0", "out.tif", "exceeds maxval 100"},
        {"PNG cut short", "encode", goodPng.substr(0, goodPng.size() / 2), "out.tif", "PNG"},
        {"a TIFF whose LZW data is not LZW", "encode", lzwHand.bytes(), "out.tif",
         "truncated or corrupt: row 0 cannot be decoded (libtiff: "},
        {"an LZW TIFF cut short", "encode", lzwTiff.substr(0, lzwTiff.size() - 20), "out.tif", "(libtiff: "},
        {"LZW rows larger than the file", "encode", hugeLzwRows.bytes(), "out.tif",
         "over the work limit of 64 x 1024 bytes per byte of the file"},
        {"LZW planes past the memory limit", "encode", lzwPlanes, "out.tif",
         "MiB for a strip as libtiff decodes it, over the memory limit of 8 MiB", {"--max-memory", "8"}},
        {"LogLuv", "encode", logLuv.bytes(), "out.tif", "LogLuv (SGI log-encoded luminance and chroma"},
        {"LogLuv to decode", "decode", logLuv.bytes(), "out.pnm", "compression is SGILog (34676), SGI's LogLuv coding"},
        {"CIE L*a*b* in LZW", "encode", libtiffFile(make, 8, 3, PHOTOMETRIC_CIELAB, COMPRESSION_LZW), "out.tif",
         "photometric interpretation 8 (CIE L*a*b*) is not supported"},
        {"old-style JPEG", "encode", ojpeg.bytes(), "out.tif", "old-style JPEG, which rowpack does not read"},
        {"a JPEG", "encode", "\xFF\xD8\xFF\xE0 JFIF", "out.tif", "it looks like a JPEG image"},
        // runs
        {"runs of a PGM", "runs", "P5\n1 1\n255\n\x7F", "", "not a bilevel image (it is 8-bit grey)"},
        {"runs of a grey TIFF", "runs", goodTiff, "", "not a bilevel image (it is 8-bit grey)"},
        {"runs of a cut TIFF", "runs", goodTiff.substr(0, 8), "", "truncated or corrupt TIFF (libtiff: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Input and output get separate directories, so that after the run the output directory
        // can be required to be completely empty, temporary files included.
        ScratchDir in, out;
        const std::string input = in / "input.img";
        writeFile(input, c.input);
        std::vector<std::string> args{c.command};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(input);
        if (*c.outName) args.push_back(out / c.outName);
        const Result r = rowpack(args);
        EXPECT_EQ(r.code, 2) << r.err;
        // The line must begin with the program name and the path of the file at fault. That is
        // normally the input; the entries marked aboutOutput expect the output path instead.
        EXPECT_EQ(r.err.rfind("rowpack: " + (c.aboutOutput ? out / c.outName : input) + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Exactly one line end: zero would mean an unfinished line and more would mean that a
        // library's own messages reached the user.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(out.list().empty());
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

TEST(Tool, OtherFailuresAndRefusals) {
    ScratchDir dir;
    const std::string pgm = kData + "/camera_crop.pgm";

    // Nowhere to write: exit 1, nothing made.
    Result r = rowpack({"encode", pgm, dir / "no-such-dir/out.tif"});
    // Exit code 1 is for trouble with the system, such as a directory that does not exist, while 2
    // is for input or arguments the tool refuses.
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("no-such-dir/out.tif: cannot create"), std::string::npos) << r.err;

    // A missing input, an output type the tool does not write, and an
    // output that is the input.
    r = rowpack({"encode", dir / "missing.pgm", dir / "out.tif"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("missing.pgm: cannot open: No such file or directory"), std::string::npos) << r.err;
    ASSERT_EQ(rowpack({"encode", pgm, dir / "a.tif"}).code, 0);
    r = rowpack({"decode", dir / "a.tif", dir / "a.jpg"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("a.jpg: unknown output type"), std::string::npos) << r.err;
    const std::string before = readFile(dir / "a.tif");
    r = rowpack({"encode", dir / "a.tif", dir / "a.tif"});
    EXPECT_EQ(r.code, 2);
    // Works on a copy, so if the check for writing over the input ever stopped working, the sample
    // other tests read would not be the file that is lost.
    std::filesystem::copy_file(pgm, dir / "copy.pgm");
    // The link has a different name and extension from the input, so comparing path names is not
    // enough to see that both are the same file.
    std::filesystem::create_symlink(dir / "copy.pgm", dir / "alias.tif");
    r = rowpack({"encode", dir / "copy.pgm", dir / "alias.tif"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("is the input file"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(dir / "copy.pgm"), readFile(pgm));
    std::filesystem::remove(dir / "alias.tif");
    EXPECT_EQ(readFile(dir / "a.tif"), before);

    // Outputs that are not regular files are refused; a symbolic link is
    // followed, so the file it names is replaced and the link stays.
    std::filesystem::create_directory(dir / "sub");
    r = rowpack({"encode", pgm, dir / "sub"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("is not a regular file"), std::string::npos) << r.err;
    std::filesystem::create_symlink(dir / "sub/real.pgm", dir / "link.pgm");
    // The link's target does not exist yet, and the run is refused. Once real.pgm has been written
    // below, the same command has to succeed and replace the target's contents.
    r = rowpack({"decode", dir / "a.tif", dir / "link.pgm"});
    EXPECT_EQ(r.code, 2) << r.err;  // a link to nothing
    writeFile(dir / "sub/real.pgm", "old");
    ASSERT_EQ(rowpack({"decode", dir / "a.tif", dir / "link.pgm"}).code, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.pgm"));
    EXPECT_EQ(readFile(dir / "sub/real.pgm"), readFile(pgm));
    std::filesystem::remove(dir / "link.pgm");
    // Cleared away along with the link, because the test ends by counting what is left in the
    // directory.
    std::filesystem::remove_all(dir / "sub");
    r = rowpack({"encode", pgm, dir / "out.png"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("name it .tif or .tiff"), std::string::npos) << r.err;

    // A failed run leaves an existing output as it was.
    writeFile(dir / "keep.pnm", "old contents");
    writeFile(dir / "bad.tif", "II*\0garbage");
    EXPECT_EQ(rowpack({"decode", dir / "bad.tif", dir / "keep.pnm"}).code, 2);
    EXPECT_EQ(readFile(dir / "keep.pnm"), "old contents");
    const std::vector<std::string> left = dir.list();
    EXPECT_EQ(left.size(), 4u);  // a.tif, copy.pgm, keep.pnm, bad.tif: no temporary files
}

TEST(Tool, CorruptStripsNeverCrashTheDecoder) {
    // Every byte of a small TIFF's strips replaced in turn, and every cut of
    // the file: each run ends in success or exit 2, never in a crash, and a
    // failed run leaves no output. The second file goes through tiles,
    // planes, 16-bit samples, alpha, an orientation and every page: every
    // fifth of its bytes past the header is replaced.
    ScratchDir dir;
    TiffLayout l;
    // Four 16-bit samples in separate planes of 16 x 16 tiles: the 13 x 3 image fits in one tile
    // per plane, so the file stays small while using much of the decoder.
    l.bits = 16;
    l.samples = 4;
    l.photometric = PHOTOMETRIC_RGB;
    l.extra = {EXTRASAMPLE_UNASSALPHA};
    l.separate = true;
    l.tileWidth = l.tileLength = 16;
    l.orientation = ORIENTATION_RIGHTBOT;
    std::mt19937 rng(3);
    ASSERT_TRUE(writeLayout(dir / "layout.tif", randomSamples(13, 3, l, rng), l));
    const struct {
        std::string good;
        // Where the replacing starts and how far it moves each time. The first file is damaged
        // from its strip data on; the second from byte 8, so its directory is hit too.
        std::size_t dataStart, step;
        std::vector<std::string> options;
    } bases[] = {
        {TiffBuilder::greyStrips().bytes(), TiffBuilder::greyStrips().dataStart(), 1, {}},
        {readFile(dir / "layout.tif"), 8, 5, {"--all-pages"}},
    };
    for (const auto& base : bases) {
        std::vector<std::string> inputs;
        for (std::size_t i = base.dataStart; i < base.good.size(); i += base.step) {
            std::string bad = base.good;
            // Takes the low byte of the random number. It can happen to equal the byte it
            // replaces, and changed pixel data can still decode, so exit code 0 is an accepted
            // result.
            bad[i] = static_cast<char>(rng());
            inputs.push_back(bad);
        }
        // Lengths 0, 7, 14 and so on, starting with an empty file.
        for (std::size_t cut = 0; cut < base.good.size(); cut += 7) inputs.push_back(base.good.substr(0, cut));
        int failures = 0;
        for (std::size_t k = 0; k < inputs.size(); ++k) {
            writeFile(dir / "in.tif", inputs[k]);
            std::vector<std::string> args{"decode"};
            args.insert(args.end(), base.options.begin(), base.options.end());
            args.insert(args.end(), {dir / "in.tif", dir / "out.pnm"});
            const Result r = rowpack(args);
            // A process ended by a signal is reported as 128 plus the signal number, so a
            // segmentation fault would show here as 139 and fail the test.
            ASSERT_TRUE(r.code == 0 || r.code == 2) << "input " << k << ": exit " << r.code << " " << r.err;
            if (r.code == 2) {
                ++failures;
                EXPECT_FALSE(std::filesystem::exists(dir / "out.pnm"));
            }
            // Removed after every run; otherwise the file of an earlier success would look like
            // output left by a later failure. The error code overload is not needed, since
            // removing a missing file is no error.
            std::filesystem::remove(dir / "out.pnm");
        }
        // At least one of the inputs must have been refused. If none were, the damage would not be
        // reaching the decoder's checks.
        EXPECT_GT(failures, 0);
    }
}

// ---- Hostile files -------------------------------------------------------

// A little-endian bilevel or grey PackBits TIFF built field by field: the
// directory at byte 8, the strip arrays after it, then `data`, into which
// the strip offsets point.
// `count` replicate packets of 128 bytes of `value`.
Bytes replicatePackets(std::size_t count, unsigned char value) {
    Bytes out;
    // 81 hex is -127 as a signed byte, and PackBits repeats the next byte 1 + 127 = 128 times.
    // That is the longest run a packet can hold, so 64 bytes out for each byte in is the most
    // PackBits can reach.
    for (std::size_t i = 0; i < count; ++i) out.insert(out.end(), {0x81, value});
    return out;
}

// A bilevel TIFF one row of 2^27 pixels wide, whose one strip of 256 KiB of
// replicate packets holds exactly that row.
std::string wideBilevelRow(std::uint16_t photometric, unsigned char value) {
    TiffBuilder t;
    t.width = 1u << 27;
    t.photometric = photometric;
    // 2^27 pixels are 2^24 bytes, or 131072 packets of 128 bytes, stored in 262144 bytes. The
    // ratio is exactly 64, so with the directory's bytes added the file is just inside the default
    // work limit. With the value AA each byte has four runs, 2^26 in all.
    t.data = replicatePackets((t.width / 8) / 128, value);
    t.counts = {static_cast<std::uint32_t>(t.data.size())};
    return t.bytes();
}

// `strips` strips of `rowsPerStrip` rows of `width` 8-bit (or with `bilevel`,
// 1-bit) pixels, all pointing at the same 8 KiB of replicate packets.
std::string overlappingStrips(std::uint32_t strips, std::uint32_t width, std::uint32_t rowsPerStrip, bool bilevel) {
    TiffBuilder t;
    t.width = width;
    t.rowsPerStrip = rowsPerStrip;
    t.height = strips * rowsPerStrip;
    t.bits = bilevel ? 1 : 8;
    t.photometric = bilevel ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
    // 4096 packets give 512 KiB, which is exactly 64 rows of 8192 bytes: 8192 grey pixels or 65536
    // bilevel ones a row. Callers have to keep to those shapes for each strip to be complete.
    t.data = replicatePackets(4096, 0x33);
    // Offsets count from the start of the data, so zero for each makes the strips share the same
    // bytes. The decoded size grows with the number of strips while the file grows by little more
    // than their array entries.
    t.offsets.assign(strips, 0);
    t.counts.assign(strips, static_cast<std::uint32_t>(t.data.size()));
    return t.bytes();
}

// A PNG's signature, header and one small IDAT: a grey 8-bit image of any
// size claimed, its pixels never there.
// A bilevel TIFF of 2^20 rows of 8 pixels, a strip a row, every strip empty.
std::string millionEmptyStrips() {
    TiffBuilder t;
    t.height = 1u << 20;
    // One offset and one count for each row, all zero. The file is large because of these arrays
    // and still has no pixel to offer, which is what the salvage case needs.
    t.offsets.assign(t.height, 0);
    t.counts.assign(t.height, 0);
    return t.bytes();
}

std::string pngHeader(std::uint32_t width, std::uint32_t height, bool interlaced) {
    std::string out = "\x89PNG\r\n\x1a\n";
    // A chunk is its body's length, the type, the body and a checksum, with numbers high byte
    // first. The checksum covers type and body but not the length, hence the temporary that joins
    // the two.
    auto chunk = [&](const char* type, const Bytes& body) {
        Bytes c(type, type + 4);
        c.insert(c.end(), body.begin(), body.end());
        const std::uint32_t n = static_cast<std::uint32_t>(body.size()), crc = crc32(0, c.data(), c.size());
        for (int i = 3; i >= 0; --i) out += static_cast<char>(n >> (8 * i));
        out.append(c.begin(), c.end());
        for (int i = 3; i >= 0; --i) out += static_cast<char>(crc >> (8 * i));
    };
    Bytes ihdr;
    for (std::uint32_t v : {width, height})
        for (int i = 3; i >= 0; --i) ihdr.push_back(static_cast<unsigned char>(v >> (8 * i)));
    // Depth 8, colour type 0 for grey, then compression and filter method 0, and last the
    // interlace method, where 1 is Adam7. An interlaced image cannot be passed on row by row, so
    // its full size counts towards memory.
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, static_cast<unsigned char>(interlaced)});
    chunk("IHDR", ihdr);
    Bytes zeros(64, 0), idat(128);
    // Capacity on the way in, bytes used on the way out; idat is then cut to that length. Only 64
    // bytes of pixels are in there, whatever size the header claims.
    uLongf size = idat.size();
    compress(idat.data(), &size, zeros.data(), zeros.size());
    idat.resize(size);
    chunk("IDAT", idat);
    chunk("IEND", {});
    return out;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr long kCeilingKb = 768 * 1024;  // ASan's shadow and quarantine on top
constexpr double kCpuSeconds = 30;
#else
// In KiB, so 256 MiB. The tool's default memory limit, as its message in the cases below shows, is
// 192 MiB, which leaves 64 MiB for the program, its libraries and its buffers.
constexpr long kCeilingKb = 256 * 1024;
constexpr double kCpuSeconds = 5;
#endif

TEST(Tool, HostileFilesCannotBuyMemoryOrTime) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> args;  // IN and OUT added: "IN" and "OUT.ext" placeholders
        // With a regular file the tool can hold the header's claim against the file's size and
        // call it truncated. A pipe has no size, so the claim has to be stopped by a limit: one P6
        // row of 178956970 pixels would be 536870910 bytes, almost 512 MiB.
        bool viaPipe;                   // IN is a pipe, so its size is unknown
        int code;
        // The numbers in the table pick out single limits. 10^6 x 1000 is below the pixel limit of
        // 1073741824 but not the memory limit; 10^6 x 5000 passes the pixel limit. 2048 strips of
        // 64 rows by 8192 are exactly 2^30 pixels, not over, so the work limit has to refuse them.
        const char* message;  // part of the one line, for a refusal
    } cases[] = {
        {"interlaced PNG of 10^6 x 1000", pngHeader(1000000, 1000, true), {"encode", "IN", "out.tif"}, false, 2,
         "over the memory limit of 192 MiB (raise it with --max-memory MIB)"},
        {"interlaced PNG of 10^6 x 5000", pngHeader(1000000, 5000, true), {"encode", "IN", "out.tif"}, false, 2,
         "over the pixel limit"},
        {"P6 of 178956970 x 1", "P6 178956970 1 255\n", {"encode", "IN", "out.tif"}, false, 2, "truncated"},
        {"P6 of 178956970 x 1, piped", "P6 178956970 1 255\n", {"encode", "IN", "out.tif"}, true, 2,
         "over the memory limit"},
        {"P4 of 178956970 x 1", "P4 178956970 1\n", {"runs", "IN"}, false, 2, "truncated"},
        {"P4 of 178956970 x 1, piped", "P4 178956970 1\n", {"runs", "IN"}, true, 2, "run list, over the memory limit"},
        {"P5 of 8192 x 33554432 with one row", "P5 8192 33554432 255\n" + std::string(8192, 'x'),
         {"encode", "IN", "out.tif"}, true, 2, "over the pixel limit of 1073741824 (raise it with --max-pixels N)"},
        {"bilevel row of 2^27 pixels, 0 = white", wideBilevelRow(PHOTOMETRIC_MINISWHITE, 0x00),
         {"decode", "IN", "out.pbm"}, false, 0, ""},
        {"bilevel row of 2^27 pixels, 0 = black", wideBilevelRow(PHOTOMETRIC_MINISBLACK, 0x00),
         {"decode", "IN", "out.pbm"}, false, 0, ""},
        {"runs of 2^26 runs, 0 = white", wideBilevelRow(PHOTOMETRIC_MINISWHITE, 0xAA), {"runs", "IN"}, false, 2,
         "run list, over the memory limit"},
        {"runs of 2^26 runs, 0 = black", wideBilevelRow(PHOTOMETRIC_MINISBLACK, 0x55), {"runs", "IN"}, false, 2,
         "run list, over the memory limit"},
        {"2048 strips on one 8 KiB", overlappingStrips(2048, 8192, 64, false), {"decode", "IN", "out.pgm"}, false,
         2, "over the work limit of 64 bytes per byte of the file (raise it with --max-work N)"},
        {"2048 strips on one 8 KiB, to PNG", overlappingStrips(2048, 8192, 64, false), {"decode", "IN", "out.png"},
         false, 2, "over the work limit"},
        {"16384 strips on one 8 KiB, runs", overlappingStrips(16384, 65536, 64, true), {"runs", "IN"}, false, 2,
         "over the pixel limit"},
        {"256 bilevel strips on one 8 KiB, runs", overlappingStrips(256, 65536, 64, true), {"runs", "IN"}, false,
         2, "over the work limit"},
        // Salvaging buys nothing more: filled rows count as decoded ones.
        {"2048 strips on one 8 KiB, salvaged", overlappingStrips(2048, 8192, 64, false),
         {"decode", "--salvage", "IN", "out.pgm"}, false, 2, "over the work limit"},
        {"2^20 empty strips, salvaged", millionEmptyStrips(), {"decode", "--salvage", "IN", "out.pbm"}, false, 2,
         "no row of its 1048576 is intact"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir in, out;
        const std::string input = c.viaPipe ? "/dev/stdin" : in / "input";
        if (!c.viaPipe) writeFile(input, c.input);
        std::vector<std::string> args;
        // "IN" becomes the input path, a word with a dot in it becomes a path in the output
        // directory, and the rest is passed as it is. An option containing a dot would be taken
        // for an output name.
        for (const std::string& a : c.args) args.push_back(a == "IN" ? input : a.find('.') != std::string::npos ? out / a : a);
        RunOptions options;
        if (c.viaPipe) options.input = &c.input;
        const Result r = rowpack(args, options);
        EXPECT_EQ(r.code, c.code) << r.err;
        // Checked for refusals as well as successes: a file that is turned down only after the
        // memory or time has been spent fails here.
        EXPECT_LE(r.maxRssKb, kCeilingKb);
        EXPECT_LE(r.cpuSeconds, kCpuSeconds);
        if (c.code == 0) {
            EXPECT_EQ(r.err, "");
            continue;
        }
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(out.list().empty());
        EXPECT_TRUE(r.out.empty());
    }
}

TEST(Tool, LimitsNameTheirFlagAndTheFlagRaisesThem) {
    ScratchDir dir;
    // Four strips of 512 KiB give 2 MiB, roughly 250 bytes for each byte of the file. That is over
    // the default of 64 and under the 1000 allowed in the second run, so one file shows both sides
    // of the limit.
    writeFile(dir / "overlap.tif", overlappingStrips(4, 8192, 64, false));  // 2 MiB from 8 KiB
    Result r = rowpack({"decode", dir / "overlap.tif", dir / "out.pgm"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("--max-work"), std::string::npos) << r.err;
    r = rowpack({"decode", "--max-work", "1000", dir / "overlap.tif", dir / "out.pgm"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The option comes before the command here and after it in the demo run below; both places
    // have to work.
    r = rowpack({"--max-pixels", "1000", "encode", kData + "/camera_crop.pgm", dir / "a.tif"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("over the pixel limit of 1000"), std::string::npos) << r.err;
    r = rowpack({"demo", "--max-memory", "1"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("over the memory limit of 1 MiB (raise it with --max-memory MIB)"), std::string::npos)
        << r.err;
}

// The librowpack this program loaded, which the tool loads too.
std::string loadedLibrowpack() {
    std::string path;
    // Walks the loaded shared objects. The callback is a plain C function pointer, so the lambda
    // captures nothing and hands its result back through the void pointer. Returning 1 ends the
    // walk at the first match; if there is none the path stays empty, which the caller asserts
    // against.
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* found) {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            if (std::filesystem::path(name).filename().string().rfind("librowpack.so", 0) != 0) return 0;
            *static_cast<std::string*>(found) = name;
            return 1;
        },
        &path);
    return path;
}

TEST(Tool, OutputFollowsOnlySafeLinksKeepsModesAndLeavesNothingWhenKilled) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
    ScratchDir dir;
    // World-writable with the sticky bit. Both matter: the rule about other users' links applies
    // to such directories, and the unprivileged run further down has to be able to create files
    // here.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(01777));  // like /tmp
    const std::string tif = dir / "a.tif";
    ASSERT_EQ(rowpack({"encode", kData + "/camera_crop.pgm", tif}).code, 0);
    const std::string pixels = readFile(kData + "/camera_crop.pgm");

    // A link another user planted in a sticky world-writable directory is
    // not followed; one of the caller's own is.
    writeFile(dir / "victim.pgm", "root's");
    ASSERT_EQ(symlink((dir / "victim.pgm").c_str(), (dir / "planted.pgm").c_str()), 0);
    // lchown changes the owner of the link itself, where chown would follow it to the victim file.
    // The link then belongs to a different user than the one running the tool.
    ASSERT_EQ(lchown((dir / "planted.pgm").c_str(), 65534, 65534), 0);
    Result r = rowpack({"decode", tif, dir / "planted.pgm"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("rowpack does not follow it"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(dir / "victim.pgm"), "root's");
    // Nothing changes but the link's owner, and the same command now succeeds, so the refusal
    // above was about who made the link and not about links in general.
    ASSERT_EQ(lchown((dir / "planted.pgm").c_str(), getuid(), getgid()), 0);
    EXPECT_EQ(rowpack({"decode", tif, dir / "planted.pgm"}).code, 0);
    EXPECT_EQ(readFile(dir / "victim.pgm"), pixels);

    // A replaced file keeps its mode, owner and group.
    writeFile(dir / "private.pgm", "old");
    ASSERT_EQ(chown((dir / "private.pgm").c_str(), 65534, 100), 0);
    ASSERT_EQ(chmod((dir / "private.pgm").c_str(), 0600), 0);
    EXPECT_EQ(rowpack({"decode", tif, dir / "private.pgm"}).code, 0);
    struct stat st;
    ASSERT_EQ(stat((dir / "private.pgm").c_str(), &st), 0);
    // The mask removes the file type that st_mode also holds and keeps the permission, set-id and
    // sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 100u);

    // A file the caller may not write is refused, as a shell's > refuses it.
    writeFile(dir / "readonly.pgm", "kept");
    // The file belongs to the user who will run the tool, and that user may create files in the
    // directory. Replacing the file by a rename would therefore be possible; the missing write
    // permission on the file itself has to be what stops the tool.
    ASSERT_EQ(chown((dir / "readonly.pgm").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod((dir / "readonly.pgm").c_str(), 0444), 0);
    // That user may not reach the build tree (a clone under /root is 0700), so
    // it runs a copy of the tool and its library from a directory it can read.
    ScratchDir bin;
    // The tool cannot start from the copied directory without this library, so the very file this
    // process has loaded is copied too, and libraryPath points the child to it.
    const std::string library = loadedLibrowpack();
    ASSERT_FALSE(library.empty());
    std::filesystem::copy_file(kTool, bin / "rowpack");
    std::filesystem::copy_file(library, bin / std::filesystem::path(library).filename().string());
    // Opens the directory to other users for reading and entering, but not for writing.
    std::filesystem::permissions(bin.path(), std::filesystem::perms(0755));
    RunOptions asNobody;
    asNobody.user = 65534;
    asNobody.libraryPath = bin.path().c_str();
    r = runProgram(bin / "rowpack", {"decode", tif, dir / "readonly.pgm"}, asNobody);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("readonly.pgm: cannot write: Permission denied"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(dir / "readonly.pgm"), "kept");

    // Killed while it writes, by any signal, it leaves nothing behind.
    const std::vector<std::string> before = dir.list();
    // The header promises 1000 rows and the data holds 100. As keepInputOpen holds the pipe open,
    // the tool sees no end of file and stays waiting in the middle of its work, which is when the
    // signal is sent.
    const std::string header = "P5 1000 1000 255\n" + std::string(100 * 1000, 'x');
    for (int sig : {SIGKILL, SIGTERM, SIGUSR1, SIGALRM}) {
        SCOPED_TRACE(sig);
        RunOptions slow;
        slow.input = &header;
        slow.keepInputOpen = true;
        Child child(kTool, {"encode", "/dev/stdin", dir / "big.tif"}, slow);
        // Wait until the output is open: one of its descriptors is in `dir`.
        bool open = false;
        // Up to 500 tries 10 ms apart, about 5 seconds. Sending the signal before the output is
        // open would prove nothing, as there would be nothing to leave behind yet.
        for (int i = 0; i < 500 && !open; ++i, usleep(10000))
            for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(child.pid()) + "/fd")) {
                // A descriptor can be closed between the listing and this read. The error code
                // form then gives an empty path instead of throwing, and the loop goes on.
                std::error_code ec;
                if (std::filesystem::read_symlink(fd.path(), ec).string().rfind(dir.path().string(), 0) == 0) open = true;
            }
        ASSERT_TRUE(open);
        kill(child.pid(), sig);
        EXPECT_EQ(child.wait().code, 128 + sig);
        // SIGKILL cannot be caught, so no cleanup code runs. The listing can be unchanged only if
        // the unfinished output had no name in the directory at that moment.
        EXPECT_EQ(dir.list(), before);
    }
}

TEST(Tool, LeftoverFaults) {
    ScratchDir dir;

    // runs on a file that fails part way: the rows before are printed, and
    // the one line says where the output stops.
    TiffBuilder partly;
    partly.height = 12;
    partly.rowsPerStrip = 4;
    // Two packets: FD hex is -3, which repeats the next byte 4 times. The first gives four rows of
    // F0, black from pixel 0 up to 4; the second gives four rows of 0F.
    partly.data = {0xFD, 0xF0, 0xFD, 0x0F};
    partly.offsets = {0, 2, 2};
    // Strip 2 is intact and points at the second packet, yet its rows must not be printed: the
    // list ends at the first strip that fails.
    partly.counts = {2, 0, 2};  // strip 1 is empty
    writeFile(dir / "partly.tif", partly.bytes());
    Result r = rowpack({"runs", dir / "partly.tif"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "0: 0-4\n1: 0-4\n2: 0-4\n3: 0-4\n");
    EXPECT_NE(r.err.find("strip 1 is empty; rows 0 to 3 were printed"), std::string::npos) << r.err;

    // A palette image without a colour map is refused, not read as grey;
    // a next-image link past the end of the file is not a second image.
    TiffBuilder palette;
    palette.bits = 8;
    palette.photometric = PHOTOMETRIC_PALETTE;
    // A literal packet: 7 announces 8 bytes to copy. The pixel data is valid, so the missing
    // colour map is what the refusal has to be about.
    palette.data = {0x07, 1, 2, 3, 4, 5, 6, 7, 8};
    palette.counts = {9};
    writeFile(dir / "palette.tif", palette.bytes());
    r = rowpack({"decode", dir / "palette.tif", dir / "out.ppm"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("palette image without a colour map"), std::string::npos) << r.err;
    TiffBuilder dangling;
    dangling.nextImage = 1000000;
    writeFile(dir / "dangling.tif", dangling.bytes());
    r = rowpack({"decode", dir / "dangling.tif", dir / "out.pbm"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("points past the end of the file"), std::string::npos) << r.err;
    // The link leads nowhere, so the file counts as one image. Its own page is still decoded with
    // exit code 0, and the note speaks of the link and not of further images.
    EXPECT_EQ(r.err.find("more than one image"), std::string::npos) << r.err;
    std::filesystem::remove(dir / "out.pbm");

    // A FIFO nobody writes to reads as empty instead of hanging.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until somebody opens the other end. For this to
    // end, the tool has to open it without waiting; with no writer, the first read then reports
    // the end of the file.
    r = Child(kTool, {"encode", dir / "fifo", dir / "out.tif"}).wait(10);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("empty file"), std::string::npos) << r.err;

    // PNM comments right after the maxval or a P4 height, as netpbm reads them.
    struct Pnm {
        // In both files the line end that closes the comment is also the single whitespace before
        // the raster. AA hex has its even pixels black. The P5 has maxval 1, where 0 is black, so
        // 0 1 0 1 1 1 1 1 gives runs at pixels 0 and 2; its length of 19 is explicit because the
        // raster holds zero bytes.
        std::string bytes, runs;
    } pnms[] = {{"P4\n8 1#c\n\xAA", "0: 0-1 2-3 4-5 6-7\n"},
                {std::string("P5 8 1 1#c\n\0\1\0\1\1\1\1\1", 19), "0: 0-1 2-3\n"}};
    for (const Pnm& p : pnms) {
        writeFile(dir / "c.pnm", p.bytes);
        r = rowpack({"runs", dir / "c.pnm"});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, p.runs);
    }

    // Run lists stop at INT_MAX pixels.
    const std::string wide = "P4 2147483656 1\n";
    // The width is INT_MAX + 9. It is piped so that the missing raster is not noticed from a file
    // size, and --max-pixels is raised to 2^32 so that the pixel limit does not answer first.
    RunOptions piped;
    piped.input = &wide;
    r = rowpack({"runs", "--max-pixels", "4294967296", "/dev/stdin"}, piped);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("too wide for run lists (at most 2147483647)"), std::string::npos) << r.err;

    // Control bytes in a file name print as \xNN, never raw to the terminal.
    r = rowpack({"encode", dir / "a\x1b[2Jb.pgm", dir / "out.tif"});
    // The file does not exist, so the message has to quote its name. The two checks together ask
    // that the escape byte is absent and that its four-character spelling stands in its place.
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    EXPECT_NE(r.err.find("a\\x1b[2Jb.pgm: cannot open"), std::string::npos) << r.err;
}

}  // namespace
