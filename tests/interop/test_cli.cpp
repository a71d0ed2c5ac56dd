// The tool on the command line as a Unix user runs it: standard input and
// output through real pipes, the output format named by the extension or
// --format and the conversions each format allows, and many files in one
// call on many threads.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "cli/input_format.h"
#include "interop_support.h"
#include "io/input_file.h"
#include "io/spool.h"
#include "png_files.h"
#include "tool_runner.h"

namespace {

using namespace interop;

// Each use appends "/" and a file name, so ROWPACK_DATA_DIR needs no trailing slash. The build has
// to define it as a string literal.
const std::string kData = ROWPACK_DATA_DIR;

// Counts newline characters, not pieces of text: "a\nb" gives 1 and "a\n" gives 1 too. A message
// expected to be one line must therefore end in its newline.
std::size_t lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

// A 4-bit grey PGM (maxval 15) of `w` x `h` with a ramp and some noise.
std::string gray4Pgm(std::uint32_t w, std::uint32_t h) {
    // With maxval 15 a PGM still spends a whole byte on each sample, so the body is w * h bytes
    // although each value fits in four bits.
    std::string out = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n15\n";
    // The value depends on both coordinates, so swapped or shifted samples show up. For x = 7 and
    // y = 3 it is (7 + 9 + 21 % 5) % 16 = 17 % 16 = 1.
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            out += static_cast<char>((x + 3 * y + (x * y) % 5) % 16);
    return out;
}

// ---- Pipes ---------------------------------------------------------------

TEST(Pipes, EveryCommandReadsStandardInputAndWritesStandardOutput) {
    ScratchDir dir;
    for (const char* sample : {"page_crop.pbm", "camera_crop.pgm", "astronaut_crop.ppm"}) {
        SCOPED_TRACE(sample);
        const std::string in = kData + "/" + sample;
        // The runs with named files come first: their outputs are the references that the runs
        // through pipes must match byte for byte.
        ASSERT_EQ(rowpack({"encode", in, dir / "file.tif"}).code, 0);
        ASSERT_EQ(rowpack({"decode", dir / "file.tif", dir / "file.pnm"}).code, 0);
        ASSERT_EQ(rowpack({"decode", dir / "file.tif", dir / "file.png"}).code, 0);
        const std::string tiff = readFile(dir / "file.tif"), png = readFile(dir / "file.png");

        // encode: PNM and PNG stream in, the TIFF comes out whole.
        Result r = rowpack({"encode", "-", "-"}, fed(readFile(in)));
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, tiff);
        r = rowpack({"encode", "-", "-"}, fed(png));
        ASSERT_EQ(r.code, 0) << r.err;
        // The PNG was decoded from this same TIFF, so encoding it has to lead back to the same
        // bytes. Whether the pixels arrived as PNM or PNG may leave no trace in the output.
        EXPECT_EQ(r.out, tiff);

        // decode: a TIFF from a pipe is spooled, by "-" or by any name.
        r = rowpack({"decode", "-", "-"}, fed(tiff));
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, readFile(dir / "file.pnm"));
        r = rowpack({"decode", "--format", "png", "-", "-"}, fed(tiff));
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, png);
        // The input has a path here, but opening it still yields the pipe, so the tool cannot rely
        // on the name "-" to notice that its input does not seek.
        r = rowpack({"decode", "/dev/stdin", dir / "piped.png"}, fed(tiff));
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(readFile(dir / "piped.png"), png);
    }

    // A TIFF larger than the memory the budget leaves for spooling goes
    // through a nameless file: the same bytes come out.
    std::mt19937 rng(7);
    // 720000 random bytes hardly compress, which keeps the TIFF above the limit asserted below.
    // Half of 1 MiB is 524288 bytes, so a file of more than 600000 is past it.
    Bytes noise(900 * 800);
    for (unsigned char& b : noise) b = static_cast<unsigned char>(rng());
    writeFile(dir / "noise.pgm", "P5\n900 800\n255\n" + std::string(noise.begin(), noise.end()));
    ASSERT_EQ(rowpack({"encode", dir / "noise.pgm", dir / "noise.tif"}).code, 0);
    ASSERT_GT(readFile(dir / "noise.tif").size(), 600000u);  // past half of 1 MiB
    const Result spilled =
        rowpack({"--max-memory", "1", "decode", "-", "-"}, fed(readFile(dir / "noise.tif")));
    ASSERT_EQ(spilled.code, 0) << spilled.err;
    // Comparing inside EXPECT_TRUE keeps a failure from printing two images of 720000 bytes, as
    // EXPECT_EQ would.
    EXPECT_TRUE(spilled.out == readFile(dir / "noise.pgm"));

    // runs and demo read standard input too.
    const std::string pbm = readFile(kData + "/page_crop.pbm");
    const Result fromFile = rowpack({"runs", kData + "/page_crop.pbm"});
    ASSERT_EQ(fromFile.code, 0);
    EXPECT_EQ(rowpack({"runs", "-"}, fed(pbm)).out, fromFile.out);
    // file.tif was last written by the final round of the loop above, from astronaut_crop.ppm,
    // which is why it holds RGB here. Reordering the samples would change what this line tests.
    EXPECT_EQ(rowpack({"runs", "-"}, fed(readFile(dir / "file.tif"))).out.size(),
              0u);  // RGB: refused
    ASSERT_EQ(rowpack({"encode", kData + "/page_crop.pbm", dir / "page.tif"}).code, 0);
    EXPECT_EQ(rowpack({"runs", "-"}, fed(readFile(dir / "page.tif"))).out, fromFile.out);
    const Result demo = rowpack({"demo", "-"}, fed(readFile(kData + "/camera_crop.pgm")));
    ASSERT_EQ(demo.code, 0) << demo.err;
    EXPECT_NE(demo.out.find("decoded identical to the original"), std::string::npos);
}

TEST(Pipes, NoPartialImageReachesStandardOutput) {
    TiffBuilder shortStrip = TiffBuilder::greyStrips();
    // The byte count of strip 1 is lowered while the strip before it stays whole, so there are
    // good rows that a decoder writing as it goes would already have sent out.
    shortStrip.counts[1] = 3;  // the last rows run out of data
    // The header promises 4 x 3 = 12 bytes and 9 follow. Rows 0 and 1 take eight, and row 2 gets
    // one of its four, hence "row 2 of 3" with rows counted from 0.
    const std::string cutPgm = "P5\n4 3\n255\n" + std::string(9, 'x');
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        const char* message;
    } cases[] = {
        {"decode, strip short",
         {"decode", "-", "-"},
         shortStrip.bytes(),
         "strip 1 ran out of data"},
        {"decode to PNG",
         {"decode", "--format", "png", "-", "-"},
         shortStrip.bytes(),
         "ran out of data"},
        {"encode, PGM cut", {"encode", "-", "-"}, cutPgm, "the file ends in row 2 of 3"},
        {"decode, not a TIFF", {"decode", "-", "-"}, cutPgm, "not a TIFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = rowpack(c.args, fed(c.input));
        EXPECT_EQ(r.code, 2) << r.err;
        // The output must be empty, not merely short: a program reading the other end of the pipe
        // cannot tell the first rows of a broken image from a whole one.
        EXPECT_TRUE(r.out.empty()) << r.out.size() << " bytes";
        // rfind with position 0 can match only at the very start, so comparing with 0 asks whether
        // the text begins with this prefix. The message must name the source in words and not as
        // "-".
        EXPECT_EQ(r.err.rfind("rowpack: standard input: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST(Pipes, BinaryOutputToATerminalIsRefused) {
    ScratchDir dir;
    ASSERT_EQ(rowpack({"encode", kData + "/camera_crop.pgm", dir / "a.tif"}).code, 0);
    RunOptions terminal;
    // With this option set, the same arguments that succeed through a pipe must be refused. Both
    // commands that write binary data are tried, and a command that prints text is tried after
    // them.
    terminal.outputToTerminal = true;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"decode", dir / "a.tif", "-"},
          {"encode", kData + "/camera_crop.pgm", "-"}}) {
        const Result r = rowpack(args, terminal);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find("standard output: is a terminal"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
    // Text is fine on a terminal.
    ASSERT_EQ(rowpack({"encode", kData + "/page_crop.pbm", dir / "page.tif"}).code, 0);
    EXPECT_EQ(rowpack({"runs", dir / "page.tif"}, terminal).code, 0);
}

// Writes `bytes` into a pipe from a thread and spools its reading end.
TEST(Pipes, SpoolKeepsSmallInputInMemoryAndLargeInANamelessFile) {
    // Random content makes a block that is lost, repeated or out of order visible in the final
    // comparison, which a run of equal bytes would hide.
    std::string bytes(200000, '\0');
    std::mt19937 rng(5);
    for (char& c : bytes) c = static_cast<char>(rng());
    // One limit lies above the 200000 bytes and one far below, so each branch of the check further
    // down runs once.
    for (const std::size_t limit : {std::size_t(1) << 20, std::size_t(1000)}) {
        SCOPED_TRACE(limit);
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        // The writer needs its own thread: a pipe holds only a limited amount, so writing all
        // 200000 bytes before anyone reads would block for good.
        std::thread writer([&] {
            for (std::size_t done = 0; done < bytes.size();) {
                // write may take only part of what it is offered when the pipe is nearly full, so
                // the loop goes on from `done`. Stopping at zero or an error keeps a failed write
                // from looping forever.
                const ssize_t n = write(p[1], bytes.data() + done, bytes.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            // The reader meets end of file only when the writing end is closed. Without this the
            // spool would wait for more input and the test would hang.
            close(p[1]);
        });
        auto in = rowpack_tool::InputFile::fromFd(p[0], "pipe");
        rowpack_tool::Spool spool(*in, limit);
        // The join comes after the spool has been built. Joining earlier would wait for a writer
        // that is itself waiting for the pipe to be drained.
        writer.join();
        // The input is dropped before the spool is examined, so its size, bytes and descriptor
        // have to stand on their own.
        in.reset();
        ASSERT_EQ(spool.size(), bytes.size());
        std::string got;
        // In memory there is no descriptor and fd() is -1. Otherwise the bytes are in a file, read
        // back from offset 0 with pread, which does not depend on where the spool left the file
        // position.
        if (limit > bytes.size()) {
            EXPECT_EQ(spool.fd(), -1);
            got.assign(spool.bytes().begin(), spool.bytes().end());
        } else {
            ASSERT_GE(spool.fd(), 0);
            struct stat st;
            ASSERT_EQ(fstat(spool.fd(), &st), 0);
            EXPECT_EQ(st.st_nlink, 0u);  // nothing to remove, however the program ends
            got.resize(bytes.size());
            ASSERT_EQ(pread(spool.fd(), got.data(), got.size(), 0), ssize_t(got.size()));
        }
        EXPECT_TRUE(got == bytes);
    }
}

// ---- Output formats ------------------------------------------------------

// An image as 8-bit RGB at full scale, whatever its file held, and a
// description of how the file stored it ("P5 15", "PNG 0 4", "P7 RGB 255").
struct Canonical {
    // Kept apart from the pixels because widening does not change `rgb`: a grey image stored as
    // "P5 15" or as "P6 255" gives the same colours, and only this text tells them apart.
    std::string stored;
    std::uint32_t width = 0, height = 0;
    // Three bytes a pixel, row after row with no padding, so two images of equal width and height
    // can be compared with ==.
    Bytes rgb;
};

// Reads PNM and PAM as the tool writes them (no comments), and PNG through
// libpng's simplified interface.
Canonical canonical(const std::string& file) {
    Canonical c;
    if (file.rfind("\x89PNG", 0) == 0) {
        // These offsets are fixed by the PNG layout: 8 bytes of signature, 4 of length, 4 of type,
        // then 8 of width and height put the bit depth at 24 and the colour type at 25. The colour
        // type is named first, so 4-bit grey reads "PNG 0 4".
        c.stored = "PNG " + std::to_string(static_cast<unsigned char>(file[25])) + " " +
                   std::to_string(static_cast<unsigned char>(file[24]));
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        // On failure the result goes back with width and height still 0, and they are filled in
        // only after the pixels have been read. A caller can thus tell a failed read by a zero
        // width.
        if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return c;
        image.format = PNG_FORMAT_RGB;
        c.rgb.resize(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, c.rgb.data(), 0, nullptr)) return c;
        c.width = image.width;
        c.height = image.height;
        return c;
    }
    std::istringstream in(file);
    std::string magic;
    in >> magic;
    // The defaults serve P4, whose header has no maxval, and the grey formats, which have one
    // sample a pixel.
    unsigned maxval = 1, depth = 1;
    if (magic == "P7") {
        std::string key, tuple;
        // Header keys may come in any order, and a key not listed here is passed over. Testing the
        // stream as well ends the loop when ENDHDR never comes.
        for (in >> key; key != "ENDHDR" && in; in >> key) {
            if (key == "WIDTH") in >> c.width;
            if (key == "HEIGHT") in >> c.height;
            if (key == "DEPTH") in >> depth;
            if (key == "MAXVAL") in >> maxval;
            if (key == "TUPLTYPE") in >> tuple;
        }
        c.stored = "P7 " + tuple + " " + std::to_string(maxval);
    } else {
        in >> c.width >> c.height;
        // A PBM header ends after the height. Reading a third number there would eat into the
        // packed pixels.
        if (magic != "P4") in >> maxval;
        depth = magic == "P6" ? 3 : 1;
        c.stored = magic + (magic == "P4" ? "" : " " + std::to_string(maxval));
    }
    // Exactly one whitespace byte separates the header from the data. Skipping more would lose
    // pixels whose values happen to be those of a space or a newline.
    in.get();
    const std::string data(std::istreambuf_iterator<char>(in), {});
    std::size_t pos = 0;
    for (std::uint32_t y = 0; y < c.height; ++y) {
        for (std::uint32_t x = 0; x < c.width; ++x) {
            unsigned v[3];
            if (magic == "P4") {
                // PBM packs eight pixels a byte, leftmost in the highest bit, with 1 for black.
                // Pixel x = 10 is in the second byte of its row, shifted right by 5. at() throws
                // on data that is too short, so truncated output fails the test and is not read
                // past its end.
                const unsigned char byte = data.at(pos + x / 8);
                v[0] = v[1] = v[2] = (byte >> (7 - x % 8)) & 1 ? 0 : 255;
            } else {
                for (unsigned k = 0; k < 3; ++k) {
                    // Grey has one sample, which is read three times to fill red, green and blue.
                    // RGB steps through its three.
                    const unsigned s =
                        static_cast<unsigned char>(data.at(pos + (depth == 3 ? k : 0)));
                    // Scales to 0..255. With maxval 15 a sample of 7 becomes 7 * 255 / 15 = 119,
                    // with no remainder for any value since 255 is 17 * 15. With maxval 255 the
                    // sample is unchanged, and with 1 it becomes 0 or 255, where 1 is white,
                    // unlike in a PBM.
                    v[k] = s * 255 / maxval;
                }
                pos += depth;
            }
            for (unsigned k = 0; k < 3; ++k) c.rgb.push_back(static_cast<unsigned char>(v[k]));
        }
        // PBM rows start on a byte boundary, so `pos` moves a whole row at a time: 23 pixels take
        // (23 + 7) / 8 = 3 bytes, and the last bit of the third is padding.
        if (magic == "P4") pos += (c.width + 7) / 8;
    }
    return c;
}

TEST(Formats, TheNamedFormatIsWrittenWideningOnlyWithoutLoss) {
    ScratchDir dir;
    // The odd width matters: 23 samples of four bits fill 11 and a half bytes, so packed rows end
    // with half a byte to spare.
    writeFile(dir / "gray4.pgm", gray4Pgm(23, 9));
    const struct {
        const char* kind;
        std::string source;
    } sources[] = {
        {"bilevel", kData + "/page_crop.pbm"},
        {"gray4", dir / "gray4.pgm"},
        {"gray8", kData + "/camera_crop.pgm"},
        {"rgb", kData + "/astronaut_crop.ppm"},
    };
    // For each kind, in the order of `sources`: how the format stores it, or
    // the refusal's words.
    const struct {
        const char* format;
        // One entry for each of the four sources, in their order. A leading "!" marks a refusal
        // and the rest is text that the error message must contain; without it the entry is
        // compared with Canonical::stored.
        const char* stored[4];
    } table[] = {
        {"pnm", {"P4", "P5 15", "P5 255", "P6 255"}},
        {"pbm",
         {"P4", "!a PBM holds bilevel images only", "!a PBM holds bilevel images only",
          "!a PBM holds bilevel images only"}},
        {"pgm",
         {"P5 255", "P5 15", "P5 255",
          "!a PGM holds grey images only, and this one is 24-bit RGB"}},
        {"ppm", {"P6 255", "P6 255", "P6 255", "P6 255"}},
        {"pam", {"P7 BLACKANDWHITE 1", "P7 GRAYSCALE 15", "P7 GRAYSCALE 255", "P7 RGB 255"}},
        {"png", {"PNG 0 1", "PNG 0 4", "PNG 0 8", "PNG 2 8"}},
    };
    for (std::size_t k = 0; k < 4; ++k) {
        ASSERT_EQ(rowpack({"encode", sources[k].source, dir / "in.tif"}).code, 0);
        const std::string tiff = readFile(dir / "in.tif");
        // What every lossless output must hold: the source as RGB.
        ASSERT_EQ(rowpack({"decode", dir / "in.tif", dir / "reference.png"}).code, 0);
        const Canonical want = canonical(readFile(dir / "reference.png"));
        // canonical() reports a PNG it could not read by a zero width. Without this check, a
        // failed reference would be compared with the outputs as if it were an empty image.
        ASSERT_GT(want.width, 0u);
        for (const auto& row : table) {
            const std::string expected = row.stored[k];
            SCOPED_TRACE(std::string(sources[k].kind) + " into " + row.format);
            const std::string target = dir / (std::string("out.") + row.format);
            // By the extension, and by --format to standard output.
            const Result byName = rowpack({"decode", dir / "in.tif", target});
            const Result byFlag = rowpack({"decode", "--format", row.format, "-", "-"}, fed(tiff));
            // A refusal has to leave nothing behind on either route: no file under the target's
            // name and no bytes on standard output.
            if (expected[0] == '!') {
                EXPECT_EQ(byName.code, 2);
                EXPECT_NE(byName.err.find(expected.substr(1)), std::string::npos) << byName.err;
                EXPECT_FALSE(std::filesystem::exists(target));
                EXPECT_EQ(byFlag.code, 2);
                EXPECT_TRUE(byFlag.out.empty());
                continue;
            }
            ASSERT_EQ(byName.code, 0) << byName.err;
            ASSERT_EQ(byFlag.code, 0) << byFlag.err;
            // Choosing the format by extension or by --format, and reading the TIFF from a file or
            // a pipe, must not change one byte.
            EXPECT_EQ(byFlag.out, readFile(target));
            const Canonical got = canonical(byFlag.out);
            // The storage is checked as well as the pixels: a tool that widened 4-bit grey to 8
            // bits would still pass the comparison of colours.
            EXPECT_EQ(got.stored, expected);
            EXPECT_EQ(got.width, want.width);
            EXPECT_EQ(got.height, want.height);
            EXPECT_TRUE(got.rgb == want.rgb);
            // The directory serves all four sources. Left in place, out.pbm from the bilevel round
            // would make the later refusals look as if they had written a file.
            std::filesystem::remove(target);
        }
    }
}

TEST(Formats, NamesAndFlagsThatDisagreeOrNameNothingAreRefused) {
    ScratchDir dir;
    const std::string pgm = kData + "/camera_crop.pgm";
    ASSERT_EQ(rowpack({"encode", pgm, dir / "a.tif"}).code, 0);
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"decode", "--format", "png", dir / "a.tif", dir / "out.pgm"},
         "names pgm, but --format says png"},
        {{"decode", dir / "a.tif", dir / "out.jpg"}, "unknown output type"},
        {{"decode", dir / "a.tif", dir / "out"}, "unknown output type"},
        {{"decode", dir / "a.tif", dir / "out.tif"}, "rowpack encode writes TIFF"},
        {{"decode", "--format", "gif", dir / "a.tif", "-"}, "unknown format"},
        {{"encode", "--format", "png", pgm, "-"}, "rowpack decode writes"},
        {{"encode", pgm, dir / "out.png"}, "name it .tif or .tiff"},
    };
    for (const auto& c : cases) {
        const Result r = rowpack(c.args);
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Exactly one line means no usage text and no second error after the refusal.
        EXPECT_EQ(lines(r.err), 1u) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
    // Checked once after all the cases: the TIFF made at the start is still alone, so no refused
    // call created an output or left a temporary file.
    EXPECT_EQ(dir.list(), std::vector<std::string>{"a.tif"});
}

TEST(Formats, TransparencyIsKeptUnlessDropped) {
    ScratchDir dir;
    for (const int colour : {PNG_COLOR_TYPE_RGB_ALPHA, PNG_COLOR_TYPE_GRAY_ALPHA}) {
        SCOPED_TRACE(colour);
        Png image;
        image.width = 7;
        image.height = 3;
        image.colour = colour;
        const unsigned channels = colour == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 2;
        // 7 x 3 pixels give 84 samples with four channels and 42 with two. The factor 37 is odd,
        // so the first 256 values modulo 256 all differ and a sample taken from the wrong place
        // cannot match by chance.
        Bytes pixels(image.width * image.height * channels);
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<unsigned char>(i * 37 + 11);
        for (std::uint32_t y = 0; y < image.height; ++y)
            image.rows.emplace_back(pixels.begin() + y * image.width * channels,
                                    pixels.begin() + (y + 1) * image.width * channels);
        ASSERT_TRUE(writePng(dir / "alpha.png", image));

        Result r = rowpack({"encode", dir / "alpha.png", dir / "out.tif"});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(readWithLibtiff(dir / "out.tif").params.samples, channels);  // alpha kept
        // Removed so that the next check reads what --drop-alpha wrote and not the file left by
        // this run.
        std::filesystem::remove(dir / "out.tif");

        r = rowpack({"encode", "--drop-alpha", dir / "alpha.png", dir / "out.tif"});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find("transparency dropped"), std::string::npos) << r.err;
        // The colour samples stay as they were; the alpha samples are gone.
        const LibtiffImage tiff = readWithLibtiff(dir / "out.tif");
        ASSERT_EQ(tiff.params.samples, channels - 1);
        // Both sides are indexed by pixel and colour channel, with a stride one smaller in the
        // TIFF. For RGBA, x = 2, y = 1 and c = 0, byte 6 of scanline 1 must equal pixels[(7 + 2) *
        // 4] = pixels[36]. The inner loop stops before the alpha channel.
        for (std::uint32_t y = 0; y < image.height; ++y)
            for (std::uint32_t x = 0; x < image.width; ++x)
                for (unsigned c = 0; c + 1 < channels; ++c)
                    ASSERT_EQ(tiff.scanlines[y][x * (channels - 1) + c],
                              pixels[(y * image.width + x) * channels + c]);
        std::filesystem::remove(dir / "out.tif");
    }
}

// ---- Many files in one call ----------------------------------------------

// `n` small PGM, PBM and PPM files of different sizes, named in.NN.EXT.
std::vector<std::string> manyImages(const ScratchDir& dir, unsigned n) {
    std::vector<std::string> paths;
    std::mt19937 rng(11);
    for (unsigned i = 0; i < n; ++i) {
        // Widths run from 1 to 300 and heights from 1 to 40, so neither is ever 0, and widths that
        // are not a multiple of 8 exercise the padding of the PBM files.
        const std::uint32_t w = 1 + rng() % 300, h = 1 + rng() % 40;
        std::string header, ext;
        std::size_t bytes = 0;
        // The kinds go round in a fixed order, PGM, PBM, PPM. Tests that index the result rely on
        // it: images[0] is P5, images[1] is P4 and images[2] is P6.
        switch (i % 3) {
        case 0: header = "P5", ext = "pgm", bytes = std::size_t(w) * h; break;
        // Bilevel rows are rounded up to whole bytes before multiplying by the height: w = 10
        // takes 2 bytes a row, where 10 * h / 8 would come out too small.
        case 1: header = "P4", ext = "pbm", bytes = (w + 7) / 8 * std::size_t(h); break;
        case 2: header = "P6", ext = "ppm", bytes = std::size_t(w) * h * 3; break;
        }
        // P5 and P6 need the maxval line after the size, and P4 must not have one, or its
        // characters would be taken for pixels.
        header +=
            "\n" + std::to_string(w) + " " + std::to_string(h) + (i % 3 == 1 ? "\n" : "\n255\n");
        const Bytes pixels = mixedBytes(bytes, rng);
        char name[32];
        // Two digits keep alphabetical order equal to numerical order for up to 100 files, which
        // the tests use when they match sorted output names to the inputs.
        std::snprintf(name, sizeof name, "in.%02u.%s", i, ext.c_str());
        writeFile(dir / name, header + std::string(pixels.begin(), pixels.end()));
        paths.push_back(dir / name);
    }
    return paths;
}

// Takes its argument by value, so the caller's list keeps its order and a temporary can be passed
// directly.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST(Batch, GoodFilesAreWrittenTheBadOnesNamedAndTheExitCodeSaysSo) {
    ScratchDir in, out;
    const std::vector<std::string> good = manyImages(in, 6);
    writeFile(in / "cut.pgm", "P5\n4 3\n255\n" + std::string(5, 'x'));
    std::vector<std::string> args{"encode", "-o", out.path().string(), "-j", "3"};
    // The two bad files go in the middle, with good ones on both sides, so the test fails if the
    // batch gives up at its first error.
    args.insert(args.end(), good.begin(), good.begin() + 3);
    args.push_back(in / "cut.pgm");
    args.push_back(in / "missing.pgm");
    args.insert(args.end(), good.begin() + 3, good.end());
    const Result r = rowpack(args);
    EXPECT_EQ(r.code, 2) << r.err;

    // The good ones, each as a single call writes it; nothing else.
    EXPECT_EQ(sorted(out.list()),
              (std::vector<std::string>{"in.00.tif", "in.01.tif", "in.02.tif", "in.03.tif",
                                        "in.04.tif", "in.05.tif"}));
    ScratchDir single;
    for (std::size_t i = 0; i < good.size(); ++i) {
        ASSERT_EQ(rowpack({"encode", good[i], single / "one.tif"}).code, 0);
        // A single digit after "in.0" is enough for six files. Comparing with a call for one file
        // shows that the three threads and the failures beside them did not affect the good
        // outputs.
        EXPECT_EQ(readFile(out / ("in.0" + std::to_string(i) + ".tif")),
                  readFile(single / "one.tif"))
            << i;
    }
    // One line per failure, naming the file, and the summary.
    EXPECT_EQ(lines(r.err), 3u) << r.err;
    // `/` binds tighter than `+`, so the directory and the name are joined into a path first and
    // the rest of the message is added to it.
    EXPECT_NE(r.err.find("rowpack: " + in / "cut.pgm" + ": truncated"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("rowpack: " + in / "missing.pgm" + ": cannot open"), std::string::npos)
        << r.err;
    // Eight inputs were given: six good ones, one that is cut short and one that does not exist.
    EXPECT_NE(r.err.find("rowpack: encode: 6 of 8 files written, 2 failed"), std::string::npos)
        << r.err;
    EXPECT_TRUE(r.out.empty());

    // decode likewise: all good is exit 0 and nothing said, unless -v asks.
    ScratchDir back;
    std::vector<std::string> tiffs{"decode", "-o", back.path().string(), "--format", "png"};
    for (const std::string& name : sorted(out.list())) tiffs.push_back(out / name);
    const Result d = rowpack(tiffs);
    EXPECT_EQ(d.code, 0) << d.err;
    EXPECT_EQ(d.err, "");
    EXPECT_EQ(back.list().size(), 6u);
    // Inserted at position 1, straight after the command. The outputs of the run before are still
    // in `back`, and the summary expected below counts all six as written again.
    tiffs.insert(tiffs.begin() + 1, "-v");
    const Result v = rowpack(tiffs);
    EXPECT_EQ(v.code, 0) << v.err;
    // One line for each of the six files and one for the summary.
    EXPECT_EQ(lines(v.err), 7u) << v.err;
    EXPECT_NE(v.err.find("rowpack: decode: " + out / "in.00.tif" + " -> " + back / "in.00.png" +
                         ": rows "),
              std::string::npos)
        << v.err;
    EXPECT_NE(v.err.find("rowpack: decode: 6 of 6 files written\n"), std::string::npos) << v.err;
}

TEST(Batch, FourThreadsWriteTheSameBytesAsOne) {
    ScratchDir in, one, four, pngOne, pngFour;
    const std::vector<std::string> images = manyImages(in, 30);
    // Only the output directory, the thread count and the inputs differ between calls, so a
    // difference in the results can come only from the number of threads.
    const auto batch = [&](const char* command, const ScratchDir& to, const char* threads,
                           const std::vector<std::string>& inputs, std::vector<std::string> extra) {
        std::vector<std::string> args{command, "-o", to.path().string(), "-j", threads};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), inputs.begin(), inputs.end());
        const Result r = rowpack(args);
        EXPECT_EQ(r.code, 0) << r.err;
    };
    batch("encode", one, "1", images, {});
    batch("encode", four, "4", images, {});
    ASSERT_EQ(sorted(one.list()), sorted(four.list()));
    // Guards the loops that follow: two empty directories would be equal too, and would leave
    // nothing to compare.
    ASSERT_EQ(one.list().size(), images.size());
    std::vector<std::string> tiffs;
    for (const std::string& name : sorted(one.list())) {
        EXPECT_EQ(readFile(one / name), readFile(four / name)) << name;
        // Both decoding runs get the TIFFs of the run with one thread, so a fault in encoding with
        // four cannot hide or cause a difference in decoding.
        tiffs.push_back(one / name);
    }
    batch("decode", pngOne, "1", tiffs, {"--format", "png"});
    batch("decode", pngFour, "4", tiffs, {"--format", "png"});
    ASSERT_EQ(pngOne.list().size(), images.size());
    for (const std::string& name : pngOne.list())
        EXPECT_EQ(readFile(pngOne / name), readFile(pngFour / name)) << name;
}

TEST(Batch, CommandLineFaultsStopBeforeAnyWork) {
    ScratchDir in, out;
    const std::vector<std::string> images = manyImages(in, 2);
    const std::string dirArg = out.path().string();
    // Each case breaks one rule on its own: the format, the directory (a file, then a missing
    // one), standard input in a batch, a thread count of 0, and -j without -o. The message must
    // contain the word or option at fault.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"decode", "-o", dirArg, "--format", "tiff", images[0]}, "--format"},
        {{"encode", "-o", in / "in.00.pgm", images[1]}, "not a directory"},
        {{"encode", "-o", dirArg + "/missing", images[1]}, "not a directory"},
        {{"encode", "-o", dirArg, "-", images[1]}, "standard input"},
        {{"encode", "-o", dirArg, "-j", "0", images[1]}, "-j"},
        {{"encode", "-j", "4", images[0], images[1]}, "-j"},
    };
    for (const auto& c : cases) {
        const Result r = rowpack(c.args);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Checked after each case: images[1] is a good input in most of them, so a tool that began
        // work before checking its arguments would leave a TIFF here.
        EXPECT_TRUE(out.list().empty());
    }
    // Two inputs that would make one output: the first is written, the second named.
    std::filesystem::create_directory(in / "sub");
    // The same file name in another directory: with -o only the name counts, so both inputs lead
    // to in.00.tif.
    std::filesystem::copy_file(images[1], in / "sub/in.00.pgm");
    const Result r = rowpack({"encode", "-o", dirArg, images[0], in / "sub/in.00.pgm"});
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(
        r.err.find(in / "sub/in.00.pgm" + ": would be written to " + out / "in.00.tif" + " too"),
        std::string::npos)
        << r.err;
    EXPECT_EQ(out.list(), std::vector<std::string>{"in.00.tif"});
}

// The JSON lines of a run: one per input, then the summary.
std::vector<std::string> splitLines(const std::string& text) {
    // A newline at the end of the text does not add an empty last element, but an empty line in
    // the middle is kept. Empty text gives an empty list.
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(BatchContract, JsonSaysWhatBecameOfEachInputThenSumsUp) {
    ScratchDir in, out;
    const std::vector<std::string> good = manyImages(in, 2);
    // The header asks for 4 x 3 = 12 bytes and only 2 follow, so the file opens and is then found
    // to be short. missing.pgm fails earlier, at opening.
    writeFile(in / "cut.pgm", "P5\n4 3\n255\nxx");
    const Result r = rowpack({"encode", "--json", "-j", "2", "-o", out.path().string(), good[0],
                              in / "cut.pgm", good[1], out / "missing.pgm"});
    EXPECT_EQ(r.code, 2) << r.err;
    const std::vector<std::string> json = splitLines(r.out);
    ASSERT_EQ(json.size(), 5u) << r.out;
    // Lines are looked up by input because two threads may finish in either order. The closing
    // quote and comma in the prefix make the whole path match and not just its beginning.
    const auto lineFor = [&](const std::string& input) {
        for (const std::string& l : json)
            if (l.rfind("{\"input\":\"" + input + "\",", 0) == 0) return l;
        // Returned in place of an empty string so that the failed search in the caller prints
        // which input had no line.
        return std::string("(no line for " + input + ")");
    };
    const std::string written = lineFor(good[0]);
    EXPECT_NE(written.find("\"output\":\"" + out / "in.00.tif" +
                           "\",\"status\":\"written\",\"exit_code\":0,"
                           "\"message\":null,\"notes\":[],\"rows\":"),
              std::string::npos)
        << written;
    EXPECT_NE(written.find(",\"seconds\":"), std::string::npos) << written;
    EXPECT_NE(lineFor(in / "cut.pgm")
                  .find("\"status\":\"bad_input\",\"exit_code\":2,\"message\":\"" + in / "cut.pgm" +
                        ": truncated"),
              std::string::npos)
        << r.out;
    EXPECT_NE(lineFor(out / "missing.pgm").find("\"status\":\"bad_input\",\"exit_code\":2"),
              std::string::npos)
        << r.out;
    // The comparison stops at "seconds":, since the time differs from run to run. The counts have
    // to agree with the lines above: 2 written and 2 bad_input make the 4 files.
    EXPECT_EQ(json.back().rfind(
                  "{\"summary\":{\"command\":\"encode\",\"files\":4,\"written\":2,\"skipped\":0,"
                  "\"salvaged\":0,\"bad_input\":2,\"failed\":0,\"exit_code\":2,\"seconds\":",
                  0),
              0u)
        << json.back();
    // stderr has the failures, and no summary: it is the last JSON line.
    EXPECT_EQ(lines(r.err), 2u) << r.err;

    // One IN OUT reports the same way; an image on stdout leaves no room for it.
    const Result one = rowpack({"decode", "--json", out / "in.00.tif", out / "back.pgm"});
    EXPECT_EQ(one.code, 0) << one.err;
    ASSERT_EQ(lines(one.out), 2u) << one.out;
    EXPECT_EQ(one.out.rfind("{\"input\":\"" + out / "in.00.tif" + "\",\"output\":\"" +
                                out / "back.pgm" + "\",\"status\":\"written\"",
                            0),
              0u)
        << one.out;
    // Both the image and the report would go to standard output, so the combination is refused
    // before either is written.
    const Result piped = rowpack({"decode", "--json", out / "in.00.tif", "-"});
    EXPECT_EQ(piped.code, 2);
    EXPECT_TRUE(piped.out.empty());
    EXPECT_NE(piped.err.find("--json"), std::string::npos) << piped.err;
}

// KILL stops a batch at a known point: the shim sends it at the fourth
// output's link, so three files are whole and the rest were never linked in.
TEST(BatchContract, ARerunAfterKillRedoesOnlyWhatHadNotFinished) {
    ScratchDir in, out, clean;
    const std::vector<std::string> images = manyImages(in, 7);
    const auto batch = [&](const ScratchDir& to, std::vector<std::string> flags,
                           const char* killAt) {
        // env sets the variables for the tool alone and then runs it, so the shim is not loaded
        // into the test itself. The ASAN option is there for builds with AddressSanitizer, which
        // otherwise stop when another library is preloaded ahead of its runtime.
        std::vector<std::string> args{"LD_PRELOAD=" + std::string(ROWPACK_FAULT_SHIM),
                                      "ASAN_OPTIONS=verify_asan_link_order=0",
                                      std::string("ROWPACK_FAULT_KILL_AT_LINK=") + killAt,
                                      kTool,
                                      "encode",
                                      "-j",
                                      "1",
                                      "-o",
                                      to.path().string()};
        args.insert(args.end(), flags.begin(), flags.end());
        args.insert(args.end(), images.begin(), images.end());
        return runProgram("/usr/bin/env", args);
    };
    // The reference run goes through the same shim with the kill point "0", which lets the batch
    // finish.
    ASSERT_EQ(batch(clean, {}, "0").code, 0);
    ASSERT_EQ(clean.list().size(), images.size());

    const Result killed = batch(out, {"--json", "--skip-existing"}, "4");
    // A process ended by a signal is reported as 128 plus the signal's number, here 128 + 9 = 137.
    EXPECT_EQ(killed.code, 128 + SIGKILL) << killed.err;
    // One thread takes the images in order, so the fourth link belongs to in.03 and the three
    // before it are done. An exact list also rules out a temporary name left in the directory.
    EXPECT_EQ(sorted(out.list()),
              (std::vector<std::string>{"in.00.tif", "in.01.tif", "in.02.tif"}));
    // KILL gives the program no chance to flush, so each line must have left the process when its
    // file was finished.
    EXPECT_EQ(lines(killed.out), 3u) << killed.out;  // the lines of the files done, no summary

    const Result rerun = batch(out, {"--json", "--skip-existing"}, "0");
    EXPECT_EQ(rerun.code, 0) << rerun.err;
    const std::vector<std::string> json = splitLines(rerun.out);
    ASSERT_EQ(json.size(), images.size() + 1) << rerun.out;
    // With one thread the JSON lines come in the order of the inputs and can be indexed: 0 to 2
    // were finished before the kill and are skipped, 3 to 6 are written now.
    for (std::size_t i = 0; i < images.size(); ++i)
        EXPECT_NE(json[i].find(i < 3 ? "\"status\":\"skipped\",\"exit_code\":0"
                                     : "\"status\":\"written\""),
                  std::string::npos)
            << json[i];
    EXPECT_NE(json.back().find("\"files\":7,\"written\":4,\"skipped\":3,"), std::string::npos)
        << json.back();
    // The interrupted run and its rerun together must match the uninterrupted one, in names and in
    // bytes. A damaged file taken for a finished one would be skipped by the rerun and show up
    // here.
    ASSERT_EQ(sorted(out.list()), sorted(clean.list()));
    for (const std::string& name : clean.list())
        EXPECT_EQ(readFile(out / name), readFile(clean / name)) << name;

    // Without --json, skipped files are counted where the summary is shown.
    const Result again = batch(out, {"--skip-existing", "-v"}, "0");
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_NE(again.err.find("rowpack: encode: 0 of 7 files written, 7 skipped (output exists)\n"),
              std::string::npos)
        << again.err;
}

TEST(BatchContract, DecodeIntoADirectoryWithoutFormatWritesPnm) {
    ScratchDir in, tiffs, out;
    const std::vector<std::string> images = manyImages(in, 3);  // P5, P4, P6
    std::vector<std::string> encode{"encode", "-o", tiffs.path().string()};
    encode.insert(encode.end(), images.begin(), images.end());
    ASSERT_EQ(rowpack(encode).code, 0);
    std::vector<std::string> decode{"decode", "-o", out.path().string()};
    for (const std::string& name : sorted(tiffs.list())) decode.push_back(tiffs / name);
    const Result r = rowpack(decode);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(sorted(out.list()),
              (std::vector<std::string>{"in.00.pnm", "in.01.pnm", "in.02.pnm"}));
    // Each as decoding to '-' writes it: the PNM the image is.
    for (std::size_t i = 0; i < images.size(); ++i) {
        const std::string name = "in.0" + std::to_string(i);
        const std::string pnm = readFile(out / (name + ".pnm"));
        // The first two bytes are the magic number, so each image returns to the kind it was
        // encoded from: P5, P4 and P6 for the three inputs.
        EXPECT_EQ(pnm.substr(0, 2), readFile(images[i]).substr(0, 2)) << name;
        EXPECT_EQ(pnm, rowpack({"decode", tiffs / (name + ".tif"), "-"}).out) << name;
    }
}

// /dev/null, /dev/full, a FIFO and /dev/stdout are written in place, in
// order, as netpbm and tiffcp write them.
TEST(Outputs, NonRegularFilesAreWrittenInPlace) {
    ScratchDir d;
    writeFile(d / "g.pgm", gray4Pgm(40, 9));
    ASSERT_EQ(rowpack({"encode", d / "g.pgm", d / "g.tif"}).code, 0);
    const std::string tiff = readFile(d / "g.tif");
    const Result toStdout = rowpack({"decode", d / "g.tif", "-"});
    ASSERT_EQ(toStdout.code, 0);

    // Code 1 stands for an output that cannot be written and 2 for an input that cannot be read.
    // cut.tif does not exist yet at this point, which is what the last case needs. An empty `err`
    // is found in any text, so for the first two cases the exit code decides.
    const struct {
        std::vector<std::string> args;
        int code;
        const char* err;
    } cases[] = {
        {{"decode", d / "g.tif", "/dev/null"}, 0, ""},
        {{"encode", d / "g.pgm", "/dev/null"}, 0, ""},
        {{"decode", d / "g.tif", "/dev/full"}, 1, "/dev/full: cannot write"},
        {{"encode", d / "g.pgm", "/dev/full"}, 1, "/dev/full: cannot write"},
        {{"decode", d / "cut.tif", "/dev/null"}, 2, "cut.tif: cannot open"},
    };
    for (const auto& c : cases) {
        const Result r = rowpack(c.args);
        EXPECT_EQ(r.code, c.code) << c.args.back() << ": " << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }

    // /dev/stdout on a pipe: the same bytes as '-' (PNM without --format).
    Result r = rowpack({"decode", d / "g.tif", "/dev/stdout"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, toStdout.out);
    r = rowpack({"encode", d / "g.pgm", "/dev/stdout"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, tiff);

    // A FIFO, read by another process as it is written; nothing is renamed over it.
    const std::string fifo = d / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const auto& [args, expected] :
         {std::pair<std::vector<std::string>, std::string>{
              {"decode", "--format", "pgm", d / "g.tif", fifo}, toStdout.out},
          {{"encode", d / "g.pgm", fifo}, tiff}}) {
        // The reader starts first because opening a FIFO for writing blocks until some process has
        // it open for reading.
        Child reader("/bin/cat", {fifo});
        r = rowpack(args);
        EXPECT_EQ(r.code, 0) << r.err;
        const Result read = reader.wait(30);
        EXPECT_EQ(read.out, expected);
        // lstat looks at the name itself. A tool that wrote a temporary file and renamed it over
        // its target would leave a regular file here.
        struct stat st;
        ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
    // A bad TIFF puts nothing into the FIFO: every row is checked first.
    TiffBuilder cut = TiffBuilder::greyStrips();
    // Only the last strip is shortened, so the earlier rows are good and would reach the FIFO if
    // the tool wrote rows as it decoded them.
    cut.counts[1] -= 3;  // the last strip ends early
    writeFile(d / "cut.tif", cut.bytes());
    Child reader("/bin/cat", {fifo});
    r = rowpack({"decode", d / "cut.tif", fifo});
    EXPECT_EQ(r.code, 2) << r.err;
    // Our open for writing let cat's open return; a refusal before it would
    // leave cat waiting, so give it its end of file.
    for (int tries = 0; r.code == 2 && tries < 500; ++tries) {
        const int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // ENXIO until cat has it open
        if (w >= 0) {
            close(w);
            break;
        }
        usleep(10000);
    }
    EXPECT_EQ(reader.wait(30).out, "");
}

// ---- The manual page and the completions ---------------------------------

// The options `rowpack ARGS --help` lists: "--page", "-o", ...
std::vector<std::string> optionsInHelp(std::vector<std::string> args) {
    // The flag goes last, after the command if there is one. With an empty list this asks for the
    // help of the program itself.
    args.push_back("--help");
    const Result r = rowpack(args);
    std::vector<std::string> options;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("  -", 0) != 0) continue;  // an option's line starts "  -h,--help ..."
        // Takes the text from the first dash up to the next space: "  -h,--help  ..." gives
        // "-h,--help", which is then split at the comma into two names. When no space follows, the
        // count is huge and substr stops at the end of the line.
        const std::string names = line.substr(2, line.find(' ', 2) - 2);
        std::istringstream split(names);
        for (std::string name; std::getline(split, name, ',');) options.push_back(name);
    }
    return options;
}

// The tests of the manual and of the completions loop over this list, so a new command is covered
// there only once it is added here.
const std::vector<std::string> kCommands = {"encode", "decode", "runs", "demo", "info"};

TEST(Docs, TheManualPageHasEveryCommandAndOptionThatHelpLists) {
    if (std::string(ROWPACK_MAN_PAGE).empty()) GTEST_SKIP() << "no manual page in this build";
    const std::string page = readFile(ROWPACK_MAN_PAGE);
    ASSERT_EQ(page.rfind(".TH ROWPACK 1 ", 0), 0u) << page.substr(0, 80);
    const auto roff = [](std::string text) {
        // The manual writes each hyphen of an option as "\-", so "--page" has to be searched as
        // "\-\-page". Moving on by 2 steps over the backslash just inserted and the hyphen after
        // it; a smaller step would find the same hyphen again without end.
        for (std::size_t at = 0; (at = text.find('-', at)) != std::string::npos; at += 2)
            text.insert(at, "\\");
        return text;
    };
    for (const std::string& option : optionsInHelp({}))
        EXPECT_NE(page.find(roff(option)), std::string::npos) << option;
    for (const std::string& command : kCommands) {
        const std::size_t at = page.find(".SS \"" + command + " ");
        ASSERT_NE(at, std::string::npos) << command;
        // Cuts out the part for one command, up to the next .SS, so an option described only under
        // another command does not count. For the last .SS the search fails and the section runs
        // to the end of the page.
        const std::string section = page.substr(at, page.find(".SS", at + 1) - at);
        // The bold markers on both sides make the whole name match: text for a longer option that
        // starts with the same letters is not accepted for a shorter one.
        for (const std::string& option : optionsInHelp({command}))
            EXPECT_NE(section.find("\\fB" + roff(option) + "\\fR"), std::string::npos)
                << command << " " << option;
    }
    EXPECT_NE(page.find(".SH EXIT STATUS"), std::string::npos);
    // groff reads it without a warning, where it is installed.
    if (access("/usr/bin/groff", X_OK) == 0) {
        // -z formats the page without printing it and -ww turns on all warnings, so whatever
        // arrives on standard error is a complaint about the page.
        const Result r =
            runProgram("/usr/bin/groff", {"-man", "-Tutf8", "-ww", "-z", ROWPACK_MAN_PAGE});
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, "");
    }
}

// Every key info --json prints, for files of each kind it tells apart (a
// PackBits TIFF in strips, one in tiles, a damaged one, an LZW one, PNM,
// PNG and a file it cannot read), is in the manual's INFO JSON, and so is
// every health status.
TEST(Docs, TheManualPageHasEveryKeyOfInfoJson) {
    if (std::string(ROWPACK_MAN_PAGE).empty()) GTEST_SKIP() << "no manual page in this build";
    const std::string page = readFile(ROWPACK_MAN_PAGE);
    const std::size_t at = page.find(".SH \"INFO JSON\"");
    ASSERT_NE(at, std::string::npos);
    const std::string schema = page.substr(at, page.find(".SH", at + 1) - at);
    ScratchDir d;
    ASSERT_EQ(rowpack({"encode", kData + "/page_crop.pbm", d / "strips.tif"}).code, 0);
    const std::string strips = IfdFirstTiff(readFile(d / "strips.tif")).bytes;
    // The damaged case is the same image without its last 2000 bytes. The subtraction is unsigned,
    // so the file must be longer than that.
    writeFile(d / "cut.tif", strips.substr(0, strips.size() - 2000));
    TiffLayout tiled;
    tiled.bits = 8;
    // Tiles of 16 on a 20 x 20 image make two across and two down, and those at the right and
    // bottom edges are only partly filled.
    tiled.tileWidth = tiled.tileLength = 16;
    std::mt19937 rng(5);
    ASSERT_TRUE(writeLayout(d / "tiles.tif", randomSamples(20, 20, tiled, rng), tiled));
    TiffParams lzw;
    lzw.width = lzw.height = 4;
    lzw.compression = COMPRESSION_LZW;
    ASSERT_TRUE(writeWithLibtiff(d / "lzw.tif", lzw, Rows(4, Bytes(4, 7))));
    ASSERT_EQ(rowpack({"decode", d / "strips.tif", d / "page.png"}).code, 0);
    writeFile(d / "cut.png", readFile(d / "page.png").substr(0, 1500));
    writeFile(d / "notes.txt", "not an image");
    const Result r =
        rowpack({"info", "--json", d / "strips.tif", d / "tiles.tif", d / "cut.tif", d / "lzw.tif",
                 kData + "/camera_crop.pgm", d / "page.png", d / "cut.png", d / "notes.txt"});
    EXPECT_EQ(lines(r.out), 8u) << r.out;
    std::set<std::string> keys, statuses;
    const std::regex key("\"([A-Za-z]+)\":"), status("\"status\":\"([a-z]+)\"");
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), key);
         it != std::sregex_iterator(); ++it)
        keys.insert((*it)[1]);
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), status);
         it != std::sregex_iterator(); ++it)
        statuses.insert((*it)[1]);
    // A floor on the number of keys keeps the test from passing on almost nothing, should the
    // output change so that the pattern stops matching.
    EXPECT_GE(keys.size(), 25u);
    EXPECT_EQ(statuses, (std::set<std::string>{"damaged", "ok", "unchecked", "unreadable"}));
    statuses.insert("over_limit");  // a page whose check a --max limit stopped
    // The key must stand with no letter on either side of it, so a longer word that contains it
    // does not count as its description.
    for (const std::string& k : keys)
        EXPECT_TRUE(std::regex_search(schema, std::regex("(^|[^A-Za-z])" + k + "([^A-Za-z]|$)")))
            << k;
    for (const std::string& s : statuses)
        EXPECT_NE(schema.find("\"" + s + "\""), std::string::npos) << s;
}

// What bash offers for the words typed so far (the last one being completed).
std::vector<std::string> bashOffers(const std::vector<std::string>& typed,
                                    const std::string& directory) {
    std::string words;
    // Each word is quoted so that an empty one, which stands for a cursor after a space, survives
    // as an element of its own.
    for (const std::string& w : typed) words += " '" + w + "'";
    // Sets by hand the variables bash fills before it calls a completion function. COMP_CWORD is
    // the index of the last word, so typed must not be empty: for "rowpack", "de" it is 1.
    const std::string script = "source '" + std::string(ROWPACK_BASH_COMPLETION) +
                               "'; COMP_WORDS=(" + words +
                               "); COMP_CWORD=" + std::to_string(typed.size() - 1) +
                               "; _rowpack; printf '%s\\n' \"${COMPREPLY[@]}\"";
    RunOptions here;
    // Completion of file names looks in the current directory, so bash is started in the one that
    // holds the test's files.
    here.directory = directory;
    const Result r = runProgram("/bin/bash", {"--norc", "-c", script}, here);
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<std::string> offers = splitLines(r.out);
    // With no offers, printf still prints one empty line. Dropping it makes "nothing offered" an
    // empty list.
    offers.erase(std::remove(offers.begin(), offers.end(), ""), offers.end());
    return sorted(offers);
}

TEST(Docs, BashCompletesCommandsOptionsAndTheirValues) {
    if (std::string(ROWPACK_BASH_COMPLETION).empty())
        GTEST_SKIP() << "no completions in this build";
    ScratchDir d;
    // The file and the directory share the prefix "sc", so the cases can tell -o, which offers
    // only the directory, from an input, which may be either.
    writeFile(d / "scan.tif", "");
    std::filesystem::create_directory(d / "scans");
    const struct {
        std::vector<std::string> typed;
        std::vector<std::string> offers;
    } cases[] = {
        {{"rowpack", "de"}, {"decode", "demo"}},
        {{"rowpack", "decode", "--pa"}, {"--page"}},
        {{"rowpack", "--max-pi"}, {"--max-pixels"}},
        {{"rowpack", "-q", "encode", "--sk"}, {"--skip-existing"}},
        {{"rowpack", "decode", "--format", "p"}, {"pam", "pbm", "pgm", "png", "pnm", "ppm"}},
        {{"rowpack", "decode", "-o", "sc"}, {"scans"}},
        {{"rowpack", "decode", "sc"}, {"scan.tif", "scans"}},
        {{"rowpack", "decode", "--page", ""}, {}},
        // Each command's --format offers what it writes; --fill its words.
        {{"rowpack", "decode", "--format", ""}, {"pam", "pbm", "pgm", "png", "pnm", "ppm"}},
        {{"rowpack", "encode", "--format", ""}, {"tiff"}},
        {{"rowpack", "decode", "--salvage", "--fill", ""}, {"black", "white"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bashOffers(c.typed, d.path().string()), c.offers) << c.typed.back();
    // Every option a command's --help lists, and the program's own after it,
    // each once.
    for (const std::string& command : kCommands) {
        const std::vector<std::string> offers =
            bashOffers({"rowpack", command, "-"}, d.path().string());
        for (const std::string& option : optionsInHelp({command}))
            EXPECT_EQ(std::count(offers.begin(), offers.end(), option), 1)
                << command << " " << option;
        EXPECT_TRUE(std::count(offers.begin(), offers.end(), "--max-memory")) << command;
        // adjacent_find sees only equal neighbours. It finds every duplicate here because
        // bashOffers returns its list sorted.
        EXPECT_TRUE(std::adjacent_find(offers.begin(), offers.end()) == offers.end()) << command;
    }
}

TEST(Docs, ZshCompletionHandsEachCommandItsOptions) {
    if (std::string(ROWPACK_ZSH_COMPLETION).empty()) GTEST_SKIP() << "no completions in this build";
    if (access("/usr/bin/zsh", X_OK) != 0) GTEST_SKIP() << "zsh is not installed";
    const std::string file = ROWPACK_ZSH_COMPLETION;
    // -n has zsh parse the file without running it, so a syntax error is reported apart from the
    // behaviour tested below.
    Result r = runProgram("/usr/bin/zsh", {"-n", file});
    EXPECT_EQ(r.code, 0) << r.err;
    // _arguments and _describe stand in for zsh's, printing what they are
    // given; the first _arguments call moves on to the command's arguments.
    for (const std::string& command : kCommands) {
        const std::string script =
            "_describe() { print -r -- describe \"$@\" }\n"
            "_arguments() { print -rl -- \"$@\"; state=argument }\n"
            "words=(" +
            command +
            ")\n"
            "source '" +
            file + "'\n";
        // -f skips the user's startup files, whose settings could change the result. The stubs are
        // defined before the completion file is sourced, and the words array holds just the
        // command.
        r = runProgram("/usr/bin/zsh", {"-f", "-c", script});
        EXPECT_EQ(r.code, 0) << r.err;
        for (const std::string& option : optionsInHelp({command})) {
            // "--page[...", or "(-o --output-dir)-o[..." for an option of two names
            const bool found = r.out.find("\n" + option + "[") != std::string::npos ||
                               r.out.find(")" + option + "[") != std::string::npos;
            EXPECT_TRUE(found) << command << " " << option;
        }
        // --format offers what the command writes; --fill its words.
        if (command == "decode") {
            EXPECT_NE(r.out.find(":NAME:(pbm pgm ppm pnm pam png)"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find(":VALUE:(white black)"), std::string::npos) << r.out;
        }
        if (command == "encode") EXPECT_NE(r.out.find(":NAME:(tiff)"), std::string::npos) << r.out;
    }
}

// ---- Messages ------------------------------------------------------------

TEST(Messages, UnknownCommandsAndHelpSayWhatIsTrue) {
    const Result r = rowpack({"bogus"});
    EXPECT_EQ(r.code, 2);
    // The whole text is compared, so adding or renaming a command means changing this expectation
    // as well.
    EXPECT_EQ(
        r.err,
        "rowpack: bogus: unknown command; the commands are encode, decode, runs, demo and info "
        "(rowpack --help)\n");
    const Result runs = rowpack({"runs", "--help"});
    EXPECT_EQ(runs.code, 0);
    EXPECT_EQ(runs.out.find("leaves no output file"), std::string::npos) << runs.out;
    EXPECT_NE(runs.out.find("standard output"), std::string::npos) << runs.out;
}

TEST(Messages, HelpVersionAndUsageErrors) {
    for (const char* command : {"encode", "decode", "runs", "demo"}) {
        const Result r = rowpack({command, "--help"});
        EXPECT_EQ(r.code, 0) << command;
        EXPECT_NE(r.out.find(std::string("rowpack ") + command), std::string::npos) << r.out;
    }
    const Result v = rowpack({"--version"});
    EXPECT_EQ(v.code, 0);
    EXPECT_EQ(v.out.rfind("rowpack ", 0), 0u) << v.out;
    // The version is asked of the library in the test's own process, so the tool has to report the
    // same version as the one the test runs with.
    EXPECT_NE(v.out.find("librowpack " + std::string(CCompressionClass::Version()) + " loaded"),
              std::string::npos)
        << v.out;
    EXPECT_EQ(rowpack({}).code, 2);
    EXPECT_EQ(rowpack({"encode", "only-one-file"}).code, 2);
    EXPECT_EQ(rowpack({"frobnicate"}).code, 2);
}

// Each format of the table of inputs is named wherever the tool says what it
// reads: encode's and info's help, and the refusal of a file of no format.
TEST(Messages, EveryInputFormatIsNamedWhereTheToolSaysWhatItReads) {
    ScratchDir d;
    writeFile(d / "notes.txt", "not an image");
    const Result encodeHelp = rowpack({"encode", "--help"}), infoHelp = rowpack({"info", "--help"});
    const Result refused = rowpack({"encode", d / "notes.txt", d / "out.tif"});
    const Result described = rowpack({"info", d / "notes.txt"});
    EXPECT_EQ(refused.code, 2);
    // Words separated by single spaces, as the help wraps them.
    const auto words = [](const std::string& text) {
        // Reading word by word turns line breaks and indentation into single spaces. Both the help
        // and the expected phrase go through it, since the help may break a phrase at any word.
        std::istringstream in(text);
        std::string out;
        for (std::string w; in >> w;) out += (out.empty() ? "" : " ") + w;
        return out;
    };
    // Only the first line of the help counts for the names. A format mentioned further down would
    // not satisfy the check.
    const std::string summary = encodeHelp.out.substr(0, encodeHelp.out.find('\n'));
    // The loop runs over the tool's own table, so a format added there is checked at once and
    // fails until each of these messages names it.
    for (const rowpack_tool::InputFormat& f : rowpack_tool::inputFormats()) {
        SCOPED_TRACE(f.id);
        EXPECT_NE(summary.find(f.names), std::string::npos) << summary;
        EXPECT_NE(words(encodeHelp.out).find(words(f.reading)), std::string::npos) << f.reading;
        EXPECT_NE(infoHelp.out.find(f.family), std::string::npos);
        EXPECT_NE(refused.err.find(f.names), std::string::npos) << refused.err;
        EXPECT_NE(described.out.find(f.names), std::string::npos) << described.out;
    }
}

// Mistakes on the command line: one line in rowpack's voice, saying the fix.
TEST(Messages, TheParserSpeaksInOneLineWithTheFix) {
    const struct {
        std::vector<std::string> args;
        const char* line;
    } cases[] = {
        {{"decod", "a.tif", "a.pgm"},
         "rowpack: decod: unknown command; did you mean decode? the commands are encode, decode, "
         "runs, demo and info "
         "(rowpack --help)"},
        {{"--page", "1", "decode", "a.tif", "a.pgm"},
         "rowpack: --page is an option of decode and goes after it: rowpack decode --page ... "
         "(rowpack decode "
         "--help)"},
        {{"decode", "--pgae", "1", "a.tif", "a.pgm"},
         "rowpack: decode: --pgae: unknown option; did you mean --page? (rowpack decode --help)"},
        {{"encode", "--skip-exisitng", "a.pgm", "a.tif"},
         "rowpack: encode: --skip-exisitng: unknown option; did you mean --skip-existing? (rowpack "
         "encode --help)"},
        {{"--max-pixel=9", "decode", "a.tif", "a.pgm"},
         "rowpack: --max-pixel: unknown option; did you mean --max-pixels? (rowpack --help)"},
        {{"encode", "--page", "1", "a.pgm", "a.tif"},
         "rowpack: encode: --page is an option of decode, not of encode (rowpack encode --help)"},
        {{"decode", "--page", "x", "a.tif", "a.pgm"},
         "rowpack: decode: --page takes a whole number from 0 to 2147483647, not 'x' (rowpack "
         "decode --help)"},
        {{"decode", "--format"}, "rowpack: decode: --format needs a value (rowpack decode --help)"},
        {{"runs"}, "rowpack: runs: give IN (rowpack runs --help)"},
        {{"runs", "a.pbm", "b.pbm"},
         "rowpack: runs: more files than it takes (b.pbm left over) (rowpack runs --help)"},
        {{}, "rowpack: give a command: encode, decode, runs, demo and info (rowpack --help)"},
        {{"-q", "runs", "-v", "a.pbm"},
         "rowpack: -q says errors only and -v says more; give one of them"},
    };
    for (const auto& c : cases) {
        const Result r = rowpack(c.args);
        EXPECT_EQ(r.code, 2) << c.line;
        // Compared in full with the newline added, so a second line, a changed suggestion or a
        // missing pointer to --help fails the case.
        EXPECT_EQ(r.err, std::string(c.line) + "\n");
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // Options of the program itself go before or after the command.
    ScratchDir d;
    writeFile(d / "g.pgm", gray4Pgm(8, 2));
    // The two lists say the same thing with the options on either side of the command, and with
    // the value once as a separate word and once after "=". The image has 8 x 2 = 16 pixels, well
    // within the limit of 99.
    for (const auto& args :
         {std::vector<std::string>{"-q", "--max-pixels", "99", "encode", d / "g.pgm", d / "a.tif"},
          std::vector<std::string>{"encode", d / "g.pgm", d / "a.tif", "-q", "--max-pixels=99"}}) {
        const Result r = rowpack(args);
        EXPECT_EQ(r.code, 0) << r.err;
    }
}

// -q leaves errors only, -v adds a line for each file done.
TEST(Messages, QuietAndVerbose) {
    ScratchDir d;
    writeFile(d / "two.pgm", gray4Pgm(8, 2) + gray4Pgm(8, 3));
    ASSERT_EQ(rowpack({"encode", d / "two.pgm", d / "two.tif"}).code, 0);  // two pages
    const std::string note = "rowpack: note: " + d / "two.tif" + ": holds 2 pages";
    Result r = rowpack({"decode", d / "two.tif", d / "p.pgm"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.rfind(note, 0), 0u) << r.err;
    r = rowpack({"decode", "-q", d / "two.tif", d / "p.pgm"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    r = rowpack({"-v", "decode", d / "two.tif", d / "p.pgm"});
    EXPECT_EQ(r.code, 0) << r.err;
    // Two lines: the note about the pages, which appears without -v too, and the one that -v adds
    // for the file.
    EXPECT_EQ(lines(r.err), 2u) << r.err;
    // The first page has 2 rows and the second 3, so "rows 2" also shows that the first page was
    // the one decoded.
    EXPECT_NE(r.err.find("rowpack: decode: " + d / "two.tif" + " -> " + d / "p.pgm" + ": rows 2, "),
              std::string::npos)
        << r.err;
    // Errors stay, alone.
    r = rowpack({"decode", "-q", d / "none.tif", d / "p.pgm"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    r = rowpack({"encode", "-q", "-o", d.path().string(), d / "none.pgm", d / "two.pgm"});
    EXPECT_EQ(r.code, 2);
    // two.pgm is good and is processed as well, yet neither it nor the summary may add a line
    // under -q. The one line left is the failure of none.pgm.
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find("none.pgm: cannot open"), std::string::npos) << r.err;
}

TEST(Messages, TheDemosNextHintWorksAsWritten) {
    ScratchDir dir;
    RunOptions here;
    here.directory = dir.path().string();
    const Result demo = rowpack({"demo"}, here);
    ASSERT_EQ(demo.code, 0) << demo.err;
    const std::size_t at = demo.out.find("Next: ");
    ASSERT_NE(at, std::string::npos) << demo.out;
    // "Next: " has 6 characters, so the command starts at at + 6 and its length is the position of
    // the newline less at + 6: with the hint at 100 and the newline at 130 that is 24 characters.
    const std::string command = demo.out.substr(at + 6, demo.out.find('\n', at) - at - 6);
    // Run by a shell in the demo's own directory, so that relative names in the hint mean the same
    // files. The hint has to work exactly as printed.
    const Result next = runProgram("/bin/sh", {"-c", command}, here);
    EXPECT_EQ(next.code, 0) << command << "\n" << next.err;
    EXPECT_FALSE(dir.list().empty()) << command;
}

}  // namespace
