/*
 * Drains an input into memory, moves it to a nameless temporary file once it outgrows the memory
 * limit, and can copy such a file to another descriptor. While fd_ is -1 the spooled bytes are in
 * the vector; after the move they are all in the file.
 */
#include "io/spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "io/errors.h"
#include "io/input_file.h"

namespace rowpack_tool {

namespace {

std::string errnoText() { return std::strerror(errno); }

void writeAll(int fd, const unsigned char* p, std::size_t n, const std::string& name) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as a failure, so the loop cannot spin without progress.
        if (w <= 0)
            throw Failure(name,
                          "cannot write: " + (w < 0 ? errnoText() : std::string("short write")));
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

}  // namespace

int openNamelessTempFile(const std::string& forWhat) {
    const char* env = std::getenv("TMPDIR");
    const std::string dir = env && env[0] == '/' ? env : "/tmp";
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // Kernels or file systems without O_TMPFILE: a private file, unlinked at once.
    std::string pattern = dir + "/rowpack-XXXXXX";
    // mkostemp() fills in the X's in place, so the unlink below removes the name really created.
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        throw Failure(forWhat, "cannot create a temporary file in " + dir + ": " + errnoText());
    ::unlink(pattern.c_str());
    return fd;
}

Spool::Spool(InputFile& in, std::size_t memoryLimit, std::uint64_t sizeLimit) {
    const std::string& name = in.name();
    std::vector<unsigned char> chunk(64 * 1024);
    try {
        for (;;) {
            // One byte past the limit tells that the input holds more.
            const std::uint64_t left = sizeLimit - size_;
            // With 10 bytes left this asks for 11, and getting 11 proves there is more. The + 1 is
            // reached only when left is below the chunk size, so it cannot overflow.
            const std::size_t n =
                in.read(chunk.data(), left < chunk.size() ? left + 1 : chunk.size());
            if (n == 0) break;
            if (n > left) {
                complete_ = false;
                break;
            }
            size_ += static_cast<std::uint64_t>(n);
            // Once a file is open, later chunks go there however small, which keeps the bytes in
            // order.
            if (fd_ < 0 && bytes_.size() + n <= memoryLimit) {
                bytes_.insert(bytes_.end(), chunk.data(), chunk.data() + n);
                continue;
            }
            if (fd_ < 0) {  // over the limit: what is in memory moves to a file
                fd_ = openNamelessTempFile(name);
                writeAll(fd_, bytes_.data(), bytes_.size(), name + " (spooled)");
                // The swap frees the memory, where clear() would keep the capacity.
                std::vector<unsigned char>().swap(bytes_);
            }
            writeAll(fd_, chunk.data(), n, name + " (spooled)");
        }
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the descriptor is closed
        // here.
        if (fd_ >= 0) ::close(fd_);
        throw;
    }
}

Spool::~Spool() {
    if (fd_ >= 0) ::close(fd_);
}

int Spool::releaseFd() {
    const int fd = fd_;
    // With -1 stored, the destructor leaves the caller's descriptor open.
    fd_ = -1;
    return fd;
}

void copyFileTo(int from, int to, const std::string& name) {
    std::vector<unsigned char> chunk(64 * 1024);
    for (off_t offset = 0;;) {
        // pread() takes its own offset, so the position left at the end by earlier writes does not
        // matter.
        const ssize_t n = ::pread(from, chunk.data(), chunk.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Failure(name, "cannot read back the temporary file: " + errnoText());
        if (n == 0) return;
        writeAll(to, chunk.data(), static_cast<std::size_t>(n), name);
        offset += n;
    }
}

}  // namespace rowpack_tool
