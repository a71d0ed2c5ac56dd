// The PNG reader of the rowpack tool, over libpng (what `rowpack encode`
// reads). The input is a whole file; the checks are in image_check.h.

#include "formats/png/png_io.h"
#include "fuzz/image_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // libpng takes IHDR only as the first chunk; its interlace byte is at
    // offset 28, and an interlaced image is decoded whole at its first row.
    const bool interlaced = size > 28 && data[28] != 0;
    rowpack_fuzz::checkImageReader<rowpack_tool::PngReader, rowpack_tool::PngWriter>(data, size,
                                                                                     interlaced);
    return 0;
}
