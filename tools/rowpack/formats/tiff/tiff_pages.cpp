#include "formats/tiff/tiff_pages.h"

#include <string>

#include "io/errors.h"

namespace rowpack_tool {

tdir_t pageCount(const TiffFile& tiff) { return TIFFNumberOfDirectories(tiff.tiff()); }

void selectPage(TiffFile& tiff, tdir_t page, tdir_t pages) {
    if (page >= pages)
        throw BadInput(tiff.name(),
                       "has " + std::to_string(pages) + (pages == 1 ? " page" : " pages") +
                           ", counted from 0; there is no page " + std::to_string(page));
    // The page after the current one is read from the link the current one
    // holds: TIFFSetDirectory walks from the first page, so pages picked by it
    // one after another would take time quadratic in their number.
    TIFF* t = tiff.tiff();
    const bool next = page > 0 && TIFFCurrentDirectory(t) == page - 1;
    if (!(next ? TIFFReadDirectory(t) : TIFFSetDirectory(t, page)))
        throw BadInput(tiff.name(), "page " + std::to_string(page) +
                                        " cannot be read (libtiff: " + tiff.libtiffError() + ")");
}

}  // namespace rowpack_tool
