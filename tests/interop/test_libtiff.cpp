// libtiff and the tool's TIFF code, each reading what the other wrote, over
// every depth the tool handles, awkward widths, and several strip layouts.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "formats/tiff/tiff_file.h"
#include "formats/tiff/tiff_reader.h"
#include "formats/tiff/tiff_writer.h"
#include "interop_support.h"

namespace {

using namespace interop;
using rowpack_tool::ImageFormat;
using rowpack_tool::PixelKind;

// Widths sit on both sides of two edges. 7, 8 and 9 straddle the byte of a bilevel row: 9 pixels
// take 2 bytes with 7 pad bits. 127, 128 and 129 straddle the 128 bytes that one PackBits packet
// can hold, and 1000 needs several packets in an 8-bit row.
const std::uint32_t kWidths[] = {1, 7, 8, 9, 127, 128, 129, 1000};
// With 4 rows per strip, 9 rows give strips of 4, 4 and 1, while 1 and 2 rows leave the strip
// length larger than the image.
const std::uint32_t kHeights[] = {1, 2, 9};

// The TIFF layouts libtiff writes for the reader: every depth, both
// photometric senses of grey, and one with fill order 2.
struct Layout {
    const char* name;
    std::uint16_t bits, samples, photometric, fillOrder;
    // Set when the file's colour map holds 8-bit values instead of 16-bit ones. The expected
    // colours do not change with it, so the reader has to tell the two kinds of map apart.
    bool eightBitColourMap = false;
};
const Layout kLayouts[] = {
    {"bilevel, 0 = white", 1, 1, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB},
    {"bilevel, 0 = black", 1, 1, PHOTOMETRIC_MINISBLACK, FILLORDER_MSB2LSB},
    {"bilevel, fill order 2", 1, 1, PHOTOMETRIC_MINISWHITE, FILLORDER_LSB2MSB},
    {"4-bit grey", 4, 1, PHOTOMETRIC_MINISBLACK, FILLORDER_MSB2LSB},
    {"4-bit grey, 0 = white", 4, 1, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB},
    {"8-bit grey", 8, 1, PHOTOMETRIC_MINISBLACK, FILLORDER_MSB2LSB},
    {"8-bit grey, 0 = white", 8, 1, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB},
    {"1-bit palette", 1, 1, PHOTOMETRIC_PALETTE, FILLORDER_MSB2LSB},
    {"4-bit palette", 4, 1, PHOTOMETRIC_PALETTE, FILLORDER_MSB2LSB},
    {"8-bit palette", 8, 1, PHOTOMETRIC_PALETTE, FILLORDER_MSB2LSB},
    {"8-bit palette, 8-bit colour map", 8, 1, PHOTOMETRIC_PALETTE, FILLORDER_MSB2LSB, true},
    {"24-bit RGB", 8, 3, PHOTOMETRIC_RGB, FILLORDER_LSB2MSB},
    {"24-bit RGB", 8, 3, PHOTOMETRIC_RGB, FILLORDER_MSB2LSB},
};

// For each layout and size, libtiff writes random stored rows, the tool's reader reads the file
// back, and each row must equal what toToolLayout makes of the stored bytes. Expected values come
// from `stored`, not from a second read of the file.
TEST(LibtiffWrites, ToolDecodesTheSamePixels) {
    ScratchDir dir;
    std::mt19937 rng(1);
    for (const Layout& layout : kLayouts)
        for (std::uint32_t width : kWidths)
            for (std::uint32_t height : kHeights)
                for (std::uint32_t rowsPerStrip : {1u, 4u, height}) {
                    TiffParams params;
                    params.width = width;
                    params.height = height;
                    params.bits = layout.bits;
                    params.samples = layout.samples;
                    params.photometric = layout.photometric;
                    params.fillOrder = layout.fillOrder;
                    params.rowsPerStrip = rowsPerStrip;
                    params.eightBitColourMap = layout.eightBitColourMap;
                    SCOPED_TRACE(std::string(layout.name) + ", " + std::to_string(width) + " x " +
                                 std::to_string(height) + ", " + std::to_string(rowsPerStrip) +
                                 " rows per strip");
                    // Pad bits and the spare nibble are random too: the
                    // decoder must not let them through.
                    Rows stored;
                    // Rows are made in the file's packed form, so their length is scanlineBytes
                    // and not the tool's row size: 9 pixels of 4 bits fill 5 bytes here, the last
                    // nibble spare.
                    for (std::uint32_t y = 0; y < height; ++y)
                        stored.push_back(mixedBytes(scanlineBytes(params), rng));
                    const std::string path = dir / "libtiff.tif";
                    ASSERT_TRUE(writeWithLibtiff(path, params, stored));
                    // The colours as 16-bit values, whatever the map held.
                    std::vector<std::uint16_t> r, g, b;
                    // Only palette layouts fill these. For the others the three vectors go to
                    // toToolLayout empty. The map has 2^bits entries: 2, 16 or 256.
                    if (params.photometric == PHOTOMETRIC_PALETTE) {
                        for (unsigned i = 0; i < (1u << params.bits); ++i) {
                            r.push_back(paletteEntry(i, 0, false));
                            g.push_back(paletteEntry(i, 1, false));
                            b.push_back(paletteEntry(i, 2, false));
                        }
                    }

                    // The reader works on a reference to the file, so the file is declared first
                    // and destroyed last.
                    auto file = rowpack_tool::TiffFile::openRead(path);
                    rowpack_tool::TiffRowReader reader(*file);
                    ASSERT_EQ(reader.format().width, width);
                    ASSERT_EQ(reader.format().height, height);
                    // Sized for the tool's layout, which differs from the stored one: 4-bit grey
                    // comes out one sample a byte, so 9 pixels need 9 bytes although the file
                    // holds 5.
                    Bytes row(rowpack_tool::rowBytes(reader.format()));
                    for (std::uint32_t y = 0; y < height; ++y) {
                        // readRow takes no row number: successive calls deliver successive rows,
                        // so this loop has to run from the top without skipping.
                        reader.readRow(row.data());
                        ASSERT_EQ(row, toToolLayout(params, stored[y], r, g, b)) << "row " << y;
                    }
                }
}

TEST(LibtiffWrites, PacketsMayCrossRowsButNotStrips) {
    // Strip 0 is four rows of 16 bytes as one literal of 20 bytes running
    // into row 1 and one replicate packet of 54 copies, 10 more than the
    // strip's rows need. The overhang is dropped, not carried into strip 1,
    // and noted.
    TiffBuilder tiff = TiffBuilder::greyStrips();
    // Twenty different values, 0x80 to 0x93, so that a byte lost or shifted where the packet
    // crosses from row 0 into row 1 shows in the comparison.
    Bytes literal;
    for (unsigned char i = 0; i < 20; ++i) literal.push_back(static_cast<unsigned char>(0x80 + i));
    // A PackBits literal header is its length less one: 19 announces 20 bytes.
    Bytes stripZeroPackets{19};
    for (unsigned char c : literal) stripZeroPackets.push_back(c);
    // A replicate header is 257 less the number of copies, here 203. The strip thus decodes to 20
    // + 54 = 74 bytes where its four rows take 64.
    stripZeroPackets.push_back(static_cast<unsigned char>(257 - 54));
    stripZeroPackets.push_back(0x33);
    tiff.setStrips({stripZeroPackets, packRows(16, 4, 0xC0)});
    const std::string bytes = tiff.bytes();

    // What strip 0 should yield: the 20 literal bytes and then 0x33 up to 64 bytes, which uses 44
    // of the packet's 54 copies.
    Bytes stripZero = literal;
    stripZero.resize(64, 0x33);
    Rows expected;
    for (int y = 0; y < 4; ++y)
        expected.emplace_back(stripZero.begin() + 16 * y, stripZero.begin() + 16 * (y + 1));
    Bytes row(16, 0xC0);  // strip 1, as packRows made it
    for (int y = 0; y < 4; ++y) {
        // `row` is carried from one pass to the next, so the changes add up: row 0 of the strip
        // has its first byte turned from 0xC0 to 0x95, and row 3 has its first four bytes so.
        row[y] ^= 0x55;
        expected.push_back(row);
    }

    // The file is read from the buffer of `bytes`, which is declared earlier and so outlives both
    // the file and its reader.
    auto file = rowpack_tool::TiffFile::openMemory(
        reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), "hand-made");
    rowpack_tool::TiffRowReader reader(*file);
    Bytes got(16);
    // Rows 4 to 7 are the ones that catch a carried overhang: row 4 would then begin with 0x33
    // instead of 0x95.
    for (int y = 0; y < 8; ++y) {
        reader.readRow(got.data());
        EXPECT_EQ(got, expected[y]) << "row " << y;
    }
    // One note names the strip; strip 1 ends where its rows do.
    ASSERT_EQ(reader.notes().size(), 1u);
    EXPECT_EQ(reader.notes()[0], "strip 0 holds data past the last row; it was ignored");
}

// Rows in the tool's layout, with runs and noise, valid for `kind`.
Rows toolRows(const ImageFormat& f, std::mt19937& rng) {
    // Whole bytes are compared after the round trip, so bits that carry no pixel must have a known
    // value beforehand. Grey of 4 bits keeps one sample in the low nibble of a byte, and the bits
    // past the width of a bilevel row are cleared.
    Rows rows;
    for (std::uint32_t y = 0; y < f.height; ++y) {
        Bytes row = mixedBytes(rowpack_tool::rowBytes(f), rng);
        if (f.kind == PixelKind::Gray4)
            for (auto& v : row) v &= 0x0F;
        if (f.kind == PixelKind::Bilevel) rowpack_tool::clearPadBits(row.data(), f.width);
        rows.push_back(std::move(row));
    }
    return rows;
}

// The opposite direction: the tool writes rows in its own layout, libtiff reads the file, and
// toToolLayout turns the scanlines back for comparison. The strip sizes run from 1 byte, which
// forces a strip for each row, through an odd size that row lengths seldom divide, to the writer's
// own constant.
TEST(ToolWrites, LibtiffDecodesTheSamePixels) {
    ScratchDir dir;
    std::mt19937 rng(2);
    for (PixelKind kind :
         {PixelKind::Bilevel, PixelKind::Gray4, PixelKind::Gray8, PixelKind::Rgb24})
        for (std::uint32_t width : kWidths)
            for (std::uint32_t height : {1u, 2u, 9u, 40u})
                for (std::size_t stripBytes :
                     {std::size_t(1), std::size_t(777), rowpack_tool::kStripBytes}) {
                    const ImageFormat f{width, height, kind};
                    SCOPED_TRACE(std::string(rowpack_tool::kindName(kind)) + ", " +
                                 std::to_string(width) + " x " + std::to_string(height) +
                                 ", strips of " + std::to_string(stripBytes) + " bytes");
                    const Rows rows = toolRows(f, rng);
                    const std::string path = dir / "tool.tif";
                    // The test opens the descriptor itself and closes it after the inner block,
                    // once the writer and the file object that use it are gone.
                    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
                    ASSERT_GE(fd, 0);
                    {
                        auto file = rowpack_tool::TiffFile::createOnFd(fd, path, false);
                        rowpack_tool::TiffRowWriter writer(*file, f, stripBytes);
                        for (const Bytes& row : rows) writer.writeRow(row.data());
                        // finish() comes after the last row and before the file is read back; the
                        // writer gets no other signal that the image is complete.
                        writer.finish();
                    }
                    ::close(fd);

                    const LibtiffImage img = readWithLibtiff(path);
                    // Checked first, so that the pixel comparison below is known to run on
                    // PackBits data and not on rows stored some other way.
                    ASSERT_EQ(img.params.compression, COMPRESSION_PACKBITS);
                    ASSERT_EQ(img.params.width, width);
                    ASSERT_EQ(img.params.height, height);
                    // A strip holds one row, or as many as fit in stripBytes.
                    const std::size_t stored = scanlineBytes(img.params);
                    // The tag may name more rows than the image has, hence the min with the
                    // height. For 1000 RGB pixels and strips of 777 bytes, a row alone is 3000
                    // bytes, so the limit becomes 3000 and a strip must hold exactly one row.
                    EXPECT_LE(std::min(img.params.rowsPerStrip, height) * stored,
                              std::max(stripBytes, stored));
                    for (std::uint32_t y = 0; y < height; ++y)
                        ASSERT_EQ(toToolLayout(img.params, img.scanlines[y]), rows[y])
                            << "row " << y;
                }
}

// ---- Layouts beyond the baseline -----------------------------------------

// The row the tool should give for the sample values `v` of one row stored
// in layout `l`, from the TIFF rules: grey as 0 = black at its own depth
// (bilevel packed with 1 = black), palette looked up in the test colour map,
// RGB as stored, 16-bit samples most significant byte first, the first
// unassociated alpha kept (or, for grey, palette or RGB and one sample more of no
// stated meaning, that one) and any other extra sample dropped; samples of 1,
// 2 or 4 bits scaled to 8 where the pixel is more than one grey sample.
Bytes expectedToolRow(const TiffLayout& l, const std::vector<std::uint32_t>& v,
                      std::uint32_t width) {
    // The largest sample value: 3 for 2 bits, 65535 for 16. It serves both to invert grey stored
    // as 0 = white and to scale small samples.
    const std::uint32_t max = (1u << l.bits) - 1;
    const unsigned colours = l.photometric == PHOTOMETRIC_RGB ? 3 : 1;
    // Index of the alpha sample within a pixel, or -1 for none. Extra samples follow the colours,
    // so for RGB the first extra is sample 3. The loop stops at the first unassociated alpha.
    int alpha = -1;
    for (std::size_t e = 0; e < l.extra.size() && alpha < 0; ++e)
        if (l.extra[e] == EXTRASAMPLE_UNASSALPHA) alpha = static_cast<int>(colours + e);
    // 0 is the code for an extra sample of no stated meaning. It counts as alpha only when it is
    // the sole extra; this cannot override an alpha found above, since the list would then not be
    // {0}.
    if (l.samples == colours + 1 && l.extra == std::vector<std::uint16_t>{0})
        alpha = static_cast<int>(colours);
    const bool white0 = l.photometric == PHOTOMETRIC_MINISWHITE;
    Bytes out;
    // Only plain black and white stays packed. With alpha or a palette, 1-bit samples take the
    // general path below and become whole bytes.
    if (l.bits == 1 && colours == 1 && alpha < 0 && l.photometric != PHOTOMETRIC_PALETTE) {
        // Starting from zeros leaves the pad bits 0. At 9 pixels the last one lands in the top bit
        // of byte 1 and the 7 bits under it stay clear.
        out.assign((width + 7) / 8, 0);
        for (std::uint32_t x = 0; x < width; ++x)
            if (v[x * l.samples] == (white0 ? 1u : 0u))
                out[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
        return out;
    }
    // The division in `put` is exact, as 255 is a multiple of 1, 3 and 15: a 4-bit 5 becomes 85
    // and a 2-bit 2 becomes 170. Grey of 2 or 4 bits without alpha is left unscaled.
    const bool scaled = l.bits < 8 && (colours > 1 || alpha >= 0);
    // Adds one sample to the row. A 16-bit 0x1234 gives 0x12 and then 0x34, the final cast keeping
    // the low byte.
    const auto put = [&](std::uint32_t value) {
        if (l.bits == 16) out.push_back(static_cast<unsigned char>(value >> 8));
        out.push_back(static_cast<unsigned char>(scaled ? value * 255 / max : value));
    };
    for (std::uint32_t x = 0; x < width; ++x) {
        // Samples of a pixel lie side by side in `v`, also for files stored in planes, so one
        // stride of l.samples serves all layouts.
        const std::uint32_t* p = &v[x * l.samples];
        if (l.photometric == PHOTOMETRIC_PALETTE) {
            // Colour map entries are 16 bits wide and the pixel takes their high byte, so one
            // index becomes three output bytes.
            for (unsigned c = 0; c < 3; ++c)
                out.push_back(static_cast<unsigned char>(paletteEntry(p[0], c, false) >> 8));
        } else {
            // Inversion happens on the stored value, ahead of scaling: a 1-bit 0 in a file where 0
            // is white becomes 1 and then 255.
            for (unsigned c = 0; c < colours; ++c) put(white0 ? max - p[c] : p[c]);
        }
        // Alpha is scaled like a colour but not inverted, even where grey is stored as 0 = white.
        if (alpha >= 0) put(p[alpha]);
    }
    return out;
}

// One entry of a layout table. The name appears only in the trace of a failure.
struct LayoutCase {
    const char* name;
    TiffLayout layout;
};

TiffLayout layout(std::uint16_t bits, std::uint16_t samples, std::uint16_t photometric) {
    TiffLayout l;
    l.bits = bits;
    l.samples = samples;
    l.photometric = photometric;
    return l;
}

// Works on its own copy of the layout and returns it, so calls can be nested to combine changes:
// with(with(l, planes), tiles(16, 16)) stores planes in tiles.
template <typename F>
TiffLayout with(TiffLayout l, F change) {
    change(l);
    return l;
}

// Returns the change for `with` to apply. The sizes are captured by value because w and h are gone
// by the time the returned function runs. TIFF wants both to be multiples of 16.
const auto tiles = [](std::uint32_t w, std::uint32_t h) {
    return [=](TiffLayout& l) { l.tileWidth = w, l.tileLength = h; };
};
const auto planes = [](TiffLayout& l) { l.separate = true; };
const auto bigEndian = [](TiffLayout& l) { l.bigEndian = true; };
// Describes the extra sample without adding one: the layout's sample count must already include
// it, as in layout(8, 2, ...) for grey and alpha.
const auto alphaSample = [](TiffLayout& l) { l.extra = {EXTRASAMPLE_UNASSALPHA}; };

// Several tiles are not square, such as 16 x 32 and 32 x 16, so that a reader which confuses tile
// width with tile length fails.
const LayoutCase kMoreLayouts[] = {
    {"2-bit grey", layout(2, 1, PHOTOMETRIC_MINISBLACK)},
    {"2-bit grey, 0 = white, tiles", with(layout(2, 1, PHOTOMETRIC_MINISWHITE), tiles(16, 16))},
    {"16-bit grey", layout(16, 1, PHOTOMETRIC_MINISBLACK)},
    {"16-bit grey, 0 = white, big-endian", with(layout(16, 1, PHOTOMETRIC_MINISWHITE), bigEndian)},
    {"16-bit grey, tiles", with(layout(16, 1, PHOTOMETRIC_MINISBLACK), tiles(16, 32))},
    {"2-bit palette", layout(2, 1, PHOTOMETRIC_PALETTE)},
    {"4-bit palette, tiles", with(layout(4, 1, PHOTOMETRIC_PALETTE), tiles(32, 16))},
    {"bilevel, tiles", with(layout(1, 1, PHOTOMETRIC_MINISWHITE), tiles(16, 16))},
    {"4-bit grey, tiles", with(layout(4, 1, PHOTOMETRIC_MINISBLACK), tiles(16, 16))},
    {"8-bit grey, tiles", with(layout(8, 1, PHOTOMETRIC_MINISBLACK), tiles(16, 48))},
    {"8-bit grey + alpha", with(layout(8, 2, PHOTOMETRIC_MINISBLACK), alphaSample)},
    // Pixels of 4 bits that are not one sample, and others below a byte.
    {"2-bit grey + alpha", with(layout(2, 2, PHOTOMETRIC_MINISBLACK), alphaSample)},
    {"1-bit RGB + alpha, tiles",
     with(with(layout(1, 4, PHOTOMETRIC_RGB), alphaSample), tiles(16, 16))},
    {"4-bit RGB", layout(4, 3, PHOTOMETRIC_RGB)},
    {"bilevel and a sample of no stated meaning, taken for alpha",
     with(layout(1, 2, PHOTOMETRIC_MINISWHITE),
          [](TiffLayout& l) { l.extra = {EXTRASAMPLE_UNSPECIFIED}; })},
    {"16-bit grey + alpha, planes",
     with(with(layout(16, 2, PHOTOMETRIC_MINISBLACK), alphaSample), planes)},
    {"24-bit RGB, planes", with(layout(8, 3, PHOTOMETRIC_RGB), planes)},
    {"24-bit RGB, tiles", with(layout(8, 3, PHOTOMETRIC_RGB), tiles(32, 16))},
    {"24-bit RGB, planes in tiles",
     with(with(layout(8, 3, PHOTOMETRIC_RGB), planes), tiles(16, 16))},
    {"48-bit RGB", layout(16, 3, PHOTOMETRIC_RGB)},
    {"48-bit RGB, big-endian, planes",
     with(with(layout(16, 3, PHOTOMETRIC_RGB), bigEndian), planes)},
    {"RGB + alpha, tiles", with(with(layout(8, 4, PHOTOMETRIC_RGB), alphaSample), tiles(16, 16))},
    {"16-bit RGB + alpha, planes in tiles, big-endian",
     with(with(with(with(layout(16, 4, PHOTOMETRIC_RGB), alphaSample), planes), tiles(16, 16)),
          bigEndian)},
};

// Two steps: libtiff must first read back the samples it was given, and only then is the tool's
// reader compared with expectedToolRow. Sizes leave tiles partly filled: with tiles 16 wide, 17
// pixels put one column in the second tile, and 33 rows put one row in a third row of 16-row
// tiles.
TEST(LibtiffWrites, ToolDecodesEveryLayout) {
    ScratchDir dir;
    std::mt19937 rng(4);
    for (const LayoutCase& c : kMoreLayouts)
        for (std::uint32_t width : {1u, 17u, 40u})
            for (std::uint32_t height : {1u, 9u, 33u}) {
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(width) + " x " +
                             std::to_string(height));
                const SampleImage written = randomSamples(width, height, c.layout, rng);
                const std::string path = dir / "layout.tif";
                ASSERT_TRUE(writeLayout(path, written, c.layout));
                const SampleImage read = readLayout(path);  // libtiff agrees with what it was given
                // A failure here lies in the writing or reading helpers or in libtiff, before the
                // tool's reader has been involved.
                ASSERT_EQ(read.rows, written.rows);

                auto file = rowpack_tool::TiffFile::openRead(path);
                rowpack_tool::TiffRowReader reader(*file);
                ASSERT_EQ(reader.format().width, width);
                Bytes row(rowpack_tool::rowBytes(reader.format()));
                for (std::uint32_t y = 0; y < height; ++y) {
                    reader.readRow(row.data());
                    ASSERT_EQ(row, expectedToolRow(c.layout, read.rows[y], width)) << "row " << y;
                }
                // libtiff's strips and tiles end where their rows do.
                for (const std::string& note : reader.notes())
                    EXPECT_EQ(note.find("past the last row"), std::string::npos);
            }
}

// libtiff's RGBA reader, top row first: the oracle where the tool converts
// colours (CMYK) the way that reader does.
std::vector<std::uint32_t> readRgbaWithLibtiff(const std::string& path, std::uint32_t w,
                                               std::uint32_t h) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    std::vector<std::uint32_t> raster(std::size_t(w) * h);
    // The test for a null handle comes first, so a file that does not open skips the read and ends
    // in the exception below.
    const bool ok = t && TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 0);
    // Closed before the throw, so that a failed read does not leave the file open. An exception is
    // used because a function that returns a value cannot contain gtest's ASSERT macros.
    if (t) TIFFClose(t);
    if (!ok) throw std::runtime_error("TIFFReadRGBAImage failed on " + path);
    return raster;
}

// At 23 x 18 pixels the tiled case needs 2 x 2 tiles, with only the first one full.
TEST(LibtiffWrites, CmykAndYCbCrBecomeRgbAsLibtiffsRgbaReaderMakesThem) {
    ScratchDir dir;
    std::mt19937 rng(5);
    const LayoutCase cases[] = {
        {"CMYK", layout(8, 4, PHOTOMETRIC_SEPARATED)},
        {"CMYK, planes in tiles",
         with(with(layout(8, 4, PHOTOMETRIC_SEPARATED), planes), tiles(16, 16))},
        {"YCbCr", layout(8, 3, PHOTOMETRIC_YCBCR)},
        {"YCbCr, planes", with(layout(8, 3, PHOTOMETRIC_YCBCR), planes)},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SampleImage img = randomSamples(23, 18, c.layout, rng);
        const std::string path = dir / "colour.tif";
        ASSERT_TRUE(writeLayout(path, img, c.layout));
        const std::vector<std::uint32_t> rgba = readRgbaWithLibtiff(path, 23, 18);
        auto file = rowpack_tool::TiffFile::openRead(path);
        rowpack_tool::TiffRowReader reader(*file);
        ASSERT_EQ(reader.format().kind, PixelKind::Rgb24);
        // CMYK exactly; YCbCr from the TIFF 6.0 formula within 1 of
        // libtiff's fixed-point rounding.
        const int tolerance = c.layout.photometric == PHOTOMETRIC_YCBCR ? 1 : 0;
        Bytes row(3 * 23);
        for (std::uint32_t y = 0; y < 18; ++y) {
            reader.readRow(row.data());
            for (std::uint32_t x = 0; x < 23; ++x) {
                const std::uint32_t p = rgba[y * 23 + x];
                // Converted to int because the macros yield unsigned values: a difference of -1
                // would otherwise wrap to a huge number ahead of the tolerance check.
                const int want[3] = {int(TIFFGetR(p)), int(TIFFGetG(p)), int(TIFFGetB(p))};
                for (int k = 0; k < 3; ++k)
                    ASSERT_LE(std::abs(row[3 * x + k] - want[k]), tolerance) << x << ", " << y;
            }
        }
        const bool cmyk = c.layout.photometric == PHOTOMETRIC_SEPARATED;
        // The conversion from CMYK has to be reported and the one from YCbCr must not be. As a
        // fatal check it also guards the index into the notes on the next line.
        ASSERT_EQ(reader.notes().size(), cmyk ? 1u : 0u);
        if (cmyk) EXPECT_NE(reader.notes()[0].find("CMYK converted to RGB"), std::string::npos);
    }
}

TEST(LibtiffWrites, SubsampledYCbCrBecomesRgbAsLibtiffsRgbaReaderMakesIt) {
    // libtiff stores the blocks as it is given them: for each block of h x v
    // pixels, its h x v Y (those past the image too), then Cb and Cr. In LZW,
    // libtiff decodes the blocks, as encode reads them.
    ScratchDir dir;
    std::mt19937 rng(8);
    for (const std::uint16_t compression : {COMPRESSION_PACKBITS, COMPRESSION_LZW})
        for (const auto& [h, v] : {std::pair<unsigned, unsigned>{2, 1}, {2, 2}, {4, 2}, {4, 4}})
            for (std::uint32_t width : {5u, 7u, 16u})  // partial blocks at the right edge
                for (std::uint32_t height : {1u, 5u, 12u}) {
                    SCOPED_TRACE(std::to_string(h) + " x " + std::to_string(v) + " blocks, " +
                                 std::to_string(width) + " x " + std::to_string(height) +
                                 ", compression " + std::to_string(compression));
                    const std::string path = dir / "ycbcr.tif";
                    // A multiple of v, so no block is split between strips. With v = 2 a strip has
                    // 8 rows, and an image of 12 rows gets strips of 8 and 4; with v = 4 one strip
                    // of 16 covers all heights tried.
                    const std::uint32_t rowsPerStrip = 4 * v;
                    TIFF* t = TIFFOpen(path.c_str(), "w");
                    setImageTags(t, width, height, 8, 3, PHOTOMETRIC_YCBCR, compression);
                    // Set before any strip is written: the strip size that libtiff computes below
                    // depends on the block shape.
                    TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, h, v);
                    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
                    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
                    for (std::uint32_t y = 0, strip = 0; y < height; y += rowsPerStrip, ++strip) {
                        const std::uint32_t rows = std::min(rowsPerStrip, height - y);
                        // Partial blocks are stored whole, so both counts round up. For 5 x 5
                        // pixels in 2 x 2 blocks: 3 across, 3 down, 4 Y plus Cb and Cr in each, so
                        // 3 * 3 * 6 = 54 bytes.
                        const Bytes blocks = mixedBytes(
                            (width + h - 1) / h * ((rows + v - 1) / v) * (h * v + 2), rng);
                        // libtiff's own figure confirms the formula above, so that the write below
                        // passes a strip of exactly the expected length.
                        ASSERT_EQ(tmsize_t(blocks.size()), TIFFVStripSize(t, rows));
                        ASSERT_GT(TIFFWriteEncodedStrip(t, strip,
                                                        const_cast<unsigned char*>(blocks.data()),
                                                        static_cast<tmsize_t>(blocks.size())),
                                  0);
                    }
                    // Closing writes out the directory; the file cannot be read back until that
                    // has happened.
                    TIFFClose(t);

                    const std::vector<std::uint32_t> rgba =
                        readRgbaWithLibtiff(path, width, height);
                    auto file = rowpack_tool::TiffFile::openRead(path);
                    // The option is true for LZW alone, which the reader then takes through
                    // libtiff's decoder; PackBits files are read with it off.
                    rowpack_tool::TiffRowReader reader(*file,
                                                       {compression != COMPRESSION_PACKBITS});
                    ASSERT_EQ(reader.format().kind, PixelKind::Rgb24);
                    Bytes row(3 * width);
                    for (std::uint32_t y = 0; y < height; ++y) {
                        reader.readRow(row.data());
                        for (std::uint32_t x = 0; x < width; ++x) {
                            const std::uint32_t p = rgba[y * width + x];
                            const int want[3] = {int(TIFFGetR(p)), int(TIFFGetG(p)),
                                                 int(TIFFGetB(p))};
                            for (int k = 0; k < 3; ++k)
                                ASSERT_LE(std::abs(row[3 * x + k] - want[k]), 1) << x << ", " << y;
                        }
                    }
                }
}

TEST(LibtiffWrites, AssociatedAlphaComesOutUnassociatedAndOtherExtrasAreDropped) {
    ScratchDir dir;
    // RGB premultiplied by alpha, then a sample of no stated meaning.
    TiffLayout l = layout(8, 5, PHOTOMETRIC_RGB);
    l.extra = {EXTRASAMPLE_ASSOCALPHA, EXTRASAMPLE_UNSPECIFIED};
    // Five samples a pixel: R, G, B, alpha and the unnamed one, set to 99, a value no expected
    // byte has. In the second pixel alpha is 40, so 10 becomes 10 * 255 / 40 = 63.75, rounded to
    // 64, while 20 gives 127.5 and so 128. In the last, 1 over alpha 128 gives 1.99 and so 2.
    SampleImage img{
        4, 1, {{0, 0, 0, 0, 99, 10, 20, 30, 40, 99, 255, 128, 0, 255, 99, 64, 64, 1, 128, 99}}};
    const std::string path = dir / "assoc.tif";
    ASSERT_TRUE(writeLayout(path, img, l));
    auto file = rowpack_tool::TiffFile::openRead(path);
    rowpack_tool::TiffRowReader reader(*file);
    ASSERT_EQ(reader.format().kind, PixelKind::Rgba32);
    Bytes row(16);
    reader.readRow(row.data());
    // Transparent stays 0; the others are colour x 255 / alpha, rounded.
    EXPECT_EQ(row, (Bytes{0, 0, 0, 0, 64, 128, 191, 40, 255, 128, 0, 255, 128, 128, 2, 128}));
    ASSERT_EQ(reader.notes().size(), 1u);
    EXPECT_NE(reader.notes()[0].find("1 extra sample of each pixel dropped"), std::string::npos);
}

// The sample values of a row in the tool's layout (palette rows as indices).
std::vector<std::uint32_t> toolRowSamples(const ImageFormat& f, const Bytes& row) {
    // Takes kinds with at least a byte for each sample, not packed bilevel rows. Samples of 16
    // bits are joined with the high byte first, 0x12 and 0x34 giving 0x1234, whatever the
    // machine's byte order.
    std::vector<std::uint32_t> v;
    const std::size_t n = std::size_t(f.width) * rowpack_tool::channels(f.kind);
    for (std::size_t i = 0; i < n; ++i)
        v.push_back(rowpack_tool::sampleBits(f.kind) == 16 ? row[2 * i] << 8 | row[2 * i + 1]
                                                           : row[i]);
    return v;
}

// Covers the kinds beyond the four of the earlier write test: the tags, the alpha marking, the
// colour map and the sample values are each read back through libtiff.
TEST(ToolWrites, LibtiffReadsEveryDepthAlphaAndPalette) {
    ScratchDir dir;
    std::mt19937 rng(6);
    const struct {
        // `paletteBits` goes into the format given to the writer; `bits`, `samples` and
        // `photometric` are the tags the file should then carry.
        PixelKind kind;
        unsigned paletteBits;
        std::uint16_t bits, samples, photometric;
    } cases[] = {
        {PixelKind::Gray2, 8, 2, 1, PHOTOMETRIC_MINISBLACK},
        {PixelKind::Gray16, 8, 16, 1, PHOTOMETRIC_MINISBLACK},
        {PixelKind::GrayAlpha16, 8, 8, 2, PHOTOMETRIC_MINISBLACK},
        {PixelKind::GrayAlpha32, 8, 16, 2, PHOTOMETRIC_MINISBLACK},
        {PixelKind::Rgb48, 8, 16, 3, PHOTOMETRIC_RGB},
        {PixelKind::Rgba32, 8, 8, 4, PHOTOMETRIC_RGB},
        {PixelKind::Rgba64, 8, 16, 4, PHOTOMETRIC_RGB},
        {PixelKind::Palette, 1, 1, 1, PHOTOMETRIC_PALETTE},
        {PixelKind::Palette, 2, 2, 1, PHOTOMETRIC_PALETTE},
        {PixelKind::Palette, 4, 4, 1, PHOTOMETRIC_PALETTE},
        {PixelKind::Palette, 8, 8, 1, PHOTOMETRIC_PALETTE},
    };
    for (const auto& c : cases)
        for (std::uint32_t width : {1u, 9u, 130u}) {
            ImageFormat f{width, 7, c.kind};
            // The loop below adds 2^bits - 1 colours, one short of a full map: 1, 3, 15 or 255.
            // Its casts wrap modulo 256, so entry 37 has red 259 - 256 = 3.
            f.paletteBits = c.paletteBits;
            // A palette shorter than 2^bits, as a PNG's may be.
            for (unsigned i = 0; i + 1 < (1u << c.paletteBits) || i == 0; ++i)
                f.palette.push_back({static_cast<unsigned char>(i * 7),
                                     static_cast<unsigned char>(255 - i),
                                     static_cast<unsigned char>(i * 3)});
            SCOPED_TRACE(std::string(rowpack_tool::kindName(c.kind)) + " of " +
                         std::to_string(c.bits) + " bits, " + std::to_string(width) + " wide");
            Rows rows;
            for (std::uint32_t y = 0; y < f.height; ++y) {
                // Random bytes may exceed a sample below 8 bits, so these kinds are masked to
                // their depth. Palette indices can still name the one missing entry; such an index
                // must come back unchanged.
                Bytes row = mixedBytes(rowpack_tool::rowBytes(f), rng);
                if (c.kind == PixelKind::Gray2 || c.kind == PixelKind::Palette)
                    for (auto& v : row) v &= (1u << c.bits) - 1;
                rows.push_back(std::move(row));
            }
            const std::string path = dir / "tool.tif";
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            {
                auto file = rowpack_tool::TiffFile::createOnFd(fd, path, false);
                // Strips of 300 bytes give both cases: narrow images fit several rows in one,
                // while a row of 130 Rgba64 pixels is 1040 bytes and exceeds it.
                rowpack_tool::TiffRowWriter writer(*file, f, 300);
                for (const Bytes& row : rows) writer.writeRow(row.data());
                writer.finish();
            }
            ::close(fd);

            const LibtiffImage tags = readWithLibtiff(path);
            EXPECT_EQ(tags.params.bits, c.bits);
            EXPECT_EQ(tags.params.samples, c.samples);
            EXPECT_EQ(tags.params.photometric, c.photometric);
            TIFF* t = TIFFOpen(path.c_str(), "r");
            std::uint16_t count = 0, *types = nullptr;
            const bool alpha = c.samples == 2 || c.samples == 4;
            // The tests run left to right, so `types` is followed only once libtiff has supplied
            // one entry. Comparing with `alpha` checks both ways: kinds with alpha must carry the
            // mark and the others must not. The array belongs to libtiff, so this precedes
            // TIFFClose.
            EXPECT_EQ(TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &count, &types) == 1 && count == 1 &&
                          types[0] == EXTRASAMPLE_UNASSALPHA,
                      alpha);
            TIFFClose(t);
            if (c.kind == PixelKind::Palette)
                for (unsigned i = 0; i < (1u << c.bits); ++i) {
                    // A TIFF colour map has 2^bits entries, so the place left by the short palette
                    // must be filled, and with black.
                    const auto colour =
                        i < f.palette.size() ? f.palette[i] : std::array<unsigned char, 3>{0, 0, 0};
                    // Multiplying by 257 repeats the byte in both halves of the 16-bit entry: 255
                    // becomes 65535 and 7 becomes 0x0707.
                    ASSERT_EQ(tags.red[i], colour[0] * 257) << i;
                    ASSERT_EQ(tags.green[i], colour[1] * 257) << i;
                    ASSERT_EQ(tags.blue[i], colour[2] * 257) << i;
                }
            // Last comes the image itself, compared as sample values, so that the packing of 1, 2
            // and 4 bits in the file is undone by libtiff and not by the tool.
            const SampleImage read = readLayout(path);
            for (std::uint32_t y = 0; y < f.height; ++y)
                ASSERT_EQ(read.rows[y], toolRowSamples(f, rows[y])) << "row " << y;
        }
}

}  // namespace
