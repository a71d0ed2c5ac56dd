// Hostile files and hostile surroundings for the rowpack program, beside
// test_hostile.cpp: damaged strips at every byte, files whose headers claim
// more memory or work than they hold, limits that name their flag, and
// outputs through links another user planted, replaced files' modes, and
// kills while writing.

#include <gtest/gtest.h>
#include <link.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "png_files.h"
#include "tool_images.h"

namespace {

using namespace interop;

TEST(HostileFiles, CorruptStripsNeverCrashTheDecoder) {
    // Every byte of a small TIFF's strips replaced in turn, and every cut of
    // the file: each run ends in success or exit 2, never in a crash, and a
    // failed run leaves no output. The second file goes through tiles,
    // planes, 16-bit samples, alpha, an orientation and every page: every
    // fifth of its bytes past the header is replaced.
    ScratchDir dir;
    TiffLayout l;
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
            bad[i] = static_cast<char>(rng());
            inputs.push_back(bad);
        }
        for (std::size_t cut = 0; cut < base.good.size(); cut += 7)
            inputs.push_back(base.good.substr(0, cut));
        int failures = 0;
        for (std::size_t k = 0; k < inputs.size(); ++k) {
            writeFile(dir / "in.tif", inputs[k]);
            std::vector<std::string> args{"decode"};
            args.insert(args.end(), base.options.begin(), base.options.end());
            args.insert(args.end(), {dir / "in.tif", dir / "out.pnm"});
            const Result r = rowpack(args);
            ASSERT_TRUE(r.code == 0 || r.code == 2)
                << "input " << k << ": exit " << r.code << " " << r.err;
            if (r.code == 2) {
                ++failures;
                EXPECT_FALSE(std::filesystem::exists(dir / "out.pnm"));
            }
            std::filesystem::remove(dir / "out.pnm");
        }
        EXPECT_GT(failures, 0);
    }
}

// `count` replicate packets of 128 bytes of `value`.
Bytes replicatePackets(std::size_t count, unsigned char value) {
    Bytes out;
    for (std::size_t i = 0; i < count; ++i) out.insert(out.end(), {0x81, value});
    return out;
}

// A bilevel TIFF one row of 2^27 pixels wide, whose one strip of 256 KiB of
// replicate packets holds exactly that row.
std::string wideBilevelRow(std::uint16_t photometric, unsigned char value) {
    TiffBuilder t;
    t.width = 1u << 27;
    t.photometric = photometric;
    t.data = replicatePackets((t.width / 8) / 128, value);
    t.counts = {static_cast<std::uint32_t>(t.data.size())};
    return t.bytes();
}

// `strips` strips of `rowsPerStrip` rows of `width` 8-bit (or with `bilevel`,
// 1-bit) pixels, all pointing at the same 8 KiB of replicate packets.
std::string overlappingStrips(std::uint32_t strips, std::uint32_t width, std::uint32_t rowsPerStrip,
                              bool bilevel) {
    TiffBuilder t;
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

// A bilevel TIFF of 2^20 rows of 8 pixels, a strip a row, every strip empty.
std::string millionEmptyStrips() {
    TiffBuilder t;
    t.height = 1u << 20;
    t.offsets.assign(t.height, 0);
    t.counts.assign(t.height, 0);
    return t.bytes();
}

// A PNG's signature, header and one small IDAT: a grey 8-bit image of any
// size claimed, its pixels never there.
std::string pngHeader(std::uint32_t width, std::uint32_t height, bool interlaced) {
    return kPngSignature + pngIhdr(width, height, interlaced) + pngIdat(std::string(64, '\0')) +
           pngChunk("IEND", "");
}

TEST(HostileFiles, CannotBuyMemoryOrTime) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> args;  // IN and OUT added: "IN" and "OUT.ext" placeholders
        bool viaPipe;                   // IN is a pipe, so its size is unknown
        int code;
        const char* message;  // part of the one line, for a refusal
    } cases[] = {
        {"interlaced PNG of 10^6 x 1000",
         pngHeader(1000000, 1000, true),
         {"encode", "IN", "out.tif"},
         false,
         2,
         "over the memory limit of 192 MiB (raise it with --max-memory MIB)"},
        {"interlaced PNG of 10^6 x 5000",
         pngHeader(1000000, 5000, true),
         {"encode", "IN", "out.tif"},
         false,
         2,
         "over the pixel limit"},
        {"P6 of 178956970 x 1",
         "P6 178956970 1 255\n",
         {"encode", "IN", "out.tif"},
         false,
         2,
         "truncated"},
        {"P6 of 178956970 x 1, piped",
         "P6 178956970 1 255\n",
         {"encode", "IN", "out.tif"},
         true,
         2,
         "over the memory limit"},
        {"P4 of 178956970 x 1", "P4 178956970 1\n", {"runs", "IN"}, false, 2, "truncated"},
        {"P4 of 178956970 x 1, piped",
         "P4 178956970 1\n",
         {"runs", "IN"},
         true,
         2,
         "run list, over the memory limit"},
        {"P5 of 8192 x 33554432 with one row",
         "P5 8192 33554432 255\n" + std::string(8192, 'x'),
         {"encode", "IN", "out.tif"},
         true,
         2,
         "over the pixel limit of 1073741824 (raise it with --max-pixels N)"},
        {"bilevel row of 2^27 pixels, 0 = white",
         wideBilevelRow(PHOTOMETRIC_MINISWHITE, 0x00),
         {"decode", "IN", "out.pbm"},
         false,
         0,
         ""},
        {"bilevel row of 2^27 pixels, 0 = black",
         wideBilevelRow(PHOTOMETRIC_MINISBLACK, 0x00),
         {"decode", "IN", "out.pbm"},
         false,
         0,
         ""},
        {"runs of 2^26 runs, 0 = white",
         wideBilevelRow(PHOTOMETRIC_MINISWHITE, 0xAA),
         {"runs", "IN"},
         false,
         2,
         "run list, over the memory limit"},
        {"runs of 2^26 runs, 0 = black",
         wideBilevelRow(PHOTOMETRIC_MINISBLACK, 0x55),
         {"runs", "IN"},
         false,
         2,
         "run list, over the memory limit"},
        {"2048 strips on one 8 KiB",
         overlappingStrips(2048, 8192, 64, false),
         {"decode", "IN", "out.pgm"},
         false,
         2,
         "over the work limit of 64 bytes per byte of the file (raise it with --max-work N)"},
        {"2048 strips on one 8 KiB, to PNG",
         overlappingStrips(2048, 8192, 64, false),
         {"decode", "IN", "out.png"},
         false,
         2,
         "over the work limit"},
        {"16384 strips on one 8 KiB, runs",
         overlappingStrips(16384, 65536, 64, true),
         {"runs", "IN"},
         false,
         2,
         "over the pixel limit"},
        {"256 bilevel strips on one 8 KiB, runs",
         overlappingStrips(256, 65536, 64, true),
         {"runs", "IN"},
         false,
         2,
         "over the work limit"},
        // Salvaging buys nothing more: filled rows count as decoded ones.
        {"2048 strips on one 8 KiB, salvaged",
         overlappingStrips(2048, 8192, 64, false),
         {"decode", "--salvage", "IN", "out.pgm"},
         false,
         2,
         "over the work limit"},
        {"2^20 empty strips, salvaged",
         millionEmptyStrips(),
         {"decode", "--salvage", "IN", "out.pbm"},
         false,
         2,
         "no row of its 1048576 is intact"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir in, out;
        const std::string input = c.viaPipe ? "/dev/stdin" : in / "input";
        if (!c.viaPipe) writeFile(input, c.input);
        std::vector<std::string> args;
        for (const std::string& a : c.args)
            args.push_back(a == "IN" ? input : a.find('.') != std::string::npos ? out / a : a);
        RunOptions options;
        if (c.viaPipe) options.input = &c.input;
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

TEST(HostileFiles, LimitsNameTheirFlagAndTheFlagRaisesThem) {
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
    EXPECT_NE(r.err.find("over the memory limit of 1 MiB (raise it with --max-memory MIB)"),
              std::string::npos)
        << r.err;
}

// The librowpack this program loaded, which the tool loads too.
std::string loadedLibrowpack() {
    std::string path;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* found) {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            if (std::filesystem::path(name).filename().string().rfind("librowpack.so", 0) != 0)
                return 0;
            *static_cast<std::string*>(found) = name;
            return 1;
        },
        &path);
    return path;
}

TEST(HostileFiles, OutputFollowsOnlySafeLinksKeepsModesAndLeavesNothingWhenKilled) {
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
    // That user may not reach the build tree (a clone under /root is 0700), so
    // it runs a copy of the tool and its library from a directory it can read.
    ScratchDir bin;
    const std::string library = loadedLibrowpack();
    ASSERT_FALSE(library.empty());
    std::filesystem::copy_file(kTool, bin / "rowpack");
    std::filesystem::copy_file(library, bin / std::filesystem::path(library).filename().string());
    std::filesystem::permissions(bin.path(), std::filesystem::perms(0755));
    RunOptions asNobody;
    asNobody.user = 65534;
    asNobody.libraryPath = bin.path().c_str();
    r = runProgram(bin / "rowpack", {"decode", tif, dir / "readonly.pgm"}, asNobody);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("readonly.pgm: cannot write: Permission denied"), std::string::npos)
        << r.err;
    EXPECT_EQ(readFile(dir / "readonly.pgm"), "kept");

    // Killed while it writes, by any signal, it leaves nothing behind.
    const std::vector<std::string> before = dir.list();
    const std::string header = "P5 1000 1000 255\n" + std::string(100 * 1000, 'x');
    for (int sig : {SIGKILL, SIGTERM, SIGUSR1, SIGALRM}) {
        SCOPED_TRACE(sig);
        RunOptions slow;
        slow.input = &header;
        slow.keepInputOpen = true;
        Child child(kTool, {"encode", "/dev/stdin", dir / "big.tif"}, slow);
        // Wait until the output is open: one of its descriptors is in `dir`.
        bool open = false;
        for (int i = 0; i < 500 && !open; ++i, usleep(10000))
            for (const auto& fd : std::filesystem::directory_iterator(
                     "/proc/" + std::to_string(child.pid()) + "/fd")) {
                std::error_code ec;
                if (std::filesystem::read_symlink(fd.path(), ec)
                        .string()
                        .rfind(dir.path().string(), 0) == 0)
                    open = true;
            }
        ASSERT_TRUE(open);
        kill(child.pid(), sig);
        EXPECT_EQ(child.wait().code, 128 + sig);
        EXPECT_EQ(dir.list(), before);
    }
}

}  // namespace
