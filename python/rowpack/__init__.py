"""rowpack: PackBits rows for Python, decoded and encoded by the rowpack library.

    import rowpack
    pixels = rowpack.decode(strip, rows, row_bytes)   # numpy uint8, (rows, row_bytes)
    packed = rowpack.encode(pixels)                   # bytes, each row its own packets
    spans = rowpack.runs(strip, rows, width)          # 1-bit rows as (row, start, end) runs

decode() and runs() read any buffer in place; all three release the GIL while
the library works, so threads decoding separate strips run in parallel. Data
that ends before the last row raises DataError (a ValueError).

rowpack.numcodecs.PackBits is a numcodecs codec (id "rowpack_packbits") for
zarr and other numcodecs users.
"""

from ._rowpack import DataError, __version__, decode, encode, library_version, runs

__all__ = ["DataError", "__version__", "decode", "encode", "library_version", "runs"]
