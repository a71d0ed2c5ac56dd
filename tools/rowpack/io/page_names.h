// Output names for the pages of a multi-page TIFF: a pattern such as
// "out-%d.png" or "scan-%03d.pgm" names one file per page.

#ifndef ROWPACK_TOOL_PAGE_NAMES_H
#define ROWPACK_TOOL_PAGE_NAMES_H

#include <cstdint>
#include <string>

namespace rowpack_tool {

// True when `pattern` holds one page number, %d or %0Nd (N 1 to 9); %%
// stands for a % sign. Throws BadInput for any other use of %.
bool isPagePattern(const std::string& pattern);

// `pattern` with the page number in place of its %d (and % for %%).
std::string pageName(const std::string& pattern, std::uint32_t page);

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_PAGE_NAMES_H
