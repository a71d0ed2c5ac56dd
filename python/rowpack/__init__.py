"""rowpack: PackBits rows for Python, decoded and encoded by the rowpack library.

    import rowpack
    pixels = rowpack.decode(strip, rows, row_bytes)   # numpy uint8, (rows, row_bytes)
    image = rowpack.decode_strips(file_bytes, offsets, byte_counts, rows_per_strip,
                                  row_bytes, height=height, threads=8)
    packed = rowpack.encode(pixels)                   # bytes, each row its own packets
    spans = rowpack.runs(strip, rows, width)          # 1-bit rows as (row, start, end) runs
    raw = rowpack.packbits_decode(strip)              # imagecodecs' calls, for tifffile & co.
    packed = rowpack.packbits_encode(pixels, axis=-1)

The decoders read any buffer in place. A call on 16 KiB or more releases the
GIL while the library works; decode_strips() decodes one image's strips on
threads of its own, in one call and one release of the GIL, which is how
threads pay off for strips of usual sizes. Data that ends before the last
row raises DataError (a ValueError).

rowpack.numcodecs.PackBits is a numcodecs codec (id "rowpack_packbits") for
zarr and other numcodecs users.
"""

try:
    import numpy as _numpy  # noqa: F401  (the compiled module needs it)
except ImportError:
    raise ImportError("rowpack needs numpy: install numpy (Debian: python3-numpy) for this Python") from None

from ._rowpack import (
    DataError,
    __version__,
    decode,
    decode_strips,
    encode,
    library_version,
    packbits_decode,
    packbits_encode,
    runs,
)

__all__ = [
    "DataError",
    "__version__",
    "decode",
    "decode_strips",
    "encode",
    "library_version",
    "packbits_decode",
    "packbits_encode",
    "runs",
]
