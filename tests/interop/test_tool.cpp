// The rowpack program as a user runs it: the sample images round trip,
// PackBits TIFFs from tiffcp decode to the right pixels, run lists match the
// pixels, and bad input of every kind gets one line, exit code 2 and no
// output file.

#include <gtest/gtest.h>
#include <png.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "input_file.h"
#include "interop_support.h"
#include "pnm_io.h"

extern char** environ;

namespace {

using namespace interop;

const std::string kTool = ROWPACK_TOOL_PATH;
const std::string kData = ROWPACK_DATA_DIR;
const std::string kTiffcp = ROWPACK_TIFFCP_PATH;
const char* const kSamples[] = {"page_crop.pbm", "camera_crop.pgm", "astronaut_crop.ppm"};

struct Result {
    int code = -1;
    std::string out, err;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Runs `program` with `args`, stdin from /dev/null, and collects its output.
Result run(const std::string& program, const std::vector<std::string>& args) {
    ScratchDir io;
    const std::string out = io / "stdout", err = io / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    Result r;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    r.out = readFile(out);
    r.err = readFile(err);
    return r;
}

Result rowpack(const std::vector<std::string>& args) { return run(kTool, args); }

// A PNM's format and rows, through the tool's reader (tested against
// libtiff's view of the same pixels below).
struct Image {
    rowpack_tool::ImageFormat format;
    Rows rows;
};

Image readPnm(const std::string& path) {
    auto in = rowpack_tool::InputFile::open(path);
    rowpack_tool::PnmReader reader(*in);
    Image img{reader.format(), {}};
    for (std::uint32_t y = 0; y < img.format.height; ++y) {
        Bytes row(rowpack_tool::rowBytes(img.format));
        reader.readRow(row.data());
        img.rows.push_back(std::move(row));
    }
    return img;
}

// The image as libtiff's own decoder sees the TIFF at `path`.
Image readTiffWithLibtiff(const std::string& path) {
    const LibtiffImage lt = readWithLibtiff(path);
    Image img;
    img.format.width = lt.params.width;
    img.format.height = lt.params.height;
    img.format.kind = lt.params.samples == 3 || lt.params.photometric == PHOTOMETRIC_PALETTE
                          ? rowpack_tool::PixelKind::Rgb24
                      : lt.params.bits == 1 ? rowpack_tool::PixelKind::Bilevel
                      : lt.params.bits == 4 ? rowpack_tool::PixelKind::Gray4
                                          : rowpack_tool::PixelKind::Gray8;
    for (const Bytes& line : lt.scanlines) img.rows.push_back(toToolLayout(lt.params, line, lt.red, lt.green, lt.blue));
    return img;
}

void expectSameImage(const Image& got, const Image& want) {
    ASSERT_EQ(got.format.width, want.format.width);
    ASSERT_EQ(got.format.height, want.format.height);
    ASSERT_EQ(got.format.kind, want.format.kind);
    for (std::size_t y = 0; y < want.rows.size(); ++y) ASSERT_EQ(got.rows[y], want.rows[y]) << "row " << y;
}

TEST(Tool, SampleImagesRoundTripThroughTiffAndPng) {
    for (const char* sample : kSamples) {
        SCOPED_TRACE(sample);
        ScratchDir dir;
        const std::string in = kData + "/" + sample;
        const Image original = readPnm(in);

        ASSERT_EQ(rowpack({"encode", in, dir / "a.tif"}).code, 0);
        expectSameImage(readTiffWithLibtiff(dir / "a.tif"), original);
        ASSERT_EQ(rowpack({"decode", dir / "a.tif", dir / "a.pnm"}).code, 0);
        expectSameImage(readPnm(dir / "a.pnm"), original);

        // Through PNG and back: PNG out, PNG in.
        ASSERT_EQ(rowpack({"decode", dir / "a.tif", dir / "a.png"}).code, 0);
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
    params.rowsPerStrip = 64;
    params.photometric = photometric;
    Rows stored = img.rows;
    switch (img.format.kind) {
        case rowpack_tool::PixelKind::Bilevel:
            params.bits = 1;
            if (photometric == PHOTOMETRIC_MINISBLACK)
                for (Bytes& row : stored) rowpack_tool::invertBits(row.data(), params.width);
            break;
        case rowpack_tool::PixelKind::Rgb24: params.samples = 3; break;
        default: break;
    }
    ASSERT_TRUE(writeWithLibtiff(path, params, stored));
}

TEST(Tool, DecodesPackBitsTiffsWrittenByTiffcp) {
    if (kTiffcp.empty()) GTEST_SKIP() << "tiffcp not found";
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
    };
    for (const auto& c : cases) {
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
        ASSERT_EQ(run(kTiffcp, args).code, 0);
        ASSERT_EQ(readWithLibtiff(dir / "packbits.tif").params.compression, COMPRESSION_PACKBITS);

        const Result r = rowpack({"decode", dir / "packbits.tif", dir / "out.pnm"});
        ASSERT_EQ(r.code, 0) << r.err;
        expectSameImage(readPnm(dir / "out.pnm"), original);
    }
}

// The runs of 1 bits of a packed row, found bit by bit.
std::string runsLine(std::uint32_t y, const Bytes& row, std::uint32_t width) {
    std::string line = std::to_string(y) + ":";
    for (std::uint32_t x = 0; x < width;) {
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
    for (std::uint32_t y = 0; y < page.format.height; ++y) expected += runsLine(y, page.rows[y], page.format.width);

    const Result fromPbm = rowpack({"runs", pbm});
    ASSERT_EQ(fromPbm.code, 0) << fromPbm.err;
    EXPECT_EQ(fromPbm.out, expected);

    // The same page as TIFFs of both photometric senses.
    ASSERT_EQ(rowpack({"encode", pbm, dir / "white0.tif"}).code, 0);
    EXPECT_EQ(rowpack({"runs", dir / "white0.tif"}).out, expected);
    if (!kTiffcp.empty()) {
        writeUncompressed(dir / "black0-plain.tif", page, PHOTOMETRIC_MINISBLACK);
        ASSERT_EQ(run(kTiffcp, {"-c", "packbits", dir / "black0-plain.tif", dir / "black0.tif"}).code, 0);
        EXPECT_EQ(rowpack({"runs", dir / "black0.tif"}).out, expected);
    }

    // JSON lines carry the same runs.
    const Result json = rowpack({"runs", "--json", pbm});
    ASSERT_EQ(json.code, 0);
    std::istringstream text(expected), lines(json.out);
    std::string want, got;
    while (std::getline(text, want)) {
        ASSERT_TRUE(std::getline(lines, got));
        std::string converted = "{\"row\":" + want.substr(0, want.find(':')) + ",\"runs\":[";
        std::istringstream pairs(want.substr(want.find(':') + 1));
        std::string pair;
        for (bool first = true; pairs >> pair; first = false) {
            pair.replace(pair.find('-'), 1, ",");
            converted += (first ? "[" : ",[") + pair + "]";
        }
        ASSERT_EQ(got, converted + "]}");
    }
    EXPECT_FALSE(std::getline(lines, got));
}

TEST(Tool, DemoRunsOnTheBuiltInSampleAndOnAFile) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"demo"}, {"demo", kData + "/astronaut_crop.ppm"}}) {
        const Result r = rowpack(args);
        ASSERT_EQ(r.code, 0) << r.err;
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
    EXPECT_EQ(v.out.rfind("rowpack ", 0), 0u) << v.out;
    EXPECT_NE(v.out.find("librowpack " + std::string(CCompressionClass::Version()) + " loaded"), std::string::npos)
        << v.out;
    EXPECT_EQ(rowpack({}).code, 2);
    EXPECT_EQ(rowpack({"encode", "only-one-file"}).code, 2);
    EXPECT_EQ(rowpack({"frobnicate"}).code, 2);
}

// ---- Bad input -----------------------------------------------------------

// A small TIFF written by libtiff with the given layout and compression.
std::string libtiffFile(const ScratchDir& dir, std::uint16_t bits, std::uint16_t samples, std::uint16_t photometric,
                        std::uint16_t compression, bool tiled = false, bool separate = false) {
    const std::string path = dir / "made-by-libtiff.tif";
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 32);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 32);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    if (samples == 4) {
        const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    Bytes buffer(32 * 32 * 4 * 2, 0x5A);
    if (tiled) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
        for (ttile_t i = 0; i < TIFFNumberOfTiles(t); ++i) TIFFWriteEncodedTile(t, i, buffer.data(), TIFFTileSize(t));
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8);
        for (tstrip_t i = 0; i < TIFFNumberOfStrips(t); ++i)
            TIFFWriteEncodedStrip(t, i, buffer.data(), TIFFStripSize(t));
    }
    TIFFClose(t);
    const std::string bytes = readFile(path);
    std::filesystem::remove(path);
    return bytes;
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
    EXPECT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr));
    const std::string bytes = readFile(path);
    std::filesystem::remove(path);
    return bytes;
}

TEST(Tool, BadInputGetsOneLineExitTwoAndNoOutput) {
    ScratchDir make;
    const std::string goodTiff = HandTiff().bytes();
    const std::string goodPng = pngFile(make, PNG_FORMAT_GRAY);
    HandTiff offsetPastEnd, emptyStrip, shortStrip, hugeRows, lzwHand;
    offsetPastEnd.stripOffset[1] = 100000;
    emptyStrip.stripBytes[0] = 0;
    shortStrip.stripBytes[1] = 3;
    hugeRows.width = 1u << 26;  // rows no file this small could hold
    lzwHand.compression = COMPRESSION_LZW;

    struct Case {
        const char* name;
        const char* command;
        std::string input;
        const char* outName;  // "" for runs
        const char* message;
    } cases[] = {
        // decode
        {"empty file", "decode", "", "out.pnm", "empty file"},
        {"a PNG", "decode", goodPng, "out.pnm", "not a TIFF file (it looks like a PNG image)"},
        {"text", "decode", "hello, world\n", "out.pnm", "not a TIFF file"},
        {"header only", "decode", goodTiff.substr(0, 8), "out.pnm", "truncated or corrupt TIFF (libtiff: "},
        {"cut in the directory", "decode", goodTiff.substr(0, 40), "out.pnm", "truncated or corrupt TIFF (libtiff: "},
        {"cut in the last strip", "decode", goodTiff.substr(0, goodTiff.size() - 4), "out.pnm", "ran out of data"},
        {"cut before the last strip", "decode", goodTiff.substr(0, goodTiff.size() - shortStrip.strips[1].size()),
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
        {"tiled", "decode", libtiffFile(make, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS, true), "out.pnm",
         "tiled TIFF"},
        {"planar separate", "decode",
         libtiffFile(make, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_PACKBITS, false, true), "out.ppm", "planar-separate"},
        {"16-bit grey", "decode", libtiffFile(make, 16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS), "out.pgm",
         "unsupported depth: 16 bits x 1 samples"},
        {"RGBA", "decode", libtiffFile(make, 8, 4, PHOTOMETRIC_RGB, COMPRESSION_PACKBITS), "out.ppm",
         "unsupported depth: 8 bits x 4 samples"},
        {"2-bit grey", "decode", libtiffFile(make, 2, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS), "out.pgm",
         "unsupported depth: 2 bits"},
        // encode
        {"plain PGM", "encode", "P2\n2 1\n255\n0 255\n", "out.tif", "plain (ASCII) PNM (P2) is not supported"},
        {"PAM", "encode", "P7\nWIDTH 1\n", "out.tif", "PAM (P7) is not supported"},
        {"PGM cut in its rows", "encode", "P5\n4 3\n255\n" + std::string(9, 'x'), "out.tif",
         "truncated: the file ends in row 2 of 3"},
        {"PGM cut in its header", "encode", "P5\n4 ", "out.tif", "truncated PNM header"},
        {"16-bit PGM", "encode", "P5\n1 1\n65535\n\x01\x02", "out.tif", "16-bit samples (maxval 65535)"},
        {"PGM of no pixels", "encode", "P5\n0 5\n255\n", "out.tif", "no pixels (0 x 5)"},
        {"PGM with a bad size", "encode", "P5\nabc\n", "out.tif", "corrupt PNM header (bad width)"},
        {"sample over maxval", "encode", "P5\n2 1\n100\n\x10\xF0", "out.tif", "exceeds maxval 100"},
        {"PNG cut short", "encode", goodPng.substr(0, goodPng.size() / 2), "out.tif", "PNG"},
        {"PNG with alpha", "encode", pngFile(make, PNG_FORMAT_RGBA), "out.tif", "alpha channel"},
        {"a TIFF", "encode", goodTiff, "out.tif", "is a TIFF file"},
        {"a JPEG", "encode", "\xFF\xD8\xFF\xE0 JFIF", "out.tif", "it looks like a JPEG image"},
        // runs
        {"runs of a PGM", "runs", "P5\n1 1\n255\n\x7F", "", "not a bilevel image (it is 8-bit grey)"},
        {"runs of a grey TIFF", "runs", goodTiff, "", "not a bilevel image (it is 8-bit grey)"},
        {"runs of a cut TIFF", "runs", goodTiff.substr(0, 8), "", "truncated or corrupt TIFF (libtiff: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir in, out;
        const std::string input = in / "input.img";
        writeFile(input, c.input);
        std::vector<std::string> args{c.command, input};
        if (*c.outName) args.push_back(out / c.outName);
        const Result r = rowpack(args);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_EQ(r.err.rfind("rowpack: " + input + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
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
    std::filesystem::copy_file(pgm, dir / "copy.pgm");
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
    r = rowpack({"decode", dir / "a.tif", dir / "link.pgm"});
    EXPECT_EQ(r.code, 2) << r.err;  // a link to nothing
    writeFile(dir / "sub/real.pgm", "old");
    ASSERT_EQ(rowpack({"decode", dir / "a.tif", dir / "link.pgm"}).code, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.pgm"));
    EXPECT_EQ(readFile(dir / "sub/real.pgm"), readFile(pgm));
    std::filesystem::remove(dir / "link.pgm");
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
    // failed run leaves no output.
    ScratchDir dir;
    const HandTiff base;
    const std::string good = base.bytes();
    const std::size_t dataStart = HandTiff::kData;
    std::mt19937 rng(3);
    std::vector<std::string> inputs;
    for (std::size_t i = dataStart; i < good.size(); ++i) {
        std::string bad = good;
        bad[i] = static_cast<char>(rng());
        inputs.push_back(bad);
    }
    for (std::size_t cut = 0; cut < good.size(); cut += 7) inputs.push_back(good.substr(0, cut));
    int failures = 0;
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        writeFile(dir / "in.tif", inputs[k]);
        const Result r = rowpack({"decode", dir / "in.tif", dir / "out.pgm"});
        ASSERT_TRUE(r.code == 0 || r.code == 2) << "input " << k << ": exit " << r.code << " " << r.err;
        if (r.code == 2) {
            ++failures;
            EXPECT_FALSE(std::filesystem::exists(dir / "out.pgm"));
        }
        std::filesystem::remove(dir / "out.pgm");
    }
    EXPECT_GT(failures, 0);
}

}  // namespace
