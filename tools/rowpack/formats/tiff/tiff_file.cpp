/*
 * Lets libtiff read and write through a TiffFile whose bytes may be behind a descriptor, in a
 * caller's memory, in a spooled stream or in a growing vector. The factory functions choose a
 * Backend, and reading() or writing() opens the libtiff handle on it; after that libtiff calls
 * back into TiffProcs, which keeps the position and forwards positional reads and writes. Errors
 * arising inside callbacks are stored as text, and the functions that opened or write the file
 * turn them into exceptions. A writer has to end with finishWriting(), as the destructor closes
 * the handle without reporting anything.
 */
#include "formats/tiff/tiff_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "io/budget.h"
#include "io/errors.h"
#include "io/file_type.h"
#include "io/input_file.h"
#include "io/spool.h"

namespace rowpack_tool {

// Where a TiffFile's bytes live. Reads and writes are positional; the
// handle keeps the position libtiff seeks to.
struct TiffFile::Backend {
    virtual ~Backend() = default;
    // Returns how many bytes it got. Fewer than `count` means the end of the data or a failed
    // read, which the caller cannot tell apart.
    virtual std::size_t readAt(std::uint64_t offset, void* buffer, std::size_t count) = 0;
    virtual std::size_t writeAt(std::uint64_t offset, const void* buffer, std::size_t count) = 0;
    virtual std::uint64_t size() const = 0;
    // A backend over the same bytes, or null where there is none.
    virtual std::unique_ptr<Backend> share() const = 0;
    std::string writeError;  // the first failed write, for finishWriting()

    class Fd;
    class Memory;
    class Spooled;
    class Vector;
};

class TiffFile::Backend::Fd : public TiffFile::Backend {
public:
    // `owned` decides who closes the descriptor: true for duplicates and spool files, false for
    // the caller's descriptor in createOnFd().
    Fd(int fd, bool owned) : fd_(fd), owned_(owned) {}
    ~Fd() override {
        if (owned_) ::close(fd_);
    }

    std::size_t readAt(std::uint64_t offset, void* buffer, std::size_t count) override {
        std::size_t done = 0;
        while (done < count) {
            // pread() takes its offset from the argument and does not move the descriptor's own.
            // Duplicates made by share() have that offset in common, so plain reads would disturb
            // each other. The loop goes on after partial reads until `count` is reached.
            ssize_t n = ::pread(fd_, static_cast<char*>(buffer) + done, count - done,
                                static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }

    std::size_t writeAt(std::uint64_t offset, const void* buffer, std::size_t count) override {
        std::size_t done = 0;
        while (done < count) {
            ssize_t n = ::pwrite(fd_, static_cast<const char*>(buffer) + done, count - done,
                                 static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // Only the first failure is kept, as later ones tend to follow from it. A return
                // of 0 sets no errno, so it gets a text of its own.
                if (writeError.empty()) writeError = n < 0 ? std::strerror(errno) : "short write";
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        return done;
    }

    std::uint64_t size() const override {
        struct stat st;
        return ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    }

    std::unique_ptr<Backend> share() const override {
        // The duplicate is owned by the new backend, so either handle may be closed first. When it
        // fails, null goes back with errno still set for the message in reopen().
        const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
        return fd < 0 ? nullptr : std::make_unique<Fd>(fd, true);
    }

private:
    int fd_;
    bool owned_;
};

class TiffFile::Backend::Memory : public TiffFile::Backend {
public:
    Memory(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t readAt(std::uint64_t offset, void* buffer, std::size_t count) override {
        // Has to come before the subtraction, which would wrap for an offset past the end. With 10
        // bytes, offset 8 and count 4, the next line gives 2.
        if (offset >= size_) return 0;
        const std::size_t n = std::min<std::uint64_t>(count, size_ - offset);
        std::memcpy(buffer, data_ + offset, n);
        return n;
    }
    std::size_t writeAt(std::uint64_t, const void*, std::size_t) override {
        if (writeError.empty()) writeError = "read-only";
        return 0;
    }
    std::uint64_t size() const override { return size_; }
    std::unique_ptr<Backend> share() const override {
        // Copies the pointer, not the bytes: the memory has to outlive each handle made from it,
        // unless a subclass such as Spooled holds on to it.
        return std::make_unique<Memory>(data_, size_);
    }

private:
    const unsigned char* data_;
    std::size_t size_;
};

// Bytes spooled into memory, owned here and by every handle shared from it.
// Bytes spooled into memory, owned (and charged against the memory limit)
// here and by every handle shared from it.
struct SpooledBytes {
    std::vector<unsigned char> bytes;
    MemoryCharge charge;
};

class TiffFile::Backend::Spooled : public TiffFile::Backend::Memory {
public:
    // The base class is initialised before the member, so `spooled` still holds its pointer when
    // the address and size are read. Moving the shared pointer afterwards does not move the
    // vector, so the address stays good.
    explicit Spooled(std::shared_ptr<const SpooledBytes> spooled)
        : Memory(spooled->bytes.data(), spooled->bytes.size()), spooled_(std::move(spooled)) {}
    std::unique_ptr<Backend> share() const override { return std::make_unique<Spooled>(spooled_); }

private:
    std::shared_ptr<const SpooledBytes> spooled_;
};

class TiffFile::Backend::Vector : public TiffFile::Backend {
public:
    // Holds a reference, so the caller's vector has to outlive the handle. What it held before is
    // discarded at once.
    explicit Vector(std::vector<unsigned char>& out) : out_(out) { out_.clear(); }

    std::size_t readAt(std::uint64_t offset, void* buffer, std::size_t count) override {
        if (offset >= out_.size()) return 0;
        const std::size_t n = std::min<std::uint64_t>(count, out_.size() - offset);
        std::memcpy(buffer, out_.data() + offset, n);
        return n;
    }
    std::size_t writeAt(std::uint64_t offset, const void* buffer, std::size_t count) override {
        // Grows the vector only when the write ends past it, so that going back to patch an
        // earlier offset leaves the rest alone. A write past the end fills the gap with zeros: 4
        // bytes at offset 100 in a vector of 8 make it 104 long.
        if (out_.size() < offset + count) out_.resize(offset + count);
        std::memcpy(out_.data() + offset, buffer, count);
        return count;
    }
    std::uint64_t size() const override { return out_.size(); }
    // A second handle has nothing stable to point at, since a resize may move the vector's
    // storage.
    std::unique_ptr<Backend> share() const override { return nullptr; }

private:
    std::vector<unsigned char>& out_;
};

// libtiff's I/O and message callbacks; the client data is the TiffFile.
struct TiffProcs {
    static TiffFile& self(thandle_t h) { return *static_cast<TiffFile*>(h); }

    static tmsize_t read(thandle_t h, void* buffer, tmsize_t count) {
        TiffFile& f = self(h);
        // The count is signed, and a negative one cast to size_t would become an enormous request.
        if (count <= 0) return 0;
        std::size_t n = f.backend_->readAt(f.pos_, buffer, static_cast<std::size_t>(count));
        // Advances by what was really read, so after a short read the position matches the data
        // libtiff received.
        f.pos_ += n;
        return static_cast<tmsize_t>(n);
    }
    static tmsize_t write(thandle_t h, void* buffer, tmsize_t count) {
        TiffFile& f = self(h);
        if (count <= 0) return 0;
        std::size_t n = f.backend_->writeAt(f.pos_, buffer, static_cast<std::size_t>(count));
        f.pos_ += n;
        return static_cast<tmsize_t>(n);
    }
    static toff_t seek(thandle_t h, toff_t offset, int whence) {
        TiffFile& f = self(h);
        // toff_t is unsigned, so a step backwards arrives as a huge number and becomes negative
        // again through this cast. From position 100, a SEEK_CUR by -20 gives 80; one by -120
        // falls below zero and returns -1 with the position unchanged. Seeking past the end is
        // allowed.
        const std::int64_t delta = static_cast<std::int64_t>(offset);
        std::int64_t base = 0;
        if (whence == SEEK_CUR) base = static_cast<std::int64_t>(f.pos_);
        if (whence == SEEK_END) base = static_cast<std::int64_t>(f.backend_->size());
        if (whence == SEEK_SET) {
            f.pos_ = offset;
        } else {
            if (base + delta < 0) return static_cast<toff_t>(-1);
            f.pos_ = static_cast<std::uint64_t>(base + delta);
        }
        return f.pos_;
    }
    // Nothing is closed here: the backend belongs to the TiffFile and goes with it, after libtiff
    // has finished.
    static int close(thandle_t) { return 0; }
    static toff_t size(thandle_t h) { return self(h).backend_->size(); }
    // Returning 0 tells libtiff that the file cannot be mapped, so it uses the read callback
    // instead.
    static int map(thandle_t, void**, toff_t*) { return 0; }
    static void unmap(thandle_t, void*, toff_t) {}

    static int error(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
        TiffFile& f = *static_cast<TiffFile*>(user);
        // Keeps the first message, usually the cause of those after it. Returning 1 marks it as
        // handled, so libtiff does not also pass it to its global handler, which would print it.
        if (f.libtiffError_.empty()) {
            char text[512];
            std::vsnprintf(text, sizeof text, fmt, ap);
            f.libtiffError_ = text;
        }
        return 1;
    }
    // Other warnings (unknown tags, a JPEG strip taller than the image's
    // last rows) leave the rows whole and are not reported.
    static int warning(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
        TiffFile& f = *static_cast<TiffFile*>(user);
        if (!f.damageWarning_.empty()) return 1;
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, ap);
        // Fragments of libtiff's messages that mean rows were lost or cut short; "remature"
        // matches with either a capital or a small p. The first warning that matches is kept for
        // good. The test depends on libtiff's wording, so a change there would make it miss.
        static const char* const damage[] = {
            "remature",     "Only decoded",         "Not enough data",
            "Corrupt JPEG", "Line length mismatch", "not terminated"};
        for (const char* d : damage)
            if (std::strstr(text, d)) f.damageWarning_ = text;
        return 1;
    }
};

TiffFile::TiffFile(std::unique_ptr<Backend> backend, std::string name)
    : backend_(std::move(backend)), name_(std::move(name)) {}

TiffFile::~TiffFile() {
    // Runs while backend_ still exists, as members are destroyed after the body; anything libtiff
    // flushes on closing can still be written.
    if (tif_) TIFFClose(tif_);
}

// Leaves tif_ null on failure, which the callers test. The handlers are set in the options, not
// afterwards, so that messages from reading the header are caught too. `this` is given to libtiff
// as client data, so the object must stay at its address while the handle is open.
void TiffFile::open(const char* mode) {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, TiffProcs::error, this);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, TiffProcs::warning, this);
    // No single libtiff allocation (a strip offset array, say) past the
    // memory limit, however large a corrupt directory claims to be.
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(limits().memoryMiB << 20));
    tif_ = TIFFClientOpenExt(name_.c_str(), mode, this, TiffProcs::read, TiffProcs::write,
                             TiffProcs::seek, TiffProcs::close, TiffProcs::size, TiffProcs::map,
                             TiffProcs::unmap, opts);
    TIFFOpenOptionsFree(opts);
}

namespace {

// Refuses a file whose first `n` bytes at `magic` are not a TIFF's, with a
// plain answer rather than libtiff's.
void refuseNonTiff(const std::string& name, const unsigned char* magic, std::size_t n) {
    if (n == 0) throw BadInput(name, "empty file, not a TIFF");
    const FileType type = sniffFileType(magic, n);
    if (type != FileType::Tiff) throw BadInput(name, notWanted("a TIFF file", type));
}

// Checks the magic of the TIFF `f` is about to open for reading.
std::unique_ptr<TiffFile> openReading(std::unique_ptr<TiffFile> f) {
    unsigned char magic[8] = {};
    // A file under 8 bytes gives a smaller n, and only that many bytes are judged.
    const std::size_t n = f->readAt(0, magic, sizeof magic);
    refuseNonTiff(f->name(), magic, n);
    return f;
}

// A TIFF whose header or first directory libtiff could not read, with
// libtiff's reason (less the file name it starts with).
BadInput unreadable(const TiffFile& f) {
    std::string reason = f.libtiffError();
    // rfind() from position 0 is a test for a prefix. With the name a.tif, "a.tif: bad header"
    // loses 5 + 2 characters and leaves "bad header", as BadInput is given the name separately.
    if (reason.rfind(f.name() + ": ", 0) == 0) reason.erase(0, f.name().size() + 2);
    return BadInput(f.name(), "truncated or corrupt TIFF (libtiff: " +
                                  (reason.empty() ? std::string("no reason given") : reason) + ")");
}

}  // namespace

std::unique_ptr<TiffFile> TiffFile::reading(std::unique_ptr<Backend> backend,
                                            const std::string& name) {
    std::unique_ptr<TiffFile> f(new TiffFile(std::move(backend), name));
    // Looks at the first bytes before libtiff sees the file, so that an empty file or one of
    // another type gets its own message and unreadable() is left for damaged TIFFs.
    f = openReading(std::move(f));
    f->open("r");
    if (!f->tif_) throw unreadable(*f);
    return f;
}

std::unique_ptr<TiffFile> TiffFile::writing(std::unique_ptr<Backend> backend,
                                            const std::string& name, bool big) {
    std::unique_ptr<TiffFile> f(new TiffFile(std::move(backend), name));
    // "w8" starts a BigTIFF, with 64-bit offsets; "w" a classic TIFF, whose 32-bit offsets end at
    // 4 GiB.
    f->open(big ? "w8" : "w");
    if (!f->tif_) throw Failure(name, "cannot start a TIFF: " + f->libtiffError_);
    return f;
}

std::unique_ptr<TiffFile> TiffFile::openRead(const std::string& path) {
    return openInput(InputFile::open(path));
}

std::unique_ptr<TiffFile> TiffFile::openInput(std::unique_ptr<InputFile> in) {
    // A copy rather than a reference, as `in` is released below while the name is still needed.
    const std::string name = in->name();
    if (const int fd = in->seekableFd(); fd >= 0) {
        // A duplicate of its own, because `in` and whatever it holds end with this call, while the
        // handle lives on.
        const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (own < 0) throw Failure(name, std::string("cannot read: ") + std::strerror(errno));
        return reading(std::make_unique<Backend::Fd>(own, true), name);
    }
    // A stream that does not start as a TIFF is refused before any of it is
    // spooled (it may never end: /dev/zero).
    unsigned char magic[8] = {};
    // The peek is an argument, so it has filled `magic` before refuseNonTiff() looks at it.
    refuseNonTiff(name, magic, in->peek(magic, sizeof magic));
    // In memory up to half of what the memory limit leaves, and never past
    // kSpoolMemoryBytes; beyond that in a file; in all no more than the
    // spool limit, so that no stream can fill the disk.
    const std::uint64_t room = MemoryCharge::room();
    Spool spool(*in, static_cast<std::size_t>(std::min<std::uint64_t>(kSpoolMemoryBytes, room / 2)),
                limits().spoolMiB << 20);
    in.reset();
    if (!spool.complete())
        throw BadInput(
            name, "holds more than the spool limit of " + std::to_string(limits().spoolMiB) +
                      " MiB for a TIFF read from a pipe or device (raise it with --max-spool MIB)");
    if (spool.fd() >= 0)
        return reading(std::make_unique<Backend::Fd>(spool.releaseFd(), true), name);
    auto spooled = std::make_shared<SpooledBytes>();
    // The size is taken before releaseBytes() moves the bytes out of the spool. The charge is
    // stored beside the bytes, so it ends when the last handle sharing them does.
    spooled->charge = MemoryCharge(name, spool.size(), "the TIFF read from a pipe");
    spooled->bytes = spool.releaseBytes();
    return reading(std::make_unique<Backend::Spooled>(std::move(spooled)), name);
}

// The new handle has the same bytes but its own position, error texts and current directory, which
// is the first one again, so the two can read different pages independently.
std::unique_ptr<TiffFile> TiffFile::reopen() const {
    std::unique_ptr<Backend> backend = backend_->share();
    if (!backend)
        throw Failure(name_, std::string("cannot open a second time: ") + std::strerror(errno));
    return reading(std::move(backend), name_);
}

std::unique_ptr<TiffFile> TiffFile::openMemory(const unsigned char* data, std::size_t size,
                                               const std::string& name) {
    return reading(std::make_unique<Backend::Memory>(data, size), name);
}

std::unique_ptr<TiffFile> TiffFile::createOnFd(int fd, const std::string& name, bool big) {
    // Passed as not owned: the descriptor stays open after the TiffFile is gone, and closing it is
    // left to the caller.
    return writing(std::make_unique<Backend::Fd>(fd, false), name, big);
}

std::unique_ptr<TiffFile> TiffFile::createInMemory(std::vector<unsigned char>& out,
                                                   const std::string& name, bool big) {
    return writing(std::make_unique<Backend::Vector>(out), name, big);
}

std::uint64_t TiffFile::size() const { return backend_->size(); }

std::size_t TiffFile::readAt(std::uint64_t offset, void* buffer, std::size_t count) {
    // Does not touch pos_, so callers may read raw bytes between libtiff calls without disturbing
    // them.
    return backend_->readAt(offset, buffer, count);
}

std::string TiffFile::writeFailure() const {
    // The backend's text comes first because it has the system's reason, such as a full disk,
    // where libtiff knows only that a write came up short.
    return backend_->writeError.empty() ? libtiffError_ : backend_->writeError;
}

void TiffFile::writePage() {
    // The stored texts are tested as well as the result, since a strip written earlier may have
    // failed although the directory itself went through. They are never cleared, so after one
    // failure each later call throws too.
    if (TIFFWriteDirectory(tif_) != 1 || !backend_->writeError.empty() || !libtiffError_.empty())
        throw Failure(name_, "cannot write: " + writeFailure());
}

void TiffFile::finishWriting() {
    const bool written = TIFFWriteDirectory(tif_) == 1;
    // Closing can still flush data and returns no result, so the stored errors are tested only
    // after it. tif_ is cleared before the possible throw; otherwise the destructor would close
    // the handle a second time.
    TIFFClose(tif_);
    tif_ = nullptr;
    if (!written || !backend_->writeError.empty() || !libtiffError_.empty())
        throw Failure(name_, "cannot write: " + writeFailure());
}

}  // namespace rowpack_tool
