"""A numcodecs codec over rowpack: PackBits run-length compression for zarr.

    import zarr
    from rowpack.numcodecs import PackBits
    z = zarr.zeros((4096, 4096, 3), chunks=(256, 4096, 3), dtype="u1", compressor=PackBits())

Importing this module registers the codec with numcodecs under the id
"rowpack_packbits"; the installed package also names it in the
"numcodecs.codecs" entry point, so zarr opens an array stored with it
without this import.
"""

import struct

import numpy as np
from numcodecs.abc import Codec
from numcodecs.compat import ensure_contiguous_ndarray, ensure_ndarray, ndarray_copy
from numcodecs.registry import register_codec

from . import _rowpack

_HEADER = struct.Struct("<QI")
# The library's longest row.
_MAX_ROW_BYTES = 2**31 - 1


def _rows(arr):
    """(rows, row_bytes) of a chunk: a row is one index of the outermost axis
    in memory order (the first axis of a C-ordered chunk, the last of a
    Fortran-ordered one), split along the next axes only where one index
    holds more bytes than the library's longest row."""
    if arr.ndim <= 1:
        return 1, arr.nbytes
    shape = arr.shape if arr.flags.c_contiguous else arr.shape[::-1]
    rows, rest = shape[0], shape[1:]
    row_bytes = int(np.prod(rest, dtype=np.int64)) * arr.itemsize
    while row_bytes > _MAX_ROW_BYTES and len(rest) > 1:
        rows, row_bytes, rest = rows * rest[0], row_bytes // rest[0], rest[1:]
    if row_bytes > _MAX_ROW_BYTES:
        raise ValueError(f"a row of {row_bytes} bytes is longer than rowpack's limit of {_MAX_ROW_BYTES}")
    return rows, row_bytes


class PackBits(Codec):
    """PackBits run-length compression (as in TIFF and PSD), row by row, by rowpack.

    Not numcodecs' own ``numcodecs.PackBits`` (id "packbits"), which packs a
    boolean array into bits, eight to a byte, and does no run-length
    compression: that is a different thing under a similar name.

    A row is one index of the chunk's first axis, all the other axes
    together (an (H, W, 3) chunk is H rows of 3W bytes; a 1-D chunk one row),
    in memory order; a Fortran-ordered chunk's rows are indices of its last
    axis. Each row is its own PackBits packets (the TIFF rule); packets never
    cross a row. The encoded chunk is a 12-byte header, the number of rows
    (little-endian uint64) and the bytes per row (little-endian uint32), then
    the packets. The decoder takes both from the header, so chunks written
    with other rows (1.1.0 made rows of the last axis alone) decode the same.
    A chunk whose packets end before its last row raises rowpack.DataError
    (a ValueError) when decoded.

    Rows of random bytes grow by 1/128; runs of equal bytes shrink, to 2
    bytes per 128 at best. A run is equal neighbouring bytes: multi-byte
    items (uint16, float32) compress only where whole items repeat.
    """

    codec_id = "rowpack_packbits"

    def encode(self, buf):
        arr = ensure_ndarray(buf)
        rows, row_bytes = _rows(arr)
        flat = ensure_contiguous_ndarray(arr).view(np.uint8)
        return _HEADER.pack(rows, row_bytes) + _rowpack.encode(flat, row_bytes=row_bytes)

    def decode(self, buf, out=None):
        data = ensure_contiguous_ndarray(buf).view(np.uint8)
        if data.nbytes < _HEADER.size:
            raise ValueError(
                "not a rowpack_packbits chunk: %d bytes, shorter than its header" % data.nbytes
            )
        rows, row_bytes = _HEADER.unpack_from(data)
        packets = data[_HEADER.size :]
        if out is not None:
            target = ensure_contiguous_ndarray(out)
            if target.nbytes == rows * row_bytes and target.flags.writeable:
                _rowpack.decode(packets, rows, row_bytes, out=target.view(np.uint8))
                return out
            return ndarray_copy(_rowpack.decode(packets, rows, row_bytes), out)
        return _rowpack.decode(packets, rows, row_bytes).reshape(-1)


register_codec(PackBits)
