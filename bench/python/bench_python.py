#!/usr/bin/env python3
"""The python package against Pillow's PackBits decoder and a numpy encoder,
its call overhead, and 8 threads against 8 processes.

    PYTHONPATH=build/default/python/package taskset -c 0-7 python3 bench/python/bench_python.py

Every result is verified before it is timed. Times are medians of --repeat
repetitions (9), ours and the peer's taken in turn in each repetition, in
one process; decode and encode each timed warm (after an untimed pass of
the same code) and decode also cold (right after the other's pass). Prints markdown tables (MB/s are of decoded bytes, 10**6 B/s).

1. Decode: every 64-row strip (and every 1-row strip) of each corpus image,
   one call per strip: rowpack.decode against Pillow's own decoder,
   Image.frombytes(mode, size, strip, "packbits", mode).
2. Call overhead: one call decoding a one-row strip of 16 bytes.
3. Threads and processes: 8 strips of an image, each decoded about 0.25 s
   long (or --units times) by its own worker into its own out= array: one
   thread doing all 8 in turn, 8 threads, and 8 processes (forked; timed
   from a barrier). Speed-up = one thread's time / the 8 workers' time,
   from the first worker's start to the last one's end; for six strip
   sizes, since a call holds the GIL for a fixed time before and after the
   library's work.
4. Encode: rowpack.encode against numpy_encode below, a PackBits encoder
   written with numpy's whole-array operations, both on the whole image.
"""

import argparse
import multiprocessing
import os
import pathlib
import platform
import statistics
import threading
import time
import timeit

import numpy as np
from PIL import Image

import rowpack

CORPUS = pathlib.Path(__file__).resolve().parents[1] / "corpus"
MODES = {1: "1", 8: "L", 24: "RGB"}
clock = time.perf_counter


def load(name):
    w, h, d = (int(v) for v in (CORPUS / (name + ".txt")).read_text().split())
    rows = np.fromfile(CORPUS / (name + ".raw"), np.uint8).reshape(h, -1)
    return w, h, d, rows


def numpy_encode(rows):
    """PackBits rows, each row its own packets, with numpy doing the work on
    the whole array at once: runs of 2 or more equal bytes become replicate
    packets (at most 128 bytes each; a remainder of 1 a 1-byte literal), the
    other bytes literal packets of at most 128."""
    height, n = rows.shape
    flat = rows.reshape(-1)
    size = flat.size
    brk = np.empty(size, bool)
    brk[0] = True
    np.not_equal(flat[1:], flat[:-1], out=brk[1:])
    brk[::n] = True  # a run never crosses a row's end
    starts = np.flatnonzero(brk)
    lengths = np.diff(np.append(starts, size))
    single = lengths == 1

    def pieces(first, length):
        k = (length + 127) // 128
        which = np.repeat(np.arange(len(first)), k)
        index = np.arange(len(which)) - np.repeat(np.cumsum(k) - k, k)
        return first[which] + 128 * index, np.minimum(length[which] - 128 * index, 128)

    rep_pos, rep_len = pieces(starts[~single], lengths[~single])
    lone = starts[single]
    new = np.ones(len(lone), bool)
    new[1:] = (lone[1:] != lone[:-1] + 1) | (lone[1:] % n == 0)
    lit_pos, lit_len = pieces(lone[new], np.diff(np.append(np.flatnonzero(new), len(lone))))
    is_rep = rep_len >= 2
    pos = np.concatenate((rep_pos[is_rep], rep_pos[~is_rep], lit_pos))
    length = np.concatenate((rep_len[is_rep], rep_len[~is_rep], lit_len))
    replicate = np.concatenate((np.ones(is_rep.sum(), bool), np.zeros(len(pos) - is_rep.sum(), bool)))
    order = np.argsort(pos)
    pos, length, replicate = pos[order], length[order], replicate[order]
    packet = 1 + np.where(replicate, 1, length)
    at = np.cumsum(packet) - packet
    out = np.empty(int(packet.sum()), np.uint8)
    out[at] = np.where(replicate, 257 - length, length - 1).astype(np.uint8)
    out[at[replicate] + 1] = flat[pos[replicate]]
    lp, ll, lo = pos[~replicate], length[~replicate], at[~replicate] + 1
    before = np.cumsum(ll) - ll
    step = np.arange(int(ll.sum()))
    out[step + np.repeat(lo - before, ll)] = flat[step + np.repeat(lp - before, ll)]
    return out.tobytes()


def median_pair(repeat, ours, peer, warm=True):
    """Medians of the two callables' run times, taken in turn. Warm: each
    timed run follows an untimed run of the same callable, so both work from
    warm caches; otherwise each follows the other's run, which has evicted
    much of what it had in cache."""
    a, b = [], []
    for _ in range(repeat):
        for f, times in ((ours, a), (peer, b)):
            if warm:
                f()
            t = clock()
            f()
            times.append(clock() - t)
    return statistics.median(a), statistics.median(b)


def bench_decode(names, repeat):
    print("## 1. Decode: rowpack.decode against Pillow's PackBits decoder\n")
    print("Warm: each timed pass follows an untimed pass of the same decoder. "
          "Cold: each follows the other decoder's pass.\n")
    print("| image | rows per strip | strips | rowpack MB/s | Pillow MB/s | ratio, warm | ratio, cold |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    ratios = {}
    for name in names:
        w, h, d, rows = load(name)
        mode = MODES[d]
        for per in (64, 1):
            strips = [(rowpack.encode(rows[y : y + per]), min(per, h - y)) for y in range(0, h, per)]
            rb = rows.shape[1]
            for (s, n), y in zip(strips, range(0, h, per)):  # verified first
                assert np.array_equal(rowpack.decode(s, n, rb), rows[y : y + n])
                assert Image.frombytes(mode, (w, n), s, "packbits", mode).tobytes() == rows[y : y + n].tobytes()

            def ours():
                for s, n in strips:
                    rowpack.decode(s, n, rb)

            def pillow():
                for s, n in strips:
                    Image.frombytes(mode, (w, n), s, "packbits", mode)

            t_ours, t_pil = median_pair(repeat, ours, pillow)
            c_ours, c_pil = median_pair(repeat, ours, pillow, warm=False)
            ratios[(name, per)] = t_pil / t_ours, c_pil / c_ours
            print(f"| {name} | {per} | {len(strips)} | {rows.nbytes / t_ours / 1e6:.0f} | "
                  f"{rows.nbytes / t_pil / 1e6:.0f} | {t_pil / t_ours:.2f}x | {c_pil / c_ours:.2f}x |")
    print()
    return ratios


def bench_overhead(repeat):
    print("## 2. Call overhead: one call, a one-row strip of 16 bytes\n")
    row = np.arange(16, dtype=np.uint8).reshape(1, 16)
    strip = rowpack.encode(row)
    out = np.empty((1, 16), np.uint8)
    env = {"decode": rowpack.decode, "encode": rowpack.encode, "s": strip, "o": out, "r": row,
           "frombytes": Image.frombytes}
    cases = [("rowpack.decode(s, 1, 16)", "decode(s, 1, 16)"),
             ("rowpack.decode(s, 1, 16, out=o)", "decode(s, 1, 16, out=o)"),
             ("rowpack.encode(r)", "encode(r)"),
             ("Pillow: Image.frombytes('L', (16, 1), s, 'packbits', 'L')",
              "frombytes('L', (16, 1), s, 'packbits', 'L')")]
    print("| call | us per call |")
    print("|---|---:|")
    result = {}
    for label, stmt in cases:
        timer = timeit.Timer(stmt, globals=env)
        loops = 20000
        per = statistics.median(t / loops for t in timer.repeat(repeat, loops)) * 1e6
        result[label] = per
        print(f"| `{label}` | {per:.2f} |")
    print()
    return result


def _unit(strip, rows, row_bytes, units, use_out):
    out = np.empty((rows, row_bytes), np.uint8)
    decode = rowpack.decode
    if use_out:
        for _ in range(units):
            decode(strip, rows, row_bytes, out=out)
    else:
        for _ in range(units):
            decode(strip, rows, row_bytes)


def _timed_unit(barrier, args):
    barrier.wait()
    t0 = clock()
    _unit(*args)
    return t0, clock()


def _process_main(barrier, args, queue):
    queue.put(_timed_unit(barrier, args))


# Strips for section 3: (image, rows per strip); each of the 8 workers
# decodes its own strip of the image, or the whole image when it has fewer.
SCALING = [("photo_gray8", 64), ("photo_rgb24", 64), ("page_bilevel1", 400), ("photo_gray8", 512),
           ("photo_rgb24", 512), ("page_bilevel1", 3300)]


def bench_scaling(repeat, units_arg, workers=8):
    cores = len(os.sched_getaffinity(0))
    print(f"## 3. {workers} threads against {workers} processes "
          f"({cores} cores available to this process)\n")
    print(f"Each of {workers} workers decodes its own strip, into its own out= array, "
          "for about 0.25 s; one thread does the same 8 units in turn.\n")
    print("| strip | decoded | calls per worker | one thread s | 8 threads s | 8 processes s | "
          "threads speed-up | processes speed-up | threads / processes |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    ctx = multiprocessing.get_context("fork")
    result = {}
    for name, per in SCALING:
        w, h, d, rows = load(name)
        starts = [(i * per) % (h - per + 1) for i in range(workers)]
        jobs = [(rowpack.encode(rows[y : y + per]), per, rows.shape[1]) for y in starts]
        for (s, n, rb), y in zip(jobs, starts):
            assert np.array_equal(rowpack.decode(s, n, rb), rows[y : y + n])
        units = units_arg
        if not units:  # about 0.25 s of one worker's work
            t = clock()
            _unit(*jobs[0], 200, True)
            units = max(1, int(0.25 / ((clock() - t) / 200)))
        args = [(s, n, rb, units, True) for s, n, rb in jobs]
        serial, threaded, forked = [], [], []
        for _ in range(repeat):
            t = clock()
            for a in args:
                _unit(*a)
            serial.append(clock() - t)

            barrier = threading.Barrier(workers)
            spans = [None] * workers

            def run(i):
                spans[i] = _timed_unit(barrier, args[i])

            threads = [threading.Thread(target=run, args=(i,)) for i in range(workers)]
            for th in threads:
                th.start()
            for th in threads:
                th.join()
            threaded.append(max(e for _, e in spans) - min(s for s, _ in spans))

            barrier = ctx.Barrier(workers)
            queue = ctx.Queue()
            procs = [ctx.Process(target=_process_main, args=(barrier, args[i], queue)) for i in range(workers)]
            for p in procs:
                p.start()
            spans = [queue.get() for _ in procs]
            for p in procs:
                p.join()
            forked.append(max(e for _, e in spans) - min(s for s, _ in spans))
        t1, tt, tp = (statistics.median(v) for v in (serial, threaded, forked))
        result[(name, per)] = (t1 / tt, t1 / tp)
        print(f"| {name}, {per} rows | {per * rows.shape[1] // 1024} KiB | {units} | {t1:.3f} | {tt:.3f} | "
              f"{tp:.3f} | {t1 / tt:.2f}x | {t1 / tp:.2f}x | {(t1 / tt) / (t1 / tp):.0%} |")
    print()
    return result


def bench_encode(names, repeat):
    print("## 4. Encode: rowpack.encode against a numpy-vectorised encoder (whole image)\n")
    print("| image | rowpack MB/s | numpy MB/s | ratio | rowpack bytes | numpy bytes |")
    print("|---|---:|---:|---:|---:|---:|")
    ratios = {}
    for name in names:
        w, h, d, rows = load(name)
        ours, theirs = rowpack.encode(rows), numpy_encode(rows)
        assert np.array_equal(rowpack.decode(theirs, h, rows.shape[1]), rows)
        for y in range(0, h, 97):  # each row its own packets, in both
            assert np.array_equal(rowpack.decode(numpy_encode(rows[y : y + 1]), 1, rows.shape[1]), rows[y : y + 1])
        assert np.array_equal(rowpack.decode(ours, h, rows.shape[1]), rows)
        t_ours, t_np = median_pair(repeat, lambda: rowpack.encode(rows), lambda: numpy_encode(rows))
        ratios[name] = t_np / t_ours
        print(f"| {name} | {rows.nbytes / t_ours / 1e6:.0f} | {rows.nbytes / t_np / 1e6:.0f} | "
              f"{t_np / t_ours:.1f}x | {len(ours)} | {len(theirs)} |")
    print()
    return ratios


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeat", type=int, default=9)
    parser.add_argument("--units", type=int, default=0,
                        help="decodes of each strip per worker in section 3 (default: about 0.25 s of work)")
    parser.add_argument("--only", choices=("decode", "overhead", "scaling", "encode"))
    args = parser.parse_args()
    names = sorted(p.stem for p in CORPUS.glob("*.txt"))
    load_before = os.getloadavg()[0]
    print(f"rowpack {rowpack.__version__} (library {rowpack.library_version}); Python {platform.python_version()}, "
          f"numpy {np.__version__}, Pillow {Image.__version__}; {os.cpu_count()} cores, "
          f"{len(os.sched_getaffinity(0))} available to this process; load average {load_before:.2f} before\n")
    summary = []
    if args.only in (None, "decode"):
        r = bench_decode(names, args.repeat)
        for kind, i in (("warm", 0), ("cold", 1)):
            worst = min((v[i], k) for k, v in r.items() if k[1] == 64)
            summary.append(f"decode, 64-row strips, {kind}, against Pillow: >= 3x on every image: "
                           f"{'met' if worst[0] >= 3 else 'MISSED'} (lowest {worst[0]:.2f}x, {worst[1][0]})")
    if args.only in (None, "overhead"):
        r = bench_overhead(args.repeat)
        v = r["rowpack.decode(s, 1, 16)"]
        summary.append(f"call overhead of a one-row strip <= 1.5 us: {'met' if v <= 1.5 else 'MISSED'} ({v:.2f} us)")
    if args.only in (None, "scaling"):
        r = bench_scaling(min(args.repeat, 5), args.units)
        for (name, per), (st, sp) in r.items():
            summary.append(f"8 threads >= 80% of 8 processes' speed-up, {name} in {per}-row strips: "
                           f"{'met' if st >= 0.8 * sp else 'MISSED'} ({st:.2f}x against {sp:.2f}x, {st / sp:.0%})")
    if args.only in (None, "encode"):
        r = bench_encode(names, args.repeat)
        worst = min((v, k) for k, v in r.items())
        summary.append(f"encode >= 3x the numpy encoder: {'met' if worst[0] >= 3 else 'MISSED'} "
                       f"(lowest {worst[0]:.1f}x, {worst[1]})")
    print("## Targets\n")
    for line in summary:
        print("- " + line)
    print(f"\nload average {load_before:.2f} before, {os.getloadavg()[0]:.2f} after")


if __name__ == "__main__":
    main()
