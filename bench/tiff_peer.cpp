/*
 * Lets libtiff write and read PackBits TIFF images that live in memory. createTiff and openTiff
 * return a handle whose callbacks all work on one MemoryFile, sharing its bytes and position, and
 * the strip functions move pixels or already packed rows through that handle. Writing and reading
 * an image must use the same rowsPerStrip, since strip numbers and offsets derive from it. The
 * caller closes the returned handle and keeps the MemoryFile alive until then.
 */
#include "tiff_peer.h"

#include <algorithm>
#include <cstring>

namespace bench {
namespace {

MemoryFile& fileOf(thandle_t h) { return *static_cast<MemoryFile*>(h); }

tmsize_t readProc(thandle_t h, void* buffer, tmsize_t size) {
    MemoryFile& f = fileOf(h);
    // This test must precede the subtraction below, which is unsigned and would wrap if pos lay
    // past the end.
    if (size <= 0 || f.pos >= f.data.size()) return 0;
    // Reads near the end come back short: with 100 bytes, pos 90 and size 20, 10 bytes are copied.
    std::uint64_t n = std::min<std::uint64_t>(std::uint64_t(size), f.data.size() - f.pos);
    std::memcpy(buffer, f.data.data() + f.pos, n);
    f.pos += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t writeProc(thandle_t h, void* buffer, tmsize_t size) {
    MemoryFile& f = fileOf(h);
    if (size <= 0) return 0;
    // Grows only when the write passes the end, so going back to patch earlier bytes keeps what
    // follows them. With 10 bytes, pos 8 and size 4, the file becomes 12 bytes long.
    if (f.pos + std::uint64_t(size) > f.data.size()) f.data.resize(f.pos + size);
    std::memcpy(f.data.data() + f.pos, buffer, size);
    f.pos += size;
    return size;
}

// The position may land past the data: readProc then returns 0, and writeProc extends the file.
toff_t seekProc(thandle_t h, toff_t offset, int whence) {
    MemoryFile& f = fileOf(h);
    switch (whence) {
    case SEEK_SET: f.pos = offset; break;
    case SEEK_CUR: f.pos += offset; break;
    case SEEK_END: f.pos = f.data.size() + offset; break;
    default: return static_cast<toff_t>(-1);
    }
    return f.pos;
}

// The bytes belong to the caller's MemoryFile, so they outlast TIFFClose.
int closeProc(thandle_t) { return 0; }

toff_t sizeProc(thandle_t h) { return fileOf(h).data.size(); }

// Lends libtiff the buffer itself instead of a copy, so the data must not be resized while the
// mapping is in use. Unmapping therefore has nothing to release.
int mapProc(thandle_t h, void** base, toff_t* size) {
    MemoryFile& f = fileOf(h);
    *base = f.data.data();
    *size = f.data.size();
    return 1;
}

void unmapProc(thandle_t, void*, toff_t) {}

TIFF* open(MemoryFile& file, const char* mode) {
    // Rewinds, so a file that was just written can be opened for reading from its start.
    file.pos = 0;
    return TIFFClientOpen("memory", mode, &file, readProc, writeProc, seekProc, closeProc, sizeProc,
                          mapProc, unmapProc);
}

// Rounds up so that leftover rows get a strip: 100 rows at 16 per strip give 115 / 16 = 7.
// rowsPerStrip must not be zero.
std::uint32_t stripCount(const Image& image, std::uint32_t rowsPerStrip) {
    return (image.height + rowsPerStrip - 1) / rowsPerStrip;
}

// The last strip may be shorter: strip 6 of that image has 100 - 96 = 4 rows. A strip number at or
// beyond stripCount could wrap the subtraction.
std::uint32_t rowsIn(const Image& image, std::uint32_t strip, std::uint32_t rowsPerStrip) {
    return std::min(rowsPerStrip, image.height - strip * rowsPerStrip);
}

}  // namespace

TIFF* createTiff(MemoryFile& file, const Image& image, std::uint32_t rowsPerStrip) {
    file.data.clear();
    TIFF* tif = open(file, "w");
    if (!tif) return nullptr;
    // Depth 24 becomes three samples of 8 bits; other depths are stored as one sample of that many
    // bits.
    const std::uint16_t samples = image.depth == 24 ? 3 : 1;
    const std::uint16_t photometric = image.depth == 24  ? PHOTOMETRIC_RGB
                                      : image.depth == 1 ? PHOTOMETRIC_MINISWHITE  // PBM: 1 = black
                                                         : PHOTOMETRIC_MINISBLACK;
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width) &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, std::uint16_t(image.depth / samples)) &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS) &&
              TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    if (!ok) {
        TIFFClose(tif);
        return nullptr;
    }
    return tif;
}

TIFF* openTiff(MemoryFile& file) { return open(file, "r"); }

bool writeEncodedStrips(TIFF* tif, const Image& image, std::uint32_t rowsPerStrip) {
    const std::uint32_t strips = stripCount(image, rowsPerStrip);
    for (std::uint32_t s = 0; s < strips; ++s) {
        // Widening s first keeps the product from wrapping at 32 bits on large images.
        const std::size_t offset = std::size_t(s) * rowsPerStrip * image.rowBytes;
        const tmsize_t size = tmsize_t(rowsIn(image, s, rowsPerStrip)) * image.rowBytes;
        // libtiff takes a non-const buffer but only reads it when encoding.
        void* rows = const_cast<unsigned char*>(image.pixels.data() + offset);
        if (TIFFWriteEncodedStrip(tif, s, rows, size) < 0) return false;
    }
    return true;
}

// Stores rows that are already PackBits data, bypassing libtiff's encoder. rowStart needs height +
// 1 entries, the last marking the end of the data: with 0, 5, 9, 12 and two rows per strip, the
// strips take 9 and 3 bytes.
bool writeRawStrips(TIFF* tif, const Image& image, std::uint32_t rowsPerStrip,
                    const std::vector<unsigned char>& packed,
                    const std::vector<std::uint64_t>& rowStart) {
    const std::uint32_t strips = stripCount(image, rowsPerStrip);
    for (std::uint32_t s = 0; s < strips; ++s) {
        const std::uint32_t first = s * rowsPerStrip;
        const std::uint32_t end = first + rowsIn(image, s, rowsPerStrip);
        void* data = const_cast<unsigned char*>(packed.data() + rowStart[first]);
        if (TIFFWriteRawStrip(tif, s, data, tmsize_t(rowStart[end] - rowStart[first])) < 0)
            return false;
    }
    return true;
}

bool readEncodedStrips(TIFF* tif, const Image& image, std::uint32_t rowsPerStrip,
                       unsigned char* out) {
    const std::uint32_t strips = stripCount(image, rowsPerStrip);
    for (std::uint32_t s = 0; s < strips; ++s) {
        const tmsize_t size = tmsize_t(rowsIn(image, s, rowsPerStrip)) * image.rowBytes;
        unsigned char* rows = out + std::size_t(s) * rowsPerStrip * image.rowBytes;
        // A strip that decodes to fewer bytes than its rows need counts as a failure too.
        if (TIFFReadEncodedStrip(tif, s, rows, size) != size) return false;
    }
    return true;
}

// Sums the compressed strips alone, without the TIFF header or directory. The counts array stays
// owned by libtiff and must not be freed here.
std::uint64_t packedSize(TIFF* tif) {
    std::uint64_t* counts = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) || !counts) return 0;
    std::uint64_t total = 0;
    for (std::uint32_t s = 0, n = TIFFNumberOfStrips(tif); s < n; ++s) total += counts[s];
    return total;
}

}  // namespace bench
