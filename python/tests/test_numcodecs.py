"""rowpack.numcodecs.PackBits: the codec, its registration and entry point,
and zarr arrays stored with it."""

import os
import pathlib
import struct
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import numcodecs
import numpy as np
import pytest
import zarr

import rowpack
from rowpack.numcodecs import PackBits


def _with_runs(shape, dtype, seed=1):
    rng = np.random.default_rng(seed)
    a = rng.integers(0, 4, size=shape).astype(dtype)
    flat = a.reshape(-1)
    flat[: flat.size // 2] = flat[0]  # a long run
    return a


ARRAYS = {
    "uint8 2-D": _with_runs((64, 300), np.uint8),
    "uint16 3-D": _with_runs((4, 33, 17), np.uint16),
    "float32 F-order": np.asfortranarray(_with_runs((20, 30), np.float32)),
    "bool": _with_runs((10, 7), np.bool_),
    "0-d": np.array(7, np.int64),
    "empty": np.zeros((3, 0), np.uint8),
    "1-D int32": _with_runs((1000,), np.int32),
}


@pytest.mark.parametrize("a", ARRAYS.values(), ids=ARRAYS.keys())
def test_round_trip(a):
    codec = PackBits()
    enc = codec.encode(a)
    order = "F" if a.flags.f_contiguous and not a.flags.c_contiguous else "C"
    assert np.array_equal(np.frombuffer(codec.decode(enc), a.dtype).reshape(a.shape, order=order), a)
    out = np.empty_like(a)
    assert codec.decode(enc, out=out) is out and np.array_equal(out, a)
    out = np.empty(a.shape[::-1], a.dtype).T  # another layout: decoded, then copied
    codec.decode(enc, out=out)
    assert np.array_equal(out.reshape(-1, order="A"), a.reshape(-1, order="A"))


LAYOUTS = {
    # array -> its rows as the codec must store them
    "uint16 3-D: a row is all but the first axis": (ARRAYS["uint16 3-D"], lambda a: a.view(np.uint8).reshape(4, -1)),
    "F-order: a row is all but the last axis": (ARRAYS["float32 F-order"], lambda a: a.T.copy().view(np.uint8).reshape(30, -1)),
    "1-D: one row": (ARRAYS["1-D int32"], lambda a: a.view(np.uint8).reshape(1, -1)),
    "0-d: one row": (ARRAYS["0-d"], lambda a: a.reshape(1).view(np.uint8).reshape(1, -1)),
}


@pytest.mark.parametrize("a, rows_of", LAYOUTS.values(), ids=LAYOUTS.keys())
def test_chunk_layout_is_header_then_the_library_rows(a, rows_of):
    rows = rows_of(a)
    enc = PackBits().encode(a)
    assert enc[:12] == struct.pack("<QI", rows.shape[0], rows.shape[1])
    assert enc[12:] == rowpack.encode(rows)


def test_rgb_chunk_compresses_as_its_rows_of_samples():
    """An (H, W, 3) chunk is H rows of 3W bytes: the same packets as the
    (H, 3W) array of the same bytes, not rows of one pixel's 3 bytes."""
    rgb = np.full((32, 200, 3), 255, np.uint8)  # a plot: white, a few red lines
    rgb[::8, :, 1:] = 0
    enc = PackBits().encode(rgb)
    assert enc[12:] == rowpack.encode(rgb.reshape(32, 600))
    # 7:1; in rows of one pixel each 3 bytes would need a packet of 2 or 4.
    assert len(enc) < rgb.nbytes / 5


FIXTURES = pathlib.Path(__file__).resolve().parent / "fixtures" / "rowpack_packbits"


@pytest.mark.parametrize("version", sorted(p.name for p in FIXTURES.iterdir()))
def test_chunks_written_by_earlier_versions_decode(version):
    """Chunks the codec of each version wrote, kept as they were: each must
    decode to the array it was made from (1.1.0 made rows of the last axis
    alone, which the header records)."""
    cases = sorted(FIXTURES.glob(f"{version}/*.npy"))
    assert cases
    for npy in cases:
        expected = np.load(npy)
        got = PackBits().decode(npy.with_suffix(".enc").read_bytes())
        order = "F" if expected.flags.f_contiguous and not expected.flags.c_contiguous else "C"
        assert np.array_equal(np.frombuffer(got, expected.dtype).reshape(expected.shape, order=order), expected), npy.name


def test_truncated_and_foreign_chunks():
    enc = PackBits().encode(ARRAYS["uint8 2-D"])
    with pytest.raises(rowpack.DataError):
        PackBits().decode(enc[:-5])
    with pytest.raises(ValueError, match="shorter than its header"):
        PackBits().decode(enc[:11])
    with pytest.raises(ValueError):  # a header asking for more than any buffer
        PackBits().decode(struct.pack("<QI", 2**62, 2**20))


def test_registration_and_config():
    codec = numcodecs.get_codec({"id": "rowpack_packbits"})
    assert isinstance(codec, PackBits) and codec.get_config() == {"id": "rowpack_packbits"}
    assert numcodecs.get_codec(codec.get_config()) == codec
    # numcodecs' own "packbits" packs booleans into bits: another codec.
    assert numcodecs.PackBits.codec_id == "packbits" and "numcodecs' own" in PackBits.__doc__


def _fresh_python(code, cwd):
    env = dict(os.environ)
    return subprocess.run([sys.executable, "-c", code], env=env, cwd=cwd, check=True,
                          capture_output=True, text=True).stdout


def test_entry_point_finds_the_codec_without_an_import(tmp_path):
    out = _fresh_python(
        "import sys, numcodecs\n"
        "c = numcodecs.get_codec({'id': 'rowpack_packbits'})\n"
        "print(type(c).__module__, 'rowpack' in sys.modules)\n",
        tmp_path,
    )
    assert out.split() == ["rowpack.numcodecs", "True"]


def test_zarr_round_trip(tmp_path):
    data = _with_runs((300, 500), np.uint16)
    path = str(tmp_path / "a.zarr")
    z = zarr.open(path, mode="w", shape=data.shape, chunks=(64, 128), dtype=data.dtype,
                  compressor=PackBits())
    z[:] = data
    assert np.array_equal(zarr.open(path, mode="r")[:], data)
    # A chunk as stored: the codec's bytes for that chunk (edge chunks padded by zarr).
    stored = (tmp_path / "a.zarr" / "0.0").read_bytes()
    assert stored == PackBits().encode(np.ascontiguousarray(data[:64, :128]))
    # Read back by a process that never imports rowpack: the entry point.
    out = _fresh_python(
        "import zarr, numpy as np\n"
        f"z = zarr.open({path!r}, mode='r')\n"
        "print(z.compressor.codec_id, int(z[:].astype(np.int64).sum()))\n",
        tmp_path,
    )
    assert out.split() == ["rowpack_packbits", str(int(data.astype(np.int64).sum()))]


def test_many_threads_many_codecs():
    arrays = [_with_runs((50, 80 + i), np.uint8, seed=i) for i in range(32)]
    shared = PackBits()

    def work(i):
        codec = shared if i % 2 else PackBits()
        return codec.decode(codec.encode(arrays[i]))

    with ThreadPoolExecutor(max_workers=8) as pool:
        for a, got in zip(arrays, pool.map(work, range(len(arrays)))):
            assert np.array_equal(np.asarray(got).reshape(a.shape), a)
