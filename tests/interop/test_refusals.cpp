// What rowpack refuses, and how: bad input of every kind gets one line
// naming the file and what is wrong with it, exit status 2 and no output
// file (one table, a case for each refusal); other failures exit 1; outputs
// the tool must not write are refused and leave what was there.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "png_files.h"
#include "tool_images.h"

namespace {

using namespace interop;

// A small TIFF written by libtiff with the given layout and compression.
std::string libtiffFile(const ScratchDir& dir, std::uint16_t bits, std::uint16_t samples,
                        std::uint16_t photometric, std::uint16_t compression, bool tiled = false,
                        bool separate = false) {
    // The name is the same on every call and the file is removed before returning, so calls can
    // share one scratch directory but each result has to be kept as bytes, not as a path.
    const std::string path = dir / "made-by-libtiff.tif";
    TIFF* t = TIFFOpen(path.c_str(), "w");
    setImageTags(t, 32, 32, bits, samples, photometric, compression);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    if (samples == 4) {
        const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    // Room for the whole 32 x 32 image at four 16-bit samples a pixel, 8192 bytes, so the strips
    // and tiles written below never read past it. The largest strip asked for in the table, 8 rows
    // of one 32-bit sample, takes 8 * 32 * 4 = 1024 bytes.
    Bytes buffer(32 * 32 * 4 * 2, 0x5A);
    if (tiled) {
        // TIFF wants tile sides that are multiples of 16, and 16 x 16 gives four tiles, so tiles 1
        // and 2 exist to be damaged. A tile row of 16 equal bytes packs into one run of 2 bytes: a
        // tile whose byte count is patched to 10 still has rows 0 to 4 and fails in row 5.
        TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
        for (ttile_t i = 0; i < TIFFNumberOfTiles(t); ++i)
            TIFFWriteEncodedTile(t, i, buffer.data(), TIFFTileSize(t));
    } else {
        // Eight rows to a strip make four strips, a height that JPEG's blocks of 8 rows also
        // accept. With separate planes the strips are numbered plane after plane, so strips 0 to 3
        // are plane 0 and strip 4 is the first of plane 1.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8);
        for (tstrip_t i = 0; i < TIFFNumberOfStrips(t); ++i)
            TIFFWriteEncodedStrip(t, i, buffer.data(), TIFFStripSize(t));
    }
    TIFFClose(t);
    // Read only after TIFFClose, which writes the directory and whatever is still buffered; before
    // it the file would be incomplete.
    const std::string bytes = readFile(path);
    std::filesystem::remove(path);
    return bytes;
}

// Sets entry `index` of the array of `tag` (a strip or tile offset or byte
// count) in the first directory of a little-endian classic TIFF.
std::string patchArray(std::string tiff, std::uint16_t tag, std::uint32_t index,
                       std::uint32_t value) {
    // The casts to uint8_t keep bytes of 0x80 and over from being sign-extended where char is
    // signed. The low byte comes first: 0x34 0x12 reads as 0x1234.
    const auto u16 = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t(tiff[at]) | std::uint8_t(tiff[at + 1]) << 8);
    };
    const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    // Writes into the by-value parameter, so the caller's bytes stay as they were and only the
    // returned copy is changed.
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) tiff[at + i] = static_cast<char>(v >> (8 * i));
    };
    // Bytes 4 to 7 of the header give the offset of the first directory, which is a 2-byte entry
    // count followed by entries of 12 bytes: tag, type, count, then a value or an offset.
    const std::size_t ifd = u32(4);
    for (std::uint32_t e = 0; e < u16(ifd); ++e) {
        const std::size_t entry = ifd + 2 + 12 * e;
        if (u16(entry) != tag) continue;
        // A 4-byte write into an array of SHORTs would spill over the neighbouring element, so
        // another type is reported as a test failure.
        EXPECT_EQ(u16(entry + 2), 4u);  // LONG
        // A single LONG fits in the entry itself, at its byte 8; a longer array lies elsewhere and
        // byte 8 holds its offset. Index 2 of an array of four is thus written 8 bytes into that
        // array. The index is not compared with the count, so the caller must pass one that
        // exists.
        put32(u32(entry + 4) == 1 ? entry + 8 : u32(entry + 8) + 4 * index, value);
        return tiff;
    }
    // ADD_FAILURE rather than FAIL, because FAIL returns without a value and cannot be used in a
    // function that returns a string.
    ADD_FAILURE() << "no tag " << tag;
    return tiff;
}

// The inputs are made first, mostly by damaging a good file in one place so that one refusal is
// due; the table pairs each with its expected message, and a single loop at the end runs and
// checks them all.
TEST(Refusals, BadInputGetsOneLineExitTwoAndNoOutput) {
    ScratchDir make;
    const std::string goodTiff = TiffBuilder::greyStrips().bytes();
    Png grey;
    grey.width = 20;
    grey.height = 10;
    grey.rows.assign(grey.height, Bytes(grey.width, 0x80));
    ASSERT_TRUE(writePng(make / "grey.png", grey));
    const std::string goodPng = readFile(make / "grey.png");
    // The four others are copied from offsetPastEnd while it is still undamaged. The changes below
    // must stay after this declaration, or they would carry over into the copies.
    TiffBuilder offsetPastEnd = TiffBuilder::greyStrips(), emptyStrip = offsetPastEnd,
                shortStrip = offsetPastEnd, hugeRows = offsetPastEnd, lzwHand = offsetPastEnd;
    // The length of the last strip's data, used to cut a good file just before that strip while
    // its directory still points there.
    const std::uint32_t lastStrip = offsetPastEnd.counts[1];
    offsetPastEnd.offsets[1] = 100000;
    emptyStrip.counts[0] = 0;
    shortStrip.counts[1] = 3;
    // At 8 bits a sample one row is 67108864 bytes. At the default limit of 64 decoded bytes per
    // byte of file, a single row would already need a file of 1 MiB.
    hugeRows.width = 1u << 26;  // rows no file this small could hold
    // Only the tag changes; the strips still hold PackBits data. decode refuses it for the tag
    // alone, while encode hands it to libtiff and fails when row 0 does not decode.
    lzwHand.compression = COMPRESSION_LZW;
    // Runs of 0 that decode to a MiB a page: a turned page, and two pages.
    TiffLayout turned;
    // With this orientation the stored rows become columns, so no output row is complete until the
    // last stored row is decoded and the whole image has to be held in memory.
    turned.orientation = ORIENTATION_RIGHTTOP;
    // A strip decodes to only 64 * 1024 bytes, well inside the 1 MiB limit of its case, so it is
    // the whole image that goes over and not a strip.
    turned.rowsPerStrip = 64;
    const SampleImage zeros{
        1024, 1024,
        std::vector<std::vector<std::uint32_t>>(1024, std::vector<std::uint32_t>(1024))};
    ASSERT_TRUE(writeLayout(make / "turned.tif", zeros, turned));
    const std::string turnedTiff = readFile(make / "turned.tif");
    {
        TIFF* t = TIFFOpen((make / "pages.tif").c_str(), "w");
        const Bytes row(1024, 0);
        for (int page = 0; page < 2; ++page) {
            // The tags are set again for each page, since TIFFWriteDirectory ends the current
            // directory and starts an empty one.
            setImageTags(t, 1024, 1024, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS);
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 64);
            for (std::uint32_t y = 0; y < 1024; ++y)
                TIFFWriteScanline(t, const_cast<unsigned char*>(row.data()), y, 0);
            TIFFWriteDirectory(t);
        }
        TIFFClose(t);
    }
    // A row of 1024 zeros packs into 8 runs of 128, 16 bytes, so the two pages hold about 32 KiB
    // of data and decode to 2 MiB. One page is about 32 times the file and both about 64 times, so
    // the case's limit of 40 passes either page alone and refuses them together.
    const std::string twoPages = readFile(make / "pages.tif");
    // Other compressions, which libtiff decodes for encode.
    const std::string lzwTiff = libtiffFile(make, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW);
    TiffBuilder hugeLzwRows = hugeRows, logLuv = offsetPastEnd, ojpeg = offsetPastEnd;
    // Keeps the huge width copied from hugeRows. LZW is allowed 64 x 1024 decoded bytes per byte
    // of file, so each row of 64 MiB would still need 1024 bytes of file.
    hugeLzwRows.compression = COMPRESSION_LZW;
    // Built afresh because offsetPastEnd, which it was declared from, has a bad strip offset by
    // now; that fault could be reported in place of the compression. The same goes for ojpeg
    // below.
    logLuv = TiffBuilder::greyStrips();
    // Only the tags say LogLuv and the data is left alone, so both commands have to refuse it from
    // the directory, without decoding a strip.
    logLuv.compression = COMPRESSION_SGILOG;
    logLuv.photometric = PHOTOMETRIC_LOGLUV;
    ojpeg = TiffBuilder::greyStrips();
    ojpeg.compression = COMPRESSION_OJPEG;
    {
        // Three planes of 2048 x 2048 in one strip each: 12 MiB to decode at once.
        TIFF* t = TIFFOpen((make / "planes.tif").c_str(), "w");
        setImageTags(t, 2048, 2048, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
        // One strip per plane makes each strip 4 MiB. A single plane would fit the 8 MiB limit of
        // its case; the three together do not.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2048);
        Bytes zeros(2048 * 2048);
        for (tstrip_t s = 0; s < 3; ++s)
            TIFFWriteEncodedStrip(t, s, zeros.data(), static_cast<tmsize_t>(zeros.size()));
        TIFFClose(t);
    }
    const std::string lzwPlanes = readFile(make / "planes.tif");

    // Rows are filled in by position, and the last two members have defaults, so most rows end at
    // the message. A row that sets aboutOutput must write out the options first, as {} when it has
    // none.
    struct Case {
        const char* refuses;  // what the case refuses
        const char* command;
        // The contents of the input file, not its name. It is a std::string because the TIFF and
        // PNG inputs contain zero bytes, which would end a C string.
        std::string input;
        const char* outName;  // "" for runs
        // A part of the expected line, not all of it, so that sizes and libtiff's own wording may
        // follow or precede it.
        const char* message;
        std::vector<std::string> options = {};
        bool aboutOutput = false;  // the message names the output, not the input
    } cases[] = {
        // decode
        {"empty file", "decode", "", "out.pnm", "empty file"},
        {"a PNG", "decode", goodPng, "out.pnm", "not a TIFF file (it looks like a PNG image)"},
        {"text", "decode", "hello, world\n", "out.pnm", "not a TIFF file"},
        {"header only", "decode", goodTiff.substr(0, 8), "out.pnm",
         "truncated or corrupt TIFF (libtiff: "},
        {"cut in the directory", "decode", goodTiff.substr(0, 40), "out.pnm",
         "truncated or corrupt TIFF (libtiff: "},
        {"cut in the last strip", "decode", goodTiff.substr(0, goodTiff.size() - 4), "out.pnm",
         "ran out of data"},
        {"cut before the last strip", "decode", goodTiff.substr(0, goodTiff.size() - lastStrip),
         "out.pnm", "past the end of the file"},
        {"strip offset past the end", "decode", offsetPastEnd.bytes(), "out.pnm",
         "past the end of the file"},
        {"strip of 0 bytes", "decode", emptyStrip.bytes(), "out.pnm", "strip 0 is empty"},
        {"strip shorter than its rows", "decode", shortStrip.bytes(), "out.pnm",
         "strip 1 ran out of data in row 4"},
        {"rows larger than the file", "decode", hugeRows.bytes(), "out.pnm",
         "over the work limit of 64 bytes per byte of the file (raise it with --max-work N)"},
        {"LZW", "decode", libtiffFile(make, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW),
         "out.pnm", "compression is LZW (5), not PackBits"},
        {"uncompressed", "decode",
         libtiffFile(make, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE), "out.pnm",
         "compression is None (1)"},
        {"LZW tag over PackBits data", "decode", lzwHand.bytes(), "out.pnm", "not PackBits"},
        {"JPEG", "decode", libtiffFile(make, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_JPEG),
         "out.pgm", "compression is JPEG (7)"},
        {"32-bit samples", "decode",
         libtiffFile(make, 32, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS), "out.pgm",
         "samples of 32 bits are not supported"},
        {"CIE L*a*b*", "decode", libtiffFile(make, 8, 3, PHOTOMETRIC_CIELAB, COMPRESSION_PACKBITS),
         "out.ppm", "photometric interpretation 8 (CIE L*a*b*) is not supported"},
        {"tile offset past the end", "decode",
         patchArray(libtiffFile(make, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS, true),
                    TIFFTAG_TILEOFFSETS, 2, 1u << 24),
         "out.pgm", "tile 2 starts at byte 16777216, past the end of the file"},
        {"tile cut short", "decode",
         patchArray(libtiffFile(make, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS, true),
                    TIFFTAG_TILEBYTECOUNTS, 1, 10),
         "out.pgm", "tile 1 ran out of data in row 5"},
        {"a plane missing", "decode",
         patchArray(libtiffFile(make, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_PACKBITS, false, true),
                    TIFFTAG_STRIPBYTECOUNTS, 4, 0),
         "out.ppm", "strip 4 (plane 1) is empty"},
        {"a page past the last",
         "decode",
         goodTiff,
         "out.pnm",
         "has 1 page, counted from 0; there is no page 1",
         {"--page", "1"}},
        {"all pages into one PNG",
         "decode",
         goodTiff,
         "out.png",
         "a PNG holds one image",
         {"--all-pages"},
         true},
        {"turning a page past the memory limit",
         "decode",
         turnedTiff,
         "out.pgm",
         "MiB for the whole image, to apply its orientation",
         {"--max-memory", "1"}},
        {"pages past the work limit together",
         "decode",
         twoPages,
         "out.pnm",
         "its pages decode to 2097152 bytes from a file of",
         {"--all-pages", "--max-work", "40"}},
        {"a stray % in a page pattern",
         "decode",
         goodTiff,
         "out-%s.pnm",
         "a % in an output name must be",
         {"--all-pages"},
         true},
        {"an output type decode does not write",
         "decode",
         goodTiff,
         "a.jpg",
         "unknown output type",
         {},
         true},
        // encode
        {"plain PGM with a word in its samples", "encode", "P2\n2 1\n255\n0 x\n", "out.tif",
         "corrupt: not a number in row 0"},
        {"plain PPM sample over maxval", "encode", "P3\n1 1\n9\n1 2 10\n", "out.tif",
         "exceeds maxval 9"},
        {"plain PGM of a huge number", "encode", "P2\n1 1\n255\n" + std::string(300, '9'),
         "out.tif", "exceeds maxval 255"},
        {"plain PBM cut in its rows", "encode", "P1\n3 2\n0 1 0\n1", "out.tif",
         "truncated: the file ends in row"},
        {"plain PBM with a 2", "encode", "P1\n2 1\n02", "out.tif", "corrupt: not 0 or 1 in row 0"},
        {"PAM without ENDHDR", "encode", "P7\nWIDTH 1\n", "out.tif",
         "truncated PAM header (no ENDHDR)"},
        {"PAM of a huge depth", "encode",
         "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4000000000\nMAXVAL 255\nENDHDR\nx", "out.tif",
         "PAM tuple type (none) with DEPTH 4000000000 is not supported"},
        {"PAM with no depth", "encode", "P7\nWIDTH 1\nHEIGHT 1\nMAXVAL 255\nENDHDR\nx", "out.tif",
         "corrupt PAM header (no DEPTH)"},
        {"PAM of CMYK", "encode",
         "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\nxxxx", "out.tif",
         "PAM tuple type CMYK is not supported"},
        {"PAM RGB of depth 4", "encode",
         "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\nxxxx", "out.tif",
         "PAM tuple type RGB with DEPTH 4 is not supported; rowpack reads it with DEPTH 3"},
        {"PAM with a width too large", "encode",
         "P7\nWIDTH 99999999999\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n", "out.tif",
         "corrupt PAM header (WIDTH is too large)"},
        {"PAM with an endless line", "encode", "P7\n" + std::string(5000, '#') + "\n", "out.tif",
         "a line of over 1024 bytes"},
        {"PAM with an endless header", "encode", "P7\n" + std::string(70000, '\n'), "out.tif",
         "over 64 KiB without ENDHDR"},
        {"PAM with an unknown line", "encode", "P7\nWIDTH 1\nCOLOURS 3\nENDHDR\n", "out.tif",
         "unknown keyword COLOURS"},
        {"PAM cut in its rows", "encode",
         "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 2\nMAXVAL 255\nENDHDR\nxxxxx", "out.tif",
         "truncated: the file ends in row 1 of 2"},
        {"PAM BLACKANDWHITE of maxval 255", "encode",
         "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE BLACKANDWHITE\nENDHDR\nx", "out.tif",
         "with MAXVAL 255 is not valid"},
        {"PGM cut in its rows", "encode", "P5\n4 3\n255\n" + std::string(9, 'x'), "out.tif",
         "truncated: the file ends in row 2 of 3"},
        {"PGM cut in its header", "encode", "P5\n4 ", "out.tif", "truncated PNM header"},
        {"maxval over 65535", "encode", "P5\n1 1\n70000\n\x01\x02", "out.tif",
         "maxval 70000 is not valid"},
        {"PGM with something else after it", "encode", "P5\n1 1\n255\n\x10junk", "out.tif",
         "holds data after its last image that is not another PNM image"},
        {"second image of a PGM cut short", "encode", "P5\n1 1\n255\n\x10\nP5\n4 3\n255\nxx",
         "out.tif", "truncated: the file ends in row 0 of 3"},
        {"PGM of no pixels", "encode", "P5\n0 5\n255\n", "out.tif", "no pixels (0 x 5)"},
        {"PGM with a bad size", "encode", "P5\nabc\n", "out.tif", "corrupt PNM header (bad width)"},
        {"sample over maxval", "encode", "P5\n2 1\n100\n\x10\xF0", "out.tif", "exceeds maxval 100"},
        {"PNG cut short", "encode", goodPng.substr(0, goodPng.size() / 2), "out.tif", "PNG"},
        {"a TIFF whose LZW data is not LZW", "encode", lzwHand.bytes(), "out.tif",
         "truncated or corrupt: row 0 cannot be decoded (libtiff: "},
        {"an LZW TIFF cut short", "encode", lzwTiff.substr(0, lzwTiff.size() - 20), "out.tif",
         "(libtiff: "},
        {"LZW rows larger than the file", "encode", hugeLzwRows.bytes(), "out.tif",
         "over the work limit of 64 x 1024 bytes per byte of the file"},
        {"LZW planes past the memory limit",
         "encode",
         lzwPlanes,
         "out.tif",
         "MiB for a strip as libtiff decodes it, over the memory limit of 8 MiB",
         {"--max-memory", "8"}},
        {"LogLuv", "encode", logLuv.bytes(), "out.tif",
         "LogLuv (SGI log-encoded luminance and chroma"},
        {"LogLuv to decode", "decode", logLuv.bytes(), "out.pnm",
         "compression is SGILog (34676), SGI's LogLuv coding"},
        {"CIE L*a*b* in LZW", "encode",
         libtiffFile(make, 8, 3, PHOTOMETRIC_CIELAB, COMPRESSION_LZW), "out.tif",
         "photometric interpretation 8 (CIE L*a*b*) is not supported"},
        {"old-style JPEG", "encode", ojpeg.bytes(), "out.tif",
         "old-style JPEG, which rowpack does not read"},
        {"a JPEG", "encode", "\xFF\xD8\xFF\xE0 JFIF", "out.tif", "it looks like a JPEG image"},
        {"a TIFF named like a PNG",
         "encode",
         readFile(kData + "/camera_crop.pgm"),
         "out.png",
         "name it .tif or .tiff",
         {},
         true},
        // runs
        {"runs of a PGM", "runs", "P5\n1 1\n255\n\x7F", "",
         "not a bilevel image (it is 8-bit grey)"},
        {"runs of a grey TIFF", "runs", goodTiff, "", "not a bilevel image (it is 8-bit grey)"},
        {"runs of a cut TIFF", "runs", goodTiff.substr(0, 8), "",
         "truncated or corrupt TIFF (libtiff: "},
    };
    for (const Case& c : cases) {
        // Names the case in any failure below, which would otherwise show only the line in the
        // loop.
        SCOPED_TRACE(c.refuses);
        // Fresh directories for each case, with input and output apart: anything found in out
        // afterwards, a temporary file included, was made by the tool.
        ScratchDir in, out;
        const std::string input = in / "input.img";
        writeFile(input, c.input);
        std::vector<std::string> args{c.command};
        // Options go between the command and the file names.
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(input);
        // runs prints to standard output and takes no output name, so its rows leave this empty.
        if (*c.outName) args.push_back(out / c.outName);
        const Result r = rowpack(args);
        EXPECT_EQ(r.code, 2) << r.err;
        // rfind with a start of 0 can match only at the beginning, so this is a prefix test: the
        // line must open with the program's name and then the file at fault, which is the output
        // where aboutOutput is set.
        EXPECT_EQ(r.err.rfind("rowpack: " + (c.aboutOutput ? out / c.outName : input) + ": ", 0),
                  0u)
            << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(out.list().empty());
        // Holds for runs as well: these inputs are refused before the first row is printed.
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

// The steps share one directory and remove the links and directories they make, because the last
// check counts what is left in it.
TEST(Refusals, OtherFailuresAndRefusals) {
    ScratchDir dir;
    const std::string pgm = kData + "/camera_crop.pgm";

    // Nowhere to write: exit 1, nothing made.
    Result r = rowpack({"encode", pgm, dir / "no-such-dir/out.tif"});
    // Status 1 and not 2, since the input is good and it is the output's directory that is
    // missing.
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("no-such-dir/out.tif: cannot create"), std::string::npos) << r.err;

    // A missing input, and an output that is the input.
    r = rowpack({"encode", dir / "missing.pgm", dir / "out.tif"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("missing.pgm: cannot open: No such file or directory"), std::string::npos)
        << r.err;
    // An assertion, because a.tif is the input of later steps and they would mean nothing without
    // it.
    ASSERT_EQ(rowpack({"encode", pgm, dir / "a.tif"}).code, 0);
    // Compared again after the refused run below, which shows that the file was not opened for
    // writing and emptied before the refusal.
    const std::string before = readFile(dir / "a.tif");
    r = rowpack({"encode", dir / "a.tif", dir / "a.tif"});
    EXPECT_EQ(r.code, 2);
    // A copy in the scratch directory stands in for the sample, so a tool that did write through
    // the link would not destroy the shared test data.
    std::filesystem::copy_file(pgm, dir / "copy.pgm");
    // The two paths differ but lead to one file, so comparing names would not find the clash. The
    // .tif ending makes the link an acceptable output name, leaving the identity of the file as
    // the reason to refuse.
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
    // The target does not exist yet, so the first decode meets a dangling link; it is created
    // afterwards for the run that must succeed.
    std::filesystem::create_symlink(dir / "sub/real.pgm", dir / "link.pgm");
    r = rowpack({"decode", dir / "a.tif", dir / "link.pgm"});
    EXPECT_EQ(r.code, 2) << r.err;  // a link to nothing
    writeFile(dir / "sub/real.pgm", "old");
    ASSERT_EQ(rowpack({"decode", dir / "a.tif", dir / "link.pgm"}).code, 0);
    // Renaming a finished file onto the link's own name would have replaced the link with a
    // regular file.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.pgm"));
    // a.tif was encoded from the same PGM, so decoding it must give back the original byte for
    // byte, in the file the link names.
    EXPECT_EQ(readFile(dir / "sub/real.pgm"), readFile(pgm));
    std::filesystem::remove(dir / "link.pgm");
    // remove_all because sub still holds real.pgm, and a plain remove fails on a directory that is
    // not empty.
    std::filesystem::remove_all(dir / "sub");

    // A failed run leaves an existing output as it was.
    writeFile(dir / "keep.pnm", "old contents");
    writeFile(dir / "bad.tif", "II*\0garbage");
    EXPECT_EQ(rowpack({"decode", dir / "bad.tif", dir / "keep.pnm"}).code, 2);
    EXPECT_EQ(readFile(dir / "keep.pnm"), "old contents");
    const std::vector<std::string> left = dir.list();
    EXPECT_EQ(left.size(), 4u);  // a.tif, copy.pgm, keep.pnm, bad.tif: no temporary files
}

TEST(Refusals, LeftoverFaults) {
    ScratchDir dir;

    // runs on a file that fails part way: the rows before are printed, and
    // the one line says where the output stops.
    TiffBuilder partly;
    // Twelve rows at four to a strip make three strips. In PackBits 0xFD repeats the next byte 4
    // times, so strip 0 is four rows of 0xF0, whose first four pixels are set. Offsets count from
    // the start of data, and strip 2 shares offset 2 with strip 1 because that one takes no bytes.
    partly.height = 12;
    partly.rowsPerStrip = 4;
    partly.data = {0xFD, 0xF0, 0xFD, 0x0F};
    partly.offsets = {0, 2, 2};
    partly.counts = {2, 0, 2};  // strip 1 is empty
    writeFile(dir / "partly.tif", partly.bytes());
    Result r = rowpack({"runs", dir / "partly.tif"});
    EXPECT_EQ(r.code, 2);
    // The end of a run is exclusive: 0-4 covers pixels 0 to 3. Strip 2 could be decoded, yet
    // nothing of it appears, since output stops at the first strip that fails.
    EXPECT_EQ(r.out, "0: 0-4\n1: 0-4\n2: 0-4\n3: 0-4\n");
    EXPECT_NE(r.err.find("strip 1 is empty; rows 0 to 3 were printed"), std::string::npos) << r.err;

    // A palette image without a colour map is refused, not read as grey;
    // a next-image link past the end of the file is not a second image.
    TiffBuilder palette;
    palette.bits = 8;
    palette.photometric = PHOTOMETRIC_PALETTE;
    // The leading 0x07 announces 8 literal bytes, which makes the 9 bytes given as the strip's
    // count. The data is sound, so the missing colour map is what gets it refused.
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
    // The first image is complete, so the bad link earns a warning on standard error and the run
    // still succeeds.
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("points past the end of the file"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("more than one image"), std::string::npos) << r.err;
    std::filesystem::remove(dir / "out.pbm");

    // A FIFO nobody writes to reads as empty instead of hanging.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer appears. The child is run with a
    // limit on the wait so that a tool that hangs there cannot hold up the whole test run.
    r = Child(kTool, {"encode", dir / "fifo", dir / "out.tif"}).wait(10);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("empty file"), std::string::npos) << r.err;

    // PNM comments right after the maxval or a P4 height, as netpbm reads them.
    struct Pnm {
        // Both comments start directly after the last number of the header, and the newline that
        // ends them is followed by the pixels. 0xAA is 10101010, so pixels 0, 2, 4 and 6 are
        // black. In the PGM 0 is black, so the samples 0 1 0 1 1 1 1 1 give runs at 0 and 2; its
        // length, 11 header bytes and 8 samples, is spelled out because the zero bytes would end
        // the literal early.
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
    piped.input = &wide;
    // The pixel limit is raised to 2 to the power 32, above the width, so that it is not the limit
    // that refuses the image.
    r = rowpack({"runs", "--max-pixels", "4294967296", "/dev/stdin"}, piped);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("too wide for run lists (at most 2147483647)"), std::string::npos)
        << r.err;

    // Control bytes in a file name print as \xNN, never raw to the terminal.
    r = rowpack({"encode", dir / "a\x1b[2Jb.pgm", dir / "out.tif"});
    EXPECT_EQ(r.code, 2);
    // The name contains the terminal sequence that clears the screen; echoed raw, the error
    // message would carry it out.
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    EXPECT_NE(r.err.find("a\\x1b[2Jb.pgm: cannot open"), std::string::npos) << r.err;
}

}  // namespace
