#!/usr/bin/env python3
"""What a tifffile, zarr or pip user sees of rowpack, against their other choices.

    PYTHONPATH=build/default/python/package taskset -c 0-7 python3 bench/python/bench_tifffile.py

1. tifffile.imread of PackBits TIFFs of every layout (tiff_layouts.py;
   written by libtiff's tiffcp from the corpus images, tiled to the sizes
   of scans), with tifffile's default thread pool: tifffile alone (without
   imagecodecs: its own decoder, in Python), tifffile after
   rowpack.tifffile.register() (whole pages in decode_strips), the same
   with the codec tables alone (register(pages=False): tifffile's own
   strip-by-strip loop calling rowpack.packbits_decode), and Pillow
   (Image.open and numpy.asarray: libtiff decodes). Each reads the file
   from the page cache and returns the array (timed: the read and the
   free of its array, as a loop over files pays both). Medians of --repeat runs,
   the readers in turn in each repetition; every result is checked against
   the pixels written first.
2. zarr: stored size and speed of arrays of corpus images and a drawn plot
   in chunks of 256 rows, rowpack_packbits against numcodecs' Blosc
   (its default, lz4 with byte shuffle, and zstd) and Zlib, and
   rowpack_packbits' rows as 1.1.0 made them (rows of the last axis).
3. pip: the time of `pip install --no-build-isolation` of the source tree
   into a new venv (--system-site-packages, no network), and of the wheel
   built from it, when the tree has a pyproject.toml.
"""

import argparse
import os
import pathlib
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numcodecs
import numpy as np
import tifffile
import zarr
from PIL import Image, ImageDraw

import rowpack
import rowpack.tifffile as rt
from rowpack.numcodecs import _HEADER, PackBits
from tiff_layouts import LAYOUTS, sources, write_layouts

ROOT = pathlib.Path(__file__).resolve().parents[2]
clock = time.perf_counter


def pillow_read(path):
    return np.asarray(Image.open(path))


def as_tifffile(pixels, like):
    """Pillow's pixels laid out as tifffile returns them."""
    if pixels.ndim == 3 and like.ndim == 3 and like.shape[0] == pixels.shape[2] != like.shape[2]:
        return np.moveaxis(pixels, -1, 0)
    return pixels


def bench_imread(directory, scale, repeat, only=None):
    print("## 1. tifffile.imread, tifffile's default thread pool\n")
    print(f"tifffile {tifffile.__version__} (imagecodecs: "
          f"{'installed' if 'imagecodecs' in sys.modules else 'none'}); Pillow {Image.__version__}; "
          f"tifffile's default pool: {tifffile.TIFF.MAXWORKERS} threads\n")
    print("| layout | image | strips or tiles | MB decoded | tifffile alone ms | with rowpack ms | "
          "codec tables only ms | Pillow ms | rowpack / Pillow | rowpack / tifffile alone |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    files = write_layouts(directory, scale, {k: v for k, v in LAYOUTS.items() if only is None or only in k})
    readers = {
        "alone": (None, lambda p: tifffile.imread(p)),
        "rowpack": (True, lambda p: tifffile.imread(p)),
        "codec": (False, lambda p: tifffile.imread(p)),
        "pillow": (None, pillow_read),
    }
    result = {}
    for layout, (path, pixels) in files.items():
        with tifffile.TiffFile(path) as tif:
            segments = len(tif.pages[0].dataoffsets)
        times = {k: [] for k in readers}
        for i in range(repeat + 1):
            order = list(readers)[i % 4 :] + list(readers)[: i % 4]
            for name in order:
                pages, read = readers[name]
                if pages is not None:
                    rt.register(pages=pages)
                try:
                    if i == 0:  # checked, not timed
                        got = read(path)
                        if name == "pillow":
                            got = as_tifffile(got, pixels)
                        assert np.array_equal(got, pixels), (layout, name)
                        del got
                    else:
                        # The read and the free of its own array, as in a loop
                        # over files; never another reader's free.
                        t = clock()
                        got = read(path)
                        del got
                        times[name].append(clock() - t)
                finally:
                    rt.unregister()
        t = {k: statistics.median(v) for k, v in times.items()}
        result[layout] = (t["pillow"] / t["rowpack"], t["alone"] / t["rowpack"])
        shape = "x".join(str(n) for n in pixels.shape)
        print(f"| {layout} | {shape} {pixels.dtype} | {segments} | {pixels.nbytes / 1e6:.1f} | "
              f"{t['alone'] * 1e3:.0f} | {t['rowpack'] * 1e3:.1f} | {t['codec'] * 1e3:.1f} | "
              f"{t['pillow'] * 1e3:.1f} | {result[layout][0]:.2f}x | {result[layout][1]:.0f}x |")
    print()
    return result


def bench_alloc(directory, scale, repeat, only=None):
    print("## 1b. decode_strips into new memory: its own array against numpy's\n")
    print("One page's strips in one decode_strips call, into an array made for the call and freed "
          "after the clock stops: the array decode_strips makes itself, numpy.empty's (huge pages where "
          "the system has them) and numpy.zeros' (calloc's: 4 KiB pages), and, for reference, an array "
          "written before (no first touch). ms, medians of --repeat.\n")
    print("| page | MB decoded | threads | own array ms | into numpy.empty ms | into numpy.zeros ms | "
          "into memory written before ms |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    layouts = {k: v for k, v in LAYOUTS.items()
               if k in ("RGB 8-bit, 64-row strips", "bilevel 1-bit, 64-row strips") and (only is None or only in k)}
    for layout, (path, pixels) in write_layouts(directory, scale, layouts).items():
        with tifffile.TiffFile(path) as tif:
            page = tif.pages[0]
            data = path.read_bytes()
            offsets, counts, rows = page.dataoffsets, page.databytecounts, page.rowsperstrip
            height, width = page.imagelength, page.imagewidth * page.samplesperpixel
        bits = pixels.dtype == bool
        row_bytes = (width + 7) // 8 if bits else width
        kind, extra = (bool, dict(width=width)) if bits else (np.uint8, {})
        shape = (height, width)
        warm = np.ones(shape, kind)
        makers = {
            "own": lambda: None,
            "empty": lambda: np.empty(shape, kind),
            "zeros": lambda: np.zeros(shape, kind),
            "warm": lambda: warm,
        }
        for threads in (1, 7):
            t = {k: [] for k in makers}
            for i in range(repeat + 1):
                for name, make in makers.items():
                    out = make()
                    start = clock()
                    got = rowpack.decode_strips(data, offsets, counts, rows, row_bytes, height=height, out=out,
                                                threads=threads, **extra)
                    elapsed = clock() - start
                    if i == 0:
                        assert np.array_equal(got.reshape(pixels.shape), pixels), (layout, name)
                    else:
                        t[name].append(elapsed)
                    del got, out
            m = {k: statistics.median(v) * 1e3 for k, v in t.items()}
            print(f"| {layout} | {pixels.nbytes / 1e6:.1f} | {threads} | {m['own']:.1f} | {m['empty']:.1f} | "
                  f"{m['zeros']:.1f} | {m['warm']:.1f} |")
    print()


def drawn_plot(width=2048, height=1536):
    """A chart as a plotting program draws one: white, grid, axes, three
    coloured curves, labels; RGB."""
    im = Image.new("RGB", (width, height), "white")
    d = ImageDraw.Draw(im)
    for x in range(100, width - 50, 160):
        d.line([(x, 50), (x, height - 100)], fill=(220, 220, 220))
    for y in range(50, height - 100, 120):
        d.line([(100, y), (width - 50, y)], fill=(220, 220, 220))
    d.line([(100, height - 100), (width - 50, height - 100)], fill="black", width=3)
    d.line([(100, 50), (100, height - 100)], fill="black", width=3)
    xs = np.linspace(0, 6 * np.pi, width - 150)
    for k, colour in enumerate([(31, 119, 180), (255, 127, 14), (44, 160, 44)]):
        ys = (height / 2 - 300 * np.sin(xs + k) * np.exp(-xs / (8 + 4 * k))).astype(int)
        d.line(list(zip(range(100, width - 50), ys)), fill=colour, width=4)
    for x in range(100, width - 50, 160):
        d.text((x - 10, height - 80), str(x // 16), fill="black")
    return np.asarray(im)


class Rows110(PackBits):
    """rowpack_packbits with the rows 1.1.0 made: the last axis alone."""

    def encode(self, buf):
        a = np.ascontiguousarray(buf)
        rows = a.view(np.uint8).reshape(-1, a.shape[-1] * a.itemsize)
        return _HEADER.pack(*rows.shape) + rowpack.encode(rows)


def bench_zarr(repeat):
    print("## 2. zarr: rowpack_packbits against Blosc and Zlib, chunks of 256 rows\n")
    print("Stored: the bytes of all chunks as stored (raw bytes / stored bytes). "
          "Write and read: a whole-array assignment and read, MB/s of raw bytes.\n")
    print("| array | shape | codec | ratio | write MB/s | read MB/s |")
    print("|---|---|---|---:|---:|---:|")
    src = sources(1)  # the corpus sizes: tiled copies would hand LZ codecs repeats
    gray, rgb = src["gray8"][0], src["rgb8"][0]
    page = src["bilevel1"][0].astype(np.uint8) * 255
    arrays = {
        "photo, grey": gray,
        "photo, RGB": rgb,
        "scanned page, 0/255": page,
        "plot, RGB (drawn)": drawn_plot(),
        "photo, grey 16-bit": src["gray16"][0],
    }
    codecs = {
        "rowpack_packbits": PackBits(),
        "rowpack_packbits, 1.1.0's rows": Rows110(),
        "Blosc lz4 shuffle (default)": numcodecs.Blosc(),
        "Blosc zstd shuffle": numcodecs.Blosc(cname="zstd", clevel=5, shuffle=numcodecs.Blosc.SHUFFLE),
        "Zlib level 1 (default)": numcodecs.Zlib(),
        "Zlib level 6": numcodecs.Zlib(level=6),
    }
    result = {}
    for name, a in arrays.items():
        chunks = (256,) + a.shape[1:]
        for cname, codec in codecs.items():
            if isinstance(codec, Rows110):  # zarr would make the registered codec of its id: size only
                stored = sum(len(codec.encode(a[y : y + 256])) for y in range(0, a.shape[0], 256))
                result[(name, cname)] = a.nbytes / stored
                print(f"| {name} | {'x'.join(map(str, a.shape))} | {cname} | {a.nbytes / stored:.2f} | | |")
                continue
            writes, reads = [], []
            for _ in range(repeat):
                store = zarr.MemoryStore()
                z = zarr.create(shape=a.shape, chunks=chunks, dtype=a.dtype, compressor=codec, store=store)
                t = clock()
                z[:] = a
                writes.append(clock() - t)
                t = clock()
                back = z[:]
                reads.append(clock() - t)
            assert np.array_equal(back, a)
            stored = sum(len(v) for k, v in store.items() if not k.startswith("."))
            result[(name, cname)] = a.nbytes / stored
            print(f"| {name} | {'x'.join(map(str, a.shape))} | {cname} | {a.nbytes / stored:.2f} | "
                  f"{a.nbytes / statistics.median(writes) / 1e6:.0f} | {a.nbytes / statistics.median(reads) / 1e6:.0f} |")
    print()
    return result


def bench_pip(repeat):
    print("## 3. pip install\n")
    if not (ROOT / "pyproject.toml").exists():
        print("No pyproject.toml in this tree: nothing to time.\n")
        return None
    times = {"pip install . (build and install)": [], "pip install the wheel": []}
    # The venvs' own rowpack, not one on PYTHONPATH.
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}

    def run(*args, **kwargs):
        done = subprocess.run(*args, env=env, capture_output=True, text=True, **kwargs)
        if done.returncode:
            raise SystemExit(f"{' '.join(map(str, args[0]))} failed:\n{done.stdout}{done.stderr}")
        return done.stdout

    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        for i in range(repeat):
            venv = tmp / f"venv{i}"
            run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)])
            pip = [str(venv / "bin" / "python"), "-m", "pip", "--disable-pip-version-check", "--no-input",
                   "--no-cache-dir"]
            src = tmp / f"src{i}"  # a fresh copy: no build directory left from before
            shutil.copytree(ROOT, src, ignore=shutil.ignore_patterns("build", ".git"))
            t = clock()
            run(pip + ["install", "--no-build-isolation", "--no-index", str(src)])
            times["pip install . (build and install)"].append(clock() - t)
            wheels = tmp / f"wheels{i}"
            run(pip + ["wheel", "--no-build-isolation", "--no-index", "--no-deps", "-w", str(wheels), str(src)])
            venv2 = tmp / f"venv2{i}"
            run([sys.executable, "-m", "venv", "--system-site-packages", str(venv2)])
            pip2 = [str(venv2 / "bin" / "python"), "-m", "pip", "--disable-pip-version-check", "--no-input"]
            t = clock()
            run(pip2 + ["install", "--no-index", "--no-deps", *map(str, wheels.glob("*.whl"))])
            times["pip install the wheel"].append(clock() - t)
            out = run([str(venv2 / "bin" / "python"), "-c",
                       "import rowpack; print(rowpack.decode(rowpack.encode(b'ab' * 8, row_bytes=4), 4, 4).sum())"],
                      cwd=tmp)
            assert out.split() == [str(sum(b"ab" * 8))]
    print(f"{os.cpu_count()} cores; medians of {repeat}\n")
    print("| step | s |")
    print("|---|---:|")
    for k, v in times.items():
        print(f"| {k} | {statistics.median(v):.1f} |")
    print()
    return {k: statistics.median(v) for k, v in times.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--scale", type=float, default=8, help="image size against the corpus (tiff_layouts.py)")
    parser.add_argument("--only", choices=("imread", "alloc", "zarr", "pip"))
    parser.add_argument("--layout", help="imread and alloc: only the layouts whose names hold this")
    args = parser.parse_args()
    load_before = os.getloadavg()[0]
    cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
    print(f"rowpack {rowpack.__version__}; Python {platform.python_version()}, numpy {np.__version__}, "
          f"zarr {zarr.__version__}, numcodecs {numcodecs.__version__}; {cpu}, {os.cpu_count()} cores, "
          f"{len(os.sched_getaffinity(0))} available to this process; load average {load_before:.2f} before\n")
    summary = []
    if args.only in (None, "imread"):
        with tempfile.TemporaryDirectory() as tmp:
            r = bench_imread(tmp, args.scale, args.repeat, args.layout)
        worst = min((v[0], k) for k, v in r.items())
        summary.append(f"tifffile.imread with rowpack >= Pillow on every layout: "
                       f"{'met' if worst[0] >= 1 else 'MISSED'} (lowest {worst[0]:.2f}x, {worst[1]})")
        worst = min((v[1], k) for k, v in r.items())
        summary.append(f"tifffile.imread with rowpack >= 10x tifffile alone on every layout: "
                       f"{'met' if worst[0] >= 10 else 'MISSED'} (lowest {worst[0]:.0f}x, {worst[1]})")
    if args.only in (None, "alloc"):
        with tempfile.TemporaryDirectory() as tmp:
            bench_alloc(tmp, args.scale, args.repeat, args.layout)
    if args.only in (None, "zarr"):
        bench_zarr(args.repeat)
    if args.only in (None, "pip"):
        bench_pip(min(args.repeat, 3))
    targets = "".join(f"- {line}\n" for line in summary)
    print((f"## Targets\n\n{targets}\n" if summary else "") +
          f"load average {load_before:.2f} before, {os.getloadavg()[0]:.2f} after")


if __name__ == "__main__":
    main()
