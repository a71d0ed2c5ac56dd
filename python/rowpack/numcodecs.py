"""A numcodecs codec over rowpack: PackBits run-length compression for zarr.

    import zarr
    from rowpack.numcodecs import PackBits
    z = zarr.zeros((4096, 4096), chunks=(256, 4096), dtype="u1", compressor=PackBits())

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


class PackBits(Codec):
    """PackBits run-length compression (as in TIFF and PSD), row by row, by rowpack.

    Not numcodecs' own ``numcodecs.PackBits`` (id "packbits"), which packs a
    boolean array into bits, eight to a byte, and does no run-length
    compression: that is a different thing under a similar name.

    A chunk is encoded row by row along the axis that is contiguous in memory
    (the last axis of a C-ordered chunk): each row is that axis' items as
    bytes, and each row is its own PackBits packets (the TIFF rule). The
    encoded chunk is a 12-byte header, the number of rows (little-endian
    uint64) and the bytes per row (little-endian uint32), then the packets.
    A chunk whose packets end before its last row raises rowpack.DataError
    (a ValueError) when decoded.

    Rows of random bytes grow by 1/128; rows with runs shrink, to 2 bytes per
    128 equal bytes at best.
    """

    codec_id = "rowpack_packbits"

    def encode(self, buf):
        arr = ensure_ndarray(buf)
        if arr.ndim == 0:
            row_items = 1
        elif arr.flags.c_contiguous:
            row_items = arr.shape[-1]
        else:
            row_items = arr.shape[0]  # F-ordered: the first axis is contiguous
        flat = ensure_contiguous_ndarray(arr).view(np.uint8)
        row_bytes = row_items * arr.itemsize
        rows = flat.nbytes // row_bytes if row_bytes else 0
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
