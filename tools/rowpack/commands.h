// The tool's commands. Each throws BadInput (exit code 2) or Failure (exit
// code 1) with a one-line message; on success the output exists and is whole.

#ifndef ROWPACK_TOOL_COMMANDS_H
#define ROWPACK_TOOL_COMMANDS_H

#include <string>

namespace rowpack_tool {

// PBM/PGM/PPM or PNG `in` to a PackBits TIFF `out`.
void encodeCommand(const std::string& in, const std::string& out);

// PackBits TIFF `in` to PNM, or PNG when `out` ends in .png.
void decodeCommand(const std::string& in, const std::string& out);

// The run lists of a bilevel image's black pixels, one line per row, on stdout.
void runsCommand(const std::string& in, bool json);

// Encodes `in` (the built-in sample if empty) into a TIFF in memory, decodes
// it back, checks every row, and prints sizes, ratio and throughput.
void demoCommand(const std::string& in);

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_COMMANDS_H
