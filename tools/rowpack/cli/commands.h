// cli: the command line, main() and one source file per command; it may use
// the formats (formats/pnm, formats/png, formats/tiff) and io/.
//
// The tool's commands. Each throws BadInput (exit code 2) or Failure (exit
// code 1) with a one-line message; on success the output exists and is whole.
// Names may be "-" for standard input or output.

#ifndef ROWPACK_TOOL_COMMANDS_H
#define ROWPACK_TOOL_COMMANDS_H

#include <memory>
#include <string>
#include <vector>

#include "cli/run_state.h"
#include "io/input_file.h"

namespace rowpack_tool {

// The exit status of a decode --salvage that wrote its output with rows
// filled (0 when none was; 2 when no row was intact and nothing written).
constexpr int kExitSalvaged = 3;

// The exit status of rowpack info when a page's check stopped at a budget
// (--max-work, --max-memory, --max-pixels), so that nothing is known of it.
constexpr int kExitUnchecked = 4;

// The words decode --fill takes besides a sample value: white, then black.
constexpr const char* kFillWords[] = {"white", "black"};

// The images of `inputs`, of any format the tool reads (input_format.h), to
// a PackBits TIFF `out`, one page per image (a PNM stream or a TIFF may
// hold several). Returns the exit status; a failure is its
// one line on stderr (batch.h: a batch of one).
int encodeCommand(const std::vector<std::string>& inputs, const std::string& out,
                  const ConvertOptions& options);

// PackBits TIFF `in` to `out` in the format its name or options.format
// names (PNM for "-" or a FIFO or device without one), converted as
// output_format.h says. Returns the exit status, as encodeCommand
// (kExitSalvaged when --salvage filled rows).
int decodeCommand(const std::string& in, const std::string& out, const ConvertOptions& options);

// The same for each of `inputs`, into the existing directory `dir` under the
// input's name with the new extension (decode without --format: .pnm), on `threads` worker threads;
// one line on stderr for each failure and a summary line. Returns the exit status: 2 if any input
// was bad, otherwise 1 if anything failed, otherwise 0. Throws BadInput for a fault of the command
// line, before any work.
int encodeMany(const std::vector<std::string>& inputs, const std::string& dir, unsigned threads,
               const ConvertOptions& options);
int decodeMany(const std::vector<std::string>& inputs, const std::string& dir, unsigned threads,
               const ConvertOptions& options);

// What each of `inputs` (TIFF, PNM or PNG) holds, page by page, with a
// health line per page (for PackBits TIFFs, the damage decode --salvage
// would report), on stdout: text, or with `json` one object per file.
// Returns 0, kExitSalvaged if a page was damaged, kExitUnchecked if a
// budget stopped a page's check (over kExitSalvaged), 2 if a file could not
// be read at all (over both; said in its object or lines; nothing is thrown).
int infoCommand(const std::vector<std::string>& inputs, bool json);

// What `file` holds, as rowpack info --json's object for it (one line, no
// newline); `status` gets the file's exit status, as infoCommand's.
std::string describeJson(std::unique_ptr<InputFile> file, int& status);

// The run lists of a bilevel image's black pixels, one line per row, on stdout.
void runsCommand(const std::string& in, bool json);

// Encodes `in` (the built-in sample if empty) into a TIFF in memory, decodes
// it back, checks every row, and prints sizes, ratio and throughput, and a
// command to try next; `program` is how the tool was invoked (argv[0]).
void demoCommand(const std::string& in, const std::string& program);

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_COMMANDS_H
