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

// `text` with its control bytes (an escape sequence in a file name, say)
// shown as \xNN, so that it prints as one harmless line on a terminal.
inline std::string printable(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_ERRORS_H
