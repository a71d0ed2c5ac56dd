#include "io/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <vector>

#include "io/errors.h"
#include "io/spool.h"

namespace rowpack_tool {

namespace {

// The named temporary files to remove if a signal ends the tool: one slot
// per output open at once (batch mode writes one per worker, --all-pages one
// per page). A slot goes Free -> Filling (its owner writes the name) ->
// Armed; the owner takes it back Armed -> Free, and the handler takes every
// Armed slot to Removing, so that no name is rewritten while the handler
// reads it. The handler does nothing but unlink and re-raise. Slots come in
// blocks chained as more are needed, never freed, so that there is always
// one for every output and the handler can walk them without a lock.
enum SlotState : int { kFree, kFilling, kArmed, kRemoving };
constexpr int kSlots = 256;
struct PendingTemp {
    std::atomic<int> state{kFree};
    char name[4096];
};
struct SlotBlock {
    PendingTemp slots[kSlots];
    std::atomic<SlotBlock*> next{nullptr};
};
SlotBlock gPending;
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free slots");
static_assert(std::atomic<SlotBlock*>::is_always_lock_free,
              "the signal handler needs lock-free slots");

// Slot `slot` of the chain (which holds it).
PendingTemp& slotAt(int slot) {
    SlotBlock* block = &gPending;
    for (int b = slot / kSlots; b > 0; --b) block = block->next.load();
    return block->slots[slot % kSlots];
}

extern "C" void removeTempAndDie(int sig) {
    for (SlotBlock* block = &gPending; block; block = block->next.load())
        for (PendingTemp& slot : block->slots) {
            int armed = kArmed;
            if (slot.state.compare_exchange_strong(armed, kRemoving)) ::unlink(slot.name);
        }
    // SA_RESETHAND restored the default action: the raised signal (or, for a
    // fault, the instruction run again) ends the process as it would have.
    ::raise(sig);
}

// Releases `slot` (-1: none) and makes it -1.
void disarmSlot(int& slot) {
    if (slot < 0) return;
    int armed = kArmed;
    slotAt(slot).state.compare_exchange_strong(armed, kFree);  // fails only while the handler runs
    slot = -1;
}

// Arms a slot for `path` in place of `slot`'s, adding a block of slots if
// none is free; leaves -1 in `slot` if the name is too long (the file is
// then not removed by a signal).
void armSlot(int& slot, const std::string& path) {
    disarmSlot(slot);
    if (path.size() >= sizeof gPending.slots[0].name) return;
    SlotBlock* block = &gPending;
    for (int base = 0;; base += kSlots) {
        for (int i = 0; i < kSlots; ++i) {
            int free = kFree;
            if (!block->slots[i].state.compare_exchange_strong(free, kFilling)) continue;
            std::memcpy(block->slots[i].name, path.c_str(), path.size() + 1);
            block->slots[i].state.store(kArmed);
            slot = base + i;
            return;
        }
        SlotBlock* next = block->next.load();
        if (!next) {
            auto* added = new SlotBlock;
            if (block->next.compare_exchange_strong(next, added))
                next = added;
            else
                delete added;  // another thread added one: `next` is it
        }
        block = next;
    }
}

// Every signal whose default action ends the process and that can be
// caught; one that is ignored or already handled (by a sanitizer, say) is
// left as it is.
void installSignalCleanup() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                    SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                                    SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
        for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) signals.push_back(sig);
        for (int sig : signals) {
            struct sigaction old;
            if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
            struct sigaction action {};
            action.sa_handler = removeTempAndDie;
            action.sa_flags = SA_RESETHAND;
            sigfillset(&action.sa_mask);
            sigaction(sig, &action, nullptr);
        }
    });
}

std::string errnoText() { return std::strerror(errno); }

// Raises the soft limit on open files to the hard one; true if it rose.
// --all-pages holds every page's output open until all are committed, which
// may be more than the usual soft limit of 1024.
bool raiseOpenFileLimit() {
    struct rlimit l;
    if (::getrlimit(RLIMIT_NOFILE, &l) != 0 || l.rlim_cur >= l.rlim_max) return false;
    l.rlim_cur = l.rlim_max;
    return ::setrlimit(RLIMIT_NOFILE, &l) == 0;
}

// The kernel's protected_symlinks rule for the link `st` at `link`: in a
// sticky world-writable directory, only links of the caller or of the
// directory's owner are followed.
bool mayFollow(const std::string& link, const struct stat& st) {
    const std::size_t slash = link.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : link.substr(0, slash + 1);
    struct stat d;
    if (::stat(dir.c_str(), &d) != 0) return false;
    const bool shared = (d.st_mode & S_ISVTX) && (d.st_mode & S_IWOTH);
    return !shared || st.st_uid == ::geteuid() || st.st_uid == d.st_uid;
}

// `target` with every symbolic link met on the way replaced by what it
// points to: in the directories of the path, in the links' own targets and
// as the last component, which need not exist; `target` itself if there is
// none. Each must pass mayFollow, else BadInput, naming the link when it is
// not `target` itself.
std::string resolveLinks(const std::string& target) {
    std::vector<std::string> todo;  // the components still to walk, last first
    const auto push = [&](const std::string& path) {
        std::size_t end = path.size();
        while (end > 0) {
            const std::size_t slash = path.rfind('/', end - 1);
            const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
            if (end > start) todo.push_back(path.substr(start, end - start));
            if (slash == std::string::npos) break;
            end = slash;
        }
    };
    std::string resolved = target[0] == '/' ? "/" : "";
    push(target);
    int links = 0;
    while (!todo.empty()) {
        const std::string part = todo.back();
        todo.pop_back();
        if (part == ".") continue;
        const std::string next =
            resolved.empty() ? part : resolved + (resolved.back() == '/' ? "" : "/") + part;
        struct stat st;
        if (part == ".." || ::lstat(next.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            resolved = next;
            continue;
        }
        if (!mayFollow(next, st))
            throw BadInput(target,
                           (next == target ? std::string("is") : "leads through " + next + ",") +
                               " a symbolic link of another user in a sticky world-writable "
                               "directory; rowpack does not follow it");
        std::vector<char> text(st.st_size > 0 ? st.st_size + 1 : 4096);
        const ssize_t n = ::readlink(next.c_str(), text.data(), text.size());
        if (n <= 0 || std::size_t(n) >= text.size())
            throw BadInput(target, "cannot read the link " + next);
        if (++links > 40) throw BadInput(target, "too many levels of symbolic links");
        const std::string to(text.data(), static_cast<std::size_t>(n));
        if (to[0] == '/') resolved = "/";
        push(to);
    }
    return links ? resolved : target;
}

// The start of a hidden name beside `base` in `dir`, so that rename() stays
// on one file system; a shorter one if the target's name is near the limit.
std::string hiddenPrefix(const std::string& dir, const std::string& base) {
    return dir + "." + (base.size() > 200 ? "" : base + ".") + "rowpack-";
}

// True for a name hiddenPrefix and randomName (or mkostemp) make:
// ".NAME.rowpack-" or ".rowpack-", then six letters or digits.
bool isHiddenTempName(const std::string& name) {
    static const std::string tag = "rowpack-";
    if (name.size() < 1 + tag.size() + 6 || name[0] != '.') return false;
    const std::size_t at = name.size() - 6 - tag.size();
    return name[at - 1] == '.' && name.compare(at, tag.size(), tag) == 0 &&
           std::all_of(name.end() - 6, name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// Removes the hidden temporaries in `dir` ("" for the current one) that a
// run of the caller's was killed before renaming into place. A run holds a
// lock on each of its temporaries until the rename, so one that can be
// locked is left over. Once per directory in a process.
void removeLeftoverTemps(const std::string& dir) {
    static std::mutex mutex;
    static std::set<std::string> swept;
    const std::lock_guard<std::mutex> lock(mutex);
    if (!swept.insert(dir).second) return;
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return;
    const int at = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
        if (!isHiddenTempName(e->d_name)) continue;
        const int fd = ::openat(at, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st, named;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(at, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == st.st_dev && named.st_ino == st.st_ino)
            ::unlinkat(at, e->d_name, 0);
        ::close(fd);
    }
    ::closedir(d);
}

// A name that does not exist yet: `prefix` and six random letters.
std::string randomName(const std::string& prefix) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static thread_local std::random_device rd;  // one per thread: batch mode writes on many
    std::string name = prefix;
    for (int i = 0; i < 6; ++i) name += letters[rd() % (sizeof letters - 1)];
    return name;
}

}  // namespace

OutputFile::OutputFile(const std::string& target, Delivery delivery) : path_(target) {
    if (target == "-") {
        path_ = "standard output";
        inPlace_ = true;
        placeFd_ = STDOUT_FILENO;
        refuseTerminalOutput();
        if (delivery == Delivery::Whole) fd_ = openNamelessTempFile(path_);
        return;
    }
    if (target.empty()) throw BadInput("\"\"", "an empty output file name");
    struct stat st;
    const bool link = ::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    path_ = resolveLinks(target);
    if (target.back() == '/') throw BadInput(target, "names a directory, not a file");
    // A FIFO, a device or /dev/stdout is written in place, in order, as
    // netpbm and tiffcp write it: there is nothing to rename over. Its links
    // have passed resolveLinks' rule above (/proc's links to pipes are not
    // paths it can follow further, so the name itself is opened).
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        openInPlace(target, delivery);
        return;
    }
    // Else a regular file, made anew and renamed over any existing one:
    // renaming over a directory entry of another kind is never what was meant.
    if (::lstat(path_.c_str(), &st) != 0) {
        if (link) throw BadInput(target, "is a symbolic link to nothing");
    } else {
        if (!S_ISREG(st.st_mode))
            throw BadInput(
                target, "is not a regular file but a directory; name a file in it, or use -o DIR");
        // As a shell's redirection would: a file the caller may not write
        // is not replaced.
        if (::faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) != 0)
            throw Failure(target, "cannot write: " + errnoText());
        existed_ = true;
    }
    const std::size_t slash = path_.find_last_of('/');
    dir_ = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
    base_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    if (base_.empty()) throw BadInput(path_, "names a directory, not a file");

    installSignalCleanup();
    removeLeftoverTemps(dir_);
    const auto open = [&] {
        return ::open(dir_.empty() ? "." : dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    };
    fd_ = open();
    if (fd_ < 0 && errno == EMFILE && raiseOpenFileLimit()) fd_ = open();
    unnamed_ = fd_ >= 0;
    if (unnamed_) ::flock(fd_, LOCK_EX | LOCK_NB);  // for the hidden name linkInPlace may give it
    if (!unnamed_) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            throw Failure(path_, "cannot create a file beside it: " + errnoText());
        const std::string pattern = hiddenPrefix(dir_, base_) + "XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd_ < 0 && errno == EMFILE && raiseOpenFileLimit()) {
            std::copy(pattern.begin(), pattern.end(),
                      name.begin());  // a failed call leaves it changed
            fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        }
        if (fd_ < 0) throw Failure(path_, "cannot create a file beside it: " + errnoText());
        temp_ = name.data();
        armSlot(slot_, temp_);
        ::flock(fd_, LOCK_EX | LOCK_NB);  // held while this run lives: see removeLeftoverTemps
        // mkostemp makes the file private; give it the mode a new file gets.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd_, 0666 & ~mask);
    }
    if (existed_) {
        // The owner carries over only for root; the group wherever allowed.
        if (::fchown(fd_, st.st_uid, st.st_gid) != 0)
            (void)::fchown(fd_, static_cast<uid_t>(-1), st.st_gid);
        ::fchmod(fd_, st.st_mode & 0777);
    }
}

OutputFile::~OutputFile() {
    if (!committed_) discard();
}

void OutputFile::openInPlace(const std::string& target, Delivery delivery) {
    // The resolved path where it names the file itself, so that no link is
    // followed again; the name as given for /proc's links to pipes.
    struct stat resolved;
    const bool direct = ::lstat(path_.c_str(), &resolved) == 0 && !S_ISLNK(resolved.st_mode);
    const std::string open = direct ? path_ : target;
    path_ = target;
    placeFd_ = ::open(open.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (direct ? O_NOFOLLOW : 0));
    if (placeFd_ < 0) throw Failure(target, "cannot write: " + errnoText());
    inPlace_ = true;
    ownsPlace_ = true;
    struct stat st;
    const bool changed = ::fstat(placeFd_, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
    const bool terminal = ::isatty(placeFd_) == 1;
    if (changed || terminal) closePlace();
    if (changed) throw Failure(target, "changed while it was opened; run again");
    if (terminal)
        throw BadInput(target, "is a terminal; rowpack writes images to files and pipes only");
    if (delivery == Delivery::Whole) fd_ = openNamelessTempFile(path_);
}

std::FILE* OutputFile::placeStream() {
    if (placeFd_ == STDOUT_FILENO && !ownsPlace_) return stdout;
    if (!placeStream_) {
        placeStream_ = ::fdopen(placeFd_, "w");
        if (!placeStream_) throw Failure(path_, "cannot write: " + errnoText());
    }
    return placeStream_;
}

std::FILE* OutputFile::stream() {
    if (inPlace_ && fd_ < 0) return placeStream();
    if (!stream_) {
        stream_ = ::fdopen(fd_, "w");
        if (!stream_) throw Failure(path_, "cannot write: " + errnoText());
    }
    return stream_;
}

void OutputFile::linkInPlace() {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    const auto linkAs = [&](const std::string& name) {
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno == ENOENT && ::linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0)
            return true;
        return false;
    };
    // A new target is linked in directly, which no signal can interrupt.
    if (!existed_ && linkAs(path_)) return;
    if (!existed_ && errno != EEXIST) throw Failure(path_, "cannot create: " + errnoText());
    // Replacing takes a name for the moment between link and rename.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = randomName(hiddenPrefix(dir_, base_));
        armSlot(slot_, name);
        if (linkAs(name)) {
            temp_ = name;
            return;
        }
        disarmSlot(slot_);
        if (errno != EEXIST) break;
    }
    throw Failure(path_, "cannot create: " + errnoText());
}

void OutputFile::commit() {
    if (inPlace_) {
        // Streamed: what is left in the stream's buffer; whole: the file, copied out.
        if (fd_ < 0) {
            std::FILE* out = placeStream();
            if (std::fflush(out) != 0 || std::ferror(out))
                throw Failure(path_, "cannot write: " + errnoText());
        } else {
            if (stream_ && std::fflush(stream_) != 0)
                throw Failure(path_, "cannot write: " + errnoText());
            copyFileTo(fd_, placeFd_, path_);
        }
        const bool closed = closePlace();
        discard();
        if (!closed) throw Failure(path_, "cannot write: " + errnoText());
        committed_ = true;
        return;
    }
    if (stream_ && std::fflush(stream_) != 0) throw Failure(path_, "cannot write: " + errnoText());
    if (::fsync(fd_) != 0 && errno != EINVAL) throw Failure(path_, "cannot write: " + errnoText());
    if (unnamed_) linkInPlace();
    // The temporary's lock lives on in `locked` until the rename, so that
    // no other run takes it for a leftover in between.
    const int locked = temp_.empty() ? -1 : ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    const int closed = stream_ ? std::fclose(stream_) : ::close(fd_);
    stream_ = nullptr;
    fd_ = -1;
    const auto unlock = [&] {
        const int e = errno;
        if (locked >= 0) ::close(locked);
        errno = e;
    };
    if (closed != 0) {
        unlock();
        throw Failure(path_, "cannot write: " + errnoText());
    }
    if (!temp_.empty() && ::rename(temp_.c_str(), path_.c_str()) != 0) {
        unlock();
        throw Failure(path_, "cannot create: " + errnoText());
    }
    unlock();
    disarmSlot(slot_);
    committed_ = true;
}

bool OutputFile::closePlace() {
    if (!ownsPlace_) return true;
    ownsPlace_ = false;
    const int closed = placeStream_ ? std::fclose(placeStream_) : ::close(placeFd_);
    placeStream_ = nullptr;
    placeFd_ = -1;
    return closed == 0;
}

void OutputFile::discard() {
    closePlace();
    if (stream_)
        std::fclose(stream_);
    else if (fd_ >= 0)
        ::close(fd_);
    stream_ = nullptr;
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    disarmSlot(slot_);
}

void refuseTerminalOutput() {
    if (::isatty(STDOUT_FILENO) == 1)
        throw BadInput("standard output",
                       "is a terminal; rowpack writes images to files and pipes only "
                       "(redirect it, or name an output file)");
}

bool outputExists(const std::string& target) {
    struct stat st;
    return target != "-" && ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool writtenInPlace(const std::string& target) {
    struct stat st;
    return target == "-" ||
           (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode));
}

bool isStandardOutput(const std::string& target) {
    struct stat st, out;
    return target == "-" ||
           (::stat(target.c_str(), &st) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 &&
            st.st_dev == out.st_dev && st.st_ino == out.st_ino);
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace rowpack_tool
