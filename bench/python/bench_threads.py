#!/usr/bin/env python3
"""Threads: rowpack.decode on 1 to 8 threads, and decode_strips, against one
thread, for strips of 1 KiB to 1 MiB.

    PYTHONPATH=build/default/python/package taskset -c 0-7 python3 bench/python/bench_threads.py

Every result is verified before it is timed; times are medians of --repeat
repetitions (7). The strips are whole rows of a corpus image (--image, default photo_gray8,
a photo that PackBits barely shrinks: the most bytes to read per byte
decoded), repeated down the image where a strip needs more rows than it
has, so the library's work per byte is that of a real image.

1. Per call: each of N threads decodes its share (a run of consecutive
   strips) of the same list of strips (--per-call-total MiB of decoded
   bytes in all, 512: long enough that the threads' start, each woken in
   turn for the GIL after the barrier, about a millisecond, is not most of
   the 8 threads' time), one rowpack.decode(..., out=) call per strip, started together from a barrier; time from the barrier to the
   last thread's end. Speed-up = one thread's time / N threads' time. The
   last row is the interpreter's own floor for calls that keep the GIL:
   the same loop calling slice(), as many calls as of the smallest strips.
2. Per image: rowpack.decode_strips of an image of the same strips
   (--total MiB), threads=1 against threads=N, and 8 Python threads each
   making one rowpack.decode call per strip (a reader's thread pool); then
   numpy copying as many bytes on N threads against one, what the
   machine's memory bandwidth lets N threads gain.
3. Where the time of a small call goes: a call that decodes a 1 KiB strip,
   decode_strips of that strip (threads=2 asked, but one strip runs on the
   calling thread alone: the GIL kept), and decode_strips of the same rows
   as 1-row strips on threads=2 (one thread started, the GIL released and
   taken back), from one thread and from 8.
"""

import argparse
import os
import pathlib
import platform
import statistics
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import rowpack

CORPUS = pathlib.Path(__file__).resolve().parents[1] / "corpus"
clock = time.perf_counter
SIZES_KIB = [1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024]


IMAGE = "photo_gray8"


def image_rows(rows):
    """`rows` rows of the corpus image IMAGE, repeated down as needed."""
    w, h, d = (int(v) for v in (CORPUS / (IMAGE + ".txt")).read_text().split())
    img = np.fromfile(CORPUS / (IMAGE + ".raw"), np.uint8).reshape(h, -1)
    return np.tile(img, ((rows + h - 1) // h, 1))[:rows]


def strips_of(kib, total_mib):
    """(rows, row_bytes, [strip bytes], image) for strips of about `kib` KiB
    decoded (whole rows of IMAGE), `total_mib` MiB in all."""
    row_bytes = image_rows(1).shape[1]
    rows = max(1, round(kib * 1024 / row_bytes))
    count = max(1, total_mib * 1024 * 1024 // (rows * row_bytes))
    img = image_rows(rows * count)
    strips = [rowpack.encode(img[k * rows : (k + 1) * rows]) for k in range(count)]
    return rows, row_bytes, strips, img


def threaded(threads, work):
    """Time of `threads` threads each running work(i), from a barrier to the last end."""
    barrier = threading.Barrier(threads)
    spans = [None] * threads

    def run(i):
        barrier.wait()
        t = clock()
        work(i)
        spans[i] = (t, clock())

    ts = [threading.Thread(target=run, args=(i,)) for i in range(threads)]
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    return max(e for _, e in spans) - min(s for s, _ in spans)


def per_call(kib, total, repeat, counts):
    rows, rb, strips, img = strips_of(kib, total)
    outs = [np.empty((rows, rb), np.uint8) for _ in range(max(counts))]
    decode = rowpack.decode
    for k in (0, len(strips) - 1):
        assert np.array_equal(decode(strips[k], rows, rb), img[k * rows : (k + 1) * rows])

    def make(n):
        # Each thread its own run of consecutive strips, as a reader's
        # workers take the strips of their own part of an image.
        per = (len(strips) + n - 1) // n

        def work(i):
            out = outs[i]
            for s in strips[i * per : (i + 1) * per]:
                decode(s, rows, rb, out=out)
        return work

    times = {n: [] for n in counts}
    for _ in range(repeat):
        for n in counts:
            times[n].append(threaded(n, make(n)))
    return {n: statistics.median(v) for n, v in times.items()}


def builtin_floor(calls, repeat, counts):
    """The interpreter's own floor: N threads making `calls` calls in all of
    slice(), a builtin that holds the GIL, in the loop per_call() makes."""
    def make(n):
        per = calls // n

        def work(i):
            for _ in range(per):
                slice(i, 1, 2)
        return work

    return {n: statistics.median(threaded(n, make(n)) for _ in range(repeat)) for n in counts}


def per_image(kib, total, repeat, threads):
    rows, rb, strips, img = strips_of(kib, total)
    data = b"".join(strips)
    offsets = np.cumsum([0] + [len(s) for s in strips[:-1]])
    counts = [len(s) for s in strips]
    out = np.empty_like(img)
    for n in (1, threads):
        assert np.array_equal(rowpack.decode_strips(data, offsets, counts, rows, rb, threads=n), img)
    pool = ThreadPoolExecutor(threads)
    view = memoryview(data)

    def pooled():
        def one(k):
            o = offsets[k]
            rowpack.decode(view[o : o + counts[k]], rows, rb, out=out[k * rows : (k + 1) * rows])
        list(pool.map(one, range(len(strips))))

    pooled()
    assert np.array_equal(out, img)
    t1, tn, tp = [], [], []
    for _ in range(repeat):
        t = clock()
        rowpack.decode_strips(data, offsets, counts, rows, rb, out=out, threads=1)
        t1.append(clock() - t)
        t = clock()
        rowpack.decode_strips(data, offsets, counts, rows, rb, out=out, threads=threads)
        tn.append(clock() - t)
        t = clock()
        pooled()
        tp.append(clock() - t)
    pool.shutdown()
    return statistics.median(t1), statistics.median(tn), statistics.median(tp), len(strips)


def copy_speedup(total, repeat, threads):
    """What memory allows: numpy copying `total` MiB (the decoded size; numpy
    releases the GIL for it) on one thread and split among `threads`."""
    src = np.ones(total << 20, np.uint8)
    dst = np.zeros_like(src)
    parts = np.array_split(np.arange(src.size), threads)
    bounds = [(p[0], p[-1] + 1) for p in parts]
    t1, tn = [], []
    for _ in range(repeat):
        t = clock()
        np.copyto(dst, src)
        t1.append(clock() - t)
        tn.append(threaded(threads, lambda i: np.copyto(dst[bounds[i][0]:bounds[i][1]],
                                                         src[bounds[i][0]:bounds[i][1]])))
    return statistics.median(t1) / statistics.median(tn)


def one_kib_calls(s, rows, rb, two, offsets, counts):
    """The calls of section 3, as (label, call(out)), on a 1 KiB strip s of rows x rb bytes."""
    return (("decode (GIL held)", lambda o: rowpack.decode(s, rows, rb, out=o)),
            ("decode_strips, one strip (GIL held)", lambda o: rowpack.decode_strips(
                s, [0], [len(s)], rows, rb, out=o, threads=2)),
            ("decode_strips, its rows as 1-row strips on 2 threads (a thread started, the GIL released)",
             lambda o: rowpack.decode_strips(two, offsets, counts, 1, rb, out=o, threads=2)))


def small_call_cost(repeat, threads):
    rows, rb, strips, img = strips_of(1, 8)
    s = strips[0]
    out = np.empty((rows, rb), np.uint8)
    n = 20000
    results = {}
    one_row = [rowpack.encode(img[k : k + 1]) for k in range(rows)]
    two = b"".join(one_row)
    counts = [len(r) for r in one_row]
    offsets = [sum(counts[:k]) for k in range(rows)]
    for label, call in one_kib_calls(s, rows, rb, two, offsets, counts):
        call(out)
        assert np.array_equal(out, img[:rows]), label
        for t in (1, threads):
            outs = [np.empty((rows, rb), np.uint8) for _ in range(t)]

            def work(i):
                o = outs[i]
                for _ in range(n // t):
                    call(o)
            v = statistics.median(threaded(t, work) for _ in range(repeat))
            results[(label, t)] = v / (n // t * t) * 1e6
    return results


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--repeat", type=int, default=7)
    ap.add_argument("--total", type=int, default=128, help="MiB decoded per measurement, sections 2 and 3")
    ap.add_argument("--per-call-total", type=int, default=512, help="MiB decoded per measurement, section 1")
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--sections", default="123", help="which sections to run (default all: 123)")
    ap.add_argument("--sizes", default=",".join(map(str, SIZES_KIB)), help="strip sizes, KiB")
    ap.add_argument("--image", default=IMAGE, help=f"the corpus image whose rows make the strips ({IMAGE})")
    a = ap.parse_args()
    globals()["IMAGE"] = a.image
    sizes = [int(v) for v in a.sizes.split(",")]
    cores = len(os.sched_getaffinity(0))
    cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
    print(f"# rowpack threads: {cpu}, {cores} cores to this process, Python {platform.python_version()}, "
          f"rowpack {rowpack.library_version}, strips of {a.image}'s rows, {a.per_call_total} MiB (section 1) "
          f"and {a.total} MiB (section 2) decoded per measurement, "
          f"medians of {a.repeat}\n")
    summary = []

    if "1" in a.sections:
        counts = sorted({1, 2, 4, a.threads})
        print("## 1. Per call: rowpack.decode, one call per strip, on N threads\n")
        print("| strip | strips | " + " | ".join(f"{n} thr ms" for n in counts) + " | "
              + " | ".join(f"{n} thr speed-up" for n in counts[1:]) + " |")
        print("|---:|---:|" + "---:|" * (2 * len(counts) - 1))
        for kib in sizes:
            t = per_call(kib, a.per_call_total, a.repeat, counts)
            ups = [t[1] / t[n] for n in counts[1:]]
            print(f"| {kib} KiB | {a.per_call_total * 1024 // kib} | " + " | ".join(f"{t[n] * 1e3:.1f}" for n in counts)
                  + " | " + " | ".join(f"{u:.2f}x" for u in ups) + " |", flush=True)
            need = 4.0 if kib >= 64 else 1.0
            summary.append((f"{a.threads} threads >= {need:g}x one thread, {kib} KiB strips", ups[-1] >= need, ups[-1]))
        calls = a.per_call_total * 1024 // min(sizes)
        t = builtin_floor(calls, a.repeat, counts)
        print(f"| slice(), a builtin holding the GIL | {calls} calls | " + " | ".join(f"{t[n] * 1e3:.1f}" for n in counts)
              + " | " + " | ".join(f"{t[1] / t[n]:.2f}x" for n in counts[1:]) + " |")
        print()

    if "2" in a.sections:
        print(f"## 2. Per image: decode_strips, threads=1 against threads={a.threads}, "
              f"and {a.threads} pool threads calling decode per strip\n")
        print(f"| strip | strips | threads=1 ms | threads={a.threads} ms | speed-up | "
              f"pool of {a.threads}, decode per strip ms | pool speed-up |")
        print("|---:|---:|---:|---:|---:|---:|---:|")
        for kib in sizes:
            t1, tn, tp, n = per_image(kib, a.total, a.repeat, a.threads)
            print(f"| {kib} KiB | {n} | {t1 * 1e3:.1f} | {tn * 1e3:.1f} | {t1 / tn:.2f}x | {tp * 1e3:.1f} | "
                  f"{t1 / tp:.2f}x |", flush=True)
            if kib == 8:
                summary.append((f"decode_strips threads={a.threads} >= 5x threads=1, 8 KiB strips", t1 / tn >= 5, t1 / tn))
        print(f"\nWhat memory allows: numpy copying {a.total} MiB on {a.threads} threads, "
              f"{copy_speedup(a.total, a.repeat, a.threads):.2f}x one thread.")
        print()

    if "3" in a.sections:
        print("## 3. A 1 KiB strip: the cost of one call, µs\n")
        print("| call | 1 thread | %d threads |" % a.threads)
        print("|---|---:|---:|")
        r = small_call_cost(a.repeat, a.threads)
        for label, _ in one_kib_calls(*[None] * 6):
            print(f"| {label} | {r[(label, 1)]:.2f} | {r[(label, a.threads)]:.2f} |")
        print()

    print("## Targets\n")
    for text, ok, value in summary:
        print(f"- {'met' if ok else 'NOT met'}: {text} ({value:.2f}x)")


if __name__ == "__main__":
    main()
