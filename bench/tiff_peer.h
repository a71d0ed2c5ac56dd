// libtiff's PackBits codec as the benchmark's peer: TIFF files held in memory
// through TIFFClientOpen, one strip of `rowsPerStrip` rows at a time.

#ifndef ROWPACK_BENCH_TIFF_PEER_H
#define ROWPACK_BENCH_TIFF_PEER_H

#include <tiffio.h>

#include <cstdint>
#include <vector>

namespace bench {

// A raster in memory: rows back to back, each rowBytes long.
struct Image {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t depth;  // 1, 8 or 24 bits per pixel
    std::uint32_t rowBytes;
    std::vector<unsigned char> pixels;
};

// The bytes of one TIFF file and a file position, for libtiff's client procs.
struct MemoryFile {
    std::vector<unsigned char> data;
    std::uint64_t pos = 0;
};

// Opens `file` (emptied first) for writing a PackBits TIFF of the image's
// shape with `rowsPerStrip` rows per strip. Null on failure; TIFFClose writes
// the directory.
TIFF* createTiff(MemoryFile& file, const Image& image, std::uint32_t rowsPerStrip);

// Opens `file` for reading. libtiff maps it (the map proc hands out the
// vector's bytes), so strips are decoded straight from memory without a copy.
TIFF* openTiff(MemoryFile& file);

// Encodes the image's rows with libtiff's encoder, strip by strip. False on
// any libtiff error.
bool writeEncodedStrips(TIFF* tif, const Image& image, std::uint32_t rowsPerStrip);

// Stores already encoded rows as the strips, unchanged: rowStart[y] is where
// row y begins in `packed` (height + 1 entries, the last one its size).
bool writeRawStrips(TIFF* tif, const Image& image, std::uint32_t rowsPerStrip,
                    const std::vector<unsigned char>& packed,
                    const std::vector<std::uint64_t>& rowStart);

// Decodes every strip with TIFFReadEncodedStrip into `out` (the image's size).
bool readEncodedStrips(TIFF* tif, const Image& image, std::uint32_t rowsPerStrip,
                       unsigned char* out);

// Sum of the strips' byte counts of an open TIFF: its PackBits data size.
std::uint64_t packedSize(TIFF* tif);

}  // namespace bench

#endif  // ROWPACK_BENCH_TIFF_PEER_H
