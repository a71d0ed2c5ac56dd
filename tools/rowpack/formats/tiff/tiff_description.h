// What a TIFF page's tags say, for rowpack info and the demo: read from any
// directory libtiff opens, whatever its compression, samples or layout;
// nothing is refused. And the version of libtiff the tool runs with.

#ifndef ROWPACK_TOOL_TIFF_DESCRIPTION_H
#define ROWPACK_TOOL_TIFF_DESCRIPTION_H

#include <cstdint>
#include <string>

#include "formats/tiff/tiff_file.h"
#include "io/image.h"

namespace rowpack_tool {

struct TiffPageDescription {
    std::uint32_t width = 0, height = 0;
    unsigned bitsPerSample = 1, samplesPerPixel = 1;
    const char* sampleFormat = "unsigned";  // "unsigned", "signed" or "float"
    const char* photometric = "unknown";    // "min-is-white", "RGB", "separated (CMYK)", ...
    std::string compression;       // libtiff's name of it ("PackBits", "LZW"), or "unknown"
    unsigned compressionCode = 1;  // the Compression tag
    bool packBits = false;         // compressionCode is PackBits
    bool tiled = false;
    std::uint32_t tileWidth = 0, tileLength = 0;  // tiles
    std::uint32_t rowsPerStrip = 0;               // strips: at most the height
    std::uint32_t striles = 0;                    // strips or tiles, every plane's
    std::uint64_t strileBytes = 0;                // their byte counts, summed
    bool separate = false;                        // PlanarConfiguration 2
    unsigned orientation = 1;                     // the Orientation tag
    bool hasResolution = false;
    Resolution resolution;  // when hasResolution
};

// The current directory of `tiff`, as its tags say (libtiff's defaults for
// those absent).
TiffPageDescription describePage(TiffFile& tiff);

// "4.5.0": the version of the libtiff loaded.
std::string libtiffVersion();

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_TIFF_DESCRIPTION_H
