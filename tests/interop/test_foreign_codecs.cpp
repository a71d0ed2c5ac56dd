// The other compressions' decoders that libtiff calls when encode reads a
// TIFF: libjpeg, jbig-kit, liblzma and zstd. Their headers say what they
// allocate, and a few header bytes can claim gigabytes that no fuzzer of the
// TIFF alone reaches (a valid JPEG, JBIG or xz header is needed first): each
// case here is a valid file made at test time with one header field changed.
// Each is refused within the memory budget or read whole; none may end the
// process by a signal, and a strip cut short is bad input, never a success.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstddef>
#include <cstdio>
#include <functional>

#include <jpeglib.h>  // after the size_t and FILE it uses

#include "interop_support.h"
#include "tool_runner.h"

namespace {

using namespace interop;

constexpr int kBadInput = 2;

// The peak memory of a run of the tool, less that of a run that reads
// nothing (a child's peak counts the test's own memory when it forked).
long addedRssKb(const Result& r) { return r.maxRssKb - rowpack({"--version"}).maxRssKb; }

std::string describe(const Result& r) {
    return "exit " + std::to_string(r.code) + ", " + std::to_string(r.maxRssKb / 1024) +
           " MiB peak, stderr: " + r.err;
}

Bytes readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// What a TIFF holds, for writeStrips.
struct Image {
    std::uint32_t width = 1, height = 1, rowsPerStrip = 1;
    std::uint32_t tileWidth = 0;  // tiles of tileWidth x rowsPerStrip, if not 0
    std::uint16_t bits = 8, samples = 1, photometric = PHOTOMETRIC_MINISBLACK,
                  compression = COMPRESSION_NONE;
    std::function<void(TIFF*)> tags;  // codec settings
};

// Writes `rows` (stored form, one strip per rowsPerStrip rows) with
// libtiff's encoder for the image's compression, or, where `raw` is given,
// those bytes as the strips or tiles. Returns false if libtiff refuses.
bool writeStrips(const std::string& path, const Image& im, const Rows& rows,
                 const std::vector<Bytes>* raw = nullptr) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return false;
    setImageTags(t, im.width, im.height, im.bits, im.samples, im.photometric, im.compression);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (im.tileWidth) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, im.tileWidth);
        TIFFSetField(t, TIFFTAG_TILELENGTH, im.rowsPerStrip);
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, im.rowsPerStrip);
    }
    if (im.tags) im.tags(t);
    bool ok = true;
    if (raw) {
        for (std::uint32_t s = 0; ok && s < raw->size(); ++s) {
            unsigned char* data = const_cast<unsigned char*>((*raw)[s].data());
            const tmsize_t n = static_cast<tmsize_t>((*raw)[s].size());
            ok = (im.tileWidth ? TIFFWriteRawTile(t, s, data, n)
                               : TIFFWriteRawStrip(t, s, data, n)) == n;
        }
    } else {
        for (std::uint32_t s = 0; ok && s * im.rowsPerStrip < im.height; ++s) {
            Bytes strip;
            for (std::uint32_t y = s * im.rowsPerStrip;
                 y < std::min(im.height, (s + 1) * im.rowsPerStrip); ++y)
                strip.insert(strip.end(), rows[y].begin(), rows[y].end());
            ok =
                TIFFWriteEncodedStrip(t, s, strip.data(), static_cast<tmsize_t>(strip.size())) >= 0;
        }
    }
    TIFFClose(t);
    return ok;
}

// Where strip `s` of `path` starts and how long it is.
std::pair<std::uint64_t, std::uint64_t> stripAt(const std::string& path, std::uint32_t s) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) throw std::runtime_error("libtiff cannot open " + path);
    const std::pair<std::uint64_t, std::uint64_t> at{TIFFGetStrileOffset(t, s),
                                                     TIFFGetStrileByteCount(t, s)};
    TIFFClose(t);
    return at;
}

// Rows of `width` x `height` 8-bit samples: a gradient with a little
// texture, so that a lossy codec keeps it and a grey fill shows.
Rows texturedRows(std::uint32_t width, std::uint32_t height, unsigned samples = 1) {
    Rows rows(height, Bytes(std::size_t(width) * samples));
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width * samples; ++x)
            rows[y][x] =
                static_cast<unsigned char>((x * 3 + y * 5 + ((x / 4 + y / 4) % 2) * 60) & 0xFF);
    return rows;
}

Rows blankRows(std::uint32_t widthBytes, std::uint32_t height) {
    return Rows(height, Bytes(widthBytes, 0));
}

// ---- JPEG -------------------------------------------------------------------

// How libjpeg is to write an image's scans.
enum class Scans { Baseline, Progressive, ComponentByComponent };

// A JPEG interchange stream of `rows` (grey, or RGB without subsampling or a
// colour transform, as TIFF's JPEG compression holds RGB).
Bytes jpegStream(const Rows& rows, std::uint32_t width, unsigned samples, Scans scans) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = width;
    c.image_height = static_cast<JDIMENSION>(rows.size());
    c.input_components = static_cast<int>(samples);
    c.in_color_space = samples == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    if (samples == 3) jpeg_set_colorspace(&c, JCS_RGB);  // 1x1 sampling
    jpeg_set_quality(&c, 90, TRUE);
    std::vector<jpeg_scan_info> script;
    if (scans == Scans::Progressive) jpeg_simple_progression(&c);
    if (scans == Scans::ComponentByComponent) {
        for (int k = 0; k < c.num_components; ++k) script.push_back({1, {k}, 0, 63, 0, 0});
        c.scan_info = script.data();
        c.num_scans = static_cast<int>(script.size());
    }
    jpeg_start_compress(&c, TRUE);
    for (const Bytes& row : rows) {
        JSAMPROW p = const_cast<JSAMPROW>(row.data());
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    Bytes stream(out, out + size);
    jpeg_destroy_compress(&c);
    free(out);
    return stream;
}

Image jpegImage(std::uint32_t width, std::uint32_t height, unsigned samples) {
    Image im;
    im.width = width, im.height = height, im.rowsPerStrip = height;
    im.samples = static_cast<std::uint16_t>(samples);
    im.photometric = samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    im.compression = COMPRESSION_JPEG;
    return im;
}

// libjpeg keeps every coefficient of a JPEG with more than one scan (2
// bytes a sample) until its last scan: the strip's share of the budget.
// Refused before the first strip, in a few MiB; the same strip in one scan
// costs libjpeg a few rows, and is read under the same budget.
TEST(ForeignJpeg, EveryCoefficientOfAMultiScanStripIsChargedFirst) {
    ScratchDir dir;
    struct Case {
        const char* name;
        std::uint32_t width, height;
        unsigned samples;
        Scans scans;
        const char* memory;
        bool refused;
    } cases[] = {
        {"progressive grey, 32 MiB of coefficients", 4096, 4096, 1, Scans::Progressive, "16", true},
        {"the same with the budget to hold them", 4096, 4096, 1, Scans::Progressive, "64", false},
        {"RGB a component at a time, 48 MiB", 4096, 2048, 3, Scans::ComponentByComponent, "16",
         true},
        {"progressive RGB, 48 MiB", 4096, 2048, 3, Scans::Progressive, "16", true},
        {"baseline grey of one scan", 4096, 4096, 1, Scans::Baseline, "16", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Rows rows = blankRows(c.width * c.samples, c.height);
        const std::vector<Bytes> jpeg{jpegStream(rows, c.width, c.samples, c.scans)};
        const std::string in = dir / "in.tif", out = dir / "out.tif";
        ASSERT_TRUE(writeStrips(in, jpegImage(c.width, c.height, c.samples), rows, &jpeg));
        const Result r = rowpack({"encode", "--max-memory", c.memory, in, out});
        if (c.refused) {
            EXPECT_EQ(r.code, kBadInput) << describe(r);
            EXPECT_NE(r.err.find("--max-memory"), std::string::npos) << r.err;
            EXPECT_LT(addedRssKb(r), 8 * 1024) << describe(r);
        } else {
            EXPECT_EQ(r.code, 0) << describe(r);
        }
    }
}

// A strip whose JPEG data ends early: libjpeg fills the rest grey and
// warns; that is bad input, as a cut PackBits strip is.
TEST(ForeignJpeg, AStripCutShortIsBadInput) {
    ScratchDir dir;
    const Rows rows = texturedRows(160, 150);
    const Bytes whole = jpegStream(rows, 160, 1, Scans::Baseline);
    const std::string in = dir / "in.tif", out = dir / "out.tif";
    for (const double kept : {1.0, 0.4, 0.9}) {
        SCOPED_TRACE(kept);
        const std::vector<Bytes> cut{
            Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * kept))};
        ASSERT_TRUE(writeStrips(in, jpegImage(160, 150, 1), rows, &cut));
        const Result r = rowpack({"encode", in, out});
        if (kept == 1.0) {
            EXPECT_EQ(r.code, 0) << describe(r);
        } else {
            EXPECT_EQ(r.code, kBadInput) << describe(r);
            EXPECT_NE(r.err.find("strip 0"), std::string::npos) << r.err;
            EXPECT_FALSE(std::filesystem::exists(out));
        }
        std::filesystem::remove(out);
    }
}

// ---- JBIG -------------------------------------------------------------------

Image jbigImage(std::uint32_t width, std::uint32_t height, std::uint32_t rowsPerStrip) {
    Image im;
    im.width = width, im.height = height, im.rowsPerStrip = rowsPerStrip;
    im.bits = 1;
    im.photometric = PHOTOMETRIC_MINISWHITE;
    im.compression = COMPRESSION_JBIG;
    return im;
}

Rows bilevelRows(std::uint32_t width, std::uint32_t height) {
    Rows rows(height, Bytes((width + 7) / 8, 0));
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            if ((x / 3 + y / 2) % 5 == 0 || x == y)
                rows[y][x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
    return rows;
}

// `rows` of `width` pixels as libtiff's JBIG encoder stores them (it
// writes one strip only): each strip or tile of a larger image is one.
Bytes jbigStream(const Rows& rows, std::uint32_t width, const ScratchDir& dir) {
    const std::string path = dir / "jbig-part.tif";
    if (!writeStrips(path,
                     jbigImage(width, static_cast<std::uint32_t>(rows.size()),
                               static_cast<std::uint32_t>(rows.size())),
                     rows))
        throw std::runtime_error("libtiff cannot write JBIG");
    TIFF* t = TIFFOpen(path.c_str(), "r");
    Bytes raw(TIFFGetStrileByteCount(t, 0));
    TIFFReadRawStrip(t, 0, raw.data(), static_cast<tmsize_t>(raw.size()));
    TIFFClose(t);
    return raw;
}

unsigned char reversed(unsigned char b) { return TIFFGetBitRevTable(1)[b]; }

// The 20-byte JBIG header (BIH) at the start of a stream of jbigStream: as
// jbig-kit reads it, libtiff reverses the bits of a JBIG strip stored most
// significant bit first.
struct Bih {
    Bytes& stream;
    void put(std::size_t i, unsigned char v) { stream.at(i) = reversed(v); }
    void put32(std::size_t i, std::uint32_t v) {
        for (int k = 0; k < 4; ++k) put(i + k, static_cast<unsigned char>(v >> (24 - 8 * k)));
    }
    std::uint32_t get32(std::size_t i) const {
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v = v << 8 | reversed(stream.at(i + k));
        return v;
    }
};

// jbig-kit allocates what the header claims and aborts when it cannot: a
// header that does not match the strip, or claims more than the budget, is
// refused before jbig-kit sees it, and a batch goes on past it. (libtiff
// decodes JBIG images of one strip only.)
TEST(ForeignJbig, AHeaderThatDisagreesWithItsStripIsRefusedFirst) {
    if (!TIFFIsCODECConfigured(COMPRESSION_JBIG)) GTEST_SKIP() << "libtiff built without JBIG";
    ScratchDir dir;
    const Image im = jbigImage(200, 64, 64);
    const Bytes good = jbigStream(bilevelRows(200, 64), 200, dir);
    {
        Bytes copy = good;
        ASSERT_EQ(Bih{copy}.get32(4), 200u) << "the header is not where this test looks for it";
        ASSERT_EQ(Bih{copy}.get32(8), 64u);
    }
    struct Case {
        const char* name;
        std::function<void(Bih)> change;
    } cases[] = {
        {"2^31 x 2^31 pixels", [](Bih b) { b.put32(4, 0x80000000u), b.put32(8, 0x80000000u); }},
        {"wider than the strip", [](Bih b) { b.put32(4, 40000); }},
        {"taller than the strip", [](Bih b) { b.put32(8, 1u << 28); }},
        {"shorter than the strip", [](Bih b) { b.put32(8, 63); }},
        {"two bit planes", [](Bih b) { b.put(2, 2); }},
        {"a later resolution layer", [](Bih b) { b.put(0, 1), b.put(1, 2); }},
    };
    const std::string in = dir / "in.tif", out = dir / "out.tif";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> strips{good};
        c.change(Bih{strips[0]});
        ASSERT_TRUE(writeStrips(in, im, {}, &strips));
        const Result r = rowpack({"encode", in, out});
        EXPECT_EQ(r.code, kBadInput) << describe(r);
        EXPECT_NE(r.err.find("strip 0's JBIG header"), std::string::npos) << r.err;
        EXPECT_LT(addedRssKb(r), 8 * 1024) << describe(r);
    }

    // In a batch beside a good file, the first case as subsampled YCbCr
    // (read a strip at a time, so that jbig-kit sees the header even where
    // libtiff's scanline reader would refuse it): the summary is written,
    // and so is the good file's output.
    std::vector<Bytes> strips{good};
    ASSERT_TRUE(writeStrips(in, im, {}, &strips));
    cases[0].change(Bih{strips[0]});
    Image ycbcr;
    ycbcr.width = ycbcr.height = ycbcr.rowsPerStrip = 16;
    ycbcr.samples = 3, ycbcr.photometric = PHOTOMETRIC_YCBCR, ycbcr.compression = COMPRESSION_JBIG;
    ycbcr.tags = [](TIFF* t) { TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 2, 2); };
    ASSERT_TRUE(writeStrips(dir / "bad.tif", ycbcr, {}, &strips));
    std::filesystem::create_directory(dir / "out");
    const Result r = rowpack({"encode", "-j", "2", "-o", dir / "out", dir / "bad.tif", in});
    EXPECT_EQ(r.code, kBadInput) << describe(r);
    EXPECT_NE(r.err.find("1 of 2 files written"), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir / "out/in.tif"));
}

// A JBIG strip of many rows (libtiff has no JBIG scanline decoder) is read
// whole and matches what was written; jbig-kit's image of it is charged to
// the budget.
TEST(ForeignJbig, AStripIsReadWholeAndCharged) {
    if (!TIFFIsCODECConfigured(COMPRESSION_JBIG)) GTEST_SKIP() << "libtiff built without JBIG";
    ScratchDir dir;
    const std::string in = dir / "in.tif", out = dir / "out.tif";
    const Rows rows = bilevelRows(203, 70);
    ASSERT_TRUE(writeStrips(in, jbigImage(203, 70, 70), rows));
    Result r = rowpack({"encode", in, out});
    ASSERT_EQ(r.code, 0) << describe(r);
    const LibtiffImage back = readWithLibtiff(out);
    ASSERT_EQ(back.scanlines.size(), rows.size());
    for (std::size_t y = 0; y < rows.size(); ++y)
        EXPECT_EQ(back.scanlines[y], rows[y]) << "row " << y;

    // 8192 x 8192 pixels in one strip: 8 MiB as decoded, twice as much in
    // jbig-kit.
    ASSERT_TRUE(writeStrips(in, jbigImage(8192, 8192, 8192), blankRows(1024, 8192)));
    r = rowpack({"encode", "--max-memory", "20", in, out});
    EXPECT_EQ(r.code, kBadInput) << describe(r);
    EXPECT_NE(r.err.find("--max-memory"), std::string::npos) << r.err;
    r = rowpack({"encode", "--max-memory", "40", in, out});
    EXPECT_EQ(r.code, 0) << describe(r);
}

// ---- LZMA and ZSTD ----------------------------------------------------------

// liblzma and zstd keep a window of the bytes they decoded, as large as the
// stream's header asks (up to the whole strip): 16 MiB of blank rows in one
// strip, their window made larger than the budget in the header (a valid
// stream still), is refused; the stream as libtiff wrote it, with a window
// of a few MiB, is read under the same budget a row at a time.
TEST(ForeignDictionaries, TheDecodersWindowIsCharged) {
    ScratchDir dir;
    const Rows rows = blankRows(4096, 4096);
    struct Case {
        const char* name;
        std::uint16_t compression;
        std::function<void(TIFF*)> tags;
        std::function<void(unsigned char*)> widen;  // the window, at the strip's first byte
    } cases[] = {
        {"LZMA, a dictionary of 64 MiB", COMPRESSION_LZMA,
         [](TIFF* t) { TIFFSetField(t, TIFFTAG_LZMAPRESET, 1); },
         [](unsigned char* s) {
             // Stream header (12 bytes), then the block header: its size,
             // flags (the filter count), each filter's id, property size and
             // properties (libtiff's: delta, then LZMA2 with the
             // dictionary's code), padding and its CRC32.
             const std::size_t size = (s[12] + 1u) * 4;
             std::size_t at = 14;
             for (unsigned f = 0; f <= (s[13] & 3u) && s[at] != 0x21; ++f) at += 2 + s[at + 1];
             ASSERT_EQ(s[at], 0x21);
             ASSERT_EQ(s[at + 1], 1);
             s[at + 2] = 28;  // 2^26 bytes
             const std::uint32_t crc =
                 static_cast<std::uint32_t>(crc32(0, s + 12, static_cast<uInt>(size - 4)));
             for (int k = 0; k < 4; ++k)
                 s[12 + size - 4 + k] = static_cast<unsigned char>(crc >> (8 * k));
         }},
        {"ZSTD, a window of 128 MiB", COMPRESSION_ZSTD, nullptr,
         [](unsigned char* s) {
             // Magic, then the frame header's descriptor: without a single
             // segment, the window descriptor follows.
             ASSERT_EQ(s[0], 0x28);
             ASSERT_EQ(s[4] & 0x20, 0);
             s[5] = 17 << 3;  // 2^27 bytes
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!TIFFIsCODECConfigured(c.compression)) continue;
        Image im;
        im.width = 4096, im.height = 4096, im.rowsPerStrip = 4096, im.compression = c.compression,
        im.tags = c.tags;
        const std::string in = dir / "in.tif", out = dir / "out.tif";
        ASSERT_TRUE(writeStrips(in, im, rows));
        Result r = rowpack({"encode", "--max-memory", "8", in, out});
        EXPECT_EQ(r.code, 0) << "as written: " << describe(r);
        Bytes file = readAll(in);
        c.widen(file.data() + stripAt(in, 0).first);
        writeAll(in, file);
        r = rowpack({"encode", "--max-memory", "8", in, out});
        EXPECT_EQ(r.code, kBadInput) << describe(r);
        EXPECT_NE(r.err.find("--max-memory"), std::string::npos) << r.err;
        r = rowpack({"encode", "--max-memory", "40", in, out});
        EXPECT_EQ(r.code, 0) << "with the budget to hold it: " << describe(r);
    }
}

}  // namespace
