// The tool's two kinds of failure. Each carries the file it is about, and
// what() reads "FILE: what is wrong", ready for one line on stderr.

#ifndef ROWPACK_TOOL_ERRORS_H
#define ROWPACK_TOOL_ERRORS_H

#include <stdexcept>
#include <string>

namespace rowpack_tool {

// The input is not something the tool can read (exit code 2).
class BadInput : public std::runtime_error {
public:
    BadInput(const std::string& file, const std::string& what)
        : std::runtime_error(file + ": " + what) {}
};

// Anything else went wrong, such as writing the output (exit code 1).
class Failure : public std::runtime_error {
public:
    Failure(const std::string& file, const std::string& what)
        : std::runtime_error(file + ": " + what) {}
};

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_ERRORS_H
