// Shared by the interop tests: images with both runs and noise, a scratch
// directory, and libtiff used directly (its own PackBits encoder and
// decoder) as the oracle.

#ifndef ROWPACK_TESTS_INTEROP_SUPPORT_H
#define ROWPACK_TESTS_INTEROP_SUPPORT_H

#include <rowpack/packbits/packbits.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <rowpack/codec/memory_stream.h>

namespace interop {

using Bytes = std::vector<unsigned char>;
using Rows = std::vector<Bytes>;

// `n` bytes in runs of 1 to 300 equal bytes and stretches of noise, so that
// encoders emit replicate and literal packets of every length, some of them
// cut at 128 bytes.
inline Bytes mixedBytes(std::size_t n, std::mt19937& rng) {
    Bytes out;
    while (out.size() < n) {
        const std::size_t len = 1 + rng() % 300;
        if (rng() % 2) {
            out.insert(out.end(), len, static_cast<unsigned char>(rng()));
        } else {
            for (std::size_t i = 0; i < len; ++i) out.push_back(static_cast<unsigned char>(rng()));
        }
    }
    out.resize(n);
    return out;
}

// A fresh directory, removed with everything in it at the end of the scope.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "rowpack-interop-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

    // Names of the files in the directory.
    std::vector<std::string> list() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path_))
            names.push_back(e.path().filename().string());
        return names;
    }

private:
    std::filesystem::path path_;
};

// What libtiff is told to write.
struct TiffParams {
    std::uint32_t width = 1, height = 1;
    std::uint16_t bits = 8, samples = 1;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    std::uint16_t compression = COMPRESSION_PACKBITS;
    std::uint16_t fillOrder = FILLORDER_MSB2LSB;
    std::uint32_t rowsPerStrip = 1;
    bool eightBitColourMap = false;
};

inline std::size_t scanlineBytes(const TiffParams& s) {
    return (std::size_t(s.width) * s.bits * s.samples + 7) / 8;
}

// Entry i of the colour maps the tests use: 16-bit values whose top byte is
// the colour and whose low byte differs from it. With `eightBit`, the map of
// old writers that stored 8-bit values: the colour itself, every entry < 256.
inline std::uint16_t paletteEntry(unsigned i, unsigned channel, bool eightBit) {
    const unsigned colour = (i * (37 + 54 * channel) + 11 * channel + 5) & 0xFF;
    return static_cast<std::uint16_t>(eightBit ? colour : colour << 8 | (colour ^ 0x5A));
}

// Writes `scanlines` (stored form) with libtiff's own encoder, a scanline at
// a time. Returns false if libtiff refuses.
// Sets the tags every test TIFF has.
inline void setImageTags(TIFF* t, std::uint32_t width, std::uint32_t height, std::uint16_t bits,
                         std::uint16_t samples, std::uint16_t photometric,
                         std::uint16_t compression) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
}

inline bool writeWithLibtiff(const std::string& path, const TiffParams& s, const Rows& scanlines) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return false;
    setImageTags(t, s.width, s.height, s.bits, s.samples, s.photometric, s.compression);
    TIFFSetField(t, TIFFTAG_FILLORDER, s.fillOrder);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, s.rowsPerStrip);
    if (s.photometric == PHOTOMETRIC_PALETTE) {
        std::vector<std::uint16_t> r(1u << s.bits), g(r.size()), b(r.size());
        for (unsigned i = 0; i < r.size(); ++i) {
            r[i] = paletteEntry(i, 0, s.eightBitColourMap);
            g[i] = paletteEntry(i, 1, s.eightBitColourMap);
            b[i] = paletteEntry(i, 2, s.eightBitColourMap);
        }
        TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    bool ok = true;
    for (std::uint32_t y = 0; y < s.height && ok; ++y)
        ok = TIFFWriteScanline(t, const_cast<unsigned char*>(scanlines[y].data()), y, 0) == 1;
    TIFFClose(t);
    return ok;
}

// What libtiff's own decoder makes of a TIFF.
struct LibtiffImage {
    TiffParams params;
    Rows scanlines;                               // stored form, as TIFFReadScanline returns them
    std::vector<std::uint16_t> red, green, blue;  // colour map, if any
};

inline LibtiffImage readWithLibtiff(const std::string& path) {
    LibtiffImage img;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) throw std::runtime_error("libtiff cannot open " + path);
    TiffParams& s = img.params;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &s.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &s.height);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &s.bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &s.samples);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &s.photometric);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &s.compression);
    TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &s.fillOrder);
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &s.rowsPerStrip);
    if (s.photometric == PHOTOMETRIC_PALETTE) {
        std::uint16_t *r, *g, *b;
        if (TIFFGetField(t, TIFFTAG_COLORMAP, &r, &g, &b)) {
            img.red.assign(r, r + (1u << s.bits));
            img.green.assign(g, g + (1u << s.bits));
            img.blue.assign(b, b + (1u << s.bits));
        }
    }
    for (std::uint32_t y = 0; y < s.height; ++y) {
        Bytes line(TIFFScanlineSize(t));
        if (TIFFReadScanline(t, line.data(), y, 0) != 1) {
            TIFFClose(t);
            throw std::runtime_error("libtiff cannot read row " + std::to_string(y) + " of " +
                                     path);
        }
        img.scanlines.push_back(std::move(line));
    }
    TIFFClose(t);
    return img;
}

// A stored scanline in the tool's row layout (bilevel packed with 1 = black
// and clear pad bits; grey a byte per pixel with 0 = black; palette looked
// up to RGB). Written from the TIFF rules, independently of the tool.
inline Bytes toToolLayout(const TiffParams& s, const Bytes& line,
                          const std::vector<std::uint16_t>& red = {},
                          const std::vector<std::uint16_t>& green = {},
                          const std::vector<std::uint16_t>& blue = {}) {
    Bytes out;
    const bool white0 = s.photometric == PHOTOMETRIC_MINISWHITE;
    auto sample = [&](std::uint32_t i) -> unsigned {
        if (s.bits == 8) return line[i];
        if (s.bits == 4) return (line[i / 2] >> (i % 2 ? 0 : 4)) & 0x0F;
        return (line[i / 8] >> (7 - i % 8)) & 1;
    };
    if (s.photometric == PHOTOMETRIC_RGB) return Bytes(line.begin(), line.begin() + 3 * s.width);
    if (s.photometric == PHOTOMETRIC_PALETTE) {
        for (std::uint32_t i = 0; i < s.width; ++i) {
            const unsigned k = sample(i);
            out.push_back(static_cast<unsigned char>(red.at(k) >> 8));
            out.push_back(static_cast<unsigned char>(green.at(k) >> 8));
            out.push_back(static_cast<unsigned char>(blue.at(k) >> 8));
        }
        return out;
    }
    if (s.bits == 1) {
        out.assign((s.width + 7) / 8, 0);
        for (std::uint32_t i = 0; i < s.width; ++i) {
            const bool black = sample(i) == (white0 ? 1u : 0u);
            if (black) out[i / 8] |= static_cast<unsigned char>(0x80 >> (i % 8));
        }
        return out;
    }
    const unsigned top = s.bits == 4 ? 15 : 255;
    for (std::uint32_t i = 0; i < s.width; ++i)
        out.push_back(static_cast<unsigned char>(white0 ? top - sample(i) : sample(i)));
    return out;
}

// ---- Any layout, as sample values ------------------------------------------

// A TIFF layout beyond the baseline: any depth up to 16 bits, extra samples,
// tiles, planes, either byte order, an orientation.
struct TiffLayout {
    std::uint16_t bits = 8, samples = 1;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    std::vector<std::uint16_t> extra;             // ExtraSamples types, if any
    bool separate = false;                        // PlanarConfiguration 2
    std::uint32_t tileWidth = 0, tileLength = 0;  // 0: strips
    std::uint32_t rowsPerStrip = 4;
    bool bigEndian = false;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    float dpi = 0;  // X and YResolution in dots per inch, if not 0
};

// An image as sample values, row by row, `samples` values a pixel.
struct SampleImage {
    std::uint32_t width = 0, height = 0;
    std::vector<std::vector<std::uint32_t>> rows;
};

inline SampleImage randomSamples(std::uint32_t width, std::uint32_t height, const TiffLayout& l,
                                 std::mt19937& rng) {
    SampleImage img{width, height, {}};
    const std::uint32_t max = (1u << l.bits) - 1;
    for (std::uint32_t y = 0; y < height; ++y) {
        std::vector<std::uint32_t> row;
        // Runs as well as noise, so that both kinds of packet occur.
        for (std::uint32_t i = 0; i < width * l.samples; ++i)
            row.push_back(rng() % 3 == 0 && i >= l.samples ? row[i - l.samples] : rng() & max);
        img.rows.push_back(std::move(row));
    }
    return img;
}

// `values` as stored at `bits` each: packed most significant bit first, or
// 16-bit values in the host's byte order (libtiff swaps them for the file).
inline Bytes packSamples(const std::vector<std::uint32_t>& values, unsigned bits) {
    Bytes out;
    if (bits == 16) {
        for (std::uint32_t v : values) {
            const std::uint16_t h = static_cast<std::uint16_t>(v);
            const auto* b = reinterpret_cast<const unsigned char*>(&h);
            out.insert(out.end(), b, b + 2);
        }
        return out;
    }
    out.assign((values.size() * bits + 7) / 8, 0);
    for (std::size_t i = 0; i < values.size(); ++i)
        for (unsigned b = 0; b < bits; ++b)
            if (values[i] >> (bits - 1 - b) & 1)
                out[(i * bits + b) / 8] |= static_cast<unsigned char>(0x80 >> ((i * bits + b) % 8));
    return out;
}

inline std::vector<std::uint32_t> unpackSamples(const unsigned char* p, std::size_t count,
                                                unsigned bits) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < count; ++i) {
        if (bits == 16) {
            std::uint16_t h;
            std::memcpy(&h, p + 2 * i, 2);
            out.push_back(h);
            continue;
        }
        std::uint32_t v = 0;
        for (unsigned b = 0; b < bits; ++b)
            v = v << 1 | ((p[(i * bits + b) / 8] >> (7 - (i * bits + b) % 8)) & 1);
        out.push_back(v);
    }
    return out;
}

// Samples `first`, `first` + `step`, ... of each pixel x0 .. x0 + n - 1 of a
// row, the pixels past the image 0.
inline std::vector<std::uint32_t> pick(const SampleImage& img, const TiffLayout& l, std::uint32_t y,
                                       std::uint32_t x0, std::uint32_t n, unsigned first,
                                       unsigned count) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t x = x0; x < x0 + n; ++x)
        for (unsigned s = first; s < first + count; ++s)
            out.push_back(y < img.height && x < img.width ? img.rows[y][x * l.samples + s] : 0);
    return out;
}

// Writes `img` with libtiff's own PackBits encoder, through scanlines or
// tiles, one plane at a time when separate. Palette images get the test
// colour map. Returns false if libtiff refuses.
inline bool writeLayout(const std::string& path, const SampleImage& img, const TiffLayout& l) {
    TIFF* t = TIFFOpen(path.c_str(), l.bigEndian ? "wb" : "wl");
    if (!t) return false;
    setImageTags(t, img.width, img.height, l.bits, l.samples, l.photometric, COMPRESSION_PACKBITS);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, l.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ORIENTATION, l.orientation);
    if (!l.extra.empty())
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(l.extra.size()),
                     l.extra.data());
    if (l.dpi > 0) {
        TIFFSetField(t, TIFFTAG_XRESOLUTION, l.dpi);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, l.dpi);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    if (l.photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
    if (l.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
    if (l.photometric == PHOTOMETRIC_PALETTE) {
        std::vector<std::uint16_t> r(1u << l.bits), g(r.size()), b(r.size());
        for (unsigned i = 0; i < r.size(); ++i)
            r[i] = paletteEntry(i, 0, false), g[i] = paletteEntry(i, 1, false),
            b[i] = paletteEntry(i, 2, false);
        TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    const unsigned planes = l.separate ? l.samples : 1, perPlane = l.separate ? 1 : l.samples;
    bool ok = true;
    if (l.tileWidth) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, l.tileWidth);
        TIFFSetField(t, TIFFTAG_TILELENGTH, l.tileLength);
        for (unsigned p = 0; p < planes && ok; ++p)
            for (std::uint32_t y = 0; y < img.height && ok; y += l.tileLength)
                for (std::uint32_t x = 0; x < img.width && ok; x += l.tileWidth) {
                    Bytes tile;
                    for (std::uint32_t r = y; r < y + l.tileLength; ++r) {
                        const Bytes line = packSamples(
                            pick(img, l, r, x, l.tileWidth, l.separate ? p : 0, perPlane), l.bits);
                        tile.insert(tile.end(), line.begin(), line.end());
                    }
                    ok = TIFFWriteTile(t, tile.data(), x, y, 0, static_cast<std::uint16_t>(p)) > 0;
                }
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, l.rowsPerStrip);
        for (unsigned p = 0; p < planes && ok; ++p)
            for (std::uint32_t y = 0; y < img.height && ok; ++y) {
                Bytes line = packSamples(
                    pick(img, l, y, 0, img.width, l.separate ? p : 0, perPlane), l.bits);
                ok = TIFFWriteScanline(t, line.data(), y, static_cast<std::uint16_t>(p)) == 1;
            }
    }
    TIFFClose(t);
    return ok;
}

// The sample values of the first image of a TIFF, as libtiff's scanline or
// tile reader decodes them.
inline SampleImage readLayout(const std::string& path) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) throw std::runtime_error("libtiff cannot open " + path);
    std::uint32_t w = 0, h = 0, tw = 0, tl = 0;
    std::uint16_t bits = 1, spp = 1, planar = PLANARCONFIG_CONTIG;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    const bool separate = planar == PLANARCONFIG_SEPARATE && spp > 1;
    const unsigned planes = separate ? spp : 1, perPlane = separate ? 1 : spp;
    SampleImage img{w, h,
                    std::vector<std::vector<std::uint32_t>>(
                        h, std::vector<std::uint32_t>(std::size_t(w) * spp))};
    const auto place = [&](unsigned p, std::uint32_t y, std::uint32_t x0,
                           const std::vector<std::uint32_t>& v, std::uint32_t n) {
        for (std::uint32_t i = 0; i < n && x0 + i < w; ++i)
            for (unsigned s = 0; s < perPlane; ++s)
                img.rows[y][(x0 + i) * spp + (separate ? p : s)] = v[i * perPlane + s];
    };
    bool ok = true;
    if (TIFFIsTiled(t)) {
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &tl);
        Bytes tile(TIFFTileSize(t));
        const std::size_t rowBytes = (std::size_t(tw) * perPlane * bits + 7) / 8;
        for (unsigned p = 0; p < planes && ok; ++p)
            for (std::uint32_t y = 0; y < h && ok; y += tl)
                for (std::uint32_t x = 0; x < w && ok; x += tw) {
                    ok = TIFFReadTile(t, tile.data(), x, y, 0, static_cast<std::uint16_t>(p)) > 0;
                    for (std::uint32_t r = 0; r < tl && y + r < h && ok; ++r)
                        place(p, y + r, x,
                              unpackSamples(tile.data() + r * rowBytes, std::size_t(tw) * perPlane,
                                            bits),
                              tw);
                }
    } else {
        Bytes line(TIFFScanlineSize(t));
        for (unsigned p = 0; p < planes && ok; ++p)
            for (std::uint32_t y = 0; y < h && ok; ++y) {
                ok = TIFFReadScanline(t, line.data(), y, static_cast<std::uint16_t>(p)) == 1;
                place(p, y, 0, unpackSamples(line.data(), std::size_t(w) * perPlane, bits), w);
            }
    }
    TIFFClose(t);
    if (!ok) throw std::runtime_error("libtiff cannot read the pixels of " + path);
    return img;
}

// PackBits rows of `value`, through the library.
inline Bytes packRows(std::uint32_t width, std::uint32_t rows, unsigned char value) {
    CQdMemoryStream stream;
    CQdPackBits codec(&stream, 8);
    Bytes row(width, value);
    for (std::uint32_t i = 0; i < rows; ++i) {
        row[i % width] ^= 0x55;  // a literal in every row
        codec.compress(row.data(), width);
    }
    return stream.take();
}

// A little-endian PackBits TIFF built field by field, for files libtiff
// would not write: the directory at byte 8 (width, height, bits, compression,
// photometric, strip offsets, rows per strip, strip byte counts), the strip
// arrays after it when there is more than one strip, then `data`, into which
// the strip offsets point. By default one bilevel row of 8 pixels.
struct TiffBuilder {
    std::uint32_t width = 8, height = 1, rowsPerStrip = 1;
    std::uint16_t bits = 1, photometric = PHOTOMETRIC_MINISWHITE,
                  compression = COMPRESSION_PACKBITS;
    std::vector<std::uint32_t> offsets{0}, counts{2};  // offsets from the start of `data`
    Bytes data{0x00, 0x55};
    std::uint32_t nextImage = 0;

    // 8-bit grey, 16 x 8, in two strips of 4 rows made by the library. Changes
    // to its fields make bad files that libtiff still opens.
    static TiffBuilder greyStrips() {
        TiffBuilder t;
        t.width = 16;
        t.height = 8;
        t.rowsPerStrip = 4;
        t.bits = 8;
        t.photometric = PHOTOMETRIC_MINISBLACK;
        t.setStrips({packRows(16, 4, 0x20), packRows(16, 4, 0xC0)});
        return t;
    }

    // `strips` one after another as the data, each strip's offset and count.
    void setStrips(const std::vector<Bytes>& strips) {
        data.clear();
        offsets.clear();
        counts.clear();
        for (const Bytes& s : strips) {
            offsets.push_back(static_cast<std::uint32_t>(data.size()));
            counts.push_back(static_cast<std::uint32_t>(s.size()));
            data.insert(data.end(), s.begin(), s.end());
        }
    }

    // Where `data` starts in the file.
    std::uint32_t dataStart() const {
        return kArrays + 8 * static_cast<std::uint32_t>(offsets.size());
    }

    std::string bytes() const {
        const std::uint32_t n = static_cast<std::uint32_t>(offsets.size());
        const std::uint32_t dataAt = dataStart();
        Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
        auto u16 = [&](unsigned v) { out.push_back(v & 0xFF), out.push_back(v >> 8 & 0xFF); };
        auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
        auto entry = [&](unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value) {
            u16(tag), u16(type), u32(count), type == 3 ? (u16(value), u16(0)) : u32(value);
        };
        u16(kEntries);
        entry(256, 4, 1, width);
        entry(257, 4, 1, height);
        entry(258, 3, 1, bits);
        entry(259, 3, 1, compression);
        entry(262, 3, 1, photometric);
        entry(273, 4, n, n == 1 ? dataAt + offsets[0] : kArrays);
        entry(278, 4, 1, rowsPerStrip);
        entry(279, 4, n, n == 1 ? counts[0] : kArrays + 4 * n);
        u32(nextImage);
        for (std::uint32_t o : offsets) u32(dataAt + o);
        for (std::uint32_t c : counts) u32(c);
        out.insert(out.end(), data.begin(), data.end());
        return std::string(out.begin(), out.end());
    }

private:
    static constexpr unsigned kEntries = 8;
    static constexpr std::uint32_t kArrays = 8 + 2 + kEntries * 12 + 4;  // after the directory
};

// A little-endian classic TIFF's first directory laid out again with the
// directory first: the header, the directory (the strip or tile arrays as
// LONGs), the values that do not fit an entry, then every strip or tile in
// order, as scanners and streaming writers lay them out, so that a cut
// anywhere past the directory keeps it. The positions of each strile's
// offset and byte count are kept, to damage them.
struct IfdFirstTiff {
    std::string bytes;
    std::vector<std::uint32_t> offsets, counts;
    std::vector<std::size_t> offsetAt, countAt;  // where in `bytes` each is stored
    std::size_t dataStart = 0;                   // the first strile's first byte

    void put32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
    }
    void setOffset(std::size_t k, std::uint32_t v) { put32(offsetAt.at(k), offsets.at(k) = v); }
    void setCount(std::size_t k, std::uint32_t v) { put32(countAt.at(k), counts.at(k) = v); }

    explicit IfdFirstTiff(const std::string& tiff) {
        const auto u16 = [&](std::size_t at) {
            return std::uint32_t(std::uint8_t(tiff.at(at)) | std::uint8_t(tiff.at(at + 1)) << 8);
        };
        const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
        if (tiff.compare(0, 4, std::string("II*\0", 4)) != 0)
            throw std::runtime_error("IfdFirstTiff: not a little-endian classic TIFF");
        const std::size_t ifd = u32(4), n = u16(ifd);
        struct Entry {
            std::uint32_t tag, type, count;
            std::string value;                 // its bytes, inline or not
            std::vector<std::uint32_t> longs;  // a strile array
        };
        static const unsigned kSize[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
        std::vector<Entry> entries;
        std::vector<std::uint32_t> stroff, strcnt;
        for (std::size_t e = 0; e < n; ++e) {
            const std::size_t at = ifd + 2 + 12 * e;
            Entry x{u16(at), u16(at + 2), u32(at + 4), {}, {}};
            const std::size_t size = std::size_t(x.type < 13 ? kSize[x.type] : 1) * x.count;
            x.value = tiff.substr(size <= 4 ? at + 8 : u32(at + 8), size);
            const bool array = x.tag == 273 || x.tag == 279 || x.tag == 324 || x.tag == 325;
            if (array)
                for (std::uint32_t i = 0; i < x.count; ++i)
                    x.longs.push_back(x.type == 3
                                          ? u16(size <= 4 ? at + 8 + 2 * i : u32(at + 8) + 2 * i)
                                          : u32(size <= 4 ? at + 8 : u32(at + 8) + 4 * i));
            if (x.tag == 273 || x.tag == 324) stroff = x.longs;
            if (x.tag == 279 || x.tag == 325) strcnt = x.longs;
            entries.push_back(std::move(x));
        }
        // The directory at 8, then the values, then the data.
        std::string out = std::string("II*\0", 4) + std::string("\x08\0\0\0", 4);
        const auto add16 = [&](std::string& to, std::uint32_t v) {
            to += char(v & 0xFF), to += char(v >> 8 & 0xFF);
        };
        const auto add32 = [&](std::string& to, std::uint32_t v) {
            add16(to, v & 0xFFFF), add16(to, v >> 16);
        };
        std::size_t valuesAt = 8 + 2 + 12 * n + 4;
        std::size_t valuesEnd = valuesAt;
        for (Entry& x : entries) {
            if (!x.longs.empty()) x.type = 4, x.value.assign(4 * x.longs.size(), '\0');
            if (x.value.size() > 4) valuesEnd += (x.value.size() + 1) & ~std::size_t(1);
        }
        dataStart = valuesEnd;
        std::vector<std::uint32_t> newOffsets;
        std::uint32_t at = static_cast<std::uint32_t>(dataStart);
        for (std::size_t k = 0; k < stroff.size(); ++k)
            newOffsets.push_back(at), at += k < strcnt.size() ? strcnt[k] : 0;
        std::string dir, values;
        add16(dir, static_cast<std::uint32_t>(n));
        for (Entry& x : entries) {
            const bool isOffsets = x.tag == 273 || x.tag == 324,
                       isCounts = x.tag == 279 || x.tag == 325;
            if (isOffsets || isCounts) {
                x.value.clear();
                for (std::uint32_t v : isOffsets ? newOffsets : strcnt) add32(x.value, v);
            }
            const std::size_t entryAt = 8 + dir.size();
            add16(dir, x.tag), add16(dir, x.type), add32(dir, x.count);
            std::size_t valueAt = entryAt + 8;
            if (x.value.size() <= 4) {
                dir += x.value + std::string(4 - x.value.size(), '\0');
            } else {
                valueAt = valuesAt + values.size();
                add32(dir, static_cast<std::uint32_t>(valueAt));
                values += x.value;
                if (values.size() % 2) values += '\0';
            }
            for (std::uint32_t i = 0; i < x.count && (isOffsets || isCounts); ++i)
                (isOffsets ? offsetAt : countAt).push_back(valueAt + 4 * i);
        }
        add32(dir, 0);
        out += dir + values;
        for (std::size_t k = 0; k < stroff.size(); ++k) out += tiff.substr(stroff[k], strcnt.at(k));
        bytes = out;
        offsets = newOffsets;
        counts = strcnt;
    }
};

// The bytes of the file at `path`, or "" if it cannot be read.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace interop

#endif  // ROWPACK_TESTS_INTEROP_SUPPORT_H
