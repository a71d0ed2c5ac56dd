// The sample image built into the program for `rowpack demo` (a copy of
// tools/data/page_crop.pbm, made at build time).

#ifndef ROWPACK_TOOL_SAMPLE_IMAGE_H
#define ROWPACK_TOOL_SAMPLE_IMAGE_H

#include <cstddef>

namespace rowpack_tool {

extern const unsigned char kSampleImage[];
extern const std::size_t kSampleImageSize;

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_SAMPLE_IMAGE_H
