// rowpack._rowpack: the Python face of the library.
//
// A thin skin. Every byte this module returns comes out of a CQdPackBits
// reading or writing a CQdMemoryStream: decode() and runs() read the caller's
// buffer in place, encode() writes into the stream's own buffer and copies
// that once into the bytes object it returns. What the module adds is
// argument checking (sizes and buffers are checked before anything is read,
// so no argument can make the library step outside a buffer), the conversion
// of a short stream into rowpack.DataError, and the release of the GIL while
// the library works: each call has its own codec and stream, so calls on
// separate threads run at the same time.
//
// A short stream. The library records error 5 and still finishes the row,
// leaving undelivered bytes as they were (a replicate packet whose value byte
// is missing repeats CCompressionClass::kNoDataByte). Once a memory stream has
// fallen short it delivers nothing more, so every byte after the first one
// missing is missing too. The module finds that first byte by decoding again
// from the start of the data with a second codec, the cut row in smaller
// calls, down to a byte (or eight 1-bit pixels) per call: packets carry from
// call to call, so those calls deliver the same bytes, and the first call
// that records the error holds the first byte missing. Everything from there
// on is set to 0. This runs only on the error path.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <rowpack/codec/memory_stream.h>
#include <rowpack/packbits/packbits.h>
#include <rowpack/version.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// The library's row calls take an unsigned int count and return an int.
constexpr std::uint64_t kMaxRowBytes = INT_MAX;
// A run list holds pixel positions as ints; runs() reports rows as int32.
constexpr std::uint64_t kMaxWidth = INT_MAX;
constexpr std::uint64_t kMaxRunRows = INT32_MAX;

PyObject* dataErrorType = nullptr;

// A Py_buffer held for the length of a call (the exporter keeps the memory in
// place while it is held, GIL or not), released on every way out.
class Buffer {
public:
    Buffer(py::handle obj, const char* name, bool writable) {
        if (!PyObject_CheckBuffer(obj.ptr()))
            throw py::type_error(std::string(name) +
                                 " must support the buffer protocol (bytes, bytearray, memoryview, "
                                 "numpy array), not " +
                                 Py_TYPE(obj.ptr())->tp_name);
        const int flags = PyBUF_C_CONTIGUOUS | (writable ? PyBUF_WRITABLE : 0);
        if (PyObject_GetBuffer(obj.ptr(), &view_, flags) != 0) {
            // The exporter's own error (BufferError, or numpy's ValueError)
            // becomes the cause of a ValueError that names the argument.
            py::raise_from(PyExc_ValueError,
                           (std::string(name) + (writable ? " must be a writable C-contiguous buffer"
                                                          : " must be a C-contiguous buffer"))
                               .c_str());
            throw py::error_already_set();
        }
        held_ = true;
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

// The first byte missing in a row that a short stream cut, as an offset into
// the row (see the opening comment): `decoder` stands at the row's start,
// reading `in`, whose input is data[0..size). The row is decoded into `row`
// in pieces of 4 KiB, then the piece in which the stream fell short again, a
// byte per call, from a copy of the codec taken at the piece's start and the
// stream set back there. pixels(offset, bytes) is the count of pixels that
// decode `bytes` bytes of the row from `offset` on.
template <class Pixels>
std::size_t firstMissing(CQdPackBits& decoder, CQdMemoryStream& in, const unsigned char* data,
                         std::size_t size, unsigned char* row, std::size_t rowBytes, Pixels pixels) {
    constexpr std::size_t kPiece = 4096;
    for (std::size_t k = 0; k < rowBytes; k += kPiece) {
        const std::size_t n = std::min(kPiece, rowBytes - k);
        CQdPackBits before(decoder);
        const std::size_t at = in.position();
        decoder.decompress(row + k, pixels(k, n));
        if (!decoder.error()) continue;
        in.setInput(data + at, size - at);
        for (std::size_t j = 0; j < n; ++j) {
            before.decompress(row + k + j, pixels(k + j, 1));
            if (before.error()) return k + j;
        }
        return k + n;
    }
    return rowBytes;
}

py::object decode(py::handle dataObj, py::handle rowsObj, py::handle rowBytesObj,
                  py::handle outObj, bool strict) {
    const std::uint64_t rows = sizeArg(rowsObj, "rows", PY_SSIZE_T_MAX);
    const std::uint64_t rowBytes = sizeArg(rowBytesObj, "row_bytes", kMaxRowBytes);
    const std::size_t total = totalBytes(rows, rowBytes);
    Buffer data(dataObj, "data", false);

    py::object result;
    std::unique_ptr<Buffer> outBuffer;
    unsigned char* out;
    if (outObj.is_none()) {
        py::array_t<std::uint8_t> array({static_cast<py::ssize_t>(rows),
                                         static_cast<py::ssize_t>(rowBytes)});
        out = array.mutable_data();
        result = std::move(array);
    } else {
        outBuffer.reset(new Buffer(outObj, "out", true));
        if (outBuffer->size() != total)
            throw py::value_error("out holds " + std::to_string(outBuffer->size()) +
                                  " bytes, not rows x row_bytes = " + std::to_string(total));
        if (overlap(outBuffer->data(), total, data.data(), data.size()))
            throw py::value_error("out overlaps data");
        out = outBuffer->data();
        result = py::reinterpret_borrow<py::object>(outObj);
    }
    if (total == 0) return result;  // nothing to read: rows of 0 bytes, or no rows

    const unsigned int n = static_cast<unsigned int>(rowBytes);
    std::uint64_t bad = rows;
    std::size_t delivered = total;
    {
        py::gil_scoped_release release;
        CQdMemoryStream in(data.data(), data.size());
        CQdPackBits decoder(&in, 8);
        for (std::uint64_t r = 0; r < rows; ++r) {
            decoder.decompress(out + r * n, n);
            if (decoder.error()) {
                bad = r;
                break;
            }
        }
        if (bad < rows) {
            // Again from the start: the rows before give the same bytes again.
            CQdMemoryStream again(data.data(), data.size());
            CQdPackBits replay(&again, 8);
            for (std::uint64_t r = 0; r < bad; ++r) replay.decompress(out + r * n, n);
            delivered = bad * n + firstMissing(replay, again, data.data(), data.size(), out + bad * n,
                                               n, [](std::size_t, std::size_t bytes) {
                                                   return static_cast<unsigned int>(bytes);
                                               });
            std::memset(out + delivered, 0, total - delivered);
        }
    }
    if (bad < rows && strict) raiseDataError(bad, rows, total - delivered, total, result);
    return result;
}

// The library's run list conversion, for the row a short stream cut, which
// the module completes with 0 bits itself.
struct RunLister : CQdPackBits {
    using CQdPackBits::PackedBitsToRuns;
};

py::object runs(py::handle dataObj, py::handle rowsObj, py::handle widthObj, bool strict) {
    const std::uint64_t rows = sizeArg(rowsObj, "rows", kMaxRunRows);
    const std::uint64_t width = sizeArg(widthObj, "width", kMaxWidth);
    Buffer data(dataObj, "data", false);

    const unsigned int pixels = static_cast<unsigned int>(width);
    const std::uint64_t rowBytes = (width + 7) / 8;
    auto triples = std::make_unique<std::vector<std::int32_t>>();
    std::uint64_t bad = rows;
    std::uint64_t delivered = rows * rowBytes;
    if (rowBytes) {
        py::gil_scoped_release release;
        // Left uninitialised: the library writes the slots a row's runs use,
        // and no page of a wide row's list is touched before that.
        std::unique_ptr<int[]> list(new int[rowpackRunListSlots(pixels)]);
        auto append = [&](std::uint64_t r) {
            for (int k = 0; k < list[0]; ++k)
                triples->insert(triples->end(),
                                {std::int32_t(r), list[1 + 2 * k], list[2 + 2 * k]});
        };
        CQdMemoryStream in(data.data(), data.size());
        CQdPackBits decoder(&in, 1);
        for (std::uint64_t r = 0; r < rows; ++r) {
            decoder.decompress(list.get(), pixels);
            if (decoder.error()) {
                bad = r;
                break;
            }
            append(r);
        }
        if (bad < rows) {
            // The cut row again, as packed bytes; 0 bits from the first byte
            // missing on.
            CQdMemoryStream again(data.data(), data.size());
            CQdPackBits packed(&again, 1);
            packed.SetBitlineOutput(1);
            std::vector<unsigned char> row(rowBytes);
            for (std::uint64_t r = 0; r < bad; ++r) packed.decompress(row.data(), pixels);
            const std::size_t k = firstMissing(
                packed, again, data.data(), data.size(), row.data(), rowBytes,
                [pixels](std::size_t offset, std::size_t bytes) {
                    return static_cast<unsigned int>(
                        std::min<std::uint64_t>(8 * std::uint64_t(bytes), pixels - 8 * std::uint64_t(offset)));
                });
            std::fill(row.begin() + k, row.end(), 0);
            RunLister::PackedBitsToRuns(row.data(), list.get(), int(pixels));
            append(bad);
            delivered = bad * rowBytes + k;
        }
    }

    const py::ssize_t count = static_cast<py::ssize_t>(triples->size() / 3);
    std::vector<std::int32_t>* owned = triples.get();
    py::capsule owner(triples.release(),
                      [](void* p) { delete static_cast<std::vector<std::int32_t>*>(p); });
    py::array_t<std::int32_t> result({count, py::ssize_t(3)}, owned->data(), owner);
    if (bad < rows && strict)
        raiseDataError(bad, rows, rows * rowBytes - delivered, rows * rowBytes, result);
    return std::move(result);
}

py::bytes encode(py::handle rowsObj, py::handle rowBytesObj) {
    Buffer in(rowsObj, "rows", false);
    std::uint64_t rowBytes, rows;
    if (rowBytesObj.is_none()) {
        const Py_buffer& v = in.view();
        if (v.ndim != 2 || v.itemsize != 1)
            throw py::value_error("rows must be a 2-D array of uint8 (rows x row_bytes), "
                                  "or a buffer with row_bytes= given");
        rows = std::uint64_t(v.shape[0]);
        rowBytes = std::uint64_t(v.shape[1]);
        if (rowBytes > kMaxRowBytes)
            throw py::value_error("row_bytes is larger than the library's limit of " +
                                  std::to_string(kMaxRowBytes));
    } else {
        rowBytes = sizeArg(rowBytesObj, "row_bytes", kMaxRowBytes);
        if (rowBytes == 0 ? in.size() != 0 : in.size() % rowBytes != 0)
            throw py::value_error("the buffer's " + std::to_string(in.size()) +
                                  " bytes are not a whole number of rows of " +
                                  std::to_string(rowBytes) + " bytes");
        rows = rowBytes ? in.size() / rowBytes : 0;
    }
    if (rows == 0 || rowBytes == 0) return py::bytes();

    const unsigned int n = static_cast<unsigned int>(rowBytes);
    CQdMemoryStream out;
    bool ok;
    {
        py::gil_scoped_release release;
        // Room for the worst case, so no row waits for the buffer to grow.
        ok = out.reserve(rows * rowpackPackBitsBound(n));
        if (ok) {
            CQdPackBits encoder(&out, 8);
            for (std::uint64_t r = 0; r < rows; ++r) encoder.compress(in.data() + r * n, n);
            ok = encoder.error() == 0;
        }
    }
    if (!ok) throw std::bad_alloc();
    return py::bytes(reinterpret_cast<const char*>(out.data()), out.size());
}

const char* const kDecodeDoc = R"doc(decode(data, rows, row_bytes, *, out=None, strict=True) -> numpy.ndarray

Decode the PackBits rows of one strip or tile.

data: the packed bytes, any C-contiguous object with the buffer protocol
    (bytes, bytearray, memoryview, mmap, numpy array); read in place, never
    copied. Bytes after the last row are ignored (TIFF strips may be padded).
rows, row_bytes: the strip's number of rows and bytes per row
    (row_bytes <= 2**31 - 1).
out: None (a new array), or a writable C-contiguous buffer of exactly
    rows * row_bytes bytes to decode into; it must not overlap data.
strict: if the data ends before the last row, raise DataError (True), or
    return the rows with the missing bytes set to 0 (False).

Returns a numpy.ndarray of dtype uint8 and shape (rows, row_bytes), or out.
A packet that crosses the end of a row carries into the next row, as the
library's decoder carries it. Raises TypeError or ValueError for a wrong
argument before anything is read. The GIL is released while decoding.)doc";

const char* const kRunsDoc = R"doc(runs(data, rows, width, *, strict=True) -> numpy.ndarray

Decode 1-bit PackBits rows as run lists, with no bitmap made.

data: the packed bytes, as for decode().
rows, width: the number of rows and the pixels per row (each row is
    ceil(width / 8) packed bytes, most significant bit first).
strict: as for decode(); with False the missing pixels are 0.

Returns an int32 numpy.ndarray of shape (N, 3): for each run of 1 pixels, in
row order, its row, its first pixel and one past its last. These are the
library's run lists. The GIL is released while decoding.)doc";

const char* const kEncodeDoc = R"doc(encode(rows, *, row_bytes=None) -> bytes

Encode rows of bytes as PackBits, each row its own packets (the TIFF rule).

rows: a 2-D C-contiguous array of uint8 (rows x row_bytes); or, with
    row_bytes given, any C-contiguous buffer of a whole number of rows.
row_bytes: the bytes per row (<= 2**31 - 1), when rows is a flat buffer.

Returns bytes, identical to what the library's encoder writes for the same
rows: at most row_bytes + ceil(row_bytes / 128) bytes per row. The GIL is
released while encoding.)doc";

}  // namespace

void bindDicom(py::module_& m);  // src/dicom.cpp

PYBIND11_MODULE(_rowpack, m) {
    m.doc() = "rowpack's PackBits codec: numpy arrays and buffers in and out.";
    m.attr("__version__") = ROWPACK_VERSION_STRING;
    m.attr("library_version") = CCompressionClass::Version();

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
    m.def("decode", &decode, kDecodeDoc, py::arg("data"), py::arg("rows"), py::arg("row_bytes"),
          py::kw_only(), py::arg("out") = py::none(), py::arg("strict") = true);
    m.def("runs", &runs, kRunsDoc, py::arg("data"), py::arg("rows"), py::arg("width"),
          py::kw_only(), py::arg("strict") = true);
    m.def("encode", &encode, kEncodeDoc, py::arg("rows"), py::kw_only(),
          py::arg("row_bytes") = py::none());
    bindDicom(m);
}
