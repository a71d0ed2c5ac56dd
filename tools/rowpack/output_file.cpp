#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <vector>

#include "errors.h"

namespace rowpack_tool {

namespace {

// The temporary file to remove if a signal ends the tool. Only one output is
// open at a time; the handler does nothing but unlink and re-raise.
char gPendingTemp[4096];
volatile std::sig_atomic_t gHavePendingTemp = 0;

extern "C" void removeTempAndDie(int sig) {
    if (gHavePendingTemp) ::unlink(gPendingTemp);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void installSignalCleanup() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        std::signal(sig, removeTempAndDie);
    }
}

std::string errnoText() { return std::strerror(errno); }

}  // namespace

OutputFile::OutputFile(const std::string& target) : path_(target) {
    // An existing output must be a regular file: renaming over a device or a
    // directory entry of another kind is never what was meant. A symbolic
    // link is followed, so that the file it names is the one replaced.
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            char* real = ::realpath(target.c_str(), nullptr);
            if (!real || ::stat(real, &st) != 0) {
                std::free(real);
                throw BadInput(target, "is a symbolic link to nothing");
            }
            path_ = real;
            std::free(real);
        }
        if (!S_ISREG(st.st_mode))
            throw BadInput(target, "exists and is not a regular file; rowpack writes regular files only");
    }
    const std::string& path = path_;
    const std::size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (path.empty()) throw BadInput("\"\"", "an empty output file name");
    if (base.empty()) throw BadInput(path, "names a directory, not a file");
    // A hidden name in the same directory, so that rename() stays on one
    // file system; a shorter one if the target's name is near the limit.
    std::string pattern = (dir == "." ? "" : dir) + "." + base + ".rowpack-XXXXXX";
    if (base.size() > 200) pattern = (dir == "." ? "" : dir) + ".rowpack-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    installSignalCleanup();
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) throw Failure(path, "cannot create a file beside it: " + errnoText());
    temp_ = name.data();
    if (temp_.size() < sizeof gPendingTemp) {
        std::memcpy(gPendingTemp, temp_.c_str(), temp_.size() + 1);
        gHavePendingTemp = 1;
    }
    // mkostemp makes the file private; give it the mode a new file gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
}

OutputFile::~OutputFile() {
    if (!committed_) discard();
}

std::FILE* OutputFile::stream() {
    if (!stream_) {
        stream_ = ::fdopen(fd_, "w");
        if (!stream_) throw Failure(path_, "cannot write: " + errnoText());
    }
    return stream_;
}

void OutputFile::commit() {
    if (stream_ && std::fflush(stream_) != 0) throw Failure(path_, "cannot write: " + errnoText());
    if (::fsync(fd_) != 0 && errno != EINVAL) throw Failure(path_, "cannot write: " + errnoText());
    const int closed = stream_ ? std::fclose(stream_) : ::close(fd_);
    stream_ = nullptr;
    fd_ = -1;
    if (closed != 0) throw Failure(path_, "cannot write: " + errnoText());
    if (::rename(temp_.c_str(), path_.c_str()) != 0) throw Failure(path_, "cannot create: " + errnoText());
    gHavePendingTemp = 0;
    committed_ = true;
}

void OutputFile::discard() {
    if (stream_)
        std::fclose(stream_);
    else if (fd_ >= 0)
        ::close(fd_);
    stream_ = nullptr;
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    gHavePendingTemp = 0;
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace rowpack_tool
