// The pages of a TIFF being read: its directories, counted from 0 as tiffcp
// and libtiff count them.

#ifndef ROWPACK_TOOL_TIFF_PAGES_H
#define ROWPACK_TOOL_TIFF_PAGES_H

#include "formats/tiff/tiff_file.h"

namespace rowpack_tool {

// How many pages `tiff` holds.
tdir_t pageCount(const TiffFile& tiff);

// Makes page `page` of `tiff`, which holds `pages`, the current one, for a
// new TiffRowReader. Throws BadInput when there is no such page or libtiff
// cannot read its directory.
void selectPage(TiffFile& tiff, tdir_t page, tdir_t pages);

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_TIFF_PAGES_H
