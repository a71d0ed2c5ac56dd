// PNG files for the tests of the rowpack program: written and read by
// libpng (any depth, colour type, palette, tRNS and pHYs), and built chunk
// by chunk for files libpng would not write.

#ifndef ROWPACK_TESTS_INTEROP_PNG_FILES_H
#define ROWPACK_TESTS_INTEROP_PNG_FILES_H

#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "interop_support.h"

namespace interop {

// A PNG as libpng stores it: rows packed at `depth`, 16-bit samples most
// significant byte first.
struct Png {
    png_uint_32 width = 0, height = 0;
    int depth = 8, colour = PNG_COLOR_TYPE_GRAY;
    Rows rows;
    std::vector<png_color> palette;
    std::vector<png_byte> trnsAlpha;  // palette images
    bool trnsColour = false;          // grey and RGB images
    png_color_16 trns{};
    png_uint_32 physX = 0, physY = 0;
    int physUnit = PNG_RESOLUTION_METER;
};

inline bool writePng(const std::string& path, const Png& p) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_const_bytep> rows;
    for (const Bytes& r : p.rows) rows.push_back(r.data());
    bool ok = false;
    if (!setjmp(png_jmpbuf(png))) {
        png_init_io(png, f);
        png_set_IHDR(png, info, p.width, p.height, p.depth, p.colour, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (!p.palette.empty())
            png_set_PLTE(png, info, p.palette.data(), static_cast<int>(p.palette.size()));
        if (!p.trnsAlpha.empty())
            png_set_tRNS(png, info, p.trnsAlpha.data(), static_cast<int>(p.trnsAlpha.size()),
                         nullptr);
        if (p.trnsColour) png_set_tRNS(png, info, nullptr, 0, &p.trns);
        if (p.physX) png_set_pHYs(png, info, p.physX, p.physY, p.physUnit);
        png_write_info(png, info);
        for (png_const_bytep r : rows) png_write_row(png, r);
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return ok;
}

inline Png readPng(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw std::runtime_error("cannot open " + path);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Png p;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        throw std::runtime_error("libpng cannot read " + path);
    }
    png_init_io(png, f);
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    p.width = png_get_image_width(png, info);
    p.height = png_get_image_height(png, info);
    p.depth = png_get_bit_depth(png, info);
    p.colour = png_get_color_type(png, info);
    png_bytepp rows = png_get_rows(png, info);
    for (png_uint_32 y = 0; y < p.height; ++y)
        p.rows.emplace_back(rows[y], rows[y] + png_get_rowbytes(png, info));
    png_colorp colours = nullptr;
    int n = 0;
    if (png_get_PLTE(png, info, &colours, &n)) p.palette.assign(colours, colours + n);
    png_get_pHYs(png, info, &p.physX, &p.physY, &p.physUnit);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return p;
}

// The sample values of row y of `p` with tRNS made alpha (0 where the colour
// or index is transparent, full otherwise) and, with `lookUp`, palette
// indices made colours.
inline std::vector<std::uint32_t> pngSamples(const Png& p, std::uint32_t y, bool lookUp) {
    const int channels = p.colour == PNG_COLOR_TYPE_RGB_ALPHA    ? 4
                         : p.colour == PNG_COLOR_TYPE_RGB        ? 3
                         : p.colour == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                 : 1;
    std::vector<std::uint32_t> raw;
    const Bytes& row = p.rows[y];
    for (std::size_t i = 0; i < std::size_t(p.width) * channels; ++i)
        raw.push_back(p.depth == 16 ? row[2 * i] << 8 | row[2 * i + 1]
                                    : (row[i * p.depth / 8] >> (8 - p.depth - i * p.depth % 8)) &
                                          ((1u << p.depth) - 1));
    if (p.colour == PNG_COLOR_TYPE_PALETTE && !lookUp && p.trnsAlpha.empty()) return raw;
    std::vector<std::uint32_t> out;
    const std::uint32_t full = p.depth == 16 ? 65535 : 255;
    for (std::size_t x = 0; x < p.width; ++x) {
        const std::uint32_t* v = &raw[x * channels];
        if (p.colour == PNG_COLOR_TYPE_PALETTE) {
            const png_color c = v[0] < p.palette.size() ? p.palette[v[0]] : png_color{0, 0, 0};
            out.insert(out.end(), {c.red, c.green, c.blue});
            if (!p.trnsAlpha.empty())
                out.push_back(v[0] < p.trnsAlpha.size() ? p.trnsAlpha[v[0]] : 255);
        } else {
            out.insert(out.end(), v, v + channels);
            if (p.trnsColour) {
                const bool clear = channels == 1 ? v[0] == p.trns.gray
                                                 : v[0] == p.trns.red && v[1] == p.trns.green &&
                                                       v[2] == p.trns.blue;
                out.push_back(clear ? 0 : full);
            }
        }
    }
    return out;
}

// ---- Built chunk by chunk ------------------------------------------------

inline void bigEndian(std::string& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) out += static_cast<char>(v >> (8 * i));
}

// A PNG chunk whose length field says `claimed` (its body's size if -1).
inline std::string pngChunk(const std::string& type, const std::string& body,
                            std::int64_t claimed = -1) {
    std::string out;
    bigEndian(out, claimed < 0 ? static_cast<std::uint32_t>(body.size())
                               : static_cast<std::uint32_t>(claimed));
    const std::string typed = type + body;
    out += typed;
    bigEndian(out, crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                         static_cast<uInt>(typed.size())));
    return out;
}

const std::string kPngSignature = "\x89PNG\r\n\x1a\n";

// The IHDR chunk of an 8-bit grey image.
inline std::string pngIhdr(std::uint32_t width, std::uint32_t height, bool interlaced = false) {
    std::string body;
    bigEndian(body, width);
    bigEndian(body, height);
    body += std::string("\x08\x00\x00\x00", 4) + static_cast<char>(interlaced);
    return pngChunk("IHDR", body);
}

// An IDAT chunk of `raw` (each row's filter byte, then the row).
inline std::string pngIdat(const std::string& raw) {
    std::string packed(compressBound(raw.size()), '\0');
    uLongf size = packed.size();
    compress(reinterpret_cast<Bytef*>(packed.data()), &size,
             reinterpret_cast<const Bytef*>(raw.data()), raw.size());
    packed.resize(size);
    return pngChunk("IDAT", packed);
}

// An 8-bit grey PNG of `rows` (each `width` bytes), with `extra` chunks
// between IHDR and IDAT.
inline std::string greyPng(std::uint32_t width, const std::vector<std::string>& rows,
                           const std::string& extra = "") {
    std::string raw;
    for (const std::string& row : rows) raw += '\0' + row;
    return kPngSignature + pngIhdr(width, static_cast<std::uint32_t>(rows.size())) + extra +
           pngIdat(raw) + pngChunk("IEND", "");
}

}  // namespace interop

#endif  // ROWPACK_TESTS_INTEROP_PNG_FILES_H
