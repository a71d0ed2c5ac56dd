// Shared by the fuzz targets of the tool's PNM and PNG readers. The input is
// a whole image file, read through the tool's InputFile and reader.
//
// The reader may refuse it (BadInput) at opening or at any row, and nothing
// else: no crash, leak, read outside a buffer or other exception. Rows keep
// the layout's rules (bilevel pad bits clear, 4-bit samples <= 15). The rows
// read, written by the tool's writer of the same format and read back by the
// reader, come back with the same format and the same bytes.

#ifndef ROWPACK_FUZZ_IMAGE_CHECK_H
#define ROWPACK_FUZZ_IMAGE_CHECK_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "io/errors.h"
#include "io/image.h"
#include "io/input_file.h"

namespace rowpack_fuzz {

// Bounds on what one input decodes, so that no input takes seconds or
// hundreds of MiB (a header can claim any size its data never holds).
constexpr std::uint64_t kMaxDecodedBytes = 2u << 20;
constexpr std::uint64_t kMaxRows = 1u << 16;

// `wholeImage`: the reader decodes the whole image at its first row (an
// interlaced PNG), so rows are read only if all of them fit the bound.
template <typename Reader, typename Writer>
void checkImageReader(const std::uint8_t* data, std::size_t size, bool wholeImage) {
    using namespace rowpack_tool;
    ImageFormat f;
    std::vector<std::vector<unsigned char>> rows;
    try {
        auto in = InputFile::fromMemory(data, size, "input");
        Reader reader(*in);
        f = reader.format();
        const std::uint64_t bytes = rowBytes(f);
        FUZZ_CHECK(f.width > 0 && bytes > 0);
        if (bytes > kMaxDecodedBytes || (wholeImage && bytes * f.height > kMaxDecodedBytes)) return;
        const std::uint64_t height =
            std::min<std::uint64_t>({f.height, kMaxRows, kMaxDecodedBytes / bytes});
        std::vector<unsigned char> row(bytes);
        for (std::uint64_t y = 0; y < height; ++y) {
            try {
                reader.readRow(row.data());
            } catch (const BadInput&) {
                break;
            }
            if (f.kind == PixelKind::Bilevel && f.width % 8)
                FUZZ_CHECK((row.back() & (0xFF >> (f.width % 8))) == 0);
            if (f.kind == PixelKind::Gray4)
                for (unsigned char v : row) FUZZ_CHECK(v <= 15);
            rows.push_back(row);
        }
    } catch (const BadInput&) {
        return;
    }
    if (rows.empty()) return;

    // The rows read, as an image of that many rows, through the writer and back.
    ImageFormat g = f;
    g.height = static_cast<std::uint32_t>(rows.size());
    char* copy = nullptr;
    std::size_t copySize = 0;
    std::FILE* out = ::open_memstream(&copy, &copySize);
    FUZZ_CHECK(out != nullptr);
    {
        // A PNM writer keeps alpha only in PAM.
        auto writer = [&] {
            if constexpr (std::is_constructible_v<Writer, std::FILE*, const ImageFormat&,
                                                  const char*, bool>)
                return Writer(out, g, "copy", hasAlpha(g.kind));
            else
                return Writer(out, g, "copy");
        }();
        for (const auto& r : rows) writer.writeRow(r.data());
        writer.finish();
    }
    std::fclose(out);
    {
        auto in = InputFile::fromMemory(reinterpret_cast<unsigned char*>(copy), copySize, "copy");
        Reader reader(*in);
        const ImageFormat& h = reader.format();
        FUZZ_CHECK(h.width == g.width && h.height == g.height && h.kind == g.kind);
        std::vector<unsigned char> row(rowBytes(g));
        for (const auto& r : rows) {
            reader.readRow(row.data());
            FUZZ_CHECK(row == r);
        }
    }
    std::free(copy);
}

}  // namespace rowpack_fuzz

#endif  // ROWPACK_FUZZ_IMAGE_CHECK_H
