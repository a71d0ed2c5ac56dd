// io: the files the tool reads and writes (input, output, spooling, output
// names), the image type its formats share, and the budgets of one run; it
// may use only the rowpack library and the system.
//
// The state of one conversion, from the command line to the last row: what
// it was asked for, the work it has spent, and the notes for the user. One
// RunState serves one conversion on one thread.

#ifndef ROWPACK_TOOL_RUN_STATE_H
#define ROWPACK_TOOL_RUN_STATE_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "io/budget.h"
#include "io/errors.h"

namespace rowpack_tool {

// What the command line asked of a conversion.
struct ConvertOptions {
    std::string format;            // --format: the output format, or "" for the name's
    bool dropAlpha = false;        // encode: drop transparency (PNG, PAM, TIFF) instead of keeping it as alpha
    bool extraAlpha = false;       // TIFF: the first extra sample of no stated meaning is alpha, whatever the others
    int page = -1;                 // decode: the page, from 0; -1 for the first, with a note
    bool allPages = false;         // decode every page: `out` a pattern (page_names.h) or one PNM stream
    bool keepOrientation = false;  // decode: rows in stored order, not as the Orientation tag says
    bool skipExisting = false;     // --skip-existing: an output that exists as a regular file is not made again
    bool json = false;             // --json: one JSON line per input on stdout
};

// Notes for the user, printed once the command has succeeded, so that a
// failure is reported by its one line alone.
class Notes {
public:
    void add(const std::string& text) { texts_.push_back(text); }
    void print() const {
        for (const std::string& text : texts_) std::fprintf(stderr, "rowpack: note: %s\n", printable(text).c_str());
    }
    const std::vector<std::string>& texts() const { return texts_; }

private:
    std::vector<std::string> texts_;
};

struct RunState {
    ConvertOptions options;
    Notes notes;
    WorkBudget work;                              // bytes decoded from the input so far
    std::atomic<std::uint64_t>* rows = nullptr;   // a batch's count of rows done, if in one
    std::uint64_t rowsWritten = 0;                // rows of the images written so far
};

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_RUN_STATE_H
