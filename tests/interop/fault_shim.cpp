// Loaded into the rowpack program with LD_PRELOAD by the interop tests, to
// make faults that a test cannot otherwise make happen when it needs them:
//   ROWPACK_FAULT_NO_TMPFILE=1    open() with O_TMPFILE fails with
//                                 EOPNOTSUPP, as on a file system without it;
//   ROWPACK_FAULT_RENAME_SIGNAL=N the first rename() raises signal N first;
//   ROWPACK_FAULT_KILL_AT_LINK=N  the Nth linkat() (an output being linked
//                                 in) is preceded by SIGKILL;
//   ROWPACK_FAULT_SHORT_WRITES=N  write() to standard output takes at most N
//                                 bytes a call, and every other call is
//                                 interrupted (EINTR) before it takes any.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>

namespace {

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool refuseTmpfile(int flags) {
    const char* v = std::getenv("ROWPACK_FAULT_NO_TMPFILE");
    return (flags & O_TMPFILE) == O_TMPFILE && v && *v == '1';
}

// open() or open64(), as `name`, with the mode read only where there is one.
int openAs(const char* name, const char* path, int flags, va_list ap) {
    const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE
                            ? static_cast<mode_t>(va_arg(ap, int))
                            : 0;
    if (refuseTmpfile(flags)) return errno = EOPNOTSUPP, -1;
    return next<int (*)(const char*, int, ...)>(name)(path, flags, mode);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int fd = openAs("open", path, flags, ap);
    va_end(ap);
    return fd;
}

int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int fd = openAs("open64", path, flags, ap);
    va_end(ap);
    return fd;
}

int rename(const char* from, const char* to) {
    static bool raised = false;
    if (const char* sig = std::getenv("ROWPACK_FAULT_RENAME_SIGNAL"); sig && !raised) {
        raised = true;
        std::raise(std::atoi(sig));
    }
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    return real(from, to);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    static std::atomic<long> calls{0};
    if (const char* n = std::getenv("ROWPACK_FAULT_KILL_AT_LINK"); n && ++calls == std::atol(n))
        std::raise(SIGKILL);
    static const auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
    return real(fromDir, from, toDir, to, flags);
}

ssize_t write(int fd, const void* buffer, size_t count) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    static std::atomic<long> calls{0};
    const char* n = std::getenv("ROWPACK_FAULT_SHORT_WRITES");
    if (fd != 1 || !n) return real(fd, buffer, count);
    if (++calls % 2 == 0) return errno = EINTR, -1;
    const size_t most = static_cast<size_t>(std::atol(n));
    return real(fd, buffer, count < most ? count : most);
}

}  // extern "C"
