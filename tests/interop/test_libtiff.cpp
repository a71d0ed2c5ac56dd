// libtiff and the tool's TIFF code, each reading what the other wrote, over
// every depth the tool handles, awkward widths, and several strip layouts.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "interop_support.h"
#include "tiff_file.h"
#include "tiff_reader.h"
#include "tiff_writer.h"

namespace {

using namespace interop;
using rowpack_tool::ImageFormat;
using rowpack_tool::PixelKind;

const std::uint32_t kWidths[] = {1, 7, 8, 9, 127, 128, 129, 1000};
const std::uint32_t kHeights[] = {1, 2, 9};

// The TIFF layouts libtiff writes for the reader: every depth, both
// photometric senses of grey, and one with fill order 2.
struct Layout {
    const char* name;
    std::uint16_t bits, samples, photometric, fillOrder;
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
                    for (std::uint32_t y = 0; y < height; ++y) stored.push_back(mixedBytes(scanlineBytes(params), rng));
                    const std::string path = dir / "libtiff.tif";
                    ASSERT_TRUE(writeWithLibtiff(path, params, stored));
                    // The colours as 16-bit values, whatever the map held.
                    std::vector<std::uint16_t> r, g, b;
                    if (params.photometric == PHOTOMETRIC_PALETTE) {
                        for (unsigned i = 0; i < (1u << params.bits); ++i) {
                            r.push_back(paletteEntry(i, 0, false));
                            g.push_back(paletteEntry(i, 1, false));
                            b.push_back(paletteEntry(i, 2, false));
                        }
                    }

                    auto file = rowpack_tool::TiffFile::openRead(path);
                    rowpack_tool::TiffRowReader reader(*file);
                    ASSERT_EQ(reader.format().width, width);
                    ASSERT_EQ(reader.format().height, height);
                    Bytes row(rowpack_tool::rowBytes(reader.format()));
                    for (std::uint32_t y = 0; y < height; ++y) {
                        reader.readRow(row.data());
                        ASSERT_EQ(row, toToolLayout(params, stored[y], r, g, b)) << "row " << y;
                    }
                }
}

TEST(LibtiffWrites, PacketsMayCrossRowsButNotStrips) {
    // Strip 0 is four rows of 16 bytes as one literal of 20 bytes running
    // into row 1 and one replicate packet of 54 copies, 10 more than the
    // strip's rows need. The overhang is dropped, not carried into strip 1.
    HandTiff tiff;
    Bytes literal;
    for (unsigned char i = 0; i < 20; ++i) literal.push_back(static_cast<unsigned char>(0x80 + i));
    tiff.strips[0] = {19};
    tiff.strips[0].insert(tiff.strips[0].end(), literal.begin(), literal.end());
    tiff.strips[0].insert(tiff.strips[0].end(), {static_cast<unsigned char>(257 - 54), 0x33});
    tiff.stripOffset[1] = HandTiff::kData + static_cast<std::uint32_t>(tiff.strips[0].size());
    tiff.stripBytes[0] = static_cast<std::uint32_t>(tiff.strips[0].size());
    const std::string bytes = tiff.bytes();

    Bytes stripZero = literal;
    stripZero.resize(64, 0x33);
    Rows expected;
    for (int y = 0; y < 4; ++y) expected.emplace_back(stripZero.begin() + 16 * y, stripZero.begin() + 16 * (y + 1));
    Bytes row(16, 0xC0);  // strip 1, as packRows made it
    for (int y = 0; y < 4; ++y) {
        row[y] ^= 0x55;
        expected.push_back(row);
    }

    auto file = rowpack_tool::TiffFile::openMemory(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                                   "hand-made");
    rowpack_tool::TiffRowReader reader(*file);
    Bytes got(16);
    for (int y = 0; y < 8; ++y) {
        reader.readRow(got.data());
        EXPECT_EQ(got, expected[y]) << "row " << y;
    }
}

// Rows in the tool's layout, with runs and noise, valid for `kind`.
Rows toolRows(const ImageFormat& f, std::mt19937& rng) {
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

TEST(ToolWrites, LibtiffDecodesTheSamePixels) {
    ScratchDir dir;
    std::mt19937 rng(2);
    for (PixelKind kind : {PixelKind::Bilevel, PixelKind::Gray4, PixelKind::Gray8, PixelKind::Rgb24})
        for (std::uint32_t width : kWidths)
            for (std::uint32_t height : {1u, 2u, 9u, 40u})
                for (std::size_t stripBytes : {std::size_t(1), std::size_t(777), rowpack_tool::kStripBytes}) {
                    const ImageFormat f{width, height, kind};
                    SCOPED_TRACE(std::string(rowpack_tool::kindName(kind)) + ", " + std::to_string(width) +
                                 " x " + std::to_string(height) + ", strips of " + std::to_string(stripBytes) +
                                 " bytes");
                    const Rows rows = toolRows(f, rng);
                    const std::string path = dir / "tool.tif";
                    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
                    ASSERT_GE(fd, 0);
                    {
                        auto file = rowpack_tool::TiffFile::createOnFd(fd, path, false);
                        rowpack_tool::TiffRowWriter writer(*file, f, stripBytes);
                        for (const Bytes& row : rows) writer.writeRow(row.data());
                        writer.finish();
                    }
                    ::close(fd);

                    const LibtiffImage img = readWithLibtiff(path);
                    ASSERT_EQ(img.params.compression, COMPRESSION_PACKBITS);
                    ASSERT_EQ(img.params.width, width);
                    ASSERT_EQ(img.params.height, height);
                    // A strip holds one row, or as many as fit in stripBytes.
                    const std::size_t stored = scanlineBytes(img.params);
                    EXPECT_LE(std::min(img.params.rowsPerStrip, height) * stored, std::max(stripBytes, stored));
                    for (std::uint32_t y = 0; y < height; ++y)
                        ASSERT_EQ(toToolLayout(img.params, img.scanlines[y]), rows[y]) << "row " << y;
                }
}

}  // namespace
