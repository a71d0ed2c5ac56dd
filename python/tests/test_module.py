"""rowpack.decode, runs and encode: against Pillow's decoder, a plain
decoder written from the format's rule, the library's own tool, and every
error path."""

import array
import json
import mmap
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest
import tifffile
from PIL import Image

import rowpack
from support import (
    TOOL_DATA,
    corpus_images,
    pillow_decode,
    reference_decode,
    reference_runs,
)

IMAGES = corpus_images()


def test_versions():
    assert rowpack.__version__ == rowpack.library_version
    assert issubclass(rowpack.DataError, ValueError)
    assert rowpack.DataError.__module__ == "rowpack"


@pytest.mark.parametrize("image", IMAGES, ids=repr)
@pytest.mark.parametrize("rows_per_strip", [1, 64])
def test_corpus_round_trip_and_pillow(image, rows_per_strip):
    for y, rows in image.strips(rows_per_strip):
        packed = rowpack.encode(rows)
        decoded = rowpack.decode(packed, len(rows), image.row_bytes)
        assert decoded.dtype == np.uint8 and decoded.shape == rows.shape
        assert np.array_equal(decoded, rows), (image, y)
        assert pillow_decode(packed, image.width, len(rows), image.depth) == rows.tobytes(), (image, y)
        if image.depth == 1:
            got = rowpack.runs(packed, len(rows), image.width)
            assert np.array_equal(got, reference_runs(rows, image.width)), (image, y)


def _tool():
    tool = os.environ.get("ROWPACK_TOOL")
    if not tool:
        pytest.skip("ROWPACK_TOOL not set: the command-line tool is not built")
    return tool


def test_encode_matches_the_tool(tmp_path):
    """The tool writes each TIFF strip with the library's encoder: decoded,
    re-encoded by the binding, every strip must come back byte for byte."""
    tool = _tool()
    for source in sorted(TOOL_DATA.glob("*.p?m")):
        tif = tmp_path / (source.stem + ".tif")
        subprocess.run([tool, "encode", str(source), str(tif)], check=True)
        with tifffile.TiffFile(tif) as f:
            page = f.pages[0]
            row_bytes = (page.imagewidth * page.bitspersample * page.samplesperpixel + 7) // 8
            strips = []
            for offset, size in zip(page.dataoffsets, page.databytecounts):
                f.filehandle.seek(offset)
                strips.append(f.filehandle.read(size))
            heights = [min(page.rowsperstrip, page.imagelength - y) for y in range(0, page.imagelength, page.rowsperstrip)]
            decoded = [rowpack.decode(s, h, row_bytes) for s, h in zip(strips, heights)]
            for i, (strip, rows) in enumerate(zip(strips, decoded)):
                assert rowpack.encode(rows) == strip, (source.name, i)
            if page.bitspersample == 8:  # tifffile's own PackBits decoder agrees
                assert np.array_equal(np.concatenate(decoded), page.asarray().reshape(page.imagelength, -1))


def test_runs_match_the_tool():
    tool = _tool()
    pbm = TOOL_DATA / "page_crop.pbm"
    out = subprocess.run([tool, "runs", "--json", str(pbm)], check=True, capture_output=True, text=True)
    expected = [(line["row"], s, e) for line in map(json.loads, out.stdout.splitlines()) for s, e in line["runs"]]
    with Image.open(pbm) as im:
        width, height = im.size
        rows = np.frombuffer(im.tobytes("raw", "1;I"), np.uint8).reshape(height, -1)  # 1 = black
    got = rowpack.runs(rowpack.encode(rows), height, width)
    assert [tuple(r) for r in got.tolist()] == expected


# Streams whose packets cross row ends, with rows of 5 bytes.
CARRIED = {
    "literal across two rows": bytes([9]) + bytes(range(10)) + bytes([0xFC, 7]),
    "replicate across three rows": bytes([0x81, 9, 0xFE, 3, 0x01, 1, 2]),
    "no-ops between rows": bytes([0x04]) + b"abcde" + bytes([0x80, 0x80, 0xF7, 1]),
    "cut by the last row's end, then padding": bytes([0x8F, 4, 0x00, 9, 0x80, 0x7F]),
}


@pytest.mark.parametrize("data", CARRIED.values(), ids=CARRIED.keys())
def test_carried_packets(data):
    expected, held = reference_decode(data, 15)
    assert held == 15
    assert rowpack.decode(data, 3, 5).tobytes() == expected


@pytest.mark.parametrize(
    "make",
    [bytes, bytearray, memoryview, lambda b: np.frombuffer(b, np.uint8),
     lambda b: np.frombuffer(b + b"\0" * (-len(b) % 4), np.uint32),  # read as its bytes
     lambda b: array.array("B", b), lambda b: memoryview(b"xx" + b)[2:]],
    ids=["bytes", "bytearray", "memoryview", "uint8 array", "uint32 array", "array.array", "sliced view"],
)
def test_buffers_of_every_kind(make):
    rows = np.arange(60, dtype=np.uint8).reshape(4, 15) // 7
    packed = rowpack.encode(rows)
    assert np.array_equal(rowpack.decode(make(packed), 4, 15), rows)
    assert rowpack.encode(make(rows.tobytes()), row_bytes=15) == packed


def test_mmap_and_out_kinds(tmp_path):
    rows = np.repeat(np.arange(8, dtype=np.uint8), 100).reshape(8, 100)
    packed = rowpack.encode(rows)
    path = tmp_path / "strip"
    path.write_bytes(packed)
    with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as m:
        assert np.array_equal(rowpack.decode(m, 8, 100), rows)
    for out in (np.zeros((8, 100), np.uint8), bytearray(800), np.zeros(200, np.uint32)):
        assert rowpack.decode(packed, 8, 100, out=out) is out
        assert bytes(memoryview(out).cast("B")) == rows.tobytes()


SHORT_ROWS = np.array([[1] * 7 + list(range(9))] * 3 + [[5] * 16], dtype=np.uint8)
SHORT_PACKED = rowpack.encode(SHORT_ROWS)


@pytest.mark.parametrize("cut", range(len(SHORT_PACKED)))
def test_data_that_ends_early(cut):
    rows, data = SHORT_ROWS, SHORT_PACKED[:cut]
    expected, held = reference_decode(data, rows.size)
    with pytest.raises(rowpack.DataError) as info:
        rowpack.decode(data, 4, 16)
    e = info.value
    assert e.rows_complete == held // 16
    assert e.missing == rows.size - held
    assert f"row {held // 16} of 4" in str(e) and f"{rows.size - held} of 64" in str(e)
    assert e.partial.tobytes() == expected
    loose = rowpack.decode(data, 4, 16, strict=False)
    assert loose.tobytes() == expected
    out = np.full((4, 16), 0xEE, np.uint8)
    with pytest.raises(rowpack.DataError) as info:
        rowpack.decode(data, 4, 16, out=out)
    assert info.value.partial is out and out.tobytes() == expected


LONG_ROWS = np.random.default_rng(3).integers(0, 3, (2, 10000), dtype=np.uint8)
LONG_PACKED = rowpack.encode(LONG_ROWS)


@pytest.mark.parametrize("cut", [1, 2000, 5000, len(LONG_PACKED) // 2 + 3, len(LONG_PACKED) - 1])
@pytest.mark.parametrize("kind", ["decode", "runs"])
def test_long_rows_that_end_early(cut, kind):
    """Rows longer than the pieces in which the cut row is decoded again."""
    data = LONG_PACKED[:cut]
    expected, held = reference_decode(data, LONG_ROWS.size)
    if kind == "decode":
        got, want = rowpack.decode(data, 2, 10000, strict=False).tobytes(), expected
    else:
        got = rowpack.runs(data, 2, 80000 - 5, strict=False)
        want = reference_runs(np.frombuffer(expected, np.uint8).reshape(2, -1), 80000 - 5)
        got, want = got.tolist(), want.tolist()
    assert got == want
    with pytest.raises(rowpack.DataError) as info:
        getattr(rowpack, kind)(data, 2, 10000 if kind == "decode" else 80000 - 5)
    assert (info.value.rows_complete, info.value.missing) == (held // 10000, LONG_ROWS.size - held)


@pytest.mark.parametrize("cut", [0, 1, 2, 5, 9, 12])
def test_runs_of_data_that_ends_early(cut):
    bits = np.array([[0b11110000, 0b00001111, 0xFF]] * 2 + [[0xAA, 0x55, 0x0F]] * 2, dtype=np.uint8)
    packed = rowpack.encode(bits)[:cut]
    expected, held = reference_decode(packed, bits.size)
    want = reference_runs(np.frombuffer(expected, np.uint8).reshape(4, 3), 22)
    with pytest.raises(rowpack.DataError) as info:
        rowpack.runs(packed, 4, 22)
    assert info.value.rows_complete == held // 3 and info.value.missing == bits.size - held
    assert np.array_equal(info.value.partial, want)
    assert np.array_equal(rowpack.runs(packed, 4, 22, strict=False), want)


def test_replicate_without_its_value_is_missing():
    # The library repeats its no-data byte there; the binding reports 0s.
    with pytest.raises(rowpack.DataError) as info:
        rowpack.decode(bytes([0x02, 1, 2, 3, 0xFD]), 2, 4)
    assert info.value.missing == 5 and info.value.partial.tobytes() == bytes([1, 2, 3, 0, 0, 0, 0, 0])


BAD_ARGUMENTS = [
    (lambda: rowpack.decode(b"", -1, 4), ValueError, "rows must not be negative"),
    (lambda: rowpack.decode(b"", 1, -4), ValueError, "row_bytes must not be negative"),
    (lambda: rowpack.decode(b"", 1, 2**31), ValueError, "limit"),
    (lambda: rowpack.decode(b"", 2**63, 1), ValueError, "limit"),
    (lambda: rowpack.decode(b"", 2**40, 2**30), ValueError, "larger than any buffer"),
    (lambda: rowpack.decode(b"", 1.0, 4), TypeError, "rows must be an integer"),
    (lambda: rowpack.decode("text", 1, 4), TypeError, "buffer protocol"),
    (lambda: rowpack.decode(np.zeros((4, 4), np.uint8)[:, ::2], 1, 4), ValueError, "C-contiguous"),
    (lambda: rowpack.decode(b"\x03abcd", 1, 4, out=bytearray(3)), ValueError, "out holds 3 bytes"),
    (lambda: rowpack.decode(b"\x03abcd", 1, 4, out=bytes(4)), ValueError, "writable"),
    (lambda: rowpack.decode(b"\x03abcd", 1, 4, out=np.zeros(4, np.uint8)[::-1]), ValueError, "writable C-contiguous"),
    (lambda: rowpack.decode(b"\x03abcd", 1, 4, out=4), TypeError, "out must support"),
    (lambda: rowpack.runs(b"", 2**31, 8), ValueError, "limit"),
    (lambda: rowpack.runs(b"", 1, 2**31), ValueError, "limit"),
    (lambda: rowpack.runs(b"", -1, 8), ValueError, "negative"),
    (lambda: rowpack.encode(np.zeros(4, np.uint8)), ValueError, "2 or more dimensions"),
    (lambda: rowpack.encode(np.zeros((2, 2), bool)), TypeError, "format '\\?'.*numpy.packbits"),
    (lambda: rowpack.encode(np.zeros((4, 4), np.uint8)[:, ::2]), ValueError, "must be a C-contiguous"),
    (lambda: rowpack.decode(b"\x03abcd", 1, 4, out=np.zeros(4, bool)), TypeError, "format '\\?'"),
    (lambda: rowpack.decode(b"", 1, 4, dtype=bool), TypeError, "dtype must be an integer"),
    (lambda: rowpack.decode(b"", 1, 4, dtype="U1"), TypeError, "dtype must be an integer"),
    (lambda: rowpack.decode(b"", 1, 3, dtype="u2"), ValueError, "give shape="),
    (lambda: rowpack.decode(b"", 2, 4, shape=(3, 3)), ValueError, "shape holds 9 bytes"),
    (lambda: rowpack.decode(b"", 1, 4, out=bytearray(4), dtype="u2"), TypeError, "not both"),
    (lambda: rowpack.runs(b"", 1, 8, max_runs=-1), ValueError, "negative"),
    (lambda: rowpack.encode(b"abc", row_bytes=2), ValueError, "whole number of rows"),
    (lambda: rowpack.encode(b"abc", row_bytes=0), ValueError, "whole number of rows"),
    (lambda: rowpack.encode(b"abc", row_bytes=-1), ValueError, "negative"),
    (lambda: rowpack.encode([1, 2], row_bytes=2), TypeError, "buffer protocol"),
    (lambda: rowpack.encode(np.zeros((4, 4), np.uint8).T), ValueError, "Fortran-ordered.*C-contiguous"),
    # The per-strip calls bind their arguments themselves, as Python functions do.
    (lambda: rowpack.decode(b"", 1), TypeError, r"decode\(\) missing required argument 'row_bytes'"),
    (lambda: rowpack.decode(b"", 1, 4, None), TypeError, "takes 3 positional arguments but 4"),
    (lambda: rowpack.decode(b"", 1, 4, output=None), TypeError, "unexpected keyword argument 'output'"),
    (lambda: rowpack.decode(b"", 1, 4, rows=1), TypeError, "multiple values for argument 'rows'"),
    (lambda: rowpack.decode(b"", 1, 4, strict="yes"), TypeError, "strict must be a bool"),
    (lambda: rowpack.packbits_decode(), TypeError, "missing required argument 'data'"),
    (lambda: rowpack.packbits_decode(b"", 4), TypeError, "takes 1 positional arguments but 2"),
]


@pytest.mark.parametrize("call,kind,text", BAD_ARGUMENTS, ids=[t for _, _, t in BAD_ARGUMENTS])
def test_wrong_arguments(call, kind, text):
    with pytest.raises(kind, match=text):
        call()


def test_out_overlapping_data_is_refused():
    buf = bytearray(rowpack.encode(np.ones((2, 8), np.uint8)) + bytes(16))
    view = memoryview(buf)
    with pytest.raises(ValueError, match="overlaps"):
        rowpack.decode(view[:4], 2, 8, out=view[2:18])
    assert np.array_equal(rowpack.decode(view[:4], 2, 8, out=view[4:20]), view[4:20])


def test_empty_shapes():
    assert rowpack.decode(b"", 0, 5).shape == (0, 5)
    assert rowpack.decode(b"", 3, 0).shape == (3, 0)
    assert rowpack.runs(b"", 3, 0).shape == (0, 3)
    assert rowpack.encode(np.zeros((0, 4), np.uint8)) == b""
    assert rowpack.encode(np.zeros((4, 0), np.uint8)) == b""
    assert rowpack.encode(b"", row_bytes=0) == b""


def test_arguments_by_keyword_and_flags():
    import pickle

    # Dask and multiprocessing send tasks that name these functions.
    for f in (rowpack.decode, rowpack.packbits_decode):
        assert pickle.loads(pickle.dumps(f)) is f
    packed = rowpack.encode(np.arange(8, dtype=np.uint8).reshape(2, 4))
    want = rowpack.decode(packed, 2, 4)
    assert np.array_equal(rowpack.decode(row_bytes=4, rows=2, data=packed), want)
    assert rowpack.packbits_decode(data=packed) == want.tobytes()
    for flag, raises in ((False, False), (np.bool_(False), False), (0, False), (None, False),
                         (True, True), (np.bool_(True), True), (1, True)):
        if raises:
            with pytest.raises(rowpack.DataError):
                rowpack.decode(packed[:3], 2, 4, strict=flag)
        else:
            assert rowpack.decode(packed[:3], 2, 4, strict=flag).shape == (2, 4)


def test_numpy_integers_as_sizes():
    packed = rowpack.encode(np.full((3, 4), 9, np.uint8))
    assert rowpack.decode(packed, np.int64(3), np.uint16(4)).shape == (3, 4)


def test_encode_worst_case_and_long_rows():
    rng = np.random.default_rng(7)
    rows = rng.integers(0, 256, (3, 1000), dtype=np.uint8)
    rows[:, 1::2] = rows[:, ::2] ^ 1  # no byte equals its neighbour
    packed = rowpack.encode(rows)
    assert len(packed) == 3 * (1000 + 8)
    assert np.array_equal(rowpack.decode(packed, 3, 1000), rows)


def test_data_error_pickles():
    import pickle

    with pytest.raises(rowpack.DataError) as info:
        rowpack.decode(b"\x05ab", 2, 3)
    again = pickle.loads(pickle.dumps(info.value))
    assert type(again) is rowpack.DataError and again.rows_complete == 0 and again.missing == 4
    assert str(again) == str(info.value)


def test_help_and_stubs():
    stub = pathlib.Path(rowpack.__file__).with_name("_rowpack.pyi").read_text()
    for name in rowpack.__all__:
        if callable(getattr(rowpack, name)) and name not in ("DataError", "DicomRleError"):
            assert getattr(rowpack, name).__doc__.startswith(name + "("), name
            assert "def " + name + "(" in stub, name
    for name in ("decode", "runs", "encode", "decode_strips"):
        assert "GIL" in getattr(rowpack, name).__doc__
    for name in ("class DataError", "class DicomRleError", "library_version"):
        assert name in stub
    assert pathlib.Path(rowpack.__file__).with_name("py.typed").exists()


# Buffers whose items are Python objects (or pointers, or structures): the
# library's bytes written over an object array's pointers crash the
# interpreter, and objects read as bytes hand out their addresses.
NOT_PLAIN = {
    "object array": lambda: np.array([None, 1, "x", 2.0], dtype=object),
    "2-D object array": lambda: np.empty((2, 8), dtype=object),
    "structured array": lambda: np.zeros(4, dtype=[("a", "u1"), ("b", "O")]),
    "memoryview of objects": lambda: memoryview(np.empty(8, dtype=object)),
}


@pytest.mark.parametrize("make", NOT_PLAIN.values(), ids=NOT_PLAIN.keys())
def test_buffers_of_objects_are_refused(make):
    packed = rowpack.encode(np.full((1, 8 * np.dtype(object).itemsize), 0x41, np.uint8))
    out = make()
    before = list(np.asarray(out).ravel()) if np.asarray(out).dtype.names is None else None
    for call in (
        lambda: rowpack.decode(packed, 1, np.asarray(out).nbytes, out=out),
        lambda: rowpack.decode_strips(packed, [0], [len(packed)], 1, np.asarray(out).nbytes, out=out),
        lambda: rowpack.packbits_decode(packed, out=out),
        lambda: rowpack.encode(out),
        lambda: rowpack.encode(out, row_bytes=np.asarray(out).nbytes),
        lambda: rowpack.packbits_encode(out),
        lambda: rowpack.decode(out, 1, 8),
        lambda: rowpack.runs(out, 1, 8),
        lambda: rowpack.packbits_decode(out),
    ):
        with pytest.raises(TypeError, match="not plain bytes or numbers"):
            call()
    if before is not None:  # nothing written over the objects
        assert list(np.asarray(out).ravel()) == before


def test_plain_formats_of_every_kind_are_read_as_bytes():
    rows = np.arange(32, dtype=np.uint8).reshape(2, 16)
    packed = rowpack.encode(rows)
    for dtype in ("i1", "<i2", ">u4", "f4", "f8", "c8", "S4"):
        out = np.zeros(32 // np.dtype(dtype).itemsize, dtype)
        assert bytes(memoryview(rowpack.decode(packed, 2, 16, out=out)).cast("B")) == rows.tobytes()
        assert rowpack.encode(rows.view(dtype).reshape(2, -1)) == packed
    # bools are plain bytes as packed data (they are never written)
    assert rowpack.decode(np.frombuffer(rowpack.encode(np.ones((1, 4), np.uint8)), bool), 1, 4).tolist() == [[1] * 4]


def _peak_rss_mb(code):
    out = subprocess.run([sys.executable, "-c", "import resource, numpy, rowpack\n" + code +
                          "\nprint(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss // 1024)"],
                         check=True, capture_output=True, text=True, env=os.environ)
    return int(out.stdout.split()[-1])


def test_short_data_costs_memory_for_what_it_decodes():
    """A result of 1 GiB that the data leaves empty: allocated as 0s and
    only the bytes decoded are written (numpy.zeros of it alone takes a few
    tens of MB of resident memory, its pages untouched)."""
    base = _peak_rss_mb("pass")
    for code in ("r = rowpack.decode(b'', 2**30, 1, strict=False); assert r.shape == (2**30, 1)",
                 "r = rowpack.decode(b'\\x05abc', 1, 2**30, strict=False); assert r[0, :4].tobytes() == b'abc\\0'",
                 "r = rowpack.decode_strips(b'\\x01ab', [0, 0], [3, 0], 2**29, 1, strict=False); assert r[:3, 0].tobytes() == b'ab\\0'",
                 "r = rowpack.decode_strips(b'\\x00\\xa5', [0, 0], [2, 0], 2**26, 1, width=8, strict=False); "
                 "assert r.shape == (2**27, 8) and r[0].tolist() == [1, 0, 1, 0, 0, 1, 0, 1] and not r[1].any()"):
        assert _peak_rss_mb(code) - base < 200, code


def test_runs_bounded_by_max_runs():
    """Two bytes of packets make a row of alternating pixels: 1 MiB of them
    would be billions of runs. max_runs bounds the result."""
    alternating = bytes([0x81, 0xAA])  # 128 bytes 0b10101010: 512 runs
    data = alternating * 4
    full = rowpack.runs(data, 4, 1024)
    assert len(full) == 4 * 512
    assert np.array_equal(rowpack.runs(data, 4, 1024, max_runs=4 * 512), full)
    for limit in (0, 511, 512, 2047):
        with pytest.raises(ValueError, match=f"more than max_runs = {limit}"):
            rowpack.runs(data, 4, 1024, max_runs=limit)
    # the bound holds for the row a short stream cuts, too: its first 64
    # bytes make 256 runs
    literal = (bytes([0x7F]) + b"\xaa" * 128) * 4
    cut = literal[: 3 * 129 + 1 + 64]
    with pytest.raises(ValueError, match="max_runs"):
        rowpack.runs(cut, 4, 1024, strict=False, max_runs=3 * 512 + 255)
    assert len(rowpack.runs(cut, 4, 1024, strict=False, max_runs=3 * 512 + 256)) == 3 * 512 + 256
    # Peak memory stays near the bound, whatever the data would make.
    code = "import numpy as np\ntry:\n    rowpack.runs(bytes([0x81, 0xAA]) * (1 << 19), 1 << 20, 1024, max_runs=1000)\nexcept ValueError: pass"
    assert _peak_rss_mb(code) - _peak_rss_mb("pass") < 50
