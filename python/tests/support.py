"""What the python tests share: the corpus images, a plain PackBits decoder
written from the format's rule, and Pillow's PackBits decoder."""

import pathlib

import numpy as np
from PIL import Image

ROOT = pathlib.Path(__file__).resolve().parents[2]
CORPUS = ROOT / "bench" / "corpus"
FUZZ_CORPUS = ROOT / "fuzz" / "corpus" / "decode"
TOOL_DATA = ROOT / "tools" / "data"

# Depth -> Pillow's mode (and raw mode) for its decoder.
PILLOW_MODES = {1: "1", 8: "L", 24: "RGB"}


class CorpusImage:
    """A corpus image: its rows as a (height, row_bytes) uint8 array."""

    def __init__(self, name):
        self.name = name
        self.width, self.height, self.depth = (
            int(v) for v in (CORPUS / (name + ".txt")).read_text().split()
        )
        self.row_bytes = (self.width * self.depth + 7) // 8
        raw = np.fromfile(CORPUS / (name + ".raw"), dtype=np.uint8)
        self.rows = raw.reshape(self.height, self.row_bytes)

    def strips(self, rows_per_strip):
        """(first row, rows) of each strip."""
        for y in range(0, self.height, rows_per_strip):
            yield y, self.rows[y : y + rows_per_strip]

    def __repr__(self):
        return self.name


def corpus_images():
    return [CorpusImage(p.stem) for p in sorted(CORPUS.glob("*.txt"))]


def pillow_decode(packed, width, rows, depth):
    """Pillow's own PackBits decoder; rows must not share packets (Pillow
    does not carry a packet into the next row)."""
    mode = PILLOW_MODES[depth]
    return Image.frombytes(mode, (width, rows), bytes(packed), "packbits", mode).tobytes()


def reference_decode(data, total):
    """The first `total` bytes of the PackBits stream `data`, decoded as one
    sequence (so packets carry across rows), and how many of them the data
    held; the rest are 0."""
    out = bytearray(total)
    pos = i = 0
    data = bytes(data)
    while pos < total and i < len(data):
        h = data[i]
        i += 1
        if h == 0x80:
            continue
        if h < 0x80:
            n = min(h + 1, total - pos)
            chunk = data[i : i + n]
            out[pos : pos + len(chunk)] = chunk
            i += h + 1
            pos += len(chunk)
            if len(chunk) < n:
                break
        else:
            if i >= len(data):
                break
            n = min(257 - h, total - pos)
            out[pos : pos + n] = bytes([data[i]]) * n
            i += 1
            pos += n
    return bytes(out), pos


def reference_runs(rows_bytes, width):
    """(row, start, end) of every run of 1 pixels of packed 1-bit rows."""
    bits = np.unpackbits(rows_bytes, axis=1)[:, :width]
    runs = []
    for y, row in enumerate(bits):
        edges = np.flatnonzero(np.diff(np.concatenate(([0], row, [0]))))
        runs.extend((y, int(s), int(e)) for s, e in zip(edges[::2], edges[1::2]))
    return np.array(runs, dtype=np.int32).reshape(-1, 3)
