// rowpack._rowpack's DICOM RLE Lossless frame calls: the frame codec of
// dicom/ over numpy arrays and buffers. Like the rest of the module, sizes
// and buffers are checked before anything is read, and the GIL is released
// while a frame is decoded or encoded (each call has its own codecs).

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dicom/rle_decoder.h"
#include "dicom/rle_encoder.h"

namespace py = pybind11;

namespace {

using rowpack_dicom::Planar;
using rowpack_dicom::RleLayout;

// Null until bindDicom() runs at import. It keeps the reference PyErr_NewExceptionWithDoc()
// returned and nothing here releases it, so decodeFrame() can borrow it at any later call.
PyObject* dicomErrorType = nullptr;

// A C-contiguous view of a buffer argument, held for the call.
py::buffer_info contiguous(py::handle obj, const char* name, bool writable) {
    // Tested before the request so that the TypeError names the argument and its type.
    if (!PyObject_CheckBuffer(obj.ptr()))
        throw py::type_error(std::string(name) + " must support the buffer protocol, not " +
                             Py_TYPE(obj.ptr())->tp_name);
    // request() accepts strided views too, so a non-contiguous array gets this far and is refused
    // by the next check, with the argument's name in the message.
    py::buffer_info info = py::reinterpret_borrow<py::buffer>(obj).request(writable);
    if (!PyBuffer_IsContiguous(info.view(), 'C'))
        throw py::value_error(std::string(name) + " must be a C-contiguous buffer");
    // The returned buffer_info owns the view: the exporter's memory stays pinned until the
    // caller's copy is destroyed, so callers keep it alive past the last use of its ptr.
    return info;
}

// Length in bytes whatever the item type: four uint16 items give 8.
std::size_t bytesOf(const py::buffer_info& info) { return std::size_t(info.view()->len); }

// Runs first in both calls, since everything after it relies on the layout's numbers. An empty
// problem() means the layout is usable; other text becomes the ValueError's message.
RleLayout layoutOf(std::uint32_t rows, std::uint32_t columns, unsigned samples, unsigned bits) {
    const RleLayout l(rows, columns, samples, bits);
    const std::string problem = l.problem();
    if (!problem.empty()) throw py::value_error(problem);
    return l;
}

Planar planarOf(int planarConfiguration) {
    if (planarConfiguration != 0 && planarConfiguration != 1)
        throw py::value_error("planar_configuration must be 0 or 1, not " +
                              std::to_string(planarConfiguration));
    return planarConfiguration ? Planar::bySample : Planar::interleaved;
}

// Native byte order, matching what the docstrings promise. The default branch takes every depth
// other than 8 and 16 as 32 bits, so a further depth accepted by layoutOf() would need its own
// case here.
py::dtype dtypeOf(const RleLayout& l) {
    switch (l.bitsAllocated) {
    case 8: return py::dtype::of<std::uint8_t>();
    case 16: return py::dtype::of<std::uint16_t>();
    default: return py::dtype::of<std::uint32_t>();
    }
}

// Checks every argument with the GIL held, picks the destination (a new array or the caller's
// out), decodes without the GIL, then turns damage into an exception or a partial result.
py::object decodeFrame(py::handle frameObj, std::uint32_t rows, std::uint32_t columns,
                       unsigned samples, unsigned bits, int planarConfiguration, py::handle outObj,
                       bool strict) {
    const RleLayout l = layoutOf(rows, columns, samples, bits);
    const Planar planar = planarOf(planarConfiguration);
    py::buffer_info frame = contiguous(frameObj, "frame", false);

    py::object result;
    unsigned char* out;
    // Declared outside the branch so that out's view is still held while the decoder writes
    // through it; inside, it would be released at the closing brace.
    py::buffer_info outInfo;
    if (outObj.is_none()) {
        std::vector<py::ssize_t> shape;
        // With 2 rows, 4 columns and 3 samples, by-sample gives (3, 2, 4) and interleaved (2, 4,
        // 3). One sample has no sample axis under either setting.
        if (samples == 1)
            shape = {py::ssize_t(rows), py::ssize_t(columns)};
        else if (planar == Planar::bySample)
            shape = {py::ssize_t(samples), py::ssize_t(rows), py::ssize_t(columns)};
        else
            shape = {py::ssize_t(rows), py::ssize_t(columns), py::ssize_t(samples)};
        // numpy does not clear this memory, so the zeros promised for rows lost to damage have to
        // come from the decoder.
        py::array array(dtypeOf(l), shape);
        out = static_cast<unsigned char*>(array.mutable_data());
        result = std::move(array);
    } else {
        outInfo = contiguous(outObj, "out", true);
        // decode() is given no length for out, so the size must match exactly before the pointer
        // is passed on.
        if (bytesOf(outInfo) != l.frameBytes())
            throw py::value_error("out holds " + std::to_string(bytesOf(outInfo)) +
                                  " bytes, not the frame's " + std::to_string(l.frameBytes()));
        out = static_cast<unsigned char*>(outInfo.ptr);
        const auto* in = static_cast<const unsigned char*>(frame.ptr);
        // Half-open ranges: a 50-byte out at address 100 and a frame at 150 only touch and are
        // accepted. A real overlap would let decoded rows overwrite packets not yet read.
        if (out < in + bytesOf(frame) && in < out + l.frameBytes())
            throw py::value_error("out overlaps frame");
        result = py::reinterpret_borrow<py::object>(outObj);
    }

    rowpack_dicom::RleDecodeResult decoded;
    {
        // No Python object may be touched in this block. Its end takes the GIL back before the
        // error or result is handled, which is why decoded is declared outside.
        py::gil_scoped_release release;
        decoded = rowpack_dicom::RleFrameDecoder(l).decode(
            static_cast<const unsigned char*>(frame.ptr), bytesOf(frame), out, planar);
    }
    // With strict false the damage is not reported: the caller gets the result with no sign that
    // rows are missing.
    if (!decoded.ok() && strict) {
        // Made as an instance, not just a type and message, so that attributes can be attached.
        // For a caller's out, partial is that same object.
        py::object error = py::reinterpret_borrow<py::object>(dicomErrorType)(decoded.problem);
        error.attr("rows_complete") = decoded.rowsComplete;
        error.attr("partial") = result;
        // The error must be set before the throw, because error_already_set picks up the pending
        // Python error when constructed.
        PyErr_SetObject(dicomErrorType, error.ptr());
        throw py::error_already_set();
    }
    return result;
}

// Same order as decodeFrame(): layout, planar setting, buffer, then the work without the GIL.
py::bytes encodeFrame(py::handle samplesObj, std::uint32_t rows, std::uint32_t columns,
                      unsigned samples, unsigned bits, int planarConfiguration) {
    const RleLayout l = layoutOf(rows, columns, samples, bits);
    const Planar planar = planarOf(planarConfiguration);
    py::buffer_info in = contiguous(samplesObj, "samples", false);
    // encode() receives only a pointer, so this equality keeps its reads inside the buffer. For
    // example, 2 x 3 pixels of 3 x 16 bits need exactly 36 bytes.
    if (bytesOf(in) != l.frameBytes())
        throw py::value_error("samples holds " + std::to_string(bytesOf(in)) + " bytes, not the " +
                              std::to_string(l.frameBytes()) + " of " + std::to_string(rows) +
                              " x " + std::to_string(columns) + " pixels of " +
                              std::to_string(samples) + " x " + std::to_string(bits) + " bits");
    // Encoded into C++ memory because a bytes object can't be created without the GIL; the copy
    // into one follows once it is held again.
    std::vector<unsigned char> frame;
    {
        py::gil_scoped_release release;
        frame = rowpack_dicom::RleFrameEncoder(l).encode(static_cast<const unsigned char*>(in.ptr),
                                                         planar);
    }
    return py::bytes(reinterpret_cast<const char*>(frame.data()), frame.size());
}

// The module switches off pybind11's generated signatures before calling bindDicom(), so the first
// line here is the only one users see; keep it in step with the py::arg list below.
const char* const kDecodeDoc =
    R"doc(dicom_rle_decode(frame, rows, columns, samples_per_pixel=1, bits_allocated=8, *, planar_configuration=0, out=None, strict=True) -> numpy.ndarray

Decode one DICOM RLE Lossless frame (transfer syntax 1.2.840.10008.1.2.5).

frame: the frame's bytes (its RLE header and segments), any C-contiguous
    buffer; read in place, never past its end.
rows, columns, samples_per_pixel (1 or 3), bits_allocated (8, 16 or 32):
    the dataset's Rows, Columns, Samples per Pixel and Bits Allocated.
planar_configuration: the layout of the result: 0, a pixel's samples side
    by side, shape (rows, columns, samples); 1, each sample's plane in turn,
    shape (samples, rows, columns). One sample: shape (rows, columns).
out: None (a new array), or a writable C-contiguous buffer of exactly the
    frame's rows x columns x samples x bits / 8 bytes, not overlapping frame.
strict: if the frame is damaged, raise DicomRleError (True), or return the
    rows that decoded, the rest 0 (False).

Returns an unsigned integer array of the bits allocated, in the machine's
byte order (view it as signed for Pixel Representation 1), or out.
The GIL is released while decoding.)doc";

const char* const kEncodeDoc =
    R"doc(dicom_rle_encode(samples, rows, columns, samples_per_pixel=1, bits_allocated=8, *, planar_configuration=0) -> bytes

Encode one frame as DICOM RLE Lossless: the 64-byte header, then one
segment per byte plane (most significant first), each row of a plane its
own packets (the library's row encoder), each segment padded to even length.

samples: the frame's samples in the machine's byte order, any C-contiguous
    buffer of exactly rows x columns x samples x bits / 8 bytes, laid out as
    planar_configuration says (0 interleaved, 1 by sample).

Returns bytes. The GIL is released while encoding.)doc";

}  // namespace

// Called once from the module's initialisation. The exception type is created before the functions
// that raise it are registered.
void bindDicom(py::module_& m) {
    dicomErrorType = PyErr_NewExceptionWithDoc(
        "rowpack.DicomRleError",
        "A DICOM RLE Lossless frame is damaged.\n\n"
        "A ValueError whose message says what is wrong. Attributes:\n"
        "rows_complete (the rows decoded whole: rows 0 to rows_complete - 1)\n"
        "and partial (the result with every later row 0: what strict=False\n"
        "returns).",
        PyExc_ValueError, nullptr);
    // A null return leaves a Python error pending; throwing passes it on and the import fails.
    if (!dicomErrorType) throw py::error_already_set();
    // The module attribute takes a reference of its own, so deleting it from Python does not
    // invalidate dicomErrorType.
    m.attr("DicomRleError") = py::handle(dicomErrorType);

    // py::arg entries pair with decodeFrame()'s parameters by position, so both lists must change
    // together. A negative or too large rows or columns fails pybind11's conversion with a
    // TypeError before decodeFrame() runs.
    m.def("dicom_rle_decode", &decodeFrame, kDecodeDoc, py::arg("frame"), py::arg("rows"),
          py::arg("columns"), py::arg("samples_per_pixel") = 1, py::arg("bits_allocated") = 8,
          py::kw_only(), py::arg("planar_configuration") = 0, py::arg("out") = py::none(),
          py::arg("strict") = true);
    m.def("dicom_rle_encode", &encodeFrame, kEncodeDoc, py::arg("samples"), py::arg("rows"),
          py::arg("columns"), py::arg("samples_per_pixel") = 1, py::arg("bits_allocated") = 8,
          py::kw_only(), py::arg("planar_configuration") = 0);
}
