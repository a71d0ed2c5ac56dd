// rowpack._rowpack: the Python face of the library.
//
// A thin skin. Every byte this module returns comes out of a CQdPackBits
// reading or writing a CQdMemoryStream: the decoders read the caller's buffer
// in place, the encoders write into the stream's own buffer and copy that
// once into the bytes object they return. What the module adds is argument
// checking (sizes and buffers are checked before anything is read, so no
// argument can make the library step outside a buffer, and no buffer of
// Python objects is read or written as bytes), the conversion of a short
// stream into rowpack.DataError, the release of the GIL while the library
// works on a call large enough to pay for it, and decode_strips(), which
// shares one image's strips among threads of its own.
//
// A short stream. The library records error 5 and still finishes the row,
// leaving undelivered bytes as they were. The module finds the first byte
// missing with the helper the wasm package uses too (packbits/cut_row.h),
// and sets everything from there on to 0. This runs only on the error path.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <rowpack/codec/memory_stream.h>
#include <rowpack/packbits/packbits.h>
#include <rowpack/version.h>

#include "packbits/cut_row.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#include <sys/mman.h>
#endif
#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#endif

namespace py = pybind11;

namespace {

// The library's row calls take an unsigned int count and return an int.
constexpr std::uint64_t kMaxRowBytes = INT_MAX;
// A run list holds pixel positions as ints; runs() reports rows as int32.
constexpr std::uint64_t kMaxWidth = INT_MAX;
constexpr std::uint64_t kMaxRunRows = INT32_MAX;

PyObject* dataErrorType = nullptr;

// Whether a buffer's struct format is plain bytes or numbers: one item code,
// with an optional byte order and count ("<u2" is "<H", numpy's "S16" is
// "16s"). No Python objects ('O'), pointers, structures or padding: the
// library's bytes written over an object array's pointers would crash the
// interpreter, and read from one would hand out addresses. bool ('?') only
// where the bytes are read as packed data: an encoder fed bools was most
// likely meant to pack bits, and a decoder writing into bools would make
// bytes numpy takes for neither True nor False.
bool plainFormat(const char* f, bool allowBool) {
    if (!f) return true;  // unsigned bytes
    if (*f && std::strchr("@=<>!", *f)) ++f;
    while (*f >= '0' && *f <= '9') ++f;
    if (*f == 'Z') return f[1] && std::strchr("efdg", f[1]) && !f[2];
    if (*f == '?') return allowBool && !f[1];
    return *f && std::strchr("cbBhHiIlLqQnNefdgsuw", *f) && !f[1];
}

// What a buffer is used for: packed data read (any plain format, bool
// included), pixels read (plain, no bool), pixels written (the same, and
// writable) or 1-bit pixels written unpacked (writable, bool included: every
// byte written is 0 or 1).
enum class Use { Packed, Pixels, Out, OutBits };

// A Py_buffer held for the length of a call (the exporter keeps the memory in
// place while it is held, GIL or not), released on every way out. It must be
// C-contiguous and of a plain format (see plainFormat), checked before any
// byte is touched.
class Buffer {
public:
    Buffer(py::handle obj, const char* name, Use use) {
        if (!PyObject_CheckBuffer(obj.ptr()))
            throw py::type_error(std::string(name) +
                                 " must support the buffer protocol (bytes, bytearray, memoryview, "
                                 "numpy array), not " +
                                 Py_TYPE(obj.ptr())->tp_name);
        const bool writable = use == Use::Out || use == Use::OutBits;
        const int flags = writable ? PyBUF_RECORDS : PyBUF_RECORDS_RO;
        if (PyObject_GetBuffer(obj.ptr(), &view_, flags) != 0) {
            // The exporter's own error (BufferError, or numpy's ValueError)
            // becomes the cause of a ValueError that names the argument.
            py::raise_from(PyExc_ValueError, (std::string(name) +
                                              (writable ? " must be a writable C-contiguous buffer"
                                                        : " must be a C-contiguous buffer"))
                                                 .c_str());
            throw py::error_already_set();
        }
        held_ = true;
        if (!plainFormat(view_.format, use == Use::Packed || use == Use::OutBits))
            throw py::type_error(std::string(name) + " holds items of format '" + view_.format +
                                 "', not plain bytes or numbers" +
                                 (std::strchr(view_.format, '?')
                                      ? ": view a bool array as numpy.uint8 (or pack its bits "
                                        "with numpy.packbits) first"
                                      : ""));
        if (!PyBuffer_IsContiguous(&view_, 'C')) {
            if (view_.ndim > 1 && PyBuffer_IsContiguous(&view_, 'F'))
                throw py::value_error(std::string(name) +
                                      " is Fortran-ordered, and its rows (the first axis) are not "
                                      "contiguous: must be a C-contiguous buffer "
                                      "(numpy.ascontiguousarray makes a C-ordered copy)");
            throw py::value_error(std::string(name) +
                                  (writable ? " must be a writable C-contiguous buffer"
                                            : " must be a C-contiguous buffer") +
                                  " (numpy.ascontiguousarray makes a contiguous copy)");
        }
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() {
        if (held_) PyBuffer_Release(&view_);
    }

    unsigned char* data() const { return static_cast<unsigned char*>(view_.buf); }
    std::size_t size() const { return static_cast<std::size_t>(view_.len); }
    const Py_buffer& view() const { return view_; }

private:
    Py_buffer view_{};
    bool held_ = false;
};

// A size argument: any integer (operator.index), at least 0, at most `limit`.
std::uint64_t sizeArg(py::handle obj, const char* name, std::uint64_t limit) {
    if (!PyIndex_Check(obj.ptr()))
        throw py::type_error(std::string(name) + " must be an integer, not " +
                             Py_TYPE(obj.ptr())->tp_name);
    py::int_ value = py::reinterpret_steal<py::int_>(PyNumber_Index(obj.ptr()));
    if (!value) throw py::error_already_set();
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow < 0 || (overflow == 0 && v < 0))
        throw py::value_error(std::string(name) + " must not be negative");
    if (overflow > 0 || std::uint64_t(v) > limit)
        throw py::value_error(std::string(name) + " is larger than the library's limit of " +
                              std::to_string(limit));
    return std::uint64_t(v);
}

// rows x rowBytes as a buffer size, or ValueError if no buffer can be that large.
std::size_t totalBytes(std::uint64_t rows, std::uint64_t rowBytes) {
    if (rowBytes && rows > std::uint64_t(PY_SSIZE_T_MAX) / rowBytes)
        throw py::value_error("rows x row_bytes is larger than any buffer can be");
    return static_cast<std::size_t>(rows * rowBytes);
}

bool overlap(const unsigned char* a, std::size_t an, const unsigned char* b, std::size_t bn) {
    const auto pa = reinterpret_cast<std::uintptr_t>(a), pb = reinterpret_cast<std::uintptr_t>(b);
    return an && bn && pa < pb + bn && pb < pa + an;
}

// Raises rowpack.DataError with its attributes.
[[noreturn]] void raiseDataError(std::uint64_t row, std::uint64_t rows, std::uint64_t missing,
                                 std::uint64_t total, py::object partial) {
    const std::string message = "the data ran out in row " + std::to_string(row) + " of " +
                                std::to_string(rows) + ": " + std::to_string(missing) + " of " +
                                std::to_string(total) + " decoded bytes are missing (" +
                                std::to_string(row) + (row == 1 ? " row" : " rows") + " complete)";
    py::object error = py::reinterpret_borrow<py::object>(dataErrorType)(message);
    error.attr("rows_complete") = row;
    error.attr("missing") = missing;
    error.attr("partial") = std::move(partial);
    PyErr_SetObject(dataErrorType, error.ptr());
    throw py::error_already_set();
}

// Below this many bytes of work a call keeps the GIL: releasing and taking it
// back costs more than the work (see docs/python.md, Threads; measured with
// bench/python/bench_threads.py).
constexpr std::size_t kReleaseGilFrom = 16 * 1024;

// Taking the GIL back. A thread that asks the interpreter for a GIL another
// thread holds sleeps until woken, and waking costs tens of microseconds
// (more than the library's work on a 64 KiB strip); a woken thread may also
// take the GIL from under one about to take it, which then sleeps in turn,
// and so on: with 8 threads decoding strips, 8 ran slower than one. So a call
// that wants the GIL back waits awake, in turn (first come, first served, so
// that no waiter outwaits the others), for a call of this module on another
// thread to let the GIL go, and asks for it only then, when it is free. The
// first in turn waits at most kSpinFor, then asks all the same and may sleep
// as before; while such a call sleeps, a release is not announced, since the
// sleeper may take that GIL. The announcement is a hint only: the
// interpreter's own lock decides who holds the GIL.
unsigned availableProcessors();

struct alignas(64) GilTurns {
    std::atomic<std::uint64_t> next{0};     // turns handed out
    std::atomic<std::uint64_t> serving{0};  // the turn now waiting for a release
    std::atomic<bool> letGo{false};         // a release announced, not yet taken
    std::atomic<unsigned> asleep{0};        // calls asking the interpreter after kSpinFor
    std::atomic<unsigned> out{0};           // calls between their release and their retake
};
GilTurns gilTurns;

// A call releases the GIL only while fewer calls than this are out, the
// processors this process may run on (set when the module loads): with more
// threads than processors, a released call's work would wait for a
// processor all the same, and its waiting in turn would keep the GIL's next
// holder from one (8 threads on 2 processors ran 64 KiB strips at 0.76x one
// thread that way, 0.99x with this bound).
unsigned gilProcessors = 1;
constexpr auto kSpinFor = std::chrono::microseconds(50);

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Spins until ready() (true), or (false) until `until` has passed. Past a
// few microseconds it yields, to let a thread it keeps from its processor
// (the GIL's holder, perhaps) run.
template <class Ready>
bool spinUntil(Ready ready, std::chrono::steady_clock::time_point until) {
    for (unsigned i = 1; !ready(); ++i) {
        if (i < 256) {
            cpuRelax();
            continue;
        }
        std::this_thread::yield();
        if (i % 16 == 0 && std::chrono::steady_clock::now() >= until) return false;
    }
    return true;
}

// A child forked while other threads waited for the GIL has none of them:
// their turns would never pass.
void resetGilTurnsInChild() {
    gilTurns.serving.store(gilTurns.next.load());
    gilTurns.letGo.store(false);
    gilTurns.asleep.store(0);
    gilTurns.out.store(0);
}

// Releases the GIL for its lifetime when `work` bytes of the library's work
// pay for it (see above), or always with `always`.
class MaybeRelease {
public:
    explicit MaybeRelease(std::size_t work, bool always = false) {
        if (!always && (work < kReleaseGilFrom ||
                        gilTurns.out.load(std::memory_order_relaxed) >= gilProcessors))
            return;
        gilTurns.out.fetch_add(1, std::memory_order_relaxed);
        state_ = PyEval_SaveThread();
        if (gilTurns.asleep.load(std::memory_order_acquire) == 0)
            gilTurns.letGo.store(true, std::memory_order_release);
    }
    MaybeRelease(const MaybeRelease&) = delete;
    MaybeRelease& operator=(const MaybeRelease&) = delete;
    ~MaybeRelease() {
        if (!state_) return;
#ifdef Py_GIL_DISABLED
        // No GIL to wait for (free-threaded CPython): no turns either.
        PyEval_RestoreThread(state_);
        gilTurns.out.fetch_sub(1, std::memory_order_relaxed);
        return;
#endif
        using Clock = std::chrono::steady_clock;
        const std::uint64_t turn = gilTurns.next.fetch_add(1, std::memory_order_relaxed);
        spinUntil([&] { return gilTurns.serving.load(std::memory_order_acquire) == turn; },
                  Clock::time_point::max());
        const bool announced = spinUntil(
            [] {
                return gilTurns.letGo.load(std::memory_order_relaxed) &&
                       gilTurns.letGo.exchange(false, std::memory_order_acquire);
            },
            Clock::now() + kSpinFor);
        if (!announced) gilTurns.asleep.fetch_add(1, std::memory_order_acq_rel);
        gilTurns.serving.store(turn + 1, std::memory_order_release);
        PyEval_RestoreThread(state_);
        if (!announced) gilTurns.asleep.fetch_sub(1, std::memory_order_acq_rel);
        gilTurns.out.fetch_sub(1, std::memory_order_relaxed);
    }

private:
    PyThreadState* state_ = nullptr;
};

// The longest packet: after a short stream the library may have written up
// to this many bytes past the last one delivered (a replicate packet whose
// value byte is missing), and no more.
constexpr std::size_t kLongestPacket = 128;

// The most bytes decoded in one library call: an 8-bit row call counts its
// packed length as count x 8 in 32 bits, so a call of 2**29 bytes or more
// would decode nothing. Packets carry from call to call, and the rows of a
// strip are one sequence of packets, so a strip is decoded in calls of this
// size whatever its rows.
constexpr std::size_t kCallBytes = rowpack::detail::kCutRowCallBytes;

// Decodes `total` bytes from data[0..size) into out, and returns the count
// delivered (less than total if the data ran out). The bytes from the first
// one missing are set to 0: all of them, or (`zeroed`: out already holds 0s)
// only those the library may have written. Needs no GIL.
std::size_t decodeStream(const unsigned char* data, std::size_t size, unsigned char* out,
                         std::size_t total, bool zeroed) {
    auto call = [&](std::size_t at) {
        return static_cast<unsigned int>(std::min(kCallBytes, total - at));
    };
    CQdMemoryStream in(data, size);
    CQdPackBits decoder(&in, 8);
    std::size_t at = 0;
    for (; at < total; at += call(at)) {
        decoder.decompress(out + at, call(at));
        if (decoder.error()) break;
    }
    if (at >= total) return total;
    // Again from the start: the calls before give the same bytes again.
    CQdMemoryStream again(data, size);
    CQdPackBits replay(&again, 8);
    for (std::size_t k = 0; k < at; k += call(k)) replay.decompress(out + k, call(k));
    const std::size_t delivered =
        at + rowpack::detail::cutRowDecodedFrom(replay, again, data, size, out + at, call(at));
    const std::size_t end = zeroed ? std::min(total, delivered + kLongestPacket) : total;
    std::memset(out + delivered, 0, end - delivered);
    return delivered;
}

// A new C-ordered array of 0s. Its memory is the system's zeroed pages,
// untouched until written, so a decode that the data cuts short costs
// memory for what was decoded, not for what was asked. A large one's pages
// are mapped here, 2 MiB-aligned, with the system asked for huge pages
// (madvise, as numpy does for the arrays numpy.empty makes): first touch
// then faults in 2 MiB at a time, where calloc's memory (and numpy.zeros',
// which is calloc's) faults in 4 KiB pages one by one, and a 50 MB result
// was written several times slower than memory numpy.empty had made.
#if defined(__linux__) && defined(MADV_HUGEPAGE)
constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kMapFrom = std::size_t(4) << 20;  // numpy's own threshold for the hint

struct Mapping {
    void* p = nullptr;
    std::size_t size = 0;
    ~Mapping() {
        if (p) munmap(p, size);
    }
};

// `bytes` of zeroed pages at a 2 MiB boundary, or nullptr.
std::unique_ptr<Mapping> mapZeroed(std::size_t bytes) {
    auto m = std::make_unique<Mapping>();
    const std::size_t span = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    if (span < bytes || span + kHugePage < span) return nullptr;
    void* map =
        mmap(nullptr, span + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return nullptr;
    const auto base = reinterpret_cast<std::uintptr_t>(map);
    const std::uintptr_t start = (base + kHugePage - 1) & ~(kHugePage - 1),
                         end = base + span + kHugePage;
    if (start > base) munmap(map, start - base);
    if (end > start + span) munmap(reinterpret_cast<void*>(start + span), end - (start + span));
    m->p = reinterpret_cast<void*>(start);
    m->size = span;
    madvise(m->p, span, MADV_HUGEPAGE);  // a hint: without huge pages, 4 KiB ones
    return m;
}
#endif

py::array zeroedArray(const py::dtype& dtype, const std::vector<py::ssize_t>& shape,
                      std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= kMapFrom) {
        std::unique_ptr<Mapping> m = mapZeroed(bytes);
        if (!m) throw std::bad_alloc();
        void* p = m->p;
        py::capsule owner(m.get(), [](void* q) { delete static_cast<Mapping*>(q); });
        m.release();
        return py::array(dtype, shape, p, owner);
    }
#endif
    void* p = std::calloc(bytes ? bytes : 1, 1);
    if (!p) throw std::bad_alloc();
    py::capsule owner(p, [](void* q) { std::free(q); });
    return py::array(dtype, shape, p, owner);
}

// The result array of a decode of `total` bytes in rows of `rowBytes`: shape
// and dtype as given (None: uint8, or bool for `bits`, or the dtype's items,
// row by row). bool only for `bits`, 1-bit rows unpacked (0 or 1 a byte).
py::array resultArray(std::uint64_t rows, std::uint64_t rowBytes, std::size_t total,
                      py::handle shapeObj, py::handle dtypeObj, bool bits) {
    const py::dtype byDefault = bits ? py::dtype::of<bool>() : py::dtype::of<std::uint8_t>();
    if (dtypeObj.is_none() && shapeObj.is_none())
        return zeroedArray(byDefault, {py::ssize_t(rows), py::ssize_t(rowBytes)}, total);
    py::dtype dtype = dtypeObj.is_none()
                          ? byDefault
                          : py::dtype::from_args(py::reinterpret_borrow<py::object>(dtypeObj));
    const char kind = dtype.kind();
    if ((kind != 'u' && kind != 'i' && kind != 'f' && kind != 'c' && !(bits && kind == 'b')) ||
        dtype.attr("shape").cast<py::tuple>().size() != 0)
        throw py::type_error(std::string("dtype must be ") + (bits ? "bool or " : "") +
                             "an integer, floating or complex dtype, not " +
                             py::str(dtype).cast<std::string>());
    const std::size_t item = static_cast<std::size_t>(dtype.itemsize());
    std::vector<py::ssize_t> shape;
    if (shapeObj.is_none()) {
        if (rowBytes % item)
            throw py::value_error("row_bytes = " + std::to_string(rowBytes) +
                                  " is not a whole number of " +
                                  py::str(dtype).cast<std::string>() + " items: give shape=");
        shape = {py::ssize_t(rows), py::ssize_t(rowBytes / item)};
    } else {
        std::uint64_t count = 1;
        bool overflow = false;
        for (py::handle d : py::reinterpret_borrow<py::iterable>(shapeObj)) {
            const std::uint64_t v = sizeArg(d, "shape", PY_SSIZE_T_MAX);
            if (v && count > std::uint64_t(PY_SSIZE_T_MAX) / v) overflow = true;
            count *= v;
            shape.push_back(py::ssize_t(v));
        }
        if (overflow || count * item != total)
            throw py::value_error("shape holds " +
                                  (overflow ? std::string("more") : std::to_string(count * item)) +
                                  " bytes of " + py::str(dtype).cast<std::string>() +
                                  (bits ? ", not height x width = " : ", not rows x row_bytes = ") +
                                  std::to_string(total));
    }
    return zeroedArray(dtype, shape, total);
}

// The buffer to decode `total` bytes into: a new array (shape, dtype), or out.
struct Target {
    py::object result;
    std::unique_ptr<Buffer> buffer;
    unsigned char* bytes = nullptr;
    bool zeroed = false;
};

Target decodeTarget(py::handle outObj, std::uint64_t rows, std::uint64_t rowBytes,
                    std::size_t total, py::handle shapeObj, py::handle dtypeObj, const Buffer& data,
                    bool bits = false) {
    Target t;
    if (outObj.is_none()) {
        py::array array = resultArray(rows, rowBytes, total, shapeObj, dtypeObj, bits);
        t.bytes = static_cast<unsigned char*>(array.mutable_data());
        t.zeroed = true;
        t.result = std::move(array);
        return t;
    }
    if (!shapeObj.is_none() || !dtypeObj.is_none())
        throw py::type_error(
            "shape and dtype are those of a new array: give them or out, not both");
    t.buffer.reset(new Buffer(outObj, "out", bits ? Use::OutBits : Use::Out));
    if (t.buffer->size() != total)
        throw py::value_error("out holds " + std::to_string(t.buffer->size()) + " bytes, not " +
                              (bits ? "height x width = " : "rows x row_bytes = ") +
                              std::to_string(total));
    if (overlap(t.buffer->data(), total, data.data(), data.size()))
        throw py::value_error("out overlaps data");
    t.bytes = t.buffer->data();
    t.result = py::reinterpret_borrow<py::object>(outObj);
    return t;
}

py::object decode(py::handle dataObj, py::handle rowsObj, py::handle rowBytesObj, py::handle outObj,
                  bool strict, py::handle shapeObj, py::handle dtypeObj) {
    const std::uint64_t rows = sizeArg(rowsObj, "rows", PY_SSIZE_T_MAX);
    const std::uint64_t rowBytes = sizeArg(rowBytesObj, "row_bytes", kMaxRowBytes);
    const std::size_t total = totalBytes(rows, rowBytes);
    Buffer data(dataObj, "data", Use::Packed);
    Target out = decodeTarget(outObj, rows, rowBytes, total, shapeObj, dtypeObj, data);
    if (total == 0) return out.result;  // nothing to read: rows of 0 bytes, or no rows

    std::size_t delivered;
    {
        MaybeRelease release(std::max(total, data.size()));
        delivered = decodeStream(data.data(), data.size(), out.bytes, total, out.zeroed);
    }
    if (delivered < total && strict)
        raiseDataError(delivered / rowBytes, rows, total - delivered, total, out.result);
    return out.result;
}

// Each byte's 8 bits as 8 bytes of 0 or 1, the most significant first.
struct BitBytes {
    unsigned char of[256][8];
    constexpr BitBytes() : of() {
        for (int b = 0; b < 256; ++b)
            for (int j = 0; j < 8; ++j) of[b][j] = static_cast<unsigned char>((b >> (7 - j)) & 1);
    }
};
constexpr BitBytes kBitBytes;

// `bits` pixels of packed bytes as bytes of 0 or 1.
void unpackBits(const unsigned char* in, unsigned char* out, std::size_t bits) {
    const std::size_t whole = bits / 8;
    for (std::size_t i = 0; i < whole; ++i) std::memcpy(out + 8 * i, kBitBytes.of[in[i]], 8);
    if (bits % 8) std::memcpy(out + 8 * whole, kBitBytes.of[in[whole]], bits % 8);
}

// Packed bytes decoded at a time before they are unpacked: few enough to
// stay in a core's first-level cache between the two.
constexpr std::size_t kUnpackPiece = 16 * 1024;

// Where packed byte `at` of rows of `rowBytes` bytes lands, unpacked to
// `width` bytes a row.
inline std::size_t unpackedAt(std::size_t at, std::size_t rowBytes, std::size_t width) {
    return at / rowBytes * width + at % rowBytes * 8;
}

// Unpacks packed bytes [at, at + n) of rows of `rowBytes` bytes, held in
// `piece`, into out: `width` bytes of 0 or 1 a row, each row's padding bits
// dropped.
void unpackPiece(const unsigned char* piece, std::size_t at, std::size_t n, std::size_t rowBytes,
                 std::size_t width, unsigned char* out) {
    for (const std::size_t end = at + n; at < end;) {
        const std::size_t col = at % rowBytes, k = std::min(end - at, rowBytes - col);
        unpackBits(piece, out + unpackedAt(at, rowBytes, width), std::min(k * 8, width - col * 8));
        piece += k;
        at += k;
    }
}

// Decodes `rows` 1-bit rows of `rowBytes` packed bytes (`width` pixels)
// from data[0..size) into out, `width` bytes of 0 or 1 a row: a piece of
// packed bytes at a time, decoded into a buffer on the stack and unpacked
// from there, so the packed rows never go to memory. Returns the packed
// bytes delivered, as decodeStream() does; the pixels from the first one
// missing are 0 (those past the piece it is in written only if not
// `zeroed`). Needs no GIL.
std::size_t decodeUnpacked(const unsigned char* data, std::size_t size, unsigned char* out,
                           std::uint64_t rows, std::size_t rowBytes, std::size_t width,
                           bool zeroed) {
    alignas(64) unsigned char piece[kUnpackPiece];
    const std::size_t total = rows * rowBytes;
    CQdMemoryStream in(data, size);
    CQdPackBits decoder(&in, 8);
    for (std::size_t at = 0; at < total; at += kUnpackPiece) {
        const std::size_t n = std::min(kUnpackPiece, total - at);
        decoder.decompress(piece, static_cast<unsigned int>(n));
        if (!decoder.error()) {
            unpackPiece(piece, at, n, rowBytes, width, out);
            continue;
        }
        // Again from the start (the pieces before give the same bytes
        // again), then the cut piece byte by byte.
        CQdMemoryStream again(data, size);
        CQdPackBits replay(&again, 8);
        for (std::size_t k = 0; k < at; k += kUnpackPiece)
            replay.decompress(piece, unsigned(kUnpackPiece));
        const std::size_t delivered =
            rowpack::detail::cutRowDecodedFrom(replay, again, data, size, piece, n);
        std::memset(piece + delivered, 0, n - delivered);
        unpackPiece(piece, at, n, rowBytes, width, out);
        if (!zeroed) {
            const std::size_t from = unpackedAt(at + n, rowBytes, width);
            std::memset(out + from, 0, rows * width - from);
        }
        return at + delivered;
    }
    return total;
}

// The threads decode_strips() may use: the processors this process may run
// on (its affinity mask, as os.sched_getaffinity gives it, where there is one).
unsigned availableProcessors() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

// A sequence of sizes (a tuple, a list, a numpy array of integers), each
// checked as a size argument.
std::vector<std::uint64_t> sizesArg(py::handle obj, const char* name) {
    py::object seq = py::reinterpret_steal<py::object>(PySequence_Fast(
        obj.ptr(), (std::string(name) + " must be a sequence of integers").c_str()));
    if (!seq) {
        PyErr_Clear();
        throw py::type_error(std::string(name) + " must be a sequence of integers, not " +
                             Py_TYPE(obj.ptr())->tp_name);
    }
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.ptr());
    PyObject** items = PySequence_Fast_ITEMS(seq.ptr());
    std::vector<std::uint64_t> sizes(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) sizes[i] = sizeArg(items[i], name, PY_SSIZE_T_MAX);
    return sizes;
}

py::object decodeStrips(py::handle dataObj, py::handle offsetsObj, py::handle countsObj,
                        py::handle rowsObj, py::handle rowBytesObj, py::handle outObj,
                        py::handle threadsObj, py::handle heightObj, bool strict,
                        py::handle shapeObj, py::handle dtypeObj, py::handle widthObj) {
    const std::vector<std::uint64_t> offsets = sizesArg(offsetsObj, "offsets");
    const std::vector<std::uint64_t> counts = sizesArg(countsObj, "byte_counts");
    if (offsets.size() != counts.size())
        throw py::value_error("offsets and byte_counts differ in length (" +
                              std::to_string(offsets.size()) + " and " +
                              std::to_string(counts.size()) + ")");
    const std::uint64_t strips = offsets.size();
    const std::uint64_t rows = sizeArg(rowsObj, "rows", PY_SSIZE_T_MAX);
    const std::uint64_t rowBytes = sizeArg(rowBytesObj, "row_bytes", kMaxRowBytes);
    // 1-bit rows unpacked: `width` bytes of 0 or 1 a row written for each
    // row of packed bytes.
    const bool bits = !widthObj.is_none();
    const std::uint64_t width = bits ? sizeArg(widthObj, "width", kMaxWidth) : 0;
    if (bits && (width + 7) / 8 != rowBytes)
        throw py::value_error("row_bytes = " + std::to_string(rowBytes) + " is not the " +
                              std::to_string((width + 7) / 8) +
                              " bytes of a 1-bit row of width = " + std::to_string(width));
    const std::uint64_t outRow = bits ? width : rowBytes;  // bytes of a row of the result
    Buffer data(dataObj, "data", Use::Packed);
    for (std::uint64_t k = 0; k < strips; ++k)
        if (offsets[k] > data.size() || counts[k] > data.size() - offsets[k])
            throw py::value_error("strip " + std::to_string(k) + " (" + std::to_string(counts[k]) +
                                  " bytes at " + std::to_string(offsets[k]) +
                                  ") reaches past the " + std::to_string(data.size()) +
                                  " bytes of data");
    const std::uint64_t full = rows && strips > std::uint64_t(PY_SSIZE_T_MAX) / rows
                                   ? std::uint64_t(PY_SSIZE_T_MAX) + 1
                                   : strips * rows;
    std::uint64_t height;
    if (!heightObj.is_none())
        height = sizeArg(heightObj, "height", PY_SSIZE_T_MAX);
    else if (!outObj.is_none() && outRow)
        height = Buffer(outObj, "out", bits ? Use::OutBits : Use::Out).size() / outRow;
    else
        height = full;
    if (height > full || (strips && rows && height <= (strips - 1) * rows))
        throw py::value_error("height = " + std::to_string(height) +
                              " does not end in the last of " + std::to_string(strips) +
                              " strips of " + std::to_string(rows) + " rows");
    const std::size_t total = totalBytes(height, outRow);
    Target out = decodeTarget(outObj, height, outRow, total, shapeObj, dtypeObj, data, bits);
    if (total == 0) return out.result;

    std::uint64_t threads;
    if (threadsObj.is_none()) {
        // One thread for each MiB of output, up to the processors there are:
        // starting a thread costs tens of microseconds, the library's work
        // on a MiB a hundred or so (measured with bench/python).
        threads = std::min<std::uint64_t>(availableProcessors(), total >> 20);
    } else {
        threads = sizeArg(threadsObj, "threads", 1024);
        if (threads == 0) throw py::value_error("threads must be at least 1");
    }
    const std::uint64_t stripsWithRows = (height + rows - 1) / rows;
    threads = std::max<std::uint64_t>(1, std::min(threads, stripsWithRows));

    // Each strip is a decode of its own into its own rows. Workers take the
    // next run of strips not yet taken (runs of consecutive strips, so that
    // each processor streams through memory of its own), and the calling
    // thread is one of them.
    std::vector<std::size_t> done(stripsWithRows);
    const std::uint64_t run = std::max<std::uint64_t>(1, stripsWithRows / (threads * 4));
    {
        std::size_t packed = 0;
        for (std::uint64_t k = 0; k < stripsWithRows; ++k) packed += counts[k];
        MaybeRelease release(std::max(total, packed), threads > 1);
        std::atomic<std::uint64_t> next{0};
        auto work = [&]() {
            for (std::uint64_t first;
                 (first = next.fetch_add(run, std::memory_order_relaxed)) < stripsWithRows;) {
                for (std::uint64_t k = first; k < std::min(first + run, stripsWithRows); ++k) {
                    const std::uint64_t stripRows = std::min(rows, height - k * rows);
                    unsigned char* to = out.bytes + k * rows * outRow;
                    done[k] = bits ? decodeUnpacked(data.data() + offsets[k], counts[k], to,
                                                    stripRows, rowBytes, width, out.zeroed)
                                   : decodeStream(data.data() + offsets[k], counts[k], to,
                                                  stripRows * rowBytes, out.zeroed);
                }
            }
        };
        std::vector<std::thread> workers;
        try {
            for (std::uint64_t t = 1; t < threads; ++t) workers.emplace_back(work);
        } catch (const std::system_error&) {
            // No more threads to be had: those started and this one do it all.
        }
        work();
        for (auto& w : workers) w.join();
    }

    std::uint64_t missing = 0, firstBad = height;
    for (std::uint64_t k = 0; k < stripsWithRows; ++k) {
        const std::uint64_t stripRows = std::min(rows, height - k * rows);
        missing += stripRows * rowBytes - done[k];
        if (done[k] < stripRows * rowBytes && firstBad == height)
            firstBad = k * rows + done[k] / rowBytes;
    }
    if (missing && strict) raiseDataError(firstBad, height, missing, height * rowBytes, out.result);
    return out.result;
}

// The library's run list conversion, for the row a short stream cut, which
// the module completes with 0 bits itself.
struct RunLister : CQdPackBits {
    using CQdPackBits::PackedBitsToRuns;
};

py::object runs(py::handle dataObj, py::handle rowsObj, py::handle widthObj, bool strict,
                py::handle maxRunsObj) {
    const std::uint64_t rows = sizeArg(rowsObj, "rows", kMaxRunRows);
    const std::uint64_t width = sizeArg(widthObj, "width", kMaxWidth);
    const std::uint64_t maxRuns =
        maxRunsObj.is_none() ? UINT64_MAX : sizeArg(maxRunsObj, "max_runs", PY_SSIZE_T_MAX);
    Buffer data(dataObj, "data", Use::Packed);

    const unsigned int pixels = static_cast<unsigned int>(width);
    const std::uint64_t rowBytes = (width + 7) / 8;
    auto triples = std::make_unique<std::vector<std::int32_t>>();
    std::uint64_t bad = rows, tooMany = rows;
    std::uint64_t delivered = rows * rowBytes;
    if (rowBytes) {
        MaybeRelease release(std::max<std::size_t>(rows * rowBytes, data.size()));
        // Left uninitialised: the library writes the slots a row's runs use,
        // and no page of a wide row's list is touched before that.
        std::unique_ptr<int[]> list(new int[rowpackRunListSlots(pixels)]);
        // Appends row r's runs; false if they pass max_runs (none appended).
        auto append = [&](std::uint64_t r) {
            if (std::uint64_t(list[0]) > maxRuns - triples->size() / 3) {
                tooMany = r;
                return false;
            }
            for (int k = 0; k < list[0]; ++k)
                triples->insert(triples->end(),
                                {std::int32_t(r), list[1 + 2 * k], list[2 + 2 * k]});
            return true;
        };
        CQdMemoryStream in(data.data(), data.size());
        CQdPackBits decoder(&in, 1);
        for (std::uint64_t r = 0; r < rows; ++r) {
            decoder.decompress(list.get(), pixels);
            if (decoder.error()) {
                bad = r;
                break;
            }
            if (!append(r)) break;
        }
        if (bad < rows) {
            // The cut row again, as packed bytes; 0 bits from the first byte
            // missing on.
            std::vector<unsigned char> row(rowBytes);
            const std::size_t k =
                rowpack::detail::cutRowDecoded(data.data(), data.size(), bad, row.data(), rowBytes);
            std::fill(row.begin() + k, row.end(), 0);
            RunLister::PackedBitsToRuns(row.data(), list.get(), int(pixels));
            append(bad);
            delivered = bad * rowBytes + k;
        }
    }
    if (tooMany < rows)
        throw py::value_error("rows 0 to " + std::to_string(tooMany) +
                              " hold more than max_runs = " + std::to_string(maxRuns) + " runs");

    const py::ssize_t count = static_cast<py::ssize_t>(triples->size() / 3);
    std::vector<std::int32_t>* owned = triples.get();
    py::capsule owner(triples.release(),
                      [](void* p) { delete static_cast<std::vector<std::int32_t>*>(p); });
    py::array_t<std::int32_t> result({count, py::ssize_t(3)}, owned->data(), owner);
    if (bad < rows && strict)
        raiseDataError(bad, rows, rows * rowBytes - delivered, rows * rowBytes, result);
    return std::move(result);
}

// Encodes `rows` rows of `rowBytes` bytes from `in`, each row its own packets.
// Needs no GIL; false if no memory could be had.
bool encodeRows(const unsigned char* in, std::uint64_t rows, std::uint64_t rowBytes,
                CQdMemoryStream& out) {
    const unsigned int n = static_cast<unsigned int>(rowBytes);
    // Room for the worst case, so no row waits for the buffer to grow.
    if (!out.reserve(rows * rowpackPackBitsBound(n))) return false;
    CQdPackBits encoder(&out, 8);
    // compress() only reads its row (its parameter predates const).
    auto* row = const_cast<unsigned char*>(in);
    for (std::uint64_t r = 0; r < rows; ++r) encoder.compress(row + r * n, n);
    return encoder.error() == 0;
}

// An array's row count and bytes per row when its rows are the indices of
// axes [0, axis) and each row the item bytes of the axes from `axis` on.
void rowsOf(const Py_buffer& v, int axis, std::uint64_t& rows, std::uint64_t& rowBytes) {
    rows = 1;
    rowBytes = std::uint64_t(v.itemsize);
    for (int d = 0; d < v.ndim; ++d) (d < axis ? rows : rowBytes) *= std::uint64_t(v.shape[d]);
    if (rowBytes > kMaxRowBytes)
        throw py::value_error("rows of " + std::to_string(rowBytes) +
                              " bytes are longer than the library's limit of " +
                              std::to_string(kMaxRowBytes));
}

py::bytes encode(py::handle rowsObj, py::handle rowBytesObj) {
    Buffer in(rowsObj, "rows", Use::Pixels);
    std::uint64_t rowBytes, rows;
    if (rowBytesObj.is_none()) {
        if (in.view().ndim < 2)
            throw py::value_error(
                "rows must be an array of 2 or more dimensions (a row for each index "
                "of the first axis), or a buffer with row_bytes= given");
        rowsOf(in.view(), 1, rows, rowBytes);
    } else {
        rowBytes = sizeArg(rowBytesObj, "row_bytes", kMaxRowBytes);
        if (rowBytes == 0 ? in.size() != 0 : in.size() % rowBytes != 0)
            throw py::value_error("the buffer's " + std::to_string(in.size()) +
                                  " bytes are not a whole number of rows of " +
                                  std::to_string(rowBytes) + " bytes");
        rows = rowBytes ? in.size() / rowBytes : 0;
    }
    if (rows == 0 || rowBytes == 0) return py::bytes();

    CQdMemoryStream out;
    bool ok;
    {
        MaybeRelease release(in.size());
        ok = encodeRows(in.data(), rows, rowBytes, out);
    }
    if (!ok) throw std::bad_alloc();
    return py::bytes(reinterpret_cast<const char*>(out.data()), out.size());
}

// The bytes a PackBits stream decodes to, read until its data ends (or
// `limit` bytes): a no-op header (0x80) gives none, a literal cut by the end
// of the data the bytes it still holds, a replicate header without its value
// byte none. Headers only: the bytes themselves come from the library.
std::size_t decodedSize(const unsigned char* p, std::size_t size, std::size_t limit) {
    std::size_t total = 0, i = 0;
    while (i < size && total < limit) {
        const unsigned h = p[i++];
        if (h < 0x80) {
            total += std::min<std::size_t>(h + 1, size - i);
            i += std::min<std::size_t>(h + 1, size - i);
        } else if (h > 0x80 && i < size) {
            total += 257 - h;
            ++i;
        }
    }
    return std::min(total, limit);
}

// What imagecodecs-style calls return for `used` bytes written to their
// output: the bytes or the out given, or a memoryview of the part written.
py::object usedPart(py::object out, std::size_t size, std::size_t used) {
    if (used == size) return out;
    py::object view = py::reinterpret_steal<py::object>(PyMemoryView_FromObject(out.ptr()));
    if (!view) throw py::error_already_set();
    return view.attr("cast")("B")[py::slice(0, py::ssize_t(used), 1)];
}

// imagecodecs' out: None, an int (the most bytes the result may take), or a
// writable buffer to write into, which must not overlap the input.
struct CodecOut {
    std::unique_ptr<Buffer> buffer;
    std::size_t limit = SIZE_MAX;
};

CodecOut codecOut(py::handle outObj, const Buffer& input) {
    CodecOut out;
    if (outObj.is_none()) return out;
    // A numpy array has __index__ too (for its one-item form): a buffer first.
    if (PyIndex_Check(outObj.ptr()) && !PyObject_CheckBuffer(outObj.ptr())) {
        out.limit = sizeArg(outObj, "out", PY_SSIZE_T_MAX);
        return out;
    }
    out.buffer.reset(new Buffer(outObj, "out", Use::Out));
    if (overlap(out.buffer->data(), out.buffer->size(), input.data(), input.size()))
        throw py::value_error("out overlaps data");
    out.limit = out.buffer->size();
    return out;
}

py::object packbitsDecode(py::handle dataObj, py::handle outObj) {
    Buffer data(dataObj, "data", Use::Packed);
    CodecOut out = codecOut(outObj, data);
    std::unique_ptr<Buffer>& outBuffer = out.buffer;
    const std::size_t limit = out.limit;
    std::size_t total;
    {
        MaybeRelease release(data.size() * 8);
        total = decodedSize(data.data(), data.size(), limit);
    }
    if (total > std::size_t(PY_SSIZE_T_MAX))
        throw py::value_error("the data decodes to more than any buffer can hold");
    py::object result;
    unsigned char* bytes;
    std::size_t size;
    if (outBuffer) {
        result = py::reinterpret_borrow<py::object>(outObj);
        bytes = outBuffer->data();
        size = outBuffer->size();
    } else {
        size = outObj.is_none() ? total : limit;
        // Only the bytes decoded, however large an int out asks for.
        result = py::reinterpret_steal<py::object>(
            PyBytes_FromStringAndSize(nullptr, py::ssize_t(total)));
        if (!result) throw py::error_already_set();
        bytes = reinterpret_cast<unsigned char*>(PyBytes_AS_STRING(result.ptr()));
        size = total;
    }
    std::size_t delivered;
    {
        MaybeRelease release(std::max(total, data.size()));
        delivered = decodeStream(data.data(), data.size(), bytes, total, false);
    }
    // The headers promise `total` bytes the data holds: the library delivers them all.
    if (delivered != total)
        throw std::logic_error("rowpack: packbits_decode delivered fewer bytes than counted");
    return usedPart(result, size, total);
}

// An axis argument: any integer (operator.index), negative from the end.
long axisArg(py::handle obj) {
    if (!PyIndex_Check(obj.ptr()))
        throw py::type_error(std::string("axis must be an integer or None, not ") +
                             Py_TYPE(obj.ptr())->tp_name);
    py::int_ value = py::reinterpret_steal<py::int_>(PyNumber_Index(obj.ptr()));
    if (!value) throw py::error_already_set();
    int overflow = 0;
    const long v = PyLong_AsLongAndOverflow(value.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    return overflow ? (overflow > 0 ? LONG_MAX : LONG_MIN) : v;
}

py::object packbitsEncode(py::handle dataObj, py::handle axisObj, py::handle outObj) {
    py::object source = py::reinterpret_borrow<py::object>(dataObj);
    const bool isArray = py::isinstance<py::array>(source);
    // imagecodecs copies a non-contiguous array; so does this.
    if (isArray) source = py::module_::import("numpy").attr("ascontiguousarray")(source);
    Buffer in(source, "data", Use::Pixels);
    const Py_buffer& v = in.view();
    std::uint64_t rows = 1, rowBytes = in.size();
    if (isArray && v.ndim > 1) {
        long axis = axisObj.is_none() ? v.ndim - 1 : axisArg(axisObj);
        if (axis < 0) axis += v.ndim;
        if (axis < 0 || axis >= v.ndim)
            throw py::value_error("axis " + py::str(axisObj).cast<std::string>() +
                                  " is out of range for " + std::to_string(v.ndim) + " dimensions");
        rowsOf(v, int(axis), rows, rowBytes);
    } else if (!axisObj.is_none()) {
        const long axis = axisArg(axisObj);
        if (axis != 0 && axis != -1)
            throw py::value_error("axis " + std::to_string(axis) +
                                  " is out of range for one dimension");
    }
    if (rowBytes > kMaxRowBytes)
        throw py::value_error("rows of " + std::to_string(rowBytes) +
                              " bytes are longer than the library's limit of " +
                              std::to_string(kMaxRowBytes));
    CodecOut out = codecOut(outObj, in);
    std::unique_ptr<Buffer>& outBuffer = out.buffer;
    const std::size_t limit = out.limit;
    CQdMemoryStream packed;
    bool ok = true;
    if (rows && rowBytes) {
        MaybeRelease release(in.size());
        ok = encodeRows(in.data(), rows, rowBytes, packed);
    }
    if (!ok) throw std::bad_alloc();
    if (packed.size() > limit)
        throw py::value_error("out holds " + std::to_string(limit) + " bytes, too few for the " +
                              std::to_string(packed.size()) + " encoded");
    if (!outBuffer) return py::bytes(reinterpret_cast<const char*>(packed.data()), packed.size());
    if (packed.size()) std::memcpy(outBuffer->data(), packed.data(), packed.size());
    return usedPart(py::reinterpret_borrow<py::object>(outObj), outBuffer->size(), packed.size());
}

const char* const kDecodeDoc =
    R"doc(decode(data, rows, row_bytes, *, out=None, strict=True, shape=None, dtype=None) -> numpy.ndarray

Decode the PackBits rows of one strip or tile.

data: the packed bytes, any C-contiguous object with the buffer protocol
    (bytes, bytearray, memoryview, mmap, numpy array of numbers); read in
    place, never copied. Bytes after the last row are ignored (TIFF strips
    may be padded).
rows, row_bytes: the strip's number of rows and bytes per row
    (row_bytes <= 2**31 - 1).
out: None (a new array), or a writable C-contiguous buffer of numbers of
    exactly rows * row_bytes bytes to decode into; it must not overlap data.
strict: if the data ends before the last row, raise DataError (True), or
    return the rows with the missing bytes set to 0 (False).
shape, dtype: those of the new array: dtype any integer, floating or complex
    numpy dtype, in its byte order ('>u2' for a big-endian 16-bit strip),
    default uint8; shape any shape of rows * row_bytes bytes, default
    (rows, row_bytes // itemsize).

Returns the new array, or out. A packet that crosses the end of a row
carries into the next row, as the library's decoder carries it. Raises
TypeError or ValueError for a wrong argument before anything is read
(buffers of Python objects, bools as out, non-contiguous buffers). The GIL
is released while the library decodes 16 KiB or more (docs/python.md,
Threads: decode_strips is the call for many strips on threads).)doc";

const char* const kDecodeStripsDoc =
    R"doc(decode_strips(data, offsets, byte_counts, rows, row_bytes, *, out=None, threads=None, height=None, strict=True, shape=None, dtype=None, width=None) -> numpy.ndarray

Decode the PackBits strips (or tiles) of one image into one array, on
several threads, in one call.

data: the bytes holding every strip (a whole file: bytes, mmap, ...).
offsets, byte_counts: each strip's place in data, as a TIFF directory gives
    them (sequences of ints or integer arrays); all must lie inside data.
rows, row_bytes: the rows of each strip (RowsPerStrip; a tile's length) and
    the bytes per row. Strip k decodes rows k*rows on; every strip holds
    `rows` rows but the last, which holds what is left of `height`.
height: the image's rows; default out's rows if out is given, else
    len(offsets) * rows. It must end in the last strip.
out, strict, shape, dtype: as for decode(), for the whole image
    (height * row_bytes bytes).
threads: the threads to decode on (the calling one among them); None: one
    per MiB of output, at most the processors this process may use.
width: None, or 1-bit rows of `width` pixels (row_bytes must be
    ceil(width / 8)) written unpacked, in the same pass: one byte a pixel,
    0 or 1, most significant bit first (as numpy.unpackbits gives them), the
    padding bits of each row dropped. The result is then height * width
    bytes: a new array is bool (height, width) unless shape or dtype say
    otherwise, and out may be a bool array. DataError's missing counts
    packed bytes.

Returns the new array or out. The GIL is released once, for the whole call.
With strict, a strip whose data ends early raises DataError after every
strip is decoded: rows_complete is the image row the first missing byte is
in, missing the bytes missing over all strips.)doc";

const char* const kRunsDoc =
    R"doc(runs(data, rows, width, *, strict=True, max_runs=None) -> numpy.ndarray

Decode 1-bit PackBits rows as run lists, with no bitmap made.

data: the packed bytes, as for decode().
rows, width: the number of rows and the pixels per row (each row is
    ceil(width / 8) packed bytes, most significant bit first).
strict: as for decode(); with False the missing pixels are 0.
max_runs: the most runs to return; more raise ValueError. Without it the
    result may reach rows * ceil(width / 2) runs of 12 bytes each, whatever
    the size of data (a few bytes of packets make a row of alternating
    pixels): set it when data comes from outside.

Returns an int32 numpy.ndarray of shape (N, 3): for each run of 1 pixels, in
row order, its row, its first pixel and one past its last. These are the
library's run lists. The GIL is released while the library decodes 16 KiB
or more, as for decode().)doc";

const char* const kEncodeDoc = R"doc(encode(rows, *, row_bytes=None) -> bytes

Encode rows of bytes as PackBits, each row its own packets (the TIFF rule).

rows: a C-contiguous array of numbers with 2 or more dimensions, a row for
    each index of the first axis, its item bytes as they lie in memory (an
    (H, W, 3) uint8 array is H rows of 3W bytes, a '>u2' array's rows are
    big-endian); or, with row_bytes given, any C-contiguous buffer of a
    whole number of rows. Refused: bool arrays (view them as uint8, or pack
    their bits with numpy.packbits), Fortran-ordered and other non-contiguous
    arrays (numpy.ascontiguousarray copies them), and Python objects.
row_bytes: the bytes per row (<= 2**31 - 1), when rows is a flat buffer.

Returns bytes, identical to what the library's encoder writes for the same
rows: at most row_bytes + ceil(row_bytes / 128) bytes per row. The GIL is
released while the library encodes 16 KiB or more, as for decode().)doc";

const char* const kPackbitsDecodeDoc = R"doc(packbits_decode(data, *, out=None) -> bytes

Decode a PackBits stream until its data ends: imagecodecs' call, as tifffile
and other readers make it.

data: the packed bytes, any C-contiguous buffer of numbers.
out: None (bytes of everything the data decodes to); an int, the most bytes
    to decode (bytes of at most that many); or a writable C-contiguous
    buffer to decode into, as far as it holds.

Returns bytes, or out when filled, or a memoryview of the part of out
decoded. A header 0x80 is a no-op and a literal cut by the end of the data
gives the bytes it still holds, as imagecodecs does; a replicate header
whose value byte is missing gives nothing (rowpack.decode() would report
it). Bytes past what out holds are ignored: no error for a stream that is
longer or shorter than the caller's size.)doc";

const char* const kPackbitsEncodeDoc = R"doc(packbits_encode(data, *, axis=None, out=None) -> bytes

Encode as PackBits: imagecodecs' call, as tifffile and other writers make it.

data: a numpy array (copied first if not C-contiguous, as imagecodecs
    does), encoded row by row along `axis`: each row holds the item bytes of
    the axes from `axis` on, its own packets; axis None is the last axis.
    Any other buffer of numbers is encoded as one row. bool arrays and
    Python objects are refused.
out: None (bytes), an int (the most bytes the result may take: more raise
    ValueError), or a writable buffer to write into.

Returns bytes, or out when filled, or a memoryview of the part of out
written. The packets are byte for byte those of rowpack.encode().)doc";

// decode() and packbits_decode() are called once a strip, often from many
// threads, so they take CPython's vectorcall convention: no tuple or dict is
// built for their arguments, and a call on a 1 KiB strip costs about 0.25 us
// where pybind11's dispatch took 0.6 (bench/python/bench_threads.py). They
// call the same functions the pybind11 definitions did.

// Binds a vectorcall's arguments to `names`: the first `positional` may come
// by position or keyword and are required, the others are keyword-only
// (nullptr where not given). Raises TypeError as Python functions do.
void bindArgs(const char* function, const char* const* names, std::size_t count,
              std::size_t positional, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
              PyObject** values) {
    // The function's name for a message, made only when one is raised.
    const auto fn = [function] { return std::string(function) + "()"; };
    if (std::size_t(nargs) > positional)
        throw py::type_error(fn() + " takes " + std::to_string(positional) +
                             " positional arguments but " + std::to_string(nargs) + " were given");
    std::fill(values, values + count, nullptr);
    std::copy(args, args + nargs, values);
    const Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < keywords; ++k) {
        const char* name = PyUnicode_AsUTF8(PyTuple_GET_ITEM(kwnames, k));
        if (!name) throw py::error_already_set();
        const std::size_t at =
            std::find_if(names, names + count,
                         [&](const char* n) { return std::strcmp(n, name) == 0; }) -
            names;
        if (at == count)
            throw py::type_error(fn() + " got an unexpected keyword argument '" + name + "'");
        if (values[at])
            throw py::type_error(fn() + " got multiple values for argument '" + name + "'");
        values[at] = args[nargs + k];
    }
    for (std::size_t i = 0; i < positional; ++i)
        if (!values[i])
            throw py::type_error(fn() + " missing required argument '" + names[i] + "'");
}

inline py::handle orNone(PyObject* value) { return value ? value : Py_None; }

// A flag as pybind11 converts one: True, False, None (false), or an object
// with __bool__ (numpy.bool_, 0, 1).
bool flagArg(PyObject* value, const char* name, bool absent) {
    if (!value) return absent;
    if (value == Py_True || value == Py_False || value == Py_None) return value == Py_True;
    if (Py_TYPE(value)->tp_as_number && Py_TYPE(value)->tp_as_number->nb_bool) {
        const int truth = PyObject_IsTrue(value);
        if (truth < 0) throw py::error_already_set();
        return truth;
    }
    throw py::type_error(std::string(name) + " must be a bool, not " + Py_TYPE(value)->tp_name);
}

// Runs body() and hands its result to the interpreter, or nullptr with the
// Python error set that pybind11 sets for what body() threw.
template <class Body>
PyObject* pythonCall(Body body) {
    try {
        return body().release().ptr();
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (const py::builtin_exception& e) {
        e.set_error();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    return nullptr;
}

PyObject* decodeCall(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return pythonCall([&] {
        static const char* const names[] = {"data",   "rows",  "row_bytes", "out",
                                            "strict", "shape", "dtype"};
        PyObject* v[7];
        bindArgs("decode", names, 7, 3, args, nargs, kwnames, v);
        return decode(v[0], v[1], v[2], orNone(v[3]), flagArg(v[4], "strict", true), orNone(v[5]),
                      orNone(v[6]));
    });
}

PyObject* packbitsDecodeCall(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
    return pythonCall([&] {
        static const char* const names[] = {"data", "out"};
        PyObject* v[2];
        bindArgs("packbits_decode", names, 2, 1, args, nargs, kwnames, v);
        return packbitsDecode(v[0], orNone(v[1]));
    });
}

PyMethodDef fastCalls[] = {
    {"decode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(decodeCall)),
     METH_FASTCALL | METH_KEYWORDS, kDecodeDoc},
    {"packbits_decode",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(packbitsDecodeCall)),
     METH_FASTCALL | METH_KEYWORDS, kPackbitsDecodeDoc},
};

}  // namespace

void bindDicom(py::module_& m);  // src/dicom.cpp

PYBIND11_MODULE(_rowpack, m) {
    m.doc() = "rowpack's PackBits codec: numpy arrays and buffers in and out.";
    m.attr("__version__") = ROWPACK_VERSION_STRING;
    m.attr("library_version") = CCompressionClass::Version();
#if defined(__unix__) || defined(__APPLE__)
    pthread_atfork(nullptr, nullptr, resetGilTurnsInChild);
#endif
    gilProcessors = availableProcessors();

    dataErrorType = PyErr_NewExceptionWithDoc(
        "rowpack.DataError",
        "The packed data ended before the last row.\n\n"
        "A ValueError. Attributes: rows_complete (rows decoded whole), missing\n"
        "(decoded bytes the data did not hold) and partial (the result, with\n"
        "the missing bytes set to 0: what strict=False returns).",
        PyExc_ValueError, nullptr);
    if (!dataErrorType) throw py::error_already_set();
    m.attr("DataError") = py::handle(dataErrorType);

    // The signatures are the first lines of the docstrings, in Python's terms.
    py::options options;
    options.disable_function_signatures();
    for (PyMethodDef& def : fastCalls) {
        PyObject* function = PyCFunction_NewEx(&def, nullptr, m.attr("__name__").ptr());
        if (!function) throw py::error_already_set();
        m.attr(def.ml_name) = py::reinterpret_steal<py::object>(function);
    }
    m.def("decode_strips", &decodeStrips, kDecodeStripsDoc, py::arg("data"), py::arg("offsets"),
          py::arg("byte_counts"), py::arg("rows"), py::arg("row_bytes"), py::kw_only(),
          py::arg("out") = py::none(), py::arg("threads") = py::none(),
          py::arg("height") = py::none(), py::arg("strict") = true, py::arg("shape") = py::none(),
          py::arg("dtype") = py::none(), py::arg("width") = py::none());
    m.def("runs", &runs, kRunsDoc, py::arg("data"), py::arg("rows"), py::arg("width"),
          py::kw_only(), py::arg("strict") = true, py::arg("max_runs") = py::none());
    m.def("encode", &encode, kEncodeDoc, py::arg("rows"), py::kw_only(),
          py::arg("row_bytes") = py::none());
    m.def("packbits_encode", &packbitsEncode, kPackbitsEncodeDoc, py::arg("data"), py::kw_only(),
          py::arg("axis") = py::none(), py::arg("out") = py::none());
    bindDicom(m);
}
