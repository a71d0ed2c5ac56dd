// The TIFF Orientation tag applied to rows read in stored order, so that
// they come out top row first, leftmost pixel first, as a viewer shows them.
//
// Orientation o names where stored row 0 and stored column 0 lie: 1 top and
// left, 2 top and right, 3 bottom and right, 4 bottom and left, 5 left and
// top, 6 right and top, 7 right and bottom, 8 left and bottom. 5 to 8 swap
// width and height.

#ifndef ROWPACK_TOOL_ORIENTATION_H
#define ROWPACK_TOOL_ORIENTATION_H

#include <string>
#include <vector>

#include "io/budget.h"
#include "io/image.h"

namespace rowpack_tool {

class OrientedReader : public RowReader {
public:
    // Reads from `source` (borrowed), the image of `file`. Orientations 1
    // and 2 stream row by row; the others read the whole image on the first
    // row, and charge its memory here (throws BadInput over the limit).
    OrientedReader(RowReader& source, int orientation, const std::string& file);

    const ImageFormat& format() const override { return format_; }
    void readRow(unsigned char* row) override;

private:
    RowReader& source_;
    int orientation_;
    ImageFormat format_;
    MemoryCharge charge_;               // image_
    std::vector<unsigned char> image_;  // stored rows (one, for 2)
    std::size_t storedRowBytes_;
    std::uint32_t row_ = 0;
};

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_ORIENTATION_H
