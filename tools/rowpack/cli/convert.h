// What the commands share: passing rows from a reader to a writer, and
// running a conversion over many files in one process. (Inputs are opened
// by input_format.h.)

#ifndef ROWPACK_TOOL_CONVERT_H
#define ROWPACK_TOOL_CONVERT_H

#include <memory>
#include <string>
#include <vector>

#include "cli/progress.h"
#include "cli/run_state.h"
#include "io/image.h"

namespace rowpack_tool {

// Throws BadInput when `in` and `out` (neither "-") are the same file.
void refuseSameFile(const std::string& in, const std::string& out);

// Passes every row from `reader` to `writer` (the caller finishes it), with
// a row buffer charged to `in`; `progress`, if given, counts the rows.
void copyRows(const std::string& in, RowReader& reader, RowWriter& writer, Progress* progress);

// Converts the files `inputs` (one, or for encode several) into `out`, in
// the state `run`.
using ConvertFile = void (*)(const std::vector<std::string>& inputs, const std::string& out,
                             RunState& run);

// A conversion of many files: `command` names it in messages ("decode"),
// `convert` converts one, and each output is named after its input with
// `extension`.
struct ManyFiles {
    const char* command;
    ConvertFile convert;
    std::string extension;
};

// Runs `many` on each of `inputs` into the existing directory `dir`, on
// `threads` threads (batch.h), with `options`. Returns the exit status;
// throws BadInput for a fault of the command line, before any work.
int convertMany(const ManyFiles& many, const std::vector<std::string>& inputs,
                const std::string& dir, unsigned threads, const ConvertOptions& options);

// Runs `many.convert` once, on `inputs` into `out`, as a batch of one: its
// failure is one line on stderr, and it reports as a batch does (--json,
// -v, --skip-existing). Returns the exit status.
int convertOne(const ManyFiles& many, const std::vector<std::string>& inputs,
               const std::string& out, const ConvertOptions& options);

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_CONVERT_H
