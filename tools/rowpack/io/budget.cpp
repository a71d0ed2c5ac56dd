/*
 * Refuses input whose decoded size or page count passes the process's limits, throwing an error
 * that gives the numbers and the option to raise.
 */
#include "io/budget.h"

namespace rowpack_tool {

void checkWork(const std::string& file, const char* what, std::uint64_t decoded,
               std::uint64_t fileSize, std::uint64_t factor) {
    // Divides because multiplying the limit out could overflow; neither divisor may be 0. With
    // work 64 and a 100-byte file, 6463 decoded bytes pass and 6464 don't.
    if (decoded / limits().work / factor <= fileSize) return;
    const std::string limit =
        std::to_string(limits().work) + (factor > 1 ? " x " + std::to_string(factor) : "");
    throw OverBudget(file, std::string(what) + " " + std::to_string(decoded) +
                               " bytes from a file of " + std::to_string(fileSize) +
                               ", over the work limit of " + limit +
                               " bytes per byte of the file (raise it with --max-work N)");
}

void checkPageCount(const std::string& file, std::uint64_t pages) {
    if (pages <= limits().pages) return;
    throw OverBudget(file, "has " + std::to_string(pages) + " pages, over the page limit of " +
                               std::to_string(limits().pages) + " (raise it with --max-pages N)");
}

}  // namespace rowpack_tool
