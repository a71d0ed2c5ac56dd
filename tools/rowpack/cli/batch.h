// Runs one conversion on many files in one process: worker threads take the
// files in order, and each file opens its own reader and writer, so every
// worker has codecs of its own. One file's failure does not stop the others.
// A single conversion (IN OUT) runs here too, as a batch of one, so that it
// reports as a batch does (--json, -v, --skip-existing).

#ifndef ROWPACK_TOOL_BATCH_H
#define ROWPACK_TOOL_BATCH_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/commands.h"

namespace rowpack_tool {

struct BatchJob {
    std::string in, out;
    std::vector<std::string>
        inputs;  // every input when there are several (encode IN... OUT), else empty
};

// What a conversion reports while it runs, owned by the batch.
struct BatchFileContext {
    std::atomic<std::uint64_t>*
        rows;  // add each row finished, for the progress line; null for a batch of one
    std::vector<std::string> notes;  // printed once the file has succeeded
    std::uint64_t rowsWritten = 0;   // rows of the output, once written
    bool skipped = false;  // set instead of converting: the output exists (--skip-existing)
    std::vector<std::string> report;  // decode --salvage: its lines, printed before the notes
    bool salvaged = false;            // written with rows filled
};

// How a batch reports.
struct BatchOptions {
    bool json = false;    // one JSON line per file on stdout, and the summary as the last (README)
    bool single = false;  // a conversion of one IN OUT: no summary on stderr, its own progress line
};

struct BatchResult {
    std::size_t written = 0, skipped = 0, badInput = 0, failed = 0;
    std::size_t salvaged = 0;  // of those written
    // 2 if any input was bad, otherwise 1 if anything else failed, otherwise
    // kExitSalvaged if a file was written with rows filled, otherwise 0.
    int exitCode() const { return badInput ? 2 : failed ? 1 : salvaged ? kExitSalvaged : 0; }
};

// Converts every job with `convert` on `threads` threads (at most one per
// job). `convert` throws BadInput or Failure with the file's one line, which
// is printed on stderr as it happens; any other exception counts as a
// Failure. On a terminal stderr shows a line counting files and rows; a
// summary line names the counts at the end when -v asks for it or when
// something failed (not with -q, and on stdout as JSON with --json).
// `command` names the work in those lines ("decode").
BatchResult runBatch(const std::string& command, const std::vector<BatchJob>& jobs,
                     unsigned threads, const BatchOptions& options,
                     const std::function<void(const BatchJob&, BatchFileContext&)>& convert);

// The processors this process may run on (at least 1).
unsigned availableCores();

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_BATCH_H
