// rowpack encode as a user runs it: the sample images round trip through
// TIFF and PNG, and the demo through memory; PNG of every depth, alpha,
// palette and resolution, PNM and PAM as netpbm writes them, and TIFFs of
// any compression become PackBits TIFFs with what tiffcp -c packbits keeps;
// several images make pages, which decode gives back.

#include <gtest/gtest.h>

#include <random>

#include "png_files.h"
#include "tool_images.h"

namespace {

using namespace interop;

// Encodes images to PackBits TIFFs and checks the result from two sides: libtiff reads the tags
// and samples, and rowpack decodes the file again for comparison with the source. Reading with
// libtiff matters because an error made the same way in encode and decode would cancel out in a
// round trip. PNG inputs are built in memory from a table, PNM and PAM from literal bytes, and
// TIFFs by recompressing one source with tiffcp, whose own PackBits copy is the reference. Steps
// in a test often reuse file names in one scratch directory, so their order matters.
TEST(Encode, SampleImagesRoundTripThroughTiffAndPng) {
    for (const char* sample : kSamples) {
        SCOPED_TRACE(sample);
        ScratchDir dir;
        const std::string in = kData + "/" + sample;
        const Image original = readPnm(in);

        ASSERT_EQ(rowpack({"encode", in, dir / "a.tif"}).code, 0);
        // Checked with libtiff first, so that if the round trip below fails while this passes, the
        // fault lies in decode and not in the file.
        expectSameImage(readTiffWithLibtiff(dir / "a.tif"), original);
        ASSERT_EQ(rowpack({"decode", dir / "a.tif", dir / "a.pnm"}).code, 0);
        expectSameImage(readPnm(dir / "a.pnm"), original);

        // Through PNG and back: PNG out, PNG in.
        ASSERT_EQ(rowpack({"decode", dir / "a.tif", dir / "a.png"}).code, 0);
        // The PNG comes from decode itself, so this leg needs both the PNG writer and the PNG
        // reader to keep the pixels. The final step to PNM is there so that readPnm can compare
        // them.
        ASSERT_EQ(rowpack({"encode", dir / "a.png", dir / "b.tif"}).code, 0);
        ASSERT_EQ(rowpack({"decode", dir / "b.tif", dir / "b.pnm"}).code, 0);
        expectSameImage(readPnm(dir / "b.pnm"), original);
    }
}

TEST(Encode, DemoRunsOnTheBuiltInSampleAndOnAFile) {
    // The list's element type is deduced from its first entry, which is why that one spells out
    // the vector and the second can be a bare brace list.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"demo"}, {"demo", kData + "/astronaut_crop.ppm"}}) {
        const Result r = rowpack(args);
        ASSERT_EQ(r.code, 0) << r.err;
        // The ratio and speed change with the image and the machine, so only the fixed words
        // around them are looked for.
        EXPECT_NE(r.out.find("decoded identical to the original"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("ratio"), std::string::npos);
        EXPECT_NE(r.out.find("MB/s"), std::string::npos);
    }
}

TEST(Encode, EncodesPngDepthsAlphaPalettesAndResolution) {
    ScratchDir dir;
    std::mt19937 rng(7);
    // Each row gives the PNG to build, then the tags expected in the TIFF. A density of 11811
    // pixels per metre is 299.9994 per inch and is expected as 300 dpi. 5900 per metre is 149.86
    // per inch but exactly 59 per centimetre, so centimetres are expected. A density of unknown
    // unit keeps only its proportions, 1 to 2, with no unit. Zeros stand for no density at all,
    // for which 72 dpi is expected.
    const struct {
        const char* name;
        int depth, colour;
        int transparency;  // 0 none, 1 a tRNS colour, 2 a tRNS table
        // Transparency adds a sample: grey with a tRNS colour is expected as 2 samples and RGB as
        // 4. A palette with a tRNS table can't stay a palette, so its 4-bit indices are expected
        // as 8-bit RGB and alpha.
        std::uint16_t bits, samples, photometric;
        png_uint_32 physX, physY;
        int physUnit;
        float xres, yres;
        std::uint16_t unit;
    } cases[] = {
        {"16-bit grey, 300 dpi", 16, PNG_COLOR_TYPE_GRAY, 0, 16, 1, PHOTOMETRIC_MINISBLACK, 11811,
         11811, PNG_RESOLUTION_METER, 300, 300, RESUNIT_INCH},
        {"16-bit RGB, 59 per cm", 16, PNG_COLOR_TYPE_RGB, 0, 16, 3, PHOTOMETRIC_RGB, 5900, 5900,
         PNG_RESOLUTION_METER, 59, 59, RESUNIT_CENTIMETER},
        {"grey + alpha, pixels twice as high", 8, PNG_COLOR_TYPE_GRAY_ALPHA, 0, 8, 2,
         PHOTOMETRIC_MINISBLACK, 1, 2, PNG_RESOLUTION_UNKNOWN, 1, 2, RESUNIT_NONE},
        {"16-bit RGB + alpha", 16, PNG_COLOR_TYPE_RGB_ALPHA, 0, 16, 4, PHOTOMETRIC_RGB, 0, 0, 0, 72,
         72, RESUNIT_INCH},
        {"2-bit grey", 2, PNG_COLOR_TYPE_GRAY, 0, 2, 1, PHOTOMETRIC_MINISBLACK, 0, 0, 0, 72, 72,
         RESUNIT_INCH},
        {"grey with a tRNS colour", 8, PNG_COLOR_TYPE_GRAY, 1, 8, 2, PHOTOMETRIC_MINISBLACK, 0, 0,
         0, 72, 72, RESUNIT_INCH},
        {"RGB with a tRNS colour", 8, PNG_COLOR_TYPE_RGB, 1, 8, 4, PHOTOMETRIC_RGB, 0, 0, 0, 72, 72,
         RESUNIT_INCH},
        {"1-bit palette", 1, PNG_COLOR_TYPE_PALETTE, 0, 1, 1, PHOTOMETRIC_PALETTE, 0, 0, 0, 72, 72,
         RESUNIT_INCH},
        {"2-bit palette", 2, PNG_COLOR_TYPE_PALETTE, 0, 2, 1, PHOTOMETRIC_PALETTE, 0, 0, 0, 72, 72,
         RESUNIT_INCH},
        {"4-bit palette", 4, PNG_COLOR_TYPE_PALETTE, 0, 4, 1, PHOTOMETRIC_PALETTE, 0, 0, 0, 72, 72,
         RESUNIT_INCH},
        {"8-bit palette", 8, PNG_COLOR_TYPE_PALETTE, 0, 8, 1, PHOTOMETRIC_PALETTE, 0, 0, 0, 72, 72,
         RESUNIT_INCH},
        {"palette with a tRNS table", 4, PNG_COLOR_TYPE_PALETTE, 2, 8, 4, PHOTOMETRIC_RGB, 0, 0, 0,
         72, 72, RESUNIT_INCH},
    };
    const std::string tiffinfo = tiffinfoPath();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Png png;
        png.width = 37;
        png.height = 6;
        png.depth = c.depth;
        png.colour = c.colour;
        const int channels = c.colour == PNG_COLOR_TYPE_RGB_ALPHA    ? 4
                             : c.colour == PNG_COLOR_TYPE_RGB        ? 3
                             : c.colour == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                     : 1;
        // Rows are rounded up to whole bytes: 37 pixels of 2 bits are 74 bits, so 10 bytes. The
        // odd width leaves unused bits at the end of each row for depths below 8, which must not
        // turn into pixels.
        const std::size_t rowBytes = (std::size_t(png.width) * channels * c.depth + 7) / 8;
        for (png_uint_32 y = 0; y < png.height; ++y) png.rows.push_back(mixedBytes(rowBytes, rng));
        // The palette gets 1, 3, 15 or 255 colours for depths 1, 2, 4 and 8. The red and green
        // formulas wrap at 256 through the cast, so index 7 has red 287 - 256 = 31.
        if (c.colour == PNG_COLOR_TYPE_PALETTE) {
            // Fewer colours than indices, so some pixels index past the palette.
            for (int i = 0; i < (1 << c.depth) - 1 || i == 0; ++i)
                png.palette.push_back({static_cast<png_byte>(i * 41),
                                       static_cast<png_byte>(i * 7 + 3),
                                       static_cast<png_byte>(255 - i)});
            // Four entries for a palette of 15 colours: PNG lets the table be shorter than the
            // palette and treats the remaining colours as opaque, so this covers both the listed
            // and the unlisted ones.
            if (c.transparency == 2) png.trnsAlpha = {0, 128, 255, 7};
        }
        if (c.transparency == 1) {
            png.trnsColour = true;
            const std::vector<std::uint32_t> first =
                pngSamples(png, 0, false);  // make one pixel transparent
            // A tRNS colour is an exact sample value, so taking it from the first pixel guarantees
            // at least one match. Grey uses the gray field and RGB the other three; red shares its
            // source with gray, so it can be set either way.
            png.trns.gray = static_cast<png_uint_16>(first[0]);
            png.trns.red = static_cast<png_uint_16>(first[0]);
            if (channels >= 3)
                png.trns.green = static_cast<png_uint_16>(first[1]),
                png.trns.blue = static_cast<png_uint_16>(first[2]);
        }
        png.physX = c.physX, png.physY = c.physY, png.physUnit = c.physUnit;
        ASSERT_TRUE(writePng(dir / "in.png", png));

        Result r = rowpack({"encode", dir / "in.png", dir / "out.tif"});
        ASSERT_EQ(r.code, 0) << r.err;
        // With -D tiffinfo also reads the image data, so a bad strip shows up as well as a bad
        // tag. The rest of the case runs without the tool.
        if (!tiffinfo.empty()) {
            const Result info = runProgram(tiffinfo, {"-D", dir / "out.tif"});
            EXPECT_EQ(info.code, 0);
            EXPECT_EQ(info.err, "");  // no warning from libtiff
        }
        const LibtiffImage tags = readWithLibtiff(dir / "out.tif");
        EXPECT_EQ(tags.params.bits, c.bits);
        EXPECT_EQ(tags.params.samples, c.samples);
        EXPECT_EQ(tags.params.photometric, c.photometric);
        TIFF* t = TIFFOpen((dir / "out.tif").c_str(), "r");
        // TIFFGetField takes untyped variable arguments and writes through them, so these must be
        // exactly a float for each resolution and a 16-bit integer for the unit.
        float xres = 0, yres = 0;
        std::uint16_t unit = 0;
        TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres);
        TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres);
        TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &unit);
        TIFFClose(t);
        // TIFF stores a resolution as a fraction, so the comparison allows for the last bits of
        // the float.
        EXPECT_FLOAT_EQ(xres, c.xres);
        EXPECT_FLOAT_EQ(yres, c.yres);
        EXPECT_EQ(unit, c.unit);
        // Passing false to pngSamples asks for samples as the TIFF should hold them, which for a
        // plain palette are the indices, while true, used further down, gives colours.
        const SampleImage stored = readLayout(dir / "out.tif");
        for (png_uint_32 y = 0; y < png.height; ++y)
            ASSERT_EQ(stored.rows[y], pngSamples(png, y, false)) << "row " << y;
        // Colour maps hold 16 bits an entry and PNG palettes 8. Multiplying by 257 repeats the
        // byte, so 41 (0x29) becomes 10537 (0x2929) and 255 becomes the full 65535.
        if (c.photometric == PHOTOMETRIC_PALETTE)
            for (std::size_t i = 0; i < png.palette.size(); ++i)
                ASSERT_EQ(tags.red[i], png.palette[i].red * 257) << i;

        // And back: the same pixels (a palette as its colours) and the same pHYs.
        r = rowpack({"decode", dir / "out.tif", dir / "back.png"});
        ASSERT_EQ(r.code, 0) << r.err;
        // The comparison is by colour on both sides, so it doesn't depend on whether the PNG
        // written back has a palette or which index a colour has in it.
        const Png back = readPng(dir / "back.png");
        for (png_uint_32 y = 0; y < png.height; ++y)
            ASSERT_EQ(pngSamples(back, y, true), pngSamples(png, y, true)) << "row " << y;
        // The density must survive two conversions: 11811 per metre became 300 dpi, and 300 /
        // 0.0254 is 11811.02, which rounds back to 11811. Cases without a density are passed over,
        // as the 72 dpi in the TIFF did not come from the source.
        if (c.physX) {
            EXPECT_EQ(back.physX, c.physX);
            EXPECT_EQ(back.physY, c.physY);
            EXPECT_EQ(back.physUnit, c.physUnit);
        }
    }
}

TEST(Encode, SixteenBitPnmAndAlphaDroppedForPnm) {
    ScratchDir dir;
    // maxval 65535 is kept; 1000 is scaled to 65535, with a note.
    const char pgm[] = "P5\n2 1\n65535\n\x12\x34\xFF\xFE",
               ppm[] = "P6\n1 1\n1000\n\x03\xE8\x00\x00\x01\xF4";
    // The length is given because the PPM below has zero bytes among its samples, and a string
    // made from the pointer alone would end at the first. The minus one leaves out the terminator
    // of the literal.
    writeFile(dir / "a.pgm", std::string(pgm, sizeof pgm - 1));
    ASSERT_EQ(rowpack({"encode", dir / "a.pgm", dir / "a.tif"}).code, 0);
    // Samples of two bytes are stored high byte first in PNM, so 0x12 0x34 must be read as 0x1234.
    // Swapped bytes would give 0x3412.
    EXPECT_EQ(readLayout(dir / "a.tif").rows[0], (std::vector<std::uint32_t>{0x1234, 0xFFFE}));
    ASSERT_EQ(rowpack({"decode", dir / "a.tif", dir / "b.pgm"}).code, 0);
    // Whole files are compared, so the header has to match too, not only the samples.
    EXPECT_EQ(readFile(dir / "b.pgm"), readFile(dir / "a.pgm"));
    writeFile(dir / "c.ppm", std::string(ppm, sizeof ppm - 1));
    Result r = rowpack({"encode", dir / "c.ppm", dir / "c.tif"});
    ASSERT_EQ(r.code, 0);
    EXPECT_NE(r.err.find("maxval 1000 scaled to 65535"), std::string::npos) << r.err;
    // The samples are 1000, 0 and 500 of 1000. The last scales to 32767.5 and is expected rounded
    // up, to 32768.
    EXPECT_EQ(readLayout(dir / "c.tif").rows[0], (std::vector<std::uint32_t>{65535, 0, 32768}));

    // Alpha goes to PNG, and is dropped with a note for PNM.
    TiffLayout l;
    l.samples = 2;
    l.extra = {EXTRASAMPLE_UNASSALPHA};
    // One row of two pixels, each grey then alpha: 10 with alpha 20, and 30 with alpha 40.
    ASSERT_TRUE(writeLayout(dir / "ga.tif", SampleImage{2, 1, {{10, 20, 30, 40}}}, l));
    r = rowpack({"decode", dir / "ga.tif", dir / "ga.pgm"});
    ASSERT_EQ(r.code, 0);
    // The bytes are 10 and 30, the grey values as stored. The alpha is left out and not blended
    // into them.
    EXPECT_EQ(readFile(dir / "ga.pgm"), "P5\n2 1\n255\n\x0A\x1E");
    EXPECT_NE(r.err.find("alpha channel dropped"), std::string::npos) << r.err;
}

// What decode writes, encode reads back: every kind through PAM (alpha
// kept) and PNM; plain PNM and netpbm's PAM forms as netpbm writes them.
TEST(Encode, EncodeReadsPamAndPlainPnmAsDecodeAndNetpbmWriteThem) {
    using namespace std::string_literals;
    ScratchDir dir;
    std::mt19937 rng(7);
    struct Kind {
        const char* name;
        TiffLayout layout;
    };
    // The kinds differ in bit depth and channels, because the intermediate file has to carry both.
    // The 4-bit grey must come back as values from 0 to 15, so widening it to 8 bits on the way
    // would fail.
    const Kind kinds[] = {
        {"bilevel", sampleLayout(1, 1, PHOTOMETRIC_MINISWHITE, {})},
        {"4-bit grey", sampleLayout(4, 1, PHOTOMETRIC_MINISBLACK, {})},
        {"16-bit grey + alpha",
         sampleLayout(16, 2, PHOTOMETRIC_MINISBLACK, {EXTRASAMPLE_UNASSALPHA})},
        {"8-bit grey + alpha",
         sampleLayout(8, 2, PHOTOMETRIC_MINISBLACK, {EXTRASAMPLE_UNASSALPHA})},
        {"RGB + alpha", sampleLayout(8, 4, PHOTOMETRIC_RGB, {EXTRASAMPLE_UNASSALPHA})},
        {"48-bit RGB", sampleLayout(16, 3, PHOTOMETRIC_RGB, {})},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        const SampleImage img = randomSamples(13, 5, k.layout, rng);
        ASSERT_TRUE(writeLayout(dir / "in.tif", img, k.layout));
        for (const char* via : {"a.pam", "a.pnm"}) {
            SCOPED_TRACE(via);
            ASSERT_EQ(rowpack({"decode", dir / "in.tif", dir / via}).code, 0);
            const Result r = rowpack({"encode", dir / via, dir / "b.tif"});
            ASSERT_EQ(r.code, 0) << r.err;
            // An alpha can't survive PNM, so for those kinds it is enough that both commands
            // succeed; the samples would differ in number. Through PAM they are compared in full.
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
        // Files with zero bytes in them are written as literals with the s suffix, which keeps the
        // full length. Without it the string would stop at the first zero.
        std::string file;
        // These are TIFF values, so they can differ from the bytes in the file. In a PAM
        // BLACKANDWHITE 1 is white, while the bilevel TIFF has 1 as black, so 1 0 1 is expected as
        // 0 1 0. In P1 the digits "10" are two pixels, which makes five with the 1 1 0 that
        // follow. For a maxval of 1 with alpha, each 1 becomes 255.
        std::vector<std::uint32_t> samples;  // of the TIFF, in its first row
        const char* note;
        // Empty unless a case gives it, so most rows can end at the note.
        std::vector<std::string> options = {};
    } cases[] = {
        {"P1",
         "P1\n# a comment\n5 1\n10\n1 1  0\n",
         {1, 0, 1, 1, 0},
         ""},  // 1 = black, as in the TIFF
        {"P2", "P2 3 1 255\n0 17 #\n 255\n", {0, 17, 255}, ""},
        {"P2 of maxval 1000",
         "P2 2 1 1000 1000 500",
         {65535, 32768},
         "maxval 1000 scaled to 65535"},
        {"P3", "P3\n1 1\n65535\n1 65535 4096\n", {1, 65535, 4096}, ""},
        {"PAM BLACKANDWHITE",
         "P7\nWIDTH 3\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n\x01\x00\x01"s,
         {0, 1, 0},
         ""},
        {"PAM GRAYSCALE_ALPHA of maxval 1",
         "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE_ALPHA\nENDHDR\n\x01\x00\x00\x01"s,
         {255, 0, 0, 255},
         "maxval 1 scaled to 255"},
        {"PAM in two TUPLTYPE lines",
         "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE "
         "RGB_ALPHA\n#\nENDHDR\n\x01\x02\x03\x04",
         {1, 2, 3, 4},
         ""},
        {"PAM without a tuple type",
         "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nENDHDR\n\x05\x06",
         {5, 6},
         "PAM without a tuple type, read by its depth as 8-bit grey + alpha"},
        {"PAM with its alpha dropped",
         "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n\x01\x02\x03\x04",
         {1, 2, 3},
         "alpha dropped",
         {"--drop-alpha"}},
        {"PAM then PGM, two pages",
         "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n\x09P2 1 1 255 "
         "8\n",
         {9},
         "held 2 images, written as 2 pages"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir / "in.pnm", c.file);
        const Result r = rowpackOn("encode", c.options, dir / "in.pnm", dir / "c.tif");
        ASSERT_EQ(r.code, 0) << r.err;
        // An empty note is found in whatever text there is, so this line alone would accept
        // unexpected messages. The next one closes that gap by requiring silence for those cases.
        EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
        if (!*c.note) EXPECT_EQ(r.err, "");
        // Uses at() so that a file without rows fails with an exception instead of reading past
        // the end. For the two-page case this checks the first page only, and the note covers the
        // count.
        EXPECT_EQ(readLayout(dir / "c.tif").rows.at(0), c.samples);
    }

    // netpbm's plain forms of the sample images, if netpbm is here.
    if (std::system("command -v pnmtoplainpnm >/dev/null") != 0)
        GTEST_SKIP() << "netpbm is not installed";
    // Reached only with netpbm installed. The cases above have already run by then, so the skip
    // takes nothing from them.
    for (const char* sample : kSamples) {
        SCOPED_TRACE(sample);
        const std::string in = kData + "/" + sample;
        // The / of the scratch directory binds tighter than +, so the path is complete before it
        // is joined to the command.
        ASSERT_EQ(std::system(("pnmtoplainpnm " + in + " > " + dir / "plain.pnm").c_str()), 0);
        ASSERT_EQ(std::system(("pamtopam < " + in + " > " + dir / "netpbm.pam").c_str()), 0);
        for (const char* file : {"plain.pnm", "netpbm.pam"}) {
            ASSERT_EQ(rowpack({"encode", dir / file, dir / "d.tif"}).code, 0) << file;
            ASSERT_EQ(rowpack({"decode", dir / "d.tif", dir / "d.pnm"}).code, 0);
            // Byte for byte against the sample, so depth, maxval and header layout all have to
            // come back from the plain and the PAM form alike.
            EXPECT_EQ(readFile(dir / "d.pnm"), readFile(in)) << file;
        }
    }
}

// libtiff's own RGBA rendering of page `page` of a TIFF (orientation
// applied, 8 bits a sample), or empty if it cannot read it.
std::vector<std::uint32_t> libtiffRgba(const std::string& path, tdir_t page = 0) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    // Failure is reported as an empty vector, so two unreadable files would compare equal. A
    // caller should check that one side has pixels first.
    if (!t) return {};
    std::uint32_t w = 0, h = 0;
    std::vector<std::uint32_t> px;
    // The page has to be selected before the size is read, since the tags come from the current
    // directory and pages can differ in size.
    if (TIFFSetDirectory(t, page) && TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) &&
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h)) {
        // Widened before multiplying, so the product isn't cut to 32 bits.
        px.resize(std::size_t(w) * h);
        // Asks for the top row first, where the plain libtiff call starts from the bottom. The
        // last argument tells libtiff not to stop at the first read error.
        if (!TIFFReadRGBAImageOriented(t, w, h, px.data(), ORIENTATION_TOPLEFT, 0)) px.clear();
    }
    TIFFClose(t);
    return px;
}

// A TIFF of any compression libtiff reads becomes a PackBits TIFF with the
// pixels, pages, resolution, palette and alpha that tiffcp -c packbits keeps.
TEST(Encode, EncodeRecompressesTiffsAsTiffcpDoes) {
    if (kTiffcp.empty()) GTEST_SKIP() << "tiffcp is not installed";
    ScratchDir dir;
    std::mt19937 rng(21);
    // Sets a known resolution on every source, which the check after recompression relies on.
    const auto layout = [](std::uint16_t bits, std::uint16_t samples, std::uint16_t photometric,
                           std::vector<std::uint16_t> extra = {}) {
        TiffLayout l = sampleLayout(bits, samples, photometric, std::move(extra));
        l.dpi = 300;
        return l;
    };
    struct Case {
        const char* name;
        TiffLayout layout;
        // The suffix ":2" asks for horizontal differencing and appears only with samples of 8 or
        // 16 bits, while g3 and g4 are fax codes for bilevel images.
        std::vector<const char*>
            compressions;         // tiffcp's -c; a leading "B" asks tiffcp for a big-endian file
        // False for CMYK, which is expected as RGB, and for the turned image, whose pixels move.
        // Those are compared only through libtiff's rendering.
        bool sameSamples = true;  // stored as in the source (not made RGB)
    };
    std::vector<Case> cases = {
        {"bilevel", layout(1, 1, PHOTOMETRIC_MINISWHITE), {"none", "lzw", "zip", "g3", "g4"}},
        {"bilevel, 0 = black", layout(1, 1, PHOTOMETRIC_MINISBLACK), {"none", "lzw", "packbits"}},
        {"4-bit grey", layout(4, 1, PHOTOMETRIC_MINISBLACK), {"lzw", "zip"}},
        {"8-bit grey", layout(8, 1, PHOTOMETRIC_MINISBLACK), {"lzw:2", "zip", "none"}},
        {"16-bit grey + alpha",
         layout(16, 2, PHOTOMETRIC_MINISBLACK, {EXTRASAMPLE_UNASSALPHA}),
         {"lzw:2", "zip", "Blzw:2", "Bnone"}},
        {"RGB + alpha", layout(8, 4, PHOTOMETRIC_RGB, {EXTRASAMPLE_UNASSALPHA}), {"lzw:2", "zip"}},
        {"4-bit palette", layout(4, 1, PHOTOMETRIC_PALETTE), {"lzw", "zip"}},
        {"8-bit palette", layout(8, 1, PHOTOMETRIC_PALETTE), {"lzw"}},
        {"CMYK", layout(8, 4, PHOTOMETRIC_SEPARATED), {"lzw"}, false},
    };
    // The turned layout is copied here, before the tile size is set below, so it stays in strips.
    // Moving that assignment up would change what the case tests.
    TiffLayout planes = layout(16, 3, PHOTOMETRIC_RGB), tiles = layout(8, 3, PHOTOMETRIC_RGB),
               turned = tiles;
    planes.separate = true;
    // TIFF tile sides must be multiples of 16. The image below is 37 by 21, so it takes 3 by 2
    // tiles, and those on the right and bottom edges are partly padding that must not reach the
    // output.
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
            // Adding 1 to the pointer steps over the leading B, so "Blzw:2" reaches tiffcp as
            // "lzw:2" together with -B. Other names go through whole, with -L for little-endian.
            ASSERT_EQ(runProgram(kTiffcp, {big ? "-B" : "-L", "-c", compression + (big ? 1 : 0),
                                           dir / "packbits.tif", dir / "in.tif"})
                          .code,
                      0);
            // The reference is made from the same in.tif that rowpack gets, so both start from
            // identical stored data.
            ASSERT_EQ(
                runProgram(kTiffcp, {"-c", "packbits", dir / "in.tif", dir / "want.tif"}).code, 0);
            const Result r = rowpack({"encode", dir / "in.tif", dir / "got.tif"});
            ASSERT_EQ(r.code, 0) << r.err;
            const std::vector<std::uint32_t> got = libtiffRgba(dir / "got.tif");
            // Needed before the comparison, because libtiffRgba returns an empty vector on failure
            // and two failures would match.
            ASSERT_FALSE(got.empty());
            EXPECT_TRUE(got == libtiffRgba(dir / "want.tif"));
            if (c.sameSamples) EXPECT_EQ(readLayout(dir / "got.tif").rows, img.rows);
            const LibtiffImage lt = readWithLibtiff(dir / "got.tif");
            EXPECT_EQ(lt.params.compression, COMPRESSION_PACKBITS);
            EXPECT_EQ(lt.params.photometric,
                      c.sameSamples ? c.layout.photometric : PHOTOMETRIC_RGB);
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
            // An exact comparison works here because 300 is a whole number, which both the TIFF
            // fraction and the float hold exactly.
            EXPECT_EQ(xres, 300.0f);
            EXPECT_EQ(unit, RESUNIT_INCH);
        }
    }

    // JPEG: grey as it is, YCbCr as the RGB that libtiff's decoder makes.
    TiffLayout grey = layout(8, 1, PHOTOMETRIC_MINISBLACK), rgb = layout(8, 3, PHOTOMETRIC_RGB);
    // The files this loop leaves behind are used again for the page test below, so its last round
    // decides what they hold.
    for (const TiffLayout& l : {grey, rgb}) {
        SCOPED_TRACE(l.samples == 1 ? "JPEG grey" : "JPEG YCbCr");
        ASSERT_TRUE(writeLayout(dir / "packbits.tif", randomSamples(40, 33, l, rng), l));
        ASSERT_EQ(
            runProgram(kTiffcp, {"-c", "jpeg", "-r", "16", dir / "packbits.tif", dir / "in.tif"})
                .code,
            0);
        // JPEG loses detail, so the random source samples can't be the expected result. Both
        // programs decode the same JPEG and are compared with each other.
        ASSERT_EQ(runProgram(kTiffcp, {"-c", "packbits", dir / "in.tif", dir / "want.tif"}).code,
                  0);
        ASSERT_EQ(rowpack({"encode", dir / "in.tif", dir / "got.tif"}).code, 0);
        EXPECT_TRUE(libtiffRgba(dir / "got.tif") == libtiffRgba(dir / "want.tif"));
        // The rendering is 8 bits a channel and hides how the pixels are stored, so the samples
        // themselves are compared as well.
        EXPECT_EQ(readLayout(dir / "got.tif").rows, readLayout(dir / "want.tif").rows);
    }

    // Pages: a TIFF of three, and one more input after it.
    ASSERT_EQ(runProgram(kTiffcp, {"-c", "lzw", dir / "packbits.tif", dir / "got.tif",
                                   dir / "want.tif", dir / "three.tif"})
                  .code,
              0);
    // The first three pages come from one input and the fourth from the next, which shows that
    // pages are numbered on across inputs.
    const Result r =
        rowpack({"encode", dir / "three.tif", kData + "/camera_crop.pgm", dir / "four.tif"});
    ASSERT_EQ(r.code, 0) << r.err;
    for (tdir_t p = 0; p < 3; ++p)
        EXPECT_TRUE(libtiffRgba(dir / "four.tif", p) == libtiffRgba(dir / "three.tif", p)) << p;
    // Page numbers start at 0, so 3 is the fourth page, the PGM given last.
    ASSERT_EQ(rowpack({"decode", "--page", "3", dir / "four.tif", dir / "last.pgm"}).code, 0);
    EXPECT_EQ(readFile(dir / "last.pgm"), readFile(kData + "/camera_crop.pgm"));
}

TEST(Encode, PagesBothWays) {
    ScratchDir dir;
    const std::string pgm = kData + "/camera_crop.pgm", ppm = kData + "/astronaut_crop.ppm",
                      pbm = kData + "/page_crop.pbm";
    // A grey, a colour and a bilevel image, in the order the pages are written. With such
    // different pages, one decoded under another's tags would not match.
    const Image originals[] = {readPnm(pgm), readPnm(ppm), readPnm(pbm)};

    // Several inputs, one page each, in order.
    Result r = rowpack({"encode", pgm, ppm, pbm, dir / "three.tif"});
    ASSERT_EQ(r.code, 0) << r.err;
    TIFF* t = TIFFOpen((dir / "three.tif").c_str(), "r");
    // Counted by libtiff, so the chain of directories is checked by something other than rowpack.
    EXPECT_EQ(TIFFNumberOfDirectories(t), 3);
    TIFFClose(t);
    if (!tiffinfoPath().empty())
        EXPECT_EQ(runProgram(tiffinfoPath(), {"-D", dir / "three.tif"}).err, "");

    // The first page by default, with a note; --page N from 0.
    r = rowpack({"decode", dir / "three.tif", dir / "first.pnm"});
    ASSERT_EQ(r.code, 0);
    EXPECT_NE(r.err.find("holds 3 pages; decoded the first"), std::string::npos) << r.err;
    expectSameImage(readPnm(dir / "first.pnm"), originals[0]);
    for (int page = 0; page < 3; ++page) {
        ASSERT_EQ(
            rowpack({"decode", "--page", std::to_string(page), dir / "three.tif", dir / "p.pnm"})
                .code,
            0);
        // The file p.pnm is written anew for each page, so the comparison has to follow its own
        // decode.
        expectSameImage(readPnm(dir / "p.pnm"), originals[page]);
    }

    // Every page: one file each from a pattern, or one PNM stream.
    r = rowpack({"decode", "--all-pages", dir / "three.tif", dir / "page-%02d.pnm"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The pattern's %02d pads the number to two digits, so page 2 is in page-02.pnm. The fixed "0"
    // here holds for page numbers below 10.
    for (int page = 0; page < 3; ++page)
        expectSameImage(readPnm(dir / ("page-0" + std::to_string(page) + ".pnm")), originals[page]);
    // The name has no number pattern this time, so the three pages go one after another into a
    // single file.
    ASSERT_EQ(rowpack({"decode", "--all-pages", dir / "three.tif", dir / "all.pnm"}).code, 0);
    const std::vector<Image> stream = readPnmStream(dir / "all.pnm");
    // Stops the test if the count is off, as the loop below indexes three images.
    ASSERT_EQ(stream.size(), 3u);
    for (int page = 0; page < 3; ++page) expectSameImage(stream[page], originals[page]);

    // A PNM stream encodes as pages, so no image is lost.
    r = rowpack({"encode", dir / "all.pnm", dir / "again.tif"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("held 3 images, written as 3 pages"), std::string::npos) << r.err;
    // PNG holds one image a file, so the pages need a pattern here; %d without padding gives
    // again-0.png to again-2.png.
    ASSERT_EQ(rowpack({"decode", "--all-pages", dir / "again.tif", dir / "again-%d.png"}).code, 0);
    // Each PNG goes through encode and decode once more to become a PNM that readPnm can load. A
    // page therefore survives PNM, TIFF and PNG in turn before it is compared with the original.
    for (int page = 0; page < 3; ++page) {
        ASSERT_EQ(
            rowpack({"encode", dir / ("again-" + std::to_string(page) + ".png"), dir / "one.tif"})
                .code,
            0);
        ASSERT_EQ(rowpack({"decode", dir / "one.tif", dir / "one.pnm"}).code, 0);
        expectSameImage(readPnm(dir / "one.pnm"), originals[page]);
    }
}

}  // namespace
