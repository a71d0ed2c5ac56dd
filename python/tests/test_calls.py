"""imagecodecs' calls (packbits_decode, packbits_encode), decode_strips, and
decode's shape and dtype."""

import numpy as np
import pytest
from tifffile import _imagecodecs as plain  # tifffile's own PackBits decoder, in Python

import rowpack
from support import reference_decode


def _streams():
    """Random streams of every kind of packet, 0x80 among them, and every cut
    of a short one."""
    rng = np.random.default_rng(11)
    for _ in range(40):
        out = bytearray()
        for _ in range(int(rng.integers(1, 30))):
            h = int(rng.integers(0, 256))
            out.append(h)
            if h < 0x80:
                out += rng.integers(0, 256, h + 1, dtype=np.uint8).tobytes()
            elif h > 0x80:
                out.append(int(rng.integers(0, 256)))
        yield bytes(out)
    short = bytes([0x02, 1, 2, 3, 0x80, 0xFD, 9, 0x05, 1, 2, 3, 4, 5, 6, 0xFE])
    for cut in range(len(short) + 1):
        yield short[:cut]


STREAMS = list(_streams())


def test_packbits_decode_until_the_data_ends():
    for data in STREAMS:
        want = plain.packbits_decode(data)
        assert rowpack.packbits_decode(data) == want, data
        assert rowpack.packbits_decode(memoryview(data)) == want
        assert rowpack.packbits_decode(np.frombuffer(data, np.uint8)) == want
        # out as the most bytes wanted: bytes of at most that many
        for size in {0, 1, len(want) // 2, len(want), len(want) + 7}:
            assert rowpack.packbits_decode(data, out=size) == want[:size]


def test_packbits_decode_into_out():
    data = bytes([0xFD, 7, 0x01, 1, 2])  # 6 bytes
    out = bytearray(6)
    assert rowpack.packbits_decode(data, out=out) is out and out == bytes([7] * 4 + [1, 2])
    big = np.full(10, 0xEE, np.uint8)
    part = rowpack.packbits_decode(data, out=big)
    assert isinstance(part, memoryview) and part.tobytes() == bytes([7] * 4 + [1, 2])
    assert big[6:].tolist() == [0xEE] * 4  # the rest left as it was
    small = np.zeros(2, np.uint16)  # any buffer of numbers, as its bytes
    assert rowpack.packbits_decode(data, out=small) is small and small.tobytes() == bytes([7] * 4)
    with pytest.raises(ValueError, match="writable"):
        rowpack.packbits_decode(data, out=bytes(6))
    with pytest.raises(ValueError, match="overlaps"):
        buf = bytearray(data + bytes(6))
        rowpack.packbits_decode(memoryview(buf)[:5], out=memoryview(buf)[3:])
    with pytest.raises(ValueError, match="negative"):
        rowpack.packbits_decode(data, out=-1)


def test_packbits_decode_of_a_large_result():
    # 200 MiB from 1.6 MB of packets, across the library's largest call
    data = bytes([0x81, 5]) * (200 * 8192 + 3)
    got = rowpack.packbits_decode(data)
    assert len(got) == 128 * (200 * 8192 + 3) and got.count(5) == len(got)


PIXELS = np.random.default_rng(5).integers(0, 4, (6, 7, 3), dtype=np.uint8)


@pytest.mark.parametrize("axis,row_bytes", [(None, 3), (-1, 3), (2, 3), (1, 21), (-2, 21), (0, 126)])
def test_packbits_encode_row_by_row_along_an_axis(axis, row_bytes):
    packed = rowpack.packbits_encode(PIXELS, axis=axis)
    assert packed == rowpack.encode(PIXELS.reshape(-1, row_bytes))
    assert rowpack.packbits_decode(packed) == PIXELS.tobytes()


def test_packbits_encode_kinds_and_out():
    flat = PIXELS.tobytes()
    assert rowpack.packbits_encode(flat) == rowpack.encode(flat, row_bytes=len(flat))
    assert rowpack.packbits_encode(bytearray(flat), axis=0) == rowpack.packbits_encode(flat)
    # non-contiguous arrays are copied first, as imagecodecs does
    assert rowpack.packbits_encode(PIXELS[:, ::2]) == rowpack.packbits_encode(np.ascontiguousarray(PIXELS[:, ::2]))
    assert rowpack.packbits_encode(np.asfortranarray(PIXELS)) == rowpack.packbits_encode(PIXELS)
    wide = PIXELS.astype(">u2")
    assert rowpack.packbits_encode(wide) == rowpack.encode(wide.view(np.uint8).reshape(42, 6))
    packed = rowpack.packbits_encode(PIXELS)
    assert rowpack.packbits_encode(PIXELS, out=len(packed)) == packed
    with pytest.raises(ValueError, match="too few"):
        rowpack.packbits_encode(PIXELS, out=len(packed) - 1)
    out = bytearray(len(packed) + 5)
    part = rowpack.packbits_encode(PIXELS, out=out)
    assert part.tobytes() == packed and out[: len(packed)] == packed
    assert rowpack.packbits_encode(b"") == b""
    for bad, kind, text in [
        ((PIXELS, 3), ValueError, "out of range"),
        ((PIXELS, -4), ValueError, "out of range"),
        ((flat, 1), ValueError, "out of range"),
        ((PIXELS, 2**70), ValueError, "out of range"),
        ((PIXELS, 1.0), TypeError, "axis must be an integer"),
        ((PIXELS > 1, None), TypeError, "format '\\?'"),
    ]:
        with pytest.raises(kind, match=text):
            rowpack.packbits_encode(bad[0], axis=bad[1])


def test_the_docstrings_say_where_rowpack_differs():
    assert "0x80" in rowpack.packbits_decode.__doc__ and "replicate header" in rowpack.packbits_decode.__doc__
    assert "axis" in rowpack.packbits_encode.__doc__


# --- decode_strips


def _strips(img, rows_per_strip, pad=b""):
    """img's rows as packed strips in one buffer: data, offsets, byte counts."""
    strips = [rowpack.encode(img[y : y + rows_per_strip]) for y in range(0, len(img), rows_per_strip)]
    data, offsets = bytearray(b"HEADER"), []
    for s in strips:
        offsets.append(len(data))
        data += s + pad
    return bytes(data), offsets, [len(s) for s in strips]


def _image(height, row_bytes, rows_per_strip, seed=1, pad=b""):
    img = np.random.default_rng(seed).integers(0, 3, (height, row_bytes), dtype=np.uint8)
    return (img, *_strips(img, rows_per_strip, pad))


@pytest.mark.parametrize("threads", [None, 1, 2, 7, 64])
def test_decode_strips_equals_a_decode_of_each(threads):
    img, data, offsets, counts = _image(101, 37, 8, pad=b"\0\0")  # the last strip 5 rows
    got = rowpack.decode_strips(data, offsets, counts, 8, 37, height=101, threads=threads)
    assert got.shape == (101, 37) and np.array_equal(got, img)
    out = np.zeros((101, 37), np.uint8)
    assert rowpack.decode_strips(data, np.array(offsets), np.array(counts), 8, 37, out=out, threads=threads) is out
    assert np.array_equal(out, img)


def test_decode_strips_height_shape_and_dtype():
    img, data, offsets, counts = _image(32, 8, 8)
    assert rowpack.decode_strips(data, offsets, counts, 8, 8).shape == (32, 8)  # len(offsets) * rows
    wide = rowpack.decode_strips(data, offsets, counts, 8, 8, dtype="<u2", shape=(32, 2, 2))
    assert wide.dtype == np.dtype("<u2") and wide.tobytes() == img.tobytes()
    assert rowpack.decode_strips(b"", [], [], 8, 8).shape == (0, 8)
    for height in (24, 33):  # must end in the last strip
        with pytest.raises(ValueError, match="does not end in the last"):
            rowpack.decode_strips(data, offsets, counts, 8, 8, height=height)


def test_decode_strips_wrong_arguments():
    img, data, offsets, counts = _image(16, 8, 8)
    cases = [
        (dict(offsets=offsets[:1]), ValueError, "differ in length"),
        (dict(offsets=[offsets[0], len(data) - 1]), ValueError, "strip 1 .* reaches past"),
        (dict(offsets=[offsets[0], 2**62]), ValueError, "reaches past"),
        (dict(offsets=[offsets[0], -1]), ValueError, "negative"),
        (dict(offsets=5), TypeError, "sequence of integers"),
        (dict(byte_counts=[1.5, 2]), TypeError, "must be an integer"),
        (dict(threads=0), ValueError, "at least 1"),
        (dict(out=bytearray(64)), ValueError, "does not end in the last"),
        (dict(out=bytearray(100)), ValueError, "out holds 100 bytes"),
        (dict(out=bytearray(128), dtype="u2"), TypeError, "not both"),
    ]
    for change, kind, text in cases:
        args = dict(data=data, offsets=offsets, byte_counts=counts, rows=8, row_bytes=8)
        args.update(change)
        with pytest.raises(kind, match=text):
            rowpack.decode_strips(**args)


def test_decode_strips_data_that_ends_early():
    img, data, offsets, counts = _image(40, 16, 8)
    counts = list(counts)
    counts[1] -= 5  # strip 1 cut
    counts[3] = 0  # strip 3 missing
    with pytest.raises(rowpack.DataError) as info:
        rowpack.decode_strips(data, offsets, counts, 8, 16, threads=4)
    e = info.value
    expected = bytearray(img.tobytes())
    missing = 0
    for k in range(5):
        strip, held = reference_decode(data[offsets[k] : offsets[k] + counts[k]], 128)
        expected[k * 128 : (k + 1) * 128] = strip
        missing += 128 - held
        if k == 1:
            first = 8 + held // 16
    assert e.missing == missing and e.rows_complete == first
    assert e.partial.tobytes() == bytes(expected)
    loose = rowpack.decode_strips(data, offsets, counts, 8, 16, strict=False)
    assert loose.tobytes() == bytes(expected)


def _bits(height, width, rows_per_strip, seed=3):
    """1-bit rows of runs and noise, their packed bytes and those as strips."""
    rng = np.random.default_rng(seed)
    pixels = np.repeat(rng.random((height, width // 5 + 1)) < 0.5, 5, axis=1)[:, :width]
    pixels ^= rng.random((height, width)) < 0.05
    packed = np.packbits(pixels, axis=1)
    return (pixels, packed, *_strips(packed, rows_per_strip))


# (height, width, rows per strip): odd widths, rows of one bit and of more
# than the 16 KiB the decoder unpacks at a time, strips that cross those
# pieces in the middle of a row.
BIT_CASES = [(9, 1, 4), (30, 7, 8), (30, 8, 8), (31, 9, 5), (41, 37, 8), (64, 1003, 200), (3, 140001, 2)]


@pytest.mark.parametrize("height, width, rows", BIT_CASES)
def test_decode_strips_unpacks_1bit_rows_as_numpy_does(height, width, rows):
    pixels, packed, data, offsets, counts = _bits(height, width, rows)
    row_bytes = packed.shape[1]
    for threads in (1, 3):
        got = rowpack.decode_strips(data, offsets, counts, rows, row_bytes, height=height, width=width, threads=threads)
        assert got.dtype == bool and got.shape == (height, width) and np.array_equal(got, pixels)
        assert np.array_equal(got.view(np.uint8), np.unpackbits(packed, axis=1, count=width))
    for kind in (bool, np.uint8):
        out = np.full((height, width), 7, np.uint8).view(kind)
        assert rowpack.decode_strips(data, offsets, counts, rows, row_bytes, out=out, width=width) is out
        assert np.array_equal(out.view(np.uint8), pixels.view(np.uint8))  # out's rows give height
    flat = rowpack.decode_strips(data, offsets, counts, rows, row_bytes, height=height, width=width,
                                 shape=(height * width,), dtype=np.uint8)
    assert flat.dtype == np.uint8 and np.array_equal(flat, pixels.ravel())


@pytest.mark.parametrize("height, width, rows", [(41, 37, 8), (450, 1003, 200), (5, 140001, 2)])
def test_decode_strips_unpacked_data_that_ends_early(height, width, rows):
    """The pixels a short strip holds, 0 from the first byte missing: the
    packed result's bits, whichever piece the cut is in."""
    pixels, packed, data, offsets, counts = _bits(height, width, rows)
    row_bytes = packed.shape[1]
    for cut in (1, 3, counts[1] // 2, counts[1] - 1):
        short = list(counts)
        short[1] = cut
        short[-1] = 0  # the last strip missing
        kw = dict(height=height, strict=False)
        want = np.unpackbits(rowpack.decode_strips(data, offsets, short, rows, row_bytes, **kw), axis=1, count=width)
        assert np.array_equal(rowpack.decode_strips(data, offsets, short, rows, row_bytes, width=width, **kw), want)
        with pytest.raises(rowpack.DataError) as packed_error:
            rowpack.decode_strips(data, offsets, short, rows, row_bytes, height=height)
        out = np.ones((height, width), bool)  # not 0s: every missing pixel written
        with pytest.raises(rowpack.DataError) as info:
            rowpack.decode_strips(data, offsets, short, rows, row_bytes, width=width, out=out, threads=2)
        e, p = info.value, packed_error.value
        assert (e.rows_complete, e.missing) == (p.rows_complete, p.missing)
        assert e.partial is out and np.array_equal(out.view(np.uint8), want)


def test_decode_strips_unpacked_wrong_arguments():
    _, packed, data, offsets, counts = _bits(16, 20, 8)
    args = (data, offsets, counts, 8)
    with pytest.raises(ValueError, match="not the 3 bytes of a 1-bit row of width = 20"):
        rowpack.decode_strips(*args, 2, width=20)
    with pytest.raises(ValueError, match="out holds 300 bytes, not height x width = 320"):
        rowpack.decode_strips(*args, 3, width=20, height=16, out=np.zeros(300, bool))
    with pytest.raises(TypeError, match="format '[?]'"):  # bools only for pixels unpacked
        rowpack.decode_strips(*args, 3, out=np.zeros((16, 3), bool))
    with pytest.raises(TypeError, match="dtype must be an integer"):
        rowpack.decode_strips(*args, 3, dtype=bool)
    with pytest.raises(TypeError, match="dtype must be bool or an integer"):
        rowpack.decode_strips(*args, 3, width=20, dtype=object)


# --- decode's shape and dtype


def test_decode_shape_and_dtype():
    rgb = np.random.default_rng(2).integers(0, 256, (5, 4, 3), dtype=np.uint8)
    packed = rowpack.encode(rgb)
    assert packed == rowpack.encode(rgb.reshape(5, 12))  # rows span every axis but the first
    got = rowpack.decode(packed, 5, 12, shape=(5, 4, 3))
    assert got.shape == (5, 4, 3) and np.array_equal(got, rgb)
    big = (np.arange(40, dtype=np.uint16) * 300).reshape(4, 10).astype(">u2")
    got = rowpack.decode(rowpack.encode(big), 4, 20, dtype=">u2")
    assert got.dtype == np.dtype(">u2") and got.shape == (4, 10) and np.array_equal(got, big)
    got = rowpack.decode(rowpack.encode(big), 4, 20, dtype="<u2")  # the same bytes, read the other way
    assert np.array_equal(got.byteswap(), big.astype("<u2"))
    for dtype in ("i1", "<i4", ">f8", "c8"):
        d = np.dtype(dtype)
        a = np.arange(24).astype(d).reshape(2, -1)
        assert np.array_equal(rowpack.decode(rowpack.encode(a), 2, 12 * d.itemsize, dtype=d), a)
    assert rowpack.decode(b"", 0, 4, dtype="u4").shape == (0, 1)
    assert rowpack.decode(b"", 0, 4, shape=(0, 2, 2)).shape == (0, 2, 2)


def test_encode_fortran_non_contiguous_and_bool():
    a = np.arange(12, dtype=np.uint8).reshape(3, 4)
    with pytest.raises(ValueError, match="Fortran-ordered"):
        rowpack.encode(np.asfortranarray(a))
    with pytest.raises(ValueError, match="C-contiguous"):
        rowpack.encode(a[:, 1:])
    with pytest.raises(TypeError, match="bool"):
        rowpack.encode(a > 5)
    assert rowpack.encode((a > 5).view(np.uint8)) == rowpack.encode((a > 5).astype(np.uint8))
    # an array both C- and Fortran-contiguous is a C array like any other
    assert rowpack.encode(a[:1]) == rowpack.encode(a[:1].copy(order="F"))
