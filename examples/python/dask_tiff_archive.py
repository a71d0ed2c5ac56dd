#!/usr/bin/env python3
"""Decode an archive of TIFFs into a zarr store, on a Dask cluster; PackBits by rowpack.

    dask_tiff_archive.py ARCHIVE OUT.zarr                     # a LocalCluster: one worker process per core
    dask_tiff_archive.py ARCHIVE OUT.zarr --workers 2         # ... of two worker processes
    dask_tiff_archive.py ARCHIVE OUT.zarr --scheduler tcp://scheduler-host:8786   # a running cluster
    dask_tiff_archive.py ARCHIVE OUT.zarr --part 3/16         # one task of a job array, without Dask
    dask_tiff_archive.py ARCHIVE OUT.zarr --strict            # fail if any file is not PackBits

ARCHIVE is a directory of TIFF files (*.tif, *.tiff, searched recursively);
the first page of each is decoded. The client reads only each file's
directory (with tifffile); the workers read the strips or tiles themselves
and write the pixels into OUT.zarr, so ARCHIVE and OUT.zarr must be on a file
system every worker sees.

PackBits pages (compression 32773) in strips or tiles, samples contiguous or
in planes, of 1, 8, 16, 32 or 64 bits, are decoded by rowpack: a task maps
the file and decodes the segments of its rows in one rowpack.decode_strips
call (one for each plane).
Any other page that tifffile can decode (uncompressed, Deflate, LZMA, and
PackBits of other kinds) is decoded by tifffile, through rowpack for
PackBits (rowpack.tifffile). Files tifffile cannot decode (LZW or JPEG
without imagecodecs, not a TIFF) are skipped, each with a line; the summary
counts both kinds. With --strict any file that is not rowpack's to decode
fails the run before anything is written.

Each image becomes the zarr array named after its path below ARCHIVE
("scans/p1.tif" -> "scans/p1"): shape (height, width), or (height, width,
samples) for more than one sample (planar samples too), in the image's own
dtype in native byte order (1-bit pixels as bool), with the attributes
photometric (tifffile's name, "MINISWHITE", "RGB", ...), byte_order (of the
source file, "<" or ">"), bits_per_sample, compression and decoder. A task
decodes a run of whole strips or rows of tiles into one zarr chunk, so no two
tasks write the same chunk; the chunks are stored with rowpack's own codec.

With --part I/N (1 <= I <= N) the program decodes every N-th chunk, starting
at the I-th, in this process: N such tasks of a job array (I from the array
index), run anywhere and in any order, together fill the store. Each creates
the arrays it writes, with the same metadata whichever comes first.
"""

import argparse
import os
import pathlib
import sys

import numpy as np
import tifffile
import zarr

import rowpack
import rowpack.tifffile
from rowpack.numcodecs import PackBits

PACKBITS = 32773
CHUNK_BYTES = 4 << 20  # decoded bytes a task aims at


class Skipped(Exception):
    """A file this program does not decode."""


class Image:
    """What the client reads from one TIFF's first page."""

    def __init__(self, archive, path):
        self.path = str(path)
        self.name = str(path.relative_to(archive).with_suffix(""))
        try:
            with tifffile.TiffFile(path) as tif:
                self._read(tif.pages[0])
        except (tifffile.TiffFileError, IndexError, ValueError) as exc:
            raise Skipped(f"not a TIFF tifffile reads: {exc}") from None

    def _read(self, page):
        if page.dtype is None or page.imagedepth != 1 or 0 in page.shaped:
            raise Skipped("no image of a kind stored here (volume, empty, or a sample format numpy lacks)")
        self.planes, _, self.height, self.width, contig = page.shaped
        self.samples = self.planes * contig
        self.dtype = page.dtype.str
        self.bits = page.bitspersample
        self.byte_order = page.parent.byteorder
        self.photometric = tifffile.PHOTOMETRIC(page.photometric).name
        self.compression = tifffile.COMPRESSION(page.compression).name
        self.shape = (self.height, self.width) + ((self.samples,) if self.samples > 1 else ())
        self.rowpack = (
            page.compression == PACKBITS and page.predictor == 1 and page.fillorder == 1
            and not page.is_subsampled and self.bits in (1, 8, 16, 32, 64)
            and min(page.databytecounts) > 0 and (not page.is_tiled or page.tiledepth == 1)
        )
        if not self.rowpack and page.compression not in tifffile.TIFF.DECOMPRESSORS:
            raise Skipped(f"compression {self.compression}, which tifffile cannot decode here")
        if page.is_tiled:
            self.seg_rows, self.seg_width = page.tilelength, page.tilewidth
        else:
            self.seg_rows, self.seg_width = min(page.rowsperstrip, self.height), self.width
        self.across = -(-self.width // self.seg_width)
        self.per_plane = -(-self.height // self.seg_rows) * self.across
        self.tiled = page.is_tiled
        self.offsets = [int(v) for v in page.dataoffsets]
        self.counts = [int(v) for v in page.databytecounts]
        # Bytes of one row of a segment as stored; the stored item type.
        self.row_bytes = (self.seg_width * contig * self.bits + 7) // 8
        self.stored = "u1" if self.bits == 1 else self.byte_order + page.dtype.char
        row_size = self.width * self.samples * page.dtype.itemsize
        per_chunk = max(1, CHUNK_BYTES // max(self.seg_rows * row_size, 1))
        self.chunk_rows = per_chunk * self.seg_rows

    def chunks(self):
        """(image, chunk index) of each task."""
        return [(self, c) for c in range(-(-self.height // self.chunk_rows))]

    def create(self, store):
        chunks = (self.chunk_rows,) + self.shape[1:]
        z = zarr.open_array(store, mode="a", path=self.name, shape=self.shape, chunks=chunks,
                            dtype=np.dtype(self.dtype).newbyteorder("="), compressor=PackBits())
        z.attrs.update(photometric=self.photometric, byte_order=self.byte_order, bits_per_sample=self.bits,
                       compression=self.compression, decoder="rowpack" if self.rowpack else "tifffile")
        return z


def decode_rows(image, y0, y1):
    """Rows y0 to y1 of a PackBits image, from its segments: one
    decode_strips call for each plane."""
    first, last = y0 // image.seg_rows, -(-y1 // image.seg_rows)
    planes = []
    # The file mapped, not read: the strips are decoded where they lie.
    data = np.memmap(image.path, np.uint8, mode="r")
    for p in range(image.planes):
        picks = [p * image.per_plane + r * image.across + c
                 for r in range(first, last) for c in range(image.across)]
        height = len(picks) * image.seg_rows if image.tiled else y1 - y0
        # A segment that ends early raises rowpack.DataError, naming the row.
        rows = rowpack.decode_strips(data, [image.offsets[k] for k in picks], [image.counts[k] for k in picks],
                                     image.seg_rows, image.row_bytes, height=height, threads=1)
        width = image.seg_width * image.samples // image.planes
        if image.bits == 1:
            px = np.unpackbits(rows, axis=-1, count=width).view(bool)
        else:
            px = rows.view(image.stored)
        if image.tiled:  # rows of tiles, side by side
            px = px.reshape(last - first, image.across, image.seg_rows, -1).swapaxes(1, 2)
            px = px.reshape((last - first) * image.seg_rows, -1)[: y1 - y0]
        planes.append(px.reshape(y1 - y0, -1, image.samples // image.planes)[:, : image.width])
    pixels = planes[0] if image.planes == 1 else np.concatenate(planes, axis=-1)
    return pixels.reshape((y1 - y0,) + image.shape[1:])


def decode_chunk(image, chunk, store):
    """Reads and decodes the rows of one chunk and writes them into the
    store; runs on a worker. Returns the rows written."""
    y0 = chunk * image.chunk_rows
    y1 = min(y0 + image.chunk_rows, image.height)
    if image.rowpack:
        pixels = decode_rows(image, y0, y1)
    else:
        rowpack.tifffile.register()  # PackBits pages tifffile decodes, through rowpack
        with tifffile.TiffFile(image.path) as tif:
            z = zarr.open(tif.pages[0].aszarr(), mode="r")
            # tifffile puts planar samples first.
            pixels = np.moveaxis(z[:, y0:y1], 0, -1) if image.planes > 1 else z[y0:y1]
    zarr.open_array(store, mode="r+", path=image.name)[y0:y1] = pixels
    return y1 - y0


def find_images(archive):
    """The images of the archive, and the (path, reason) of each file skipped."""
    root = pathlib.Path(archive)
    paths = sorted(p for p in root.rglob("*") if p.suffix.lower() in (".tif", ".tiff"))
    if not paths:
        raise SystemExit(f"{archive}: no TIFF files")
    images, skipped = [], []
    for p in paths:
        try:
            images.append(Image(root, p))
        except Skipped as exc:
            skipped.append((str(p), str(exc)))
    return images, skipped


def run_part(images, store, part, parts):
    tasks = [t for image in images for t in image.chunks()][part - 1 :: parts]
    for image in {id(image): image for image, _ in tasks}.values():
        image.create(store)
    return sum(decode_chunk(image, c, store) for image, c in tasks)


def run_dask(images, store, client):
    for image in images:
        image.create(store)
    tasks = [t for image in images for t in image.chunks()]
    futures = client.map(decode_chunk, [i for i, _ in tasks], [c for _, c in tasks],
                         store=store, pure=False)
    return sum(client.gather(futures))


def summary(images, skipped):
    ours = sum(image.rowpack for image in images)
    return (f"{len(images)} images ({ours} PackBits by rowpack, {len(images) - ours} by tifffile), "
            f"{len(skipped)} files skipped")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("archive", help="directory of TIFF files")
    parser.add_argument("store", help="the zarr store (a directory) to write")
    parser.add_argument("--strict", action="store_true",
                        help="fail, before writing anything, if any file is not PackBits that rowpack decodes")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--workers", type=int, default=os.cpu_count(),
                       help="worker processes of the LocalCluster (default: one per core)")
    where.add_argument("--scheduler", help="address of a running Dask scheduler, instead of a LocalCluster")
    where.add_argument("--part", help="I/N: decode the I-th of N shares here, without Dask (a job array)")
    args = parser.parse_args(argv)

    images, skipped = find_images(args.archive)
    for path, reason in skipped:
        print(f"{path}: skipped: {reason}", file=sys.stderr)
    others = [image for image in images if not image.rowpack]
    for image in others:
        print(f"{image.path}: compression {image.compression}: decoded by tifffile", file=sys.stderr)
    if args.strict and (skipped or others):
        print(f"--strict: {len(skipped) + len(others)} files are not PackBits for rowpack: nothing written",
              file=sys.stderr)
        return 1
    store = os.path.abspath(args.store)
    if args.part:
        part, parts = (int(v) for v in args.part.split("/"))
        if not 1 <= part <= parts:
            parser.error("--part I/N needs 1 <= I <= N")
        rows = run_part(images, store, part, parts)
        print(f"part {part}/{parts}: {rows} rows of {summary(images, skipped)}: decoded into {store}")
        return 0

    from distributed import Client, LocalCluster

    if args.scheduler:
        with Client(args.scheduler) as client:
            rows = run_dask(images, store, client)
        where = args.scheduler
    else:
        # Only this machine's loopback interface: the cluster is nobody else's.
        with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                          host="127.0.0.1", dashboard_address=None) as cluster, Client(cluster) as client:
            rows = run_dask(images, store, client)
            workers = client.scheduler_info()["workers"]
            where = f"a LocalCluster of {len(workers)} worker processes at {cluster.scheduler_address}"
    print(f"{rows} rows of {summary(images, skipped)}: decoded into {store} on {where}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
