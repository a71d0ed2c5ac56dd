// A file being read from its start to its end, with a few bytes of look-ahead
// so that its type can be told before a reader takes it. Works on pipes too.

#ifndef ROWPACK_TOOL_INPUT_FILE_H
#define ROWPACK_TOOL_INPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace rowpack_tool {

// Opens `path` for reading and returns its descriptor (close-on-exec); "-"
// is standard input. Throws BadInput when it cannot be opened or is a
// directory. A FIFO is opened without waiting for a writer; with none it
// reads as empty.
int openForReading(const std::string& path);

// The name messages give `path`: "standard input" for "-", else `path`.
std::string inputName(const std::string& path);

// True if `fd` can be read at any offset (a regular file or a block device),
// false for a pipe, FIFO, socket or character device.
bool isSeekable(int fd);

class InputFile {
public:
    // Opens `path` ("-" for standard input). Throws BadInput when it cannot
    // be opened or is a directory.
    static std::unique_ptr<InputFile> open(const std::string& path);

    // Reads `fd` (owned from now on) from where it stands.
    static std::unique_ptr<InputFile> fromFd(int fd, const std::string& name);

    // Reads the `size` bytes at `data` (borrowed; must outlive the object).
    static std::unique_ptr<InputFile> fromMemory(const unsigned char* data, std::size_t size,
                                                 const std::string& name);

    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    const std::string& name() const { return name_; }

    // The file's descriptor if it is one that can be read at any offset
    // (see isSeekable), otherwise -1. Borrowed.
    int seekableFd() const;

    // Copies up to `count` (at most 16) of the next bytes into `buffer`
    // without consuming them; returns how many there are.
    std::size_t peek(unsigned char* buffer, std::size_t count);

    // Reads up to `count` bytes; returns how many, fewer only at the end of
    // the file. Throws Failure on a read error.
    std::size_t read(void* buffer, std::size_t count);

    // The next byte, or EOF at the end of the file.
    int get();

    // Bytes left to read, or UINT64_MAX where that cannot be known (a pipe).
    std::uint64_t remaining();

private:
    InputFile(std::FILE* file, std::string name) : file_(file), name_(std::move(name)) {}

    std::FILE* file_;
    std::string name_;
    unsigned char ahead_[16];
    std::size_t aheadPos_ = 0;
    std::size_t aheadLen_ = 0;
};

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_INPUT_FILE_H
