// Hostile inputs and hostile surroundings for the rowpack program: chunk
// lengths that claim gigabytes, endless streams, files of thousands of
// pages, chains of links in the output's path, and kills at the worst
// moment. Each is refused or handled within a ceiling of memory and CPU
// time, and leaves no file behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <csignal>

#include "interop_support.h"
#include "png_files.h"
#include "tool_runner.h"

namespace {

using namespace interop;

const std::string kShim = ROWPACK_FAULT_SHIM;

std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::size_t lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

// A row of `width` grey values that is not all one run.
std::string greyRow(std::uint32_t width, unsigned seed) {
    std::string row(width, '\0');
    for (std::uint32_t x = 0; x < width; ++x)
        row[x] = static_cast<char>((x / 7 + seed * 31 + (x % 5) * seed) & 0xFF);
    return row;
}

// ---- PNG --------------------------------------------------------------------

TEST(HostilePng, AChunkClaimingGigabytesBuysNoMemory) {
    // A chunk's length field may say 2^31 - 1 over a body of 3 bytes: the
    // file ends long before, and nothing of the claim is allocated.
    for (const char* type : {"tEXt", "zTXt", "iTXt", "sPLT", "iCCP", "eXIf", "zzZz"}) {
        SCOPED_TRACE(type);
        ScratchDir dir;
        std::string png = kPngSignature + pngIhdr(1, 1);
        bigEndian(png, 0x7FFFFFFF);
        png += std::string(type) + std::string("a\0b", 3);
        writeFile(dir / "in.png", png);
        const Result r = rowpack({"--max-memory", "16", "encode", dir / "in.png", dir / "out.tif"});
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_EQ(lines(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find("in.png: "), std::string::npos) << r.err;
        EXPECT_LE(r.maxRssKb, kCeilingKb);
        EXPECT_EQ(dir.list(), std::vector<std::string>{"in.png"});
    }
}

TEST(HostilePng, LargeAndManyAncillaryChunksAreSkippedAndTheImageRead) {
    const std::string text =
        pngChunk("tEXt", "Comment" + std::string(1, '\0') + std::string(3 << 20, 'x'));
    std::string many;
    for (int i = 0; i < 2000; ++i)
        many += pngChunk("tEXt", "Key" + std::string(1, '\0') + std::to_string(i));
    const std::string phys =
        pngChunk("pHYs", std::string("\x00\x00\x2e\x23\x00\x00\x2e\x23\x01", 9));  // 300 dpi
    for (const std::string& extra : {text, many, text + phys}) {
        ScratchDir dir;
        const std::vector<std::string> rows = {greyRow(40, 1), greyRow(40, 2)};
        writeFile(dir / "in.png", greyPng(40, rows, extra));
        Result r = rowpack({"--max-memory", "16", "encode", dir / "in.png", dir / "out.tif"});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_LE(r.maxRssKb, kCeilingKb);
        r = rowpack({"decode", dir / "out.tif", dir / "out.pgm"});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(readFile(dir / "out.pgm"), "P5\n40 2\n255\n" + rows[0] + rows[1]);
    }
}

TEST(HostilePng, ImagesWiderThanAMillionPixelsAreReadAndWritten) {
    // libpng's own default limit is 10^6 pixels across; the pixel budget
    // decides instead, in rowpack's words.
    ScratchDir dir;
    const std::uint32_t width = 1000001;
    const std::vector<std::string> rows = {greyRow(width, 3), greyRow(width, 4)};
    writeFile(dir / "wide.png", greyPng(width, rows));
    const std::string pgm = "P5\n1000001 2\n255\n" + rows[0] + rows[1];
    Result r = rowpack({"encode", dir / "wide.png", dir / "wide.tif"});
    ASSERT_EQ(r.code, 0) << r.err;
    r = rowpack({"decode", dir / "wide.tif", dir / "back.png"});
    ASSERT_EQ(r.code, 0) << r.err;
    r = rowpack({"encode", dir / "back.png", dir / "again.tif"});
    ASSERT_EQ(r.code, 0) << r.err;
    r = rowpack({"decode", dir / "again.tif", dir / "again.pgm"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(readFile(dir / "again.pgm"), pgm);

    r = rowpack({"--max-pixels", "2000000", "encode", dir / "wide.png", dir / "refused.tif"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("over the pixel limit of 2000000 (raise it with --max-pixels N)"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "refused.tif"));
}

// ---- Streams ----------------------------------------------------------------

// `script` run by /bin/sh with TMPDIR `tmp` and "$0" the tool, which a
// minute ends if it has not ended (a regression here would fill the disk).
Result shell(const std::string& script, const std::string& tmp) {
    return runProgram("/usr/bin/env", {"TMPDIR=" + tmp, "/bin/sh", "-c",
                                       "set -- timeout 60 \"$0\"; " + script, kTool});
}

TEST(HostileStreams, AStreamThatIsNoTiffIsRefusedFromItsFirstBytes) {
    // Devices that never end: refused before any of them is spooled.
    for (const char* script :
         {"exec \"$@\" decode /dev/zero \"$TMPDIR/out.pgm\"",
          "exec \"$@\" decode /dev/urandom \"$TMPDIR/out.pgm\"",
          "exec \"$@\" decode - \"$TMPDIR/out.pgm\" < /dev/zero", "exec \"$@\" runs /dev/zero",
          "exec \"$@\" --max-memory 1 demo - < /dev/zero"}) {
        SCOPED_TRACE(script);
        ScratchDir tmp;
        const Result r = shell(script, tmp.path().string());
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_EQ(lines(r.err), 1u) << r.err;
        EXPECT_LE(r.cpuSeconds, 5);
        EXPECT_TRUE(tmp.list().empty());
    }
}

TEST(HostileStreams, AnEndlessTiffStreamStopsAtTheSpoolLimit) {
    // A TIFF header and then zeros for ever: through memory (8 MiB) and on
    // into the temporary file (80 MiB), never past the limit.
    for (const char* mib : {"8", "80"}) {
        SCOPED_TRACE(mib);
        ScratchDir tmp;
        const Result r =
            shell(std::string("{ printf 'II*\\000'; cat /dev/zero; } | \"$@\" --max-spool ") + mib +
                      " decode - \"$TMPDIR/out.pgm\"",
                  tmp.path().string());
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find(
                      "standard input: holds more than the spool limit of " + std::string(mib) +
                      " MiB for a TIFF read from a pipe or device (raise it with --max-spool MIB)"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(lines(r.err), 1u) << r.err;
        EXPECT_LE(r.maxRssKb, kCeilingKb);
        EXPECT_LE(r.cpuSeconds, 10);
        EXPECT_TRUE(tmp.list().empty());
    }
}

// ---- Pages ------------------------------------------------------------------

// A TIFF of `pages` pages of 8-bit grey, 1 x 1, page k holding the value k % 256.
void writePages(const std::string& path, std::uint32_t pages) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    for (std::uint32_t k = 0; k < pages; ++k) {
        setImageTags(t, 1, 1, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
        unsigned char value = static_cast<unsigned char>(k);
        ASSERT_EQ(TIFFWriteScanline(t, &value, 0, 0), 1);
        ASSERT_EQ(TIFFWriteDirectory(t), 1);
    }
    TIFFClose(t);
}

TEST(HostilePages, AllPagesAreWalkedOnceInOrder) {
    // 8,000 pages of one pixel: each page is read once, after the one before
    // it, in well under the time that reading from the first page each time
    // took (about 23 s of CPU).
    ScratchDir dir;
    writePages(dir / "pages.tif", 8000);
    std::string want;
    for (std::uint32_t k = 0; k < 8000; ++k)
        want += "P5\n1 1\n255\n" + std::string(1, static_cast<char>(k));
    for (const char* out : {"all.pgm", "-"}) {
        SCOPED_TRACE(out);
        const Result r = rowpack({"decode", "--all-pages", dir / "pages.tif",
                                  out == std::string("-") ? "-" : dir / out});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(out == std::string("-") ? r.out : readFile(dir / out), want);
        EXPECT_LE(r.cpuSeconds, 4);
    }
    // One page picked from the end, the same way.
    const Result r = rowpack({"decode", "--page", "7999", dir / "pages.tif", "-"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "P5\n1 1\n255\n" + std::string(1, static_cast<char>(7999 % 256)));
}

TEST(HostilePages, ThePageCountHasABudget) {
    ScratchDir dir;
    writePages(dir / "pages.tif", 12);
    Result r = rowpack(
        {"--max-pages", "11", "decode", "--all-pages", dir / "pages.tif", dir / "p-%d.pgm"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(
        r.err.find(
            "pages.tif: has 12 pages, over the page limit of 11 (raise it with --max-pages N)"),
        std::string::npos)
        << r.err;
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_EQ(dir.list(), std::vector<std::string>{"pages.tif"});
    // The limit is on the pages decoded: one page of a longer file is not refused.
    r = rowpack(
        {"--max-pages", "11", "decode", "--page", "11", dir / "pages.tif", dir / "last.pgm"});
    EXPECT_EQ(r.code, 0) << r.err;
    r = rowpack(
        {"--max-pages", "12", "decode", "--all-pages", dir / "pages.tif", dir / "p-%d.pgm"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(dir.list().size(), 14u);
}

// ---- Tiles wider than the image -------------------------------------------------

// A PackBits 8-bit grey TIFF of `width` x `height` in tiles of `tileWidth` x
// `tileLength`, written by libtiff: each tile listed in `raw` holds those
// bytes, the others none (offset and byte count 0).
std::string wideTiles(const ScratchDir& dir, std::uint32_t width, std::uint32_t height,
                      std::uint32_t tileWidth, std::uint32_t tileLength,
                      const std::vector<std::pair<std::uint32_t, Bytes>>& raw = {}) {
    const std::string path = dir / "tiles.tif";
    TIFF* t = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(t, nullptr);
    setImageTags(t, width, height, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS);
    TIFFSetField(t, TIFFTAG_TILEWIDTH, tileWidth);
    TIFFSetField(t, TIFFTAG_TILELENGTH, tileLength);
    for (const auto& [tile, bytes] : raw)
        EXPECT_EQ(TIFFWriteRawTile(t, tile, const_cast<unsigned char*>(bytes.data()),
                                   static_cast<tmsize_t>(bytes.size())),
                  static_cast<tmsize_t>(bytes.size()));
    TIFFWriteDirectory(t);
    TIFFClose(t);
    return path;
}

TEST(HostileTiles, MissingTilesFillOnlyTheImageAndTheFillIsWork) {
    // Tiles of 32 MiB rows over an image 8 pixels wide, every one missing:
    // a fill of the tiles' whole rows took seconds. Only the image's
    // columns are filled, and those bytes count against --max-work.
    ScratchDir dir;
    std::vector<std::pair<std::uint32_t, Bytes>> raw;
    for (std::uint32_t k = 0; k < 16; ++k) raw.push_back({k, Bytes{0x00, 0x42}});
    IfdFirstTiff t(readFile(wideTiles(dir, 8, 4096, 1u << 25, 256, raw)));
    for (std::size_t k = 0; k < 16; ++k) t.setCount(k, 0);
    const std::string tiff = dir / "missing.tif";
    writeFile(tiff, t.bytes);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"info", tiff}, {"decode", "--salvage", tiff, dir / "out.pgm"}}) {
        SCOPED_TRACE(args[0]);
        const Result r = rowpack(args);
        EXPECT_EQ(r.code, args[0] == "info" ? 4 : 2) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find("salvaging fills "), std::string::npos) << r.out << r.err;
        EXPECT_NE((r.out + r.err)
                      .find("over the work limit of 64 bytes per byte of the file (raise it with "
                            "--max-work N)"),
                  std::string::npos);
        EXPECT_LE(r.cpuSeconds, 1.0);
        EXPECT_LE(r.maxRssKb, kCeilingKb);
    }
    // Within the limit, the same file is salvaged: nothing to keep.
    const Result r = rowpack({"--max-work", "100000", "info", tiff});
    EXPECT_EQ(r.code, 3) << r.out << r.err;
    EXPECT_NE(r.out.find("damaged: 0 of 4096 rows intact, nothing to salvage"), std::string::npos)
        << r.out;
}

TEST(HostileTiles, WideTilesThatShareTheirDataCountEveryRowTheyDecode) {
    // 256 tiles of 1 MiB rows over an image 8 pixels wide, all on the same
    // 256 KiB of replicate packets: each decodes 16 MiB, as many bytes as
    // its data can make, 4 GiB in all, though the image holds 32 KiB.
    ScratchDir dir;
    Bytes packets;
    for (int i = 0; i < (1 << 17); ++i) packets.insert(packets.end(), {0x81, 0x42});  // 128 x 0x42
    std::vector<std::pair<std::uint32_t, Bytes>> raw = {{0, packets}};
    for (std::uint32_t k = 1; k < 256; ++k) raw.push_back({k, Bytes{0x00, 0x42}});
    IfdFirstTiff t(readFile(wideTiles(dir, 8, 256 * 16, 1u << 20, 16, raw)));
    for (std::size_t k = 1; k < 256; ++k) t.setOffset(k, t.offsets[0]), t.setCount(k, t.counts[0]);
    writeFile(dir / "shared.tif", t.bytes);
    const Result r = rowpack({"decode", dir / "shared.tif", dir / "out.pgm"});
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("decodes to 4294967296 bytes from a file of "), std::string::npos)
        << r.err;
    EXPECT_LE(r.cpuSeconds, 1.0);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.pgm"));
}

// ---- info's memory --------------------------------------------------------------

// A little-endian TIFF of `pages` directories of 8 x `strips` bilevel
// PackBits pixels, a strip per row, all sharing one array of offsets and one
// of byte counts, every count 0.
std::string pagesSharingStrips(std::uint32_t pages, std::uint32_t strips) {
    std::string out("II*\0", 4);
    const auto u16 = [&](unsigned v) { out += char(v & 0xFF), out += char(v >> 8 & 0xFF); };
    const auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    const std::uint32_t ifdBytes = 2 + 8 * 12 + 4, arrays = 8 + pages * ifdBytes;
    u32(8);
    for (std::uint32_t p = 0; p < pages; ++p) {
        const auto entry = [&](unsigned tag, unsigned type, std::uint32_t count,
                               std::uint32_t value) {
            u16(tag), u16(type), u32(count), type == 3 ? (u16(value), u16(0)) : u32(value);
        };
        u16(8);
        entry(256, 4, 1, 8);
        entry(257, 4, 1, strips);
        entry(258, 3, 1, 1);
        entry(259, 3, 1, COMPRESSION_PACKBITS);
        entry(262, 3, 1, PHOTOMETRIC_MINISWHITE);
        entry(273, 4, strips, arrays);
        entry(278, 4, 1, 1);
        entry(279, 4, strips, arrays + 4 * strips);
        u32(p + 1 < pages ? 8 + (p + 1) * ifdBytes : 0);
    }
    for (std::uint32_t k = 0; k < strips; ++k) u32(arrays + 8 * strips);
    out += std::string(4 * std::size_t(strips), '\0');
    return out + std::string(8, '\0');
}

TEST(HostileInfo, PagesSharingOneStripArrayBuyNoMoreThanTheDamageLinesOfOneFile) {
    // 60 pages of 20,000 missing strips each, in 160 KiB: 1.2 million
    // damage lines held as text and JSON took gigabytes. The file's first
    // 10,000 lines are kept; each page counts the rest.
    ScratchDir dir;
    writeFile(dir / "pages.tif", pagesSharingStrips(60, 20000));
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "text");
        std::vector<std::string> args = {"info", dir / "pages.tif"};
        if (json) args.insert(args.begin() + 1, "--json");
        const Result r = rowpack(args);
        EXPECT_EQ(r.code, 3) << r.err;
        const std::size_t missing =
            static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), ';'));
        EXPECT_EQ(missing, 10000u);
        EXPECT_NE(r.out.find("and 20000 more damaged strips or tiles"), std::string::npos);
        EXPECT_LE(r.maxRssKb, kCeilingKb);
        EXPECT_LE(r.cpuSeconds, 10);
        EXPECT_EQ(lines(r.out), json ? 1u : 1u + 60 * 2 + 10000 + 60);
    }
}

TEST(HostileInfo, AJsonObjectsPagesAreChargedAndTextIsPrintedAsRead) {
    // 3,000 pages of one pixel: their JSON (1.3 MB) is held until the file
    // ends, within --max-memory; their text is printed page by page.
    ScratchDir dir;
    writePages(dir / "pages.tif", 3000);
    Result r = rowpack({"--max-memory", "1", "info", "--json", dir / "pages.tif"});
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_NE(r.out.find("MiB for the report of its pages, over the memory limit of 1 MiB (raise "
                         "it with --max-memory MIB)"),
              std::string::npos)
        << r.out.substr(0, 300);
    EXPECT_EQ(lines(r.out), 1u);
    r = rowpack({"--max-memory", "1", "info", dir / "pages.tif"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(lines(r.out), 1u + 2 * 3000);
    r = rowpack({"--max-memory", "8", "info", "--json", dir / "pages.tif"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\"page\":2999,"), std::string::npos);
}

TEST(HostileInfo, APnmStreamHasThePageLimitToo) {
    ScratchDir dir;
    std::string stream;
    for (int k = 0; k < 5; ++k) stream += "P5 1 1 255\n" + std::string(1, char(k));
    writeFile(dir / "stream.pgm", stream);
    Result r = rowpack({"--max-pages", "3", "info", "--json", dir / "stream.pgm"});
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.out.find("stream.pgm: holds more than 3 images, over the page limit of 3 (raise it "
                         "with --max-pages N)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"page\":2,"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\"page\":3,"), std::string::npos) << r.out;
    r = rowpack({"--max-pages", "5", "info", dir / "stream.pgm"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("image 4: 1 x 1"), std::string::npos) << r.out;
}

// ---- The command line's own refusals ------------------------------------------------

TEST(HostileCommandLine, AMemoryLimitPastTheAddressSpaceIsRefusedNamingTheFlag) {
    // 2^44 MiB is 2^64 bytes: it wrapped to a limit of 0.
    ScratchDir dir;
    writePages(dir / "in.tif", 1);
    Result r =
        rowpack({"--max-memory", "17592186044416", "decode", dir / "in.tif", dir / "out.pgm"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("--max-memory takes a whole number from 1 to 17592186044415"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    r = rowpack({"--max-memory", "17592186044415", "decode", dir / "in.tif", dir / "out.pgm"});
    EXPECT_EQ(r.code, 0) << r.err;
}

TEST(HostileCommandLine, AnOutputThatIsTheInputIsRefusedBeforeItCountsAsExisting) {
    ScratchDir dir;
    writePages(dir / "in.tif", 1);
    writeFile(dir / "in.pgm", "P5 1 1 255\n\x07");
    const std::string tiffs = dir / "tiffs";
    std::filesystem::create_directory(tiffs);
    writePages(tiffs + "/in.tif", 1);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"encode", "--skip-existing", dir / "in.pgm", dir / "in.pgm"},
          {"encode", "--skip-existing", dir / "in.tif", dir / "in.tif"},
          {"decode", "--skip-existing", "--json", dir / "in.pgm", dir / "in.pgm"},
          {"encode", "--skip-existing", "-o", tiffs, tiffs + "/in.tif"}}) {
        SCOPED_TRACE(args[3]);
        const Result r = rowpack(args);
        EXPECT_EQ(r.code, 2) << r.out << r.err;
        EXPECT_NE(r.err.find("is the input file; choose another output"), std::string::npos)
            << r.err;
        EXPECT_EQ(r.out.find("\"status\":\"skipped\""), std::string::npos) << r.out;
    }
    EXPECT_EQ(readFile(dir / "in.pgm"), "P5 1 1 255\n\x07");
}

// ---- Output paths -------------------------------------------------------------

TEST(HostilePaths, EveryLinkOnTheWayToTheOutputMustBeSafeToFollow) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to plant links of another user";
    // plain/ is root's own, shared/ is sticky and world-writable like /tmp;
    // 65534 (nobody) plants links in shared/.
    ScratchDir d;
    const std::string plain = d / "plain", shared = d / "shared", folder = d / "folder";
    for (const std::string& p : {plain, shared, folder}) ASSERT_EQ(mkdir(p.c_str(), 0755), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    writePages(d / "in.tif", 1);
    const std::string pgm = "P5\n1 1\n255\n" + std::string(1, '\0');
    const auto link = [](const std::string& to, const std::string& at, uid_t owner) {
        ASSERT_EQ(symlink(to.c_str(), at.c_str()), 0) << at;
        ASSERT_EQ(lchown(at.c_str(), owner, owner), 0) << at;
    };
    writeFile(d / "victim", "root's");
    link(d / "victim", shared + "/evil.pgm", 65534);    // nobody's, in shared/
    link(shared + "/evil.pgm", plain + "/x.pgm", 0);    // root's, to it
    link(folder, shared + "/dirlink", 65534);           // nobody's, to a folder
    link("dirlink/out.pgm", shared + "/mine.pgm", 0);   // root's, through it
    link(d / "victim", plain + "/nobodys.pgm", 65534);  // nobody's, in a plain folder
    link(plain + "/loop2.pgm", plain + "/loop1.pgm", 0);
    link(plain + "/loop1.pgm", plain + "/loop2.pgm", 0);
    // Outputs written in place pass the same rule: were the link followed,
    // the tool would wait on the FIFO until the runner's time limit.
    ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
    link(d / "fifo", shared + "/fifo.pgm", 65534);
    link("/dev/null", shared + "/null.pgm", 65534);

    struct Case {
        std::vector<std::string> args;
        const char* message;
    } refused[] = {
        {{"decode", d / "in.tif", plain + "/x.pgm"}, "leads through "},
        {{"decode", d / "in.tif", shared + "/evil.pgm"}, "is a symbolic link of another user"},
        {{"decode", d / "in.tif", shared + "/dirlink/out.pgm"}, "leads through "},
        {{"decode", d / "in.tif", shared + "/mine.pgm"}, "leads through "},
        {{"decode", "-o", shared + "/dirlink", "--format", "pgm", d / "in.tif"}, "leads through "},
        {{"decode", d / "in.tif", plain + "/loop1.pgm"}, "too many levels of symbolic links"},
        {{"decode", d / "in.tif", shared + "/fifo.pgm"}, "is a symbolic link of another user"},
        {{"decode", d / "in.tif", shared + "/null.pgm"}, "is a symbolic link of another user"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.args[c.args.size() - (c.args[1] == "-o" ? 4 : 1)]);
        const Result r = rowpack(c.args);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(readFile(d / "victim"), "root's");
        EXPECT_EQ(namesIn(folder), std::vector<std::string>{});
    }

    // Links that the rule follows: the caller's own, or any in a folder that
    // is not shared.
    ASSERT_EQ(lchown((shared + "/dirlink").c_str(), 0, 0), 0);
    writeFile(folder + "/out.pgm", "old");
    Result r = rowpack({"decode", d / "in.tif", shared + "/mine.pgm"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(readFile(folder + "/out.pgm"), pgm);
    r = rowpack({"decode", d / "in.tif", plain + "/nobodys.pgm"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(readFile(d / "victim"), pgm);
}

// ---- Temporary files ----------------------------------------------------------

// The tool with `faults` of the fault shim ("ROWPACK_FAULT_NO_TMPFILE=1",
// ...) and a soft limit of `files` open files, on `args`.
Result withFaults(const std::vector<std::string>& faults, int files,
                  const std::vector<std::string>& args) {
    std::vector<std::string> all = {"LD_PRELOAD=" + kShim, "ASAN_OPTIONS=verify_asan_link_order=0"};
    all.insert(all.end(), faults.begin(), faults.end());
    all.insert(
        all.end(),
        {"/bin/sh", "-c", "ulimit -Sn " + std::to_string(files) + " && exec \"$0\" \"$@\"", kTool});
    all.insert(all.end(), args.begin(), args.end());
    return runProgram("/usr/bin/env", all);
}

TEST(HostileOutputs, EveryPagesTemporaryIsRemovedBySignalsWithoutOTmpfile) {
    // 600 pages, so 600 named temporaries open at once: more than one block
    // of cleanup slots, and more than the soft limit of 256 open files.
    ScratchDir d;
    writePages(d / "in.tif", 600);
    const std::string out = d / "out";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    Result r = withFaults({"ROWPACK_FAULT_NO_TMPFILE=1", "ROWPACK_FAULT_RENAME_SIGNAL=15"}, 256,
                          {"decode", "--all-pages", d / "in.tif", out + "/p-%d.pgm"});
    EXPECT_EQ(r.code, 128 + SIGTERM) << r.err;
    EXPECT_EQ(namesIn(out), std::vector<std::string>{});
    // Left alone, every page is written, and nothing else.
    r = withFaults({"ROWPACK_FAULT_NO_TMPFILE=1"}, 256,
                   {"decode", "--all-pages", d / "in.tif", out + "/p-%d.pgm"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(namesIn(out).size(), 600u);
    EXPECT_EQ(readFile(out + "/p-599.pgm"),
              "P5\n1 1\n255\n" + std::string(1, static_cast<char>(599 % 256)));
    // With O_TMPFILE too, past the soft limit.
    const std::string unnamed = d / "unnamed";
    ASSERT_EQ(mkdir(unnamed.c_str(), 0755), 0);
    r = withFaults({}, 256, {"decode", "--all-pages", d / "in.tif", unnamed + "/p-%d.pgm"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(namesIn(unnamed).size(), 600u);
}

TEST(HostileOutputs, ATemporaryLeftByAKillIsRemovedByTheNextRunThere) {
    // KILL at the rename that puts the finished file in place of an existing
    // one: with O_TMPFILE the file was just linked in under a hidden name,
    // without it the hidden file was there all along. Nothing can remove it
    // then; the next run writing into that folder does.
    ScratchDir d;
    writePages(d / "in.tif", 1);
    const std::string out = d / "out", pgm = "P5\n1 1\n255\n" + std::string(1, '\0');
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    for (const bool tmpfile : {true, false}) {
        SCOPED_TRACE(tmpfile ? "O_TMPFILE" : "no O_TMPFILE");
        writeFile(out + "/out.pgm", "old");
        std::vector<std::string> faults = {"ROWPACK_FAULT_RENAME_SIGNAL=9"};
        if (!tmpfile) faults.push_back("ROWPACK_FAULT_NO_TMPFILE=1");
        Result r = withFaults(faults, 1024, {"decode", d / "in.tif", out + "/out.pgm"});
        EXPECT_EQ(r.code, 128 + SIGKILL) << r.err;
        std::vector<std::string> names = namesIn(out);
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(names[0].rfind(".out.pgm.rowpack-", 0), 0u) << names[0];
        EXPECT_EQ(readFile(out + "/out.pgm"), "old");

        // What is not a leftover of ours stays: the temporary of a run still
        // writing (it holds a lock on it), and names of another shape.
        writeFile(out + "/.out.pgm.rowpack-Live00", "a run's");
        writeFile(out + "/.out.pgm.rowpack-short", "not ours");
        const int live = open((out + "/.out.pgm.rowpack-Live00").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(live, 0);
        ASSERT_EQ(flock(live, LOCK_EX), 0);
        r = rowpack({"decode", d / "in.tif", out + "/other.pgm"});
        close(live);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(namesIn(out),
                  (std::vector<std::string>{".out.pgm.rowpack-Live00", ".out.pgm.rowpack-short",
                                            "other.pgm", "out.pgm"}));
        for (const char* name :
             {"/.out.pgm.rowpack-Live00", "/.out.pgm.rowpack-short", "/other.pgm"})
            ASSERT_EQ(unlink((out + name).c_str()), 0);
    }
}

}  // namespace
