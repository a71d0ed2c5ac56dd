"""The decode fuzzer's corpus, and seeded mutations of it, through the
binding: every input is decoded as several strip shapes, checked against the
plain decoder of support.py. In the sanitize build this runs with
AddressSanitizer watching the module and the library."""

import random

import numpy as np
import pytest

import rowpack
from support import FUZZ_CORPUS, reference_decode, reference_runs

# (rows, row_bytes) tried on every input: single rows, rows that split
# packets, and a strip longer than any input can fill.
SHAPES = [(1, 1), (1, 200), (3, 7), (16, 1), (5, 64), (2, 1000)]
INPUTS = sorted(FUZZ_CORPUS.iterdir())


def check(data, rows, row_bytes):
    total = rows * row_bytes
    expected, held = reference_decode(data, total)
    loose = rowpack.decode(data, rows, row_bytes, strict=False)
    assert loose.tobytes() == expected
    if held < total:
        with pytest.raises(rowpack.DataError) as info:
            rowpack.decode(data, rows, row_bytes)
        assert (info.value.rows_complete, info.value.missing) == (held // row_bytes, total - held)
        assert info.value.partial.tobytes() == expected
    else:
        out = np.full((rows, row_bytes), 0x5A, np.uint8)
        rowpack.decode(memoryview(data), rows, row_bytes, out=out)
        assert out.tobytes() == expected
        assert np.array_equal(rowpack.decode(rowpack.encode(out), rows, row_bytes), out)
    # The same bytes as 1-bit rows of 8 x row_bytes - 3 pixels (a partial last byte).
    width = max(8 * row_bytes - 3, 1)
    packed_rows = np.frombuffer(expected, np.uint8).reshape(rows, row_bytes)
    want = reference_runs(packed_rows, width)
    assert np.array_equal(rowpack.runs(data, rows, width, strict=False), want)


def mutate(data, rng):
    data = bytearray(data)
    for _ in range(rng.randint(1, 4)):
        kind = rng.randrange(4)
        if kind == 0 and data:
            data[rng.randrange(len(data))] ^= 1 << rng.randrange(8)
        elif kind == 1:
            data[rng.randint(0, len(data)) :] = b""
        elif kind == 2:
            at = rng.randint(0, len(data))
            data[at:at] = bytes(rng.choice((0x80, 0x7F, 0x81, 0xFF, 0x00)) for _ in range(rng.randint(1, 3)))
        elif data:
            data[rng.randrange(len(data))] = rng.randrange(256)
    return bytes(data)


@pytest.mark.parametrize("path", INPUTS, ids=[p.name for p in INPUTS])
def test_corpus_input(path):
    data = path.read_bytes()
    for skip in range(min(len(data), 6)):  # the stream starts after the fuzzer's option bytes
        for rows, row_bytes in SHAPES:
            check(data[skip:], rows, row_bytes)


@pytest.mark.parametrize("path", INPUTS, ids=[p.name for p in INPUTS])
def test_mutated_corpus_input(path):
    rng = random.Random(path.name)
    data = path.read_bytes()
    for _ in range(60):
        rows, row_bytes = rng.choice(SHAPES)
        check(mutate(data, rng), rows, row_bytes)
