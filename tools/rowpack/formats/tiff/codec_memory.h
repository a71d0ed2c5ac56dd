// What the decoders libtiff calls for other compressions hold while they
// decode one strip or tile, read from the headers at its start before
// libtiff sees it: libjpeg's coefficients of a JPEG of several scans,
// jbig-kit's image, liblzma's dictionary and zstd's window. None of them
// takes a memory limit through libtiff, so the reader charges what they
// will take to the budget first, and refuses a JBIG header that does not
// describe its strip (jbig-kit aborts the process when an allocation fails).

#ifndef ROWPACK_TOOL_CODEC_MEMORY_H
#define ROWPACK_TOOL_CODEC_MEMORY_H

#include <cstdint>
#include <string>

#include "formats/tiff/tiff_file.h"

namespace rowpack_tool {

// One strip or tile as libtiff decodes it.
struct StrileShape {
    std::uint32_t index = 0;  // its number in the directory
    std::uint32_t width = 0;  // pixels across
    std::uint32_t rows = 0;   // rows it holds (a strip: those left in the image)
    std::uint64_t bytes = 0;  // its rows as decoded
    const char* unit = "strip";
};

// The bytes the decoder of `compression` (a file of fill order `fillOrder`)
// holds for strile `s` of `file` beyond its decoded rows, at most: 0 for a
// compression whose decoder holds no more than a few KiB. Throws BadInput
// naming the file when a JBIG header does not match the strile.
std::uint64_t decoderMemory(TiffFile& file, std::uint16_t compression, std::uint16_t fillOrder,
                            const StrileShape& s);

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_CODEC_MEMORY_H
