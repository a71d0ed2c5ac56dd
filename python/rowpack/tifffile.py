"""tifffile reads and writes PackBits TIFFs through rowpack.

    import tifffile
    import rowpack.tifffile
    rowpack.tifffile.register()
    image = tifffile.imread("scan.tif")                         # decoded by rowpack
    tifffile.imwrite("copy.tif", image, compression="packbits")  # encoded by rowpack

register() makes two changes to tifffile, both undone by unregister():

- The PackBits entries of tifffile's codec tables, TIFF.DECOMPRESSORS and
  TIFF.COMPRESSORS, become rowpack.packbits_decode and packbits_encode (the
  tables are replaced by tables that answer PackBits with rowpack and ask
  the originals for everything else). Every strip or tile tifffile decodes
  one by one (TiffPage.segments, aszarr, and the pages the next route
  leaves to tifffile) and every one imwrite encodes goes through rowpack,
  with or without imagecodecs installed.
- TiffPage.asarray (and so imread, TiffFile.asarray and series) decodes a
  whole PackBits page, strips or tiles, in one call of
  rowpack.decode_strips, on as many of the library's threads as tifffile
  would have used (maxworkers) and one release of the GIL, then places the
  rows into the array tifffile would have returned. tifffile's own
  strip-by-strip loop costs several microseconds of interpreter time a
  strip, and with its thread pool far more: with 1-row strips that, not the
  decoding, would set the pace. A page this route does not cover (a
  predictor, FillOrder 2, subsampled, missing or short strips, bit depths
  other than 1, 8, 16, 32 and 64, a closed file) is passed to tifffile's
  own asarray, which decodes it through the codec table above.

Files opened before register() keep the decoder tifffile chose when it first
decoded them.
"""

import collections.abc
import functools
import threading
import types

import numpy as np
import tifffile

from . import _rowpack

__all__ = ["register", "unregister"]

PACKBITS = 32773
# decode_strips gets one thread for each MiB decoded, up to tifffile's
# maxworkers: starting a thread costs tens of microseconds, a MiB of
# decoding about a hundred.
_BYTES_PER_THREAD = 1 << 20

_lock = threading.Lock()
_saved = None  # (DECOMPRESSORS, COMPRESSORS, TiffPage.asarray) while registered


class _WithPackBits(collections.abc.Mapping):
    """tifffile's codec table with PackBits answered by `codec` and every
    other compression by the table it replaces."""

    def __init__(self, table, codec):
        self._table = table
        self._codec = codec

    def __getitem__(self, key):
        if key == PACKBITS:
            return self._codec
        return self._table[key]

    def __contains__(self, key):
        return key == PACKBITS or key in self._table

    def __iter__(self):
        return iter(self._table)

    def __len__(self):
        return len(self._table)


def register(*, pages=True):
    """Makes tifffile decode and encode PackBits with rowpack: its codec
    tables, and (pages=True) whole pages in one decode_strips call in
    TiffPage.asarray. Calling it again changes nothing; unregister() undoes it."""
    global _saved
    with _lock:
        if _saved is not None:
            return
        T = tifffile.TIFF
        _saved = (T.DECOMPRESSORS, T.COMPRESSORS, tifffile.TiffPage.asarray)
        T.DECOMPRESSORS = _WithPackBits(_saved[0], _rowpack.packbits_decode)
        T.COMPRESSORS = _WithPackBits(_saved[1], _rowpack.packbits_encode)
        if pages:
            tifffile.TiffPage.asarray = _page_asarray(_saved[2])


def unregister():
    """Gives tifffile back its own PackBits codecs and TiffPage.asarray."""
    global _saved
    with _lock:
        if _saved is None:
            return
        T = tifffile.TIFF
        T.DECOMPRESSORS, T.COMPRESSORS, tifffile.TiffPage.asarray = _saved
        _saved = None


def _plan(page):
    """How one page's segments make its array; None if this route does
    not cover the page."""
    key = page.keyframe
    dtype = key.dtype
    if (key.compression != PACKBITS or key.predictor != 1 or key.fillorder != 1
            or dtype is None or key.is_subsampled or key.imagedepth != 1
            or not isinstance(key.bitspersample, int) or 0 in key.shaped):
        return None
    bits = key.bitspersample
    if bits == 1:
        if dtype != np.bool_:
            return None
    elif bits not in (8, 16, 32, 64) or dtype.itemsize * 8 != bits:
        return None
    planes, _, length, width, samples = key.shaped
    if key.is_tiled:
        if key.tiledepth != 1:
            return None
        seg_rows, seg_width = key.tilelength, key.tilewidth
        across = -(-width // seg_width)
        per_plane = -(-length // seg_rows) * across
    else:
        seg_rows = min(key.rowsperstrip, length)
        seg_width, across = width, 1
        per_plane = -(-length // seg_rows)
    counts = page.databytecounts
    if len(counts) != planes * per_plane or len(page.dataoffsets) != len(counts):
        return None
    if min(counts) <= 0 or min(page.dataoffsets) <= 0:
        return None  # missing segments: tifffile fills them in
    return types.SimpleNamespace(
        key=key, planes=planes, length=length, width=width, samples=samples, bits=bits,
        tiled=key.is_tiled, seg_rows=seg_rows, seg_width=seg_width, across=across, per_plane=per_plane,
        # Bytes of one row of a segment, and its items, as stored.
        row_bytes=(seg_width * samples * bits + 7) // 8,
        stored=np.dtype(np.uint8) if bits == 1 else dtype.newbyteorder(page.parent.byteorder))


def _read(page, lock):
    """The page's segments as one buffer and the offset of each in it; None
    if the file is closed or ends before a segment does. A file on disk is
    mapped, not read: reading it would copy every byte into new memory, and
    on first touch new memory costs more than the decoding."""
    fh = page.parent.filehandle
    offsets = np.asarray(page.dataoffsets, np.int64)
    counts = np.asarray(page.databytecounts, np.int64)
    lo = int(offsets.min())
    hi = int((offsets + counts).max())
    with lock:
        if fh.closed or hi > fh.size:
            return None
        if fh.is_file:
            try:
                return fh.memmap_array(np.uint8, (hi - lo,), lo), offsets - lo, counts
            except (OSError, ValueError):
                pass  # not a file that can be mapped (a pipe, a device): read it
        # In memory already (BytesIO, ...): one read of the span, at most the file.
        data = np.empty(hi - lo, np.uint8)
        fh.seek(lo)
        if fh.readinto(data) < hi - lo:
            return None
        return data, offsets - lo, counts


def _decode_page(page, plan, out, squeeze, lock, maxworkers):
    fh = page.parent.filehandle
    read = _read(page, fh.lock if lock is None else lock)
    if read is None:
        return None
    data, offsets, counts = read
    key = plan.key
    workers = maxworkers if maxworkers is not None and maxworkers > 0 else tifffile.TIFF.MAXWORKERS

    # The segments' rows, one plane after the other, as stored (1-bit rows
    # unpacked to a bool a pixel by decode_strips, on its threads, in the
    # same pass); into memory numpy allocates (in huge pages where the
    # system has them).
    items = plan.seg_width * plan.samples
    if plan.bits == 1:
        row_items, unpacked = items, dict(width=items)
    else:
        row_items, unpacked = plan.row_bytes, {}
    kind = np.bool_ if plan.bits == 1 else np.uint8
    threads = max(1, min(workers, len(counts) * plan.seg_rows * row_items // _BYTES_PER_THREAD))
    if plan.tiled:
        rows = np.empty((len(counts) * plan.seg_rows, row_items), kind)
        _rowpack.decode_strips(data, offsets, counts, plan.seg_rows, plan.row_bytes, out=rows, threads=threads,
                               **unpacked)
    else:
        rows = np.empty((plan.planes * plan.length, row_items), kind)
        for s in range(plan.planes):
            part = slice(s * plan.per_plane, (s + 1) * plan.per_plane)
            _rowpack.decode_strips(data, offsets[part], counts[part], plan.seg_rows, plan.row_bytes,
                                   out=rows[s * plan.length : (s + 1) * plan.length], threads=threads,
                                   **unpacked)
    del data

    pixels = rows if plan.bits == 1 else rows.view(plan.stored)
    if plan.tiled:
        down = plan.per_plane // plan.across
        pixels = pixels.reshape(plan.planes, down, plan.across, plan.seg_rows, plan.seg_width, plan.samples)
        pixels = pixels.transpose(0, 1, 3, 2, 4, 5).reshape(
            plan.planes, down * plan.seg_rows, plan.across * plan.seg_width, plan.samples)
        pixels = pixels[:, : plan.length, : plan.width]
    pixels = pixels.reshape(plan.planes, 1, plan.length, plan.width, plan.samples)

    if out is None and pixels.flags.c_contiguous:
        result = pixels  # the decoded rows themselves
        if not (pixels.dtype.isnative or pixels.dtype.itemsize == 1):
            result = result.byteswap(inplace=True).view(key.dtype)
    else:
        result = tifffile.create_output(out, key.shaped, key.dtype, fillvalue=None)
        result[...] = pixels  # numpy swaps bytes on the way if need be
    result.shape = key.shaped
    if squeeze:
        try:
            result.shape = key.shape
        except (AttributeError, ValueError):
            result = result.reshape(key.shape)
    return result


def _page_asarray(original):
    @functools.wraps(original)
    def asarray(self, *, out=None, squeeze=True, lock=None, maxworkers=None):
        plan = _plan(self)
        if plan is not None:
            try:
                result = _decode_page(self, plan, out, squeeze, lock, maxworkers)
            except _rowpack.DataError:
                result = None  # a short segment: tifffile decides what to make of it
            if result is not None:
                return result
        return original(self, out=out, squeeze=squeeze, lock=lock, maxworkers=maxworkers)

    return asarray
