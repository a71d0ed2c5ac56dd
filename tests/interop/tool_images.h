// Images for the tests of the rowpack program: PNM images through the
// tool's own reader, TIFFs through libtiff's, compared pixel for pixel, and
// the TIFFs and commands the tests feed it.

#ifndef ROWPACK_TESTS_INTEROP_TOOL_IMAGES_H
#define ROWPACK_TESTS_INTEROP_TOOL_IMAGES_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/pnm/pnm_io.h"
#include "interop_support.h"
#include "io/input_file.h"
#include "tool_runner.h"

namespace interop {

const std::string kData = ROWPACK_DATA_DIR;
const std::string kTiffcp = ROWPACK_TIFFCP_PATH;
const char* const kSamples[] = {"page_crop.pbm", "camera_crop.pgm", "astronaut_crop.ppm"};

// rowpack COMMAND OPTIONS... IN OUT.
inline Result rowpackOn(const std::string& command, const std::vector<std::string>& options,
                        const std::string& in, const std::string& out) {
    std::vector<std::string> args{command};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {in, out});
    return rowpack(args);
}

// A PNM's format and rows, through the tool's reader (tested against
// libtiff's view of the same pixels below).
struct Image {
    rowpack_tool::ImageFormat format;
    Rows rows;
};

// Every image of a PNM file, in order.
inline std::vector<Image> readPnmStream(const std::string& path) {
    auto in = rowpack_tool::InputFile::open(path);
    std::vector<Image> images;
    do {
        rowpack_tool::PnmReader reader(*in);
        Image img{reader.format(), {}};
        for (std::uint32_t y = 0; y < img.format.height; ++y) {
            Bytes row(rowpack_tool::rowBytes(img.format));
            reader.readRow(row.data());
            img.rows.push_back(std::move(row));
        }
        images.push_back(std::move(img));
    } while (rowpack_tool::PnmReader::moreImages(*in));
    return images;
}

inline Image readPnm(const std::string& path) {
    std::vector<Image> images = readPnmStream(path);
    EXPECT_EQ(images.size(), 1u) << path;
    return std::move(images.front());
}

// The image as libtiff's own decoder sees the TIFF at `path`.
inline Image readTiffWithLibtiff(const std::string& path) {
    const LibtiffImage lt = readWithLibtiff(path);
    Image img;
    img.format.width = lt.params.width;
    img.format.height = lt.params.height;
    img.format.kind = lt.params.samples == 3 || lt.params.photometric == PHOTOMETRIC_PALETTE
                          ? rowpack_tool::PixelKind::Rgb24
                      : lt.params.bits == 1 ? rowpack_tool::PixelKind::Bilevel
                      : lt.params.bits == 4 ? rowpack_tool::PixelKind::Gray4
                                            : rowpack_tool::PixelKind::Gray8;
    for (const Bytes& line : lt.scanlines)
        img.rows.push_back(toToolLayout(lt.params, line, lt.red, lt.green, lt.blue));
    return img;
}

inline void expectSameImage(const Image& got, const Image& want) {
    ASSERT_EQ(got.format.width, want.format.width);
    ASSERT_EQ(got.format.height, want.format.height);
    ASSERT_EQ(got.format.kind, want.format.kind);
    for (std::size_t y = 0; y < want.rows.size(); ++y)
        ASSERT_EQ(got.rows[y], want.rows[y]) << "row " << y;
}

// An uncompressed TIFF of `img` written by libtiff, bilevel as 0 = white.
inline void writeUncompressed(const std::string& path, const Image& img,
                              std::uint16_t photometric) {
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

// A TIFF layout of strips with `samples` samples of `bits` each.
inline TiffLayout sampleLayout(std::uint16_t bits, std::uint16_t samples, std::uint16_t photometric,
                               std::vector<std::uint16_t> extra = {}) {
    TiffLayout l;
    l.bits = bits, l.samples = samples, l.photometric = photometric, l.extra = std::move(extra);
    return l;
}

inline std::string tiffinfoPath() {
    return kTiffcp.empty() ? "" : kTiffcp.substr(0, kTiffcp.rfind("tiffcp")) + "tiffinfo";
}

}  // namespace interop

#endif  // ROWPACK_TESTS_INTEROP_TOOL_IMAGES_H
