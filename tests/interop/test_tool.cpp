// The rowpack program as a user runs it: the sample images round trip,
// PackBits TIFFs from tiffcp decode to the right pixels, run lists match the
// pixels, bad input of every kind gets one line, exit code 2 and no output
// file, and hostile files are refused or handled within a memory and time
// ceiling.

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "input_file.h"
#include "interop_support.h"
#include "pnm_io.h"

namespace {

using namespace interop;

const std::string kTool = ROWPACK_TOOL_PATH;
const std::string kData = ROWPACK_DATA_DIR;
const std::string kTiffcp = ROWPACK_TIFFCP_PATH;
const char* const kSamples[] = {"page_crop.pbm", "camera_crop.pgm", "astronaut_crop.ppm"};

struct Result {
    int code = -1;  // the exit status, 128 + the signal, or -1 if it had to be killed
    std::string out, err;
    long maxRssKb = 0;  // peak resident memory, from wait4's rusage
    double cpuSeconds = 0;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

struct RunOptions {
    const std::string* pipeInput = nullptr;  // stdin from a pipe holding these bytes, else /dev/null
    bool keepPipeOpen = false;               // the pipe stays open until wait()
    uid_t user = 0;                          // run as this user if not 0 (the tests run as root)
};

// A program running with stdout and stderr collected in files.
class Child {
public:
    Child(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {}) {
        const std::string out = io_ / "stdout", err = io_ / "stderr";
        int in[2] = {-1, -1};
        if (options.pipeInput && pipe(in) != 0) throw std::runtime_error("pipe failed");
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            const int input = options.pipeInput ? in[0] : open("/dev/null", O_RDONLY);
            dup2(input, 0);
            dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), 1);
            dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), 2);
            if (options.pipeInput) close(in[1]);
            if (options.user && (setgid(options.user) != 0 || setuid(options.user) != 0)) _exit(126);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        if (options.pipeInput) {
            close(in[0]);
            signal(SIGPIPE, SIG_IGN);  // the program may stop reading early
            const std::string& data = *options.pipeInput;
            for (std::size_t done = 0; done < data.size();) {
                const ssize_t n = write(in[1], data.data() + done, data.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            if (options.keepPipeOpen)
                pipeWriter_ = in[1];
            else
                close(in[1]);
        }
    }
    ~Child() {
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            wait(0);
        }
    }

    pid_t pid() const { return pid_; }

    // Waits up to `seconds` for the program to end, then kills it.
    Result wait(double seconds = 120) {
        Result r;
        int status = 0;
        struct rusage usage {};
        bool killed = false;
        for (int waitedMs = 0; wait4(pid_, &status, WNOHANG, &usage) != pid_; waitedMs += 10) {
            if (waitedMs > seconds * 1000) {
                kill(pid_, SIGKILL);
                wait4(pid_, &status, 0, &usage);
                killed = true;
                break;
            }
            usleep(10000);
        }
        waited_ = true;
        if (pipeWriter_ >= 0) close(pipeWriter_);
        r.code = killed ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.maxRssKb = usage.ru_maxrss;
        r.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        r.out = readFile(io_ / "stdout");
        r.err = readFile(io_ / "stderr");
        return r;
    }

private:
    ScratchDir io_;
    pid_t pid_ = -1;
    int pipeWriter_ = -1;
    bool waited_ = false;
};

Result run(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {}) {
    return Child(program, args, options).wait();
}

Result rowpack(const std::vector<std::string>& args, const RunOptions& options = {}) {
    return run(kTool, args, options);
}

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

// ---- Hostile files -------------------------------------------------------

// A little-endian bilevel or grey PackBits TIFF built field by field: the
// directory at byte 8, the strip arrays after it, then `data`, into which
// the strip offsets point.
struct RawTiff {
    std::uint32_t width = 8, height = 1, rowsPerStrip = 1;
    std::uint16_t bits = 1, photometric = PHOTOMETRIC_MINISWHITE;
    std::vector<std::uint32_t> offsets{0}, counts{2};
    Bytes data{0x00, 0x55};
    std::uint32_t nextImage = 0;

    std::string bytes() const {
        constexpr unsigned kEntries = 8;
        const std::uint32_t n = static_cast<std::uint32_t>(offsets.size());
        const std::uint32_t arrays = 8 + 2 + kEntries * 12 + 4, dataAt = arrays + 8 * n;
        Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
        auto u16 = [&](unsigned v) { out.push_back(v & 0xFF), out.push_back(v >> 8 & 0xFF); };
        auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
        auto entry = [&](unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value) {
            u16(tag), u16(type), u32(count), type == 3 ? (u16(value), u16(0)) : u32(value);
        };
        u16(kEntries);
        entry(256, 4, 1, width);
        entry(257, 4, 1, height);
        entry(258, 3, 1, bits);
        entry(259, 3, 1, COMPRESSION_PACKBITS);
        entry(262, 3, 1, photometric);
        entry(273, 4, n, n == 1 ? dataAt + offsets[0] : arrays);
        entry(278, 4, 1, rowsPerStrip);
        entry(279, 4, n, n == 1 ? counts[0] : arrays + 4 * n);
        u32(nextImage);
        for (std::uint32_t o : offsets) u32(dataAt + o);
        for (std::uint32_t c : counts) u32(c);
        out.insert(out.end(), data.begin(), data.end());
        return std::string(out.begin(), out.end());
    }
};

// `count` replicate packets of 128 bytes of `value`.
Bytes replicatePackets(std::size_t count, unsigned char value) {
    Bytes out;
    for (std::size_t i = 0; i < count; ++i) out.insert(out.end(), {0x81, value});
    return out;
}

// A bilevel TIFF one row of 2^27 pixels wide, whose one strip of 256 KiB of
// replicate packets holds exactly that row.
std::string wideBilevelRow(std::uint16_t photometric, unsigned char value) {
    RawTiff t;
    t.width = 1u << 27;
    t.photometric = photometric;
    t.data = replicatePackets((t.width / 8) / 128, value);
    t.counts = {static_cast<std::uint32_t>(t.data.size())};
    return t.bytes();
}

// `strips` strips of `rowsPerStrip` rows of `width` 8-bit (or with `bilevel`,
// 1-bit) pixels, all pointing at the same 8 KiB of replicate packets.
std::string overlappingStrips(std::uint32_t strips, std::uint32_t width, std::uint32_t rowsPerStrip, bool bilevel) {
    RawTiff t;
    t.width = width;
    t.rowsPerStrip = rowsPerStrip;
    t.height = strips * rowsPerStrip;
    t.bits = bilevel ? 1 : 8;
    t.photometric = bilevel ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
    t.data = replicatePackets(4096, 0x33);
    t.offsets.assign(strips, 0);
    t.counts.assign(strips, static_cast<std::uint32_t>(t.data.size()));
    return t.bytes();
}

// A PNG's signature, header and one small IDAT: a grey 8-bit image of any
// size claimed, its pixels never there.
std::string pngHeader(std::uint32_t width, std::uint32_t height, bool interlaced) {
    std::string out = "\x89PNG\r\n\x1a\n";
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
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, static_cast<unsigned char>(interlaced)});
    chunk("IHDR", ihdr);
    Bytes zeros(64, 0), idat(128);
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
constexpr long kCeilingKb = 256 * 1024;
constexpr double kCpuSeconds = 5;
#endif

TEST(Tool, HostileFilesCannotBuyMemoryOrTime) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> args;  // IN and OUT added: "IN" and "OUT.ext" placeholders
        bool viaPipe;                   // IN is a pipe, so its size is unknown
        int code;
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir in, out;
        const std::string input = c.viaPipe ? "/dev/stdin" : in / "input";
        if (!c.viaPipe) writeFile(input, c.input);
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(a == "IN" ? input : a.find('.') != std::string::npos ? out / a : a);
        RunOptions options;
        if (c.viaPipe) options.pipeInput = &c.input;
        const Result r = rowpack(args, options);
        EXPECT_EQ(r.code, c.code) << r.err;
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
    writeFile(dir / "overlap.tif", overlappingStrips(4, 8192, 64, false));  // 2 MiB from 8 KiB
    Result r = rowpack({"decode", dir / "overlap.tif", dir / "out.pgm"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("--max-work"), std::string::npos) << r.err;
    r = rowpack({"decode", "--max-work", "1000", dir / "overlap.tif", dir / "out.pgm"});
    EXPECT_EQ(r.code, 0) << r.err;
    r = rowpack({"--max-pixels", "1000", "encode", kData + "/camera_crop.pgm", dir / "a.tif"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("over the pixel limit of 1000"), std::string::npos) << r.err;
    r = rowpack({"demo", "--max-memory", "1"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("over the memory limit of 1 MiB (raise it with --max-memory MIB)"), std::string::npos)
        << r.err;
}

TEST(Tool, OutputFollowsOnlySafeLinksKeepsModesAndLeavesNothingWhenKilled) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
    ScratchDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(01777));  // like /tmp
    const std::string tif = dir / "a.tif";
    ASSERT_EQ(rowpack({"encode", kData + "/camera_crop.pgm", tif}).code, 0);
    const std::string pixels = readFile(kData + "/camera_crop.pgm");

    // A link another user planted in a sticky world-writable directory is
    // not followed; one of the caller's own is.
    writeFile(dir / "victim.pgm", "root's");
    ASSERT_EQ(symlink((dir / "victim.pgm").c_str(), (dir / "planted.pgm").c_str()), 0);
    ASSERT_EQ(lchown((dir / "planted.pgm").c_str(), 65534, 65534), 0);
    Result r = rowpack({"decode", tif, dir / "planted.pgm"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("rowpack does not follow it"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(dir / "victim.pgm"), "root's");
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
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 100u);

    // A file the caller may not write is refused, as a shell's > refuses it.
    writeFile(dir / "readonly.pgm", "kept");
    ASSERT_EQ(chown((dir / "readonly.pgm").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod((dir / "readonly.pgm").c_str(), 0444), 0);
    RunOptions asNobody;
    asNobody.user = 65534;
    r = rowpack({"decode", tif, dir / "readonly.pgm"}, asNobody);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("readonly.pgm: cannot write: Permission denied"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(dir / "readonly.pgm"), "kept");

    // Killed while it writes, by any signal, it leaves nothing behind.
    const std::vector<std::string> before = dir.list();
    const std::string header = "P5 1000 1000 255\n" + std::string(100 * 1000, 'x');
    for (int sig : {SIGKILL, SIGTERM, SIGUSR1, SIGALRM}) {
        SCOPED_TRACE(sig);
        RunOptions slow;
        slow.pipeInput = &header;
        slow.keepPipeOpen = true;
        Child child(kTool, {"encode", "/dev/stdin", dir / "big.tif"}, slow);
        // Wait until the output is open: one of its descriptors is in `dir`.
        bool open = false;
        for (int i = 0; i < 500 && !open; ++i, usleep(10000))
            for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(child.pid()) + "/fd")) {
                std::error_code ec;
                if (std::filesystem::read_symlink(fd.path(), ec).string().rfind(dir.path().string(), 0) == 0) open = true;
            }
        ASSERT_TRUE(open);
        kill(child.pid(), sig);
        EXPECT_EQ(child.wait().code, 128 + sig);
        EXPECT_EQ(dir.list(), before);
    }
}

TEST(Tool, LeftoverFaults) {
    ScratchDir dir;

    // runs on a file that fails part way: the rows before are printed, and
    // the one line says where the output stops.
    RawTiff partly;
    partly.height = 12;
    partly.rowsPerStrip = 4;
    partly.data = {0xFD, 0xF0, 0xFD, 0x0F};
    partly.offsets = {0, 2, 2};
    partly.counts = {2, 0, 2};  // strip 1 is empty
    writeFile(dir / "partly.tif", partly.bytes());
    Result r = rowpack({"runs", dir / "partly.tif"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "0: 0-4\n1: 0-4\n2: 0-4\n3: 0-4\n");
    EXPECT_NE(r.err.find("strip 1 is empty; rows 0 to 3 were printed"), std::string::npos) << r.err;

    // A palette image without a colour map is refused, not read as grey;
    // a next-image link past the end of the file is not a second image.
    RawTiff palette;
    palette.bits = 8;
    palette.photometric = PHOTOMETRIC_PALETTE;
    palette.data = {0x07, 1, 2, 3, 4, 5, 6, 7, 8};
    palette.counts = {9};
    writeFile(dir / "palette.tif", palette.bytes());
    r = rowpack({"decode", dir / "palette.tif", dir / "out.ppm"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("palette image without a colour map"), std::string::npos) << r.err;
    RawTiff dangling;
    dangling.nextImage = 1000000;
    writeFile(dir / "dangling.tif", dangling.bytes());
    r = rowpack({"decode", dir / "dangling.tif", dir / "out.pbm"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("points past the end of the file"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("more than one image"), std::string::npos) << r.err;
    std::filesystem::remove(dir / "out.pbm");

    // A FIFO nobody writes to reads as empty instead of hanging.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    r = Child(kTool, {"encode", dir / "fifo", dir / "out.tif"}).wait(10);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("empty file"), std::string::npos) << r.err;

    // PNM comments right after the maxval or a P4 height, as netpbm reads them.
    struct Pnm {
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
    RunOptions piped;
    piped.pipeInput = &wide;
    r = rowpack({"runs", "--max-pixels", "4294967296", "/dev/stdin"}, piped);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("too wide for run lists (at most 2147483647)"), std::string::npos) << r.err;

    // Control bytes in a file name print as \xNN, never raw to the terminal.
    r = rowpack({"encode", dir / "a\x1b[2Jb.pgm", dir / "out.tif"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    EXPECT_NE(r.err.find("a\\x1b[2Jb.pgm: cannot open"), std::string::npos) << r.err;
}

}  // namespace
