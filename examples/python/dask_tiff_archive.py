#!/usr/bin/env python3
"""Decode an archive of PackBits TIFFs into a zarr store, on a Dask cluster.

    dask_tiff_archive.py ARCHIVE OUT.zarr                     # a LocalCluster: one worker process per core
    dask_tiff_archive.py ARCHIVE OUT.zarr --workers 2         # ... of two worker processes
    dask_tiff_archive.py ARCHIVE OUT.zarr --scheduler tcp://scheduler-host:8786   # a running cluster
    dask_tiff_archive.py ARCHIVE OUT.zarr --part 3/16         # one task of a job array, without Dask

ARCHIVE is a directory of TIFF files (*.tif, *.tiff, searched recursively).
The first page of each must be PackBits-compressed (compression 32773),
stored in strips, its samples contiguous. The client reads only each file's
directory (strip offsets and byte counts, with tifffile); the workers read
the strips themselves, decode them with rowpack and write the rows into
OUT.zarr, so ARCHIVE and OUT.zarr must be on a file system every worker sees.

Each image becomes the zarr array named after its path below ARCHIVE
("scans/p1.tif" -> "scans/p1"): uint8, shape (height, row_bytes), the rows as
decoded (1-bit rows stay packed, most significant bit first), with the
attributes width, bits_per_sample and samples_per_pixel. A task decodes a
run of whole strips into one zarr chunk, so no two tasks write the same
chunk; the chunks are stored with rowpack's own codec.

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
from rowpack.numcodecs import PackBits

PACKBITS = 32773
CHUNK_BYTES = 4 << 20  # decoded bytes a task aims at


class Image:
    """What the client reads from one TIFF's first page."""

    def __init__(self, archive, path):
        self.path = str(path)
        self.name = str(path.relative_to(archive).with_suffix(""))
        with tifffile.TiffFile(path) as tif:
            page = tif.pages[0]
            if page.compression != PACKBITS:
                raise ValueError(f"{path}: compression {int(page.compression)}, not PackBits")
            if page.is_tiled:
                raise ValueError(f"{path}: tiled, not in strips")
            if page.samplesperpixel > 1 and page.planarconfig != 1:
                raise ValueError(f"{path}: samples stored in separate planes")
            self.width, self.height = page.imagewidth, page.imagelength
            self.bits, self.samples = page.bitspersample, page.samplesperpixel
            self.rows_per_strip = min(page.rowsperstrip, self.height)
            self.offsets = [int(v) for v in page.dataoffsets]
            self.counts = [int(v) for v in page.databytecounts]
        self.row_bytes = (self.width * self.bits * self.samples + 7) // 8
        strip_bytes = max(self.rows_per_strip * self.row_bytes, 1)
        self.strips_per_chunk = max(1, CHUNK_BYTES // strip_bytes)
        self.chunk_rows = self.strips_per_chunk * self.rows_per_strip

    def chunks(self):
        """(image, chunk index) of each task."""
        return [(self, c) for c in range(-(-self.height // self.chunk_rows))]

    def create(self, store):
        z = zarr.open_array(store, mode="a", path=self.name, shape=(self.height, self.row_bytes),
                            chunks=(self.chunk_rows, self.row_bytes), dtype="u1", compressor=PackBits())
        z.attrs.update(width=self.width, bits_per_sample=self.bits, samples_per_pixel=self.samples)
        return z


def decode_chunk(image, chunk, store):
    """Reads and decodes the strips of one chunk and writes them into the
    store; runs on a worker. Returns the rows written."""
    first = chunk * image.strips_per_chunk
    strips = range(first, min(first + image.strips_per_chunk, len(image.offsets)))
    y0 = first * image.rows_per_strip
    rows = np.empty((min(image.chunk_rows, image.height - y0), image.row_bytes), np.uint8)
    with open(image.path, "rb") as f:
        for s in strips:
            y = s * image.rows_per_strip - y0
            n = min(image.rows_per_strip, image.height - y0 - y)
            f.seek(image.offsets[s])
            # A strip that ends early raises rowpack.DataError, naming the row.
            rowpack.decode(f.read(image.counts[s]), n, image.row_bytes, out=rows[y : y + n])
    zarr.open_array(store, mode="r+", path=image.name)[y0 : y0 + len(rows)] = rows
    return len(rows)


def find_images(archive):
    paths = sorted(p for p in pathlib.Path(archive).rglob("*") if p.suffix.lower() in (".tif", ".tiff"))
    if not paths:
        raise SystemExit(f"{archive}: no TIFF files")
    return [Image(pathlib.Path(archive), p) for p in paths]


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


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("archive", help="directory of PackBits TIFF files")
    parser.add_argument("store", help="the zarr store (a directory) to write")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--workers", type=int, default=os.cpu_count(),
                       help="worker processes of the LocalCluster (default: one per core)")
    where.add_argument("--scheduler", help="address of a running Dask scheduler, instead of a LocalCluster")
    where.add_argument("--part", help="I/N: decode the I-th of N shares here, without Dask (a job array)")
    args = parser.parse_args(argv)

    images = find_images(args.archive)
    store = os.path.abspath(args.store)
    if args.part:
        part, parts = (int(v) for v in args.part.split("/"))
        if not 1 <= part <= parts:
            parser.error("--part I/N needs 1 <= I <= N")
        rows = run_part(images, store, part, parts)
        print(f"part {part}/{parts}: {rows} rows of {len(images)} images decoded into {store}")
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
    print(f"{rows} rows of {len(images)} images decoded into {store} on {where}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
