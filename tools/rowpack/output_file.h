// An output file that appears only when it is complete: the bytes go to a
// temporary file beside the target, which is renamed over the target on
// commit() and removed otherwise (also when the tool is interrupted).

#ifndef ROWPACK_TOOL_OUTPUT_FILE_H
#define ROWPACK_TOOL_OUTPUT_FILE_H

#include <cstdio>
#include <string>

namespace rowpack_tool {

class OutputFile {
public:
    // Creates the temporary file in the target's directory (the directory of
    // the file it links to, if `target` is a symbolic link). Throws BadInput
    // if `target` exists and is not a regular file, Failure otherwise.
    explicit OutputFile(const std::string& target);

    // Removes the temporary file unless commit() succeeded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The temporary file's descriptor, open for reading and writing.
    int fd() const { return fd_; }

    // A stdio stream over fd() (made on first use, owned here).
    std::FILE* stream();

    // Flushes and syncs the temporary file, closes it and renames it to the
    // target. Throws Failure, leaving no file behind.
    void commit();

private:
    void discard();

    std::string path_;
    std::string temp_;
    int fd_ = -1;
    std::FILE* stream_ = nullptr;
    bool committed_ = false;
};

// True when `a` and `b` name the same existing file.
bool sameFile(const std::string& a, const std::string& b);

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_OUTPUT_FILE_H
