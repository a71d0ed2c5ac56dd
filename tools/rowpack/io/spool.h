// Standard input and output, and any file that cannot seek: a TIFF needs to
// seek, so one read from a pipe, FIFO or character device is first spooled
// whole, and a TIFF (or any output) bound for standard output is assembled
// in a temporary file with no name, copied out only once it is complete.

#ifndef ROWPACK_TOOL_SPOOL_H
#define ROWPACK_TOOL_SPOOL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rowpack_tool {

// Input spooled to memory up to this many bytes, beyond that to a file.
constexpr std::size_t kSpoolMemoryBytes = 64u << 20;

// A temporary file that has no name, so that nothing is left behind however
// the program ends: O_TMPFILE in $TMPDIR (if absolute) or /tmp, or where that
// is not supported a mkstemp() file unlinked at once. Returns a descriptor
// open for reading and writing, owned by the caller. Throws Failure.
int openNamelessTempFile(const std::string& forWhat);

class InputFile;

// The rest of `in` (borrowed) up to its end, or up to `sizeLimit` bytes if
// it holds more (complete() is then false, and nothing past the limit has
// been read): in memory while it fits in `memoryLimit` bytes, otherwise in a
// nameless temporary file. Throws Failure on a read error.
class Spool {
public:
    explicit Spool(InputFile& in, std::size_t memoryLimit = kSpoolMemoryBytes,
                   std::uint64_t sizeLimit = UINT64_MAX);
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // The temporary file holding the bytes, or -1 if they are in memory.
    int fd() const { return fd_; }
    // The bytes, when fd() is -1.
    const std::vector<unsigned char>& bytes() const { return bytes_; }
    std::uint64_t size() const { return size_; }
    // False if the input held more than the size limit.
    bool complete() const { return complete_; }

    // Hands over the temporary file (the caller closes it) or the bytes.
    int releaseFd();
    std::vector<unsigned char> releaseBytes() { return std::move(bytes_); }

private:
    std::vector<unsigned char> bytes_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    bool complete_ = true;
};

// Copies the file `from` (borrowed, read from offset 0) to the descriptor
// `to`. Throws Failure naming `name` if a write fails.
void copyFileTo(int from, int to, const std::string& name);

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_SPOOL_H
