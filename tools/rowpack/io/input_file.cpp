/*
 * Reads a file, a pipe or a block of memory forwards through a stdio stream, with the small buffer
 * ahead_ in front of it. peek() moves bytes from the stream into ahead_, and read() drains them
 * before it touches the stream again, so peeked bytes are still delivered once and in order. The
 * stream therefore stands ahead of the caller by aheadLen_ - aheadPos_ bytes, which remaining()
 * adds back. The object owns the stream and closes it.
 */
#include "io/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "io/errors.h"

namespace rowpack_tool {

int openForReading(const std::string& path) {
    if (path == "-") {
        // A duplicate, so that closing the returned descriptor leaves standard input itself open.
        const int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            throw BadInput(inputName(path), std::string("cannot read: ") + std::strerror(errno));
        return fd;
    }
    // O_NONBLOCK only for the open itself, which would otherwise wait on a
    // FIFO until someone opens it for writing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw BadInput(path, std::string("cannot open: ") + std::strerror(errno));
    struct stat st;
    // open() accepts a directory for reading, and only later reads would fail, so it is caught
    // here.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw BadInput(path, "is a directory");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::string inputName(const std::string& path) { return path == "-" ? "standard input" : path; }

bool isSeekable(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

std::unique_ptr<InputFile> InputFile::open(const std::string& path) {
    return fromFd(openForReading(path), inputName(path));
}

std::unique_ptr<InputFile> InputFile::fromFd(int fd, const std::string& name) {
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        ::close(fd);
        throw Failure(name, std::string("cannot read: ") + std::strerror(errno));
    }
    return std::unique_ptr<InputFile>(new InputFile(f, name));
}

// The stream reads ahead in blocks and shares this descriptor's offset, so the offset does not
// tell how much read() has delivered, and moving it would disturb the stream.
int InputFile::seekableFd() const {
    const int fd = ::fileno(file_);
    return fd >= 0 && isSeekable(fd) ? fd : -1;
}

std::unique_ptr<InputFile> InputFile::fromMemory(const unsigned char* data, std::size_t size,
                                                 const std::string& name) {
    // The cast is sound because a stream opened with "rb" does not write to the buffer.
    std::FILE* f = ::fmemopen(const_cast<unsigned char*>(data), size, "rb");
    if (!f) throw Failure(name, std::string("cannot read from memory: ") + std::strerror(errno));
    return std::unique_ptr<InputFile>(new InputFile(f, name));
}

InputFile::~InputFile() { std::fclose(file_); }

std::size_t InputFile::peek(unsigned char* buffer, std::size_t count) {
    count = std::min(count, sizeof ahead_);
    if (aheadLen_ - aheadPos_ < count) {
        // Moves the unread bytes to the front to make room. With 8 bytes held and 2 consumed, a
        // peek of 8 shifts 6 down and reads 2 more.
        std::memmove(ahead_, ahead_ + aheadPos_, aheadLen_ - aheadPos_);
        aheadLen_ -= aheadPos_;
        aheadPos_ = 0;
        aheadLen_ += std::fread(ahead_ + aheadLen_, 1, count - aheadLen_, file_);
        if (std::ferror(file_))
            throw Failure(name_, std::string("read error: ") + std::strerror(errno));
    }
    const std::size_t n = std::min(count, aheadLen_ - aheadPos_);
    std::memcpy(buffer, ahead_ + aheadPos_, n);
    return n;
}

std::size_t InputFile::read(void* buffer, std::size_t count) {
    unsigned char* out = static_cast<unsigned char*>(buffer);
    // After a peek of 8 bytes, a read of 100 takes those 8 from here and asks the stream for 92,
    // straight into the caller's buffer.
    const std::size_t fromAhead = std::min(count, aheadLen_ - aheadPos_);
    std::memcpy(out, ahead_ + aheadPos_, fromAhead);
    aheadPos_ += fromAhead;
    std::size_t n = fromAhead;
    if (n < count) {
        n += std::fread(out + n, 1, count - n, file_);
        if (std::ferror(file_))
            throw Failure(name_, std::string("read error: ") + std::strerror(errno));
    }
    return n;
}

int InputFile::get() {
    unsigned char c;
    // As an unsigned char, the byte 0xFF comes back as 255 and cannot be mistaken for EOF.
    return read(&c, 1) == 1 ? c : EOF;
}

}  // namespace rowpack_tool

namespace rowpack_tool {

std::uint64_t InputFile::remaining() {
    struct stat st;
    const int fd = fileno(file_);
    const off_t pos = fd < 0 ? -1 : ::ftello(file_);
    // Pipes, streams without a descriptor and files that have shrunk below the current position
    // all count as unknown.
    if (pos < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < pos)
        return UINT64_MAX;
    // In a 100-byte file with 8 bytes peeked and none read, the stream stands at 8, giving 92 + 8
    // = 100.
    return std::uint64_t(st.st_size - pos) + (aheadLen_ - aheadPos_);
}

}  // namespace rowpack_tool
