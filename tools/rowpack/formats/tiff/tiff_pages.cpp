#include "formats/tiff/tiff_pages.h"

#include <string>

#include "io/errors.h"

namespace rowpack_tool {

tdir_t pageCount(const TiffFile& tiff) { return TIFFNumberOfDirectories(tiff.tiff()); }

void selectPage(TiffFile& tiff, tdir_t page, tdir_t pages) {
    if (page >= pages)
        throw BadInput(tiff.name(), "has " + std::to_string(pages) + (pages == 1 ? " page" : " pages") +
                                        ", counted from 0; there is no page " + std::to_string(page));
    if (!TIFFSetDirectory(tiff.tiff(), page))
        throw BadInput(tiff.name(), "page " + std::to_string(page) + " cannot be read (libtiff: " +
                                        tiff.libtiffError() + ")");
}

}  // namespace rowpack_tool
