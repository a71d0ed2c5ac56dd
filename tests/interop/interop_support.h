// Shared by the interop tests: images with both runs and noise, a scratch
// directory, and libtiff used directly (its own PackBits encoder and
// decoder) as the oracle.

#ifndef ROWPACK_TESTS_INTEROP_SUPPORT_H
#define ROWPACK_TESTS_INTEROP_SUPPORT_H

#include <tiffio.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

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
        std::string pattern = (std::filesystem::temp_directory_path() / "rowpack-interop-XXXXXX").string();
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
        for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
        return names;
    }

private:
    std::filesystem::path path_;
};

// What libtiff is told to write.
struct TiffSpec {
    std::uint32_t width = 1, height = 1;
    std::uint16_t bits = 8, samples = 1;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    std::uint16_t compression = COMPRESSION_PACKBITS;
    std::uint16_t fillOrder = FILLORDER_MSB2LSB;
    std::uint32_t rowsPerStrip = 1;
};

inline std::size_t scanlineBytes(const TiffSpec& s) {
    return (std::size_t(s.width) * s.bits * s.samples + 7) / 8;
}

// Entry i of the colour maps the tests use: 16-bit values whose top byte is
// the colour, as libtiff expects.
inline std::uint16_t paletteRed(unsigned i) { return std::uint16_t(((i * 37 + 11) & 0xFF) * 257); }
inline std::uint16_t paletteGreen(unsigned i) { return std::uint16_t(((i * 91 + 3) & 0xFF) * 257); }
inline std::uint16_t paletteBlue(unsigned i) { return std::uint16_t((255 - (i * 13 & 0xFF)) * 257); }

// Writes `scanlines` (stored form) with libtiff's own encoder, a scanline at
// a time. Returns false if libtiff refuses.
inline bool writeWithLibtiff(const std::string& path, const TiffSpec& s, const Rows& scanlines) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression);
    TIFFSetField(t, TIFFTAG_FILLORDER, s.fillOrder);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, s.rowsPerStrip);
    if (s.photometric == PHOTOMETRIC_PALETTE) {
        std::vector<std::uint16_t> r(1u << s.bits), g(r.size()), b(r.size());
        for (unsigned i = 0; i < r.size(); ++i) {
            r[i] = paletteRed(i);
            g[i] = paletteGreen(i);
            b[i] = paletteBlue(i);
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
    TiffSpec spec;
    Rows scanlines;  // stored form, as TIFFReadScanline returns them
    std::vector<std::uint16_t> red, green, blue;  // colour map, if any
};

inline LibtiffImage readWithLibtiff(const std::string& path) {
    LibtiffImage img;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) throw std::runtime_error("libtiff cannot open " + path);
    TiffSpec& s = img.spec;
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
            throw std::runtime_error("libtiff cannot read row " + std::to_string(y) + " of " + path);
        }
        img.scanlines.push_back(std::move(line));
    }
    TIFFClose(t);
    return img;
}

// A stored scanline in the tool's row layout (bilevel packed with 1 = black
// and clear pad bits; grey a byte per pixel with 0 = black; palette looked
// up to RGB). Written from the TIFF rules, independently of the tool.
inline Bytes toToolLayout(const TiffSpec& s, const Bytes& line, const std::vector<std::uint16_t>& red = {},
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

}  // namespace interop

#endif  // ROWPACK_TESTS_INTEROP_SUPPORT_H
