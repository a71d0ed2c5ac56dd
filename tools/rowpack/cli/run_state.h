// The state of one conversion, from the command line to the last row: what
// it was asked for, the work it has spent, and the notes for the user. One
// RunState serves one conversion on one thread.

#ifndef ROWPACK_TOOL_CLI_RUN_STATE_H
#define ROWPACK_TOOL_CLI_RUN_STATE_H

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
    std::string format;  // --format: the output format, or "" for the name's
    bool dropAlpha =
        false;  // encode: drop transparency (PNG, PAM, TIFF) instead of keeping it as alpha
    bool extraAlpha =
        false;  // TIFF: the first extra sample of no stated meaning is alpha, whatever the others
    int page = -1;          // decode: the page, from 0; -1 for the first, with a note
    bool allPages = false;  // decode every page: `out` a pattern (page_names.h) or one PNM stream
    bool keepOrientation = false;  // decode: rows in stored order, not as the Orientation tag says
    bool salvage = false;          // decode: keep the intact rows of a damaged TIFF, fill the rest
    std::string fill;  // decode --salvage: what missing pixels become ("" for the default)
    bool skipExisting =
        false;  // --skip-existing: an output that exists as a regular file is not made again
    bool json = false;  // --json: one JSON line per input on stdout
};

// decode --salvage: one line per damaged strip or tile, and the rows kept.
// The lines are charged to the memory budget as they grow; past kMaxLines
// the rest are counted, not kept.
class SalvageReport {
public:
    static constexpr std::size_t kMaxLines = 10000;

    void add(const std::string& file, const std::string& line) {
        if (lines_.size() == kMaxLines) {
            ++more_;
            return;
        }
        bytes_ += line.size() + sizeof(std::string);
        if (bytes_ > charged_) {
            charged_ = 2 * bytes_;
            charge_ = MemoryCharge(file, charged_, "the report of damaged strips and tiles");
        }
        lines_.push_back(line);
    }
    // Rows of a page, those with pixels filled, those of them with some
    // pixels kept, and whether it kept any pixel.
    void countRows(std::uint64_t rows, std::uint64_t filled, std::uint64_t partly, bool keptAny) {
        rows_ += rows;
        filled_ += filled;
        partly_ += partly;
        keptAny_ = keptAny_ || keptAny;
    }
    // Starts over, for a second reading of the same file.
    void reset() { *this = SalvageReport(); }

    const std::vector<std::string>& lines() const { return lines_; }
    std::uint64_t damaged() const { return lines_.size() + more_; }
    // The lines about `file`, then its summary; none when nothing was damaged.
    std::vector<std::string> report(const std::string& file) const {
        std::vector<std::string> out;
        if (lines_.empty()) return out;
        for (const std::string& line : lines_) out.push_back(file + ": " + line);
        if (more_)
            out.push_back(file + ": and " + std::to_string(more_) +
                          " more damaged strips or tiles");
        out.push_back(file + ": salvaged: " + std::to_string(rows_ - filled_) + " of " +
                      std::to_string(rows_) + " rows kept, " + std::to_string(filled_) + " filled" +
                      (partly_ ? " (" + std::to_string(partly_) + " of them in part)" : ""));
        return out;
    }
    std::uint64_t rows() const { return rows_; }
    std::uint64_t filled() const { return filled_; }
    bool keptAny() const { return keptAny_; }

private:
    std::vector<std::string> lines_;
    std::uint64_t bytes_ = 0, charged_ = 0, more_ = 0;
    MemoryCharge charge_;
    std::uint64_t rows_ = 0, filled_ = 0, partly_ = 0;
    bool keptAny_ = false;
};

// Notes for the user, printed once the command has succeeded, so that a
// failure is reported by its one line alone.
class Notes {
public:
    void add(const std::string& text) { texts_.push_back(text); }
    void print() const {
        for (const std::string& text : texts_)
            std::fprintf(stderr, "rowpack: note: %s\n", printable(text).c_str());
    }
    const std::vector<std::string>& texts() const { return texts_; }

private:
    std::vector<std::string> texts_;
};

struct RunState {
    ConvertOptions options;
    Notes notes;
    WorkBudget work;                             // bytes decoded from the input so far
    WorkBudget fills{"salvaging fills"};         // decode --salvage: bytes filled so far
    SalvageReport salvage;                       // decode --salvage
    std::atomic<std::uint64_t>* rows = nullptr;  // a batch's count of rows done, if in one
    std::uint64_t rowsWritten = 0;               // rows of the images written so far
};

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_CLI_RUN_STATE_H
