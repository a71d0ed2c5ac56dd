"""Many threads at once: each call has its own codec and stream, and the GIL
is released while the library works."""

import os
import signal
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import rowpack
from support import corpus_images


def test_many_threads_decode_encode_and_runs():
    images = corpus_images()
    jobs = []
    for image in images:
        for y, rows in image.strips(64):
            jobs.append((image, rows, rowpack.encode(rows)))

    def work(job):
        image, rows, packed = job
        got = rowpack.decode(packed, len(rows), image.row_bytes)
        again = rowpack.encode(got)
        out = np.empty_like(rows)
        rowpack.decode(memoryview(again), len(rows), image.row_bytes, out=out)
        spans = rowpack.runs(packed, len(rows), image.width) if image.depth == 1 else None
        return got, again, out, spans

    serial = [work(job) for job in jobs]
    with ThreadPoolExecutor(max_workers=16) as pool:
        for _ in range(3):
            for (image, rows, packed), want, got in zip(jobs, serial, pool.map(work, jobs * 1)):
                assert np.array_equal(got[0], rows) and got[1] == packed
                assert np.array_equal(got[2], rows)
                assert (got[3] is None) == (want[3] is None)
                if got[3] is not None:
                    assert np.array_equal(got[3], want[3])


def test_errors_on_many_threads():
    packed = rowpack.encode(np.arange(4096, dtype=np.uint8).reshape(16, 256))

    def work(cut):
        try:
            rowpack.decode(packed[:cut], 16, 256)
        except rowpack.DataError as e:
            return e.rows_complete, e.missing, e.partial.tobytes()
        return None

    cuts = list(range(0, len(packed), 37))
    serial = [work(c) for c in cuts]
    with ThreadPoolExecutor(max_workers=8) as pool:
        assert list(pool.map(work, cuts)) == serial


def test_gil_is_released_while_decoding():
    """Another thread runs while decode() works: it sees the first row
    written and the second not yet at least once (with the GIL held it could
    not run until decode() had returned). Between the two rows lie 128 MiB
    of no-op headers, tens of milliseconds of the library's work."""
    row = np.full((1, 16), 1, np.uint8)
    packed = rowpack.encode(row) + b"\x80" * (128 << 20) + rowpack.encode(row)
    out = np.zeros((2, 16), np.uint8)
    for attempt in range(10):
        out[:] = 0
        started = threading.Event()

        def work():
            started.set()
            rowpack.decode(packed, 2, 16, out=out)

        t = threading.Thread(target=work)
        t.start()
        started.wait()
        seen_half = False
        while t.is_alive() and not seen_half:
            seen_half = out[0, 0] == 1 and out[1, -1] == 0
        t.join()
        assert out.all()
        if seen_half:
            return
    raise AssertionError("no other thread ran while decode() worked, in 10 tries")


def test_decode_strips_from_many_threads():
    """Python threads each running decode_strips on threads of its own, and
    decode calls beside them, large enough to release the GIL."""
    images = [image for image in corpus_images() if image.height >= 64]
    jobs = []
    for image in images:
        strips = [rowpack.encode(rows) for _, rows in image.strips(16)]
        data = b"".join(strips)
        offsets = np.cumsum([0] + [len(s) for s in strips[:-1]]).tolist()
        jobs.append((image, data, offsets, [len(s) for s in strips]))

    def work(job):
        image, data, offsets, counts = job
        got = rowpack.decode_strips(data, offsets, counts, 16, image.row_bytes, height=image.height, threads=3)
        whole = rowpack.decode(rowpack.encode(image.rows), image.height, image.row_bytes)
        return np.array_equal(got, image.rows) and np.array_equal(whole, image.rows)

    with ThreadPoolExecutor(max_workers=8) as pool:
        assert all(pool.map(work, jobs * 6))


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork here")
def test_fork_while_threads_wait_for_the_gil():
    """A child forked while other threads decoded (and waited in turn for
    the GIL) decodes all the same: the turns of threads it does not have
    are not waited for."""
    rows = np.tile(np.arange(256, dtype=np.uint8), (256, 1))  # 64 KiB: the GIL is released
    packed = rowpack.encode(rows)
    stop = threading.Event()

    def work():
        out = np.empty_like(rows)
        while not stop.is_set():
            rowpack.decode(packed, 256, 256, out=out)

    workers = [threading.Thread(target=work) for _ in range(8)]
    for t in workers:
        t.start()
    try:
        for _ in range(300):
            pid = os.fork()
            if pid == 0:
                ok = np.array_equal(rowpack.decode(packed, 256, 256), rows)
                os._exit(0 if ok else 1)
            deadline = time.monotonic() + 10
            while (done := os.waitpid(pid, os.WNOHANG))[0] == 0 and time.monotonic() < deadline:
                time.sleep(0.001)
            if done[0] == 0:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
                raise AssertionError("the forked child hung in decode()")
            assert os.waitstatus_to_exitcode(done[1]) == 0
    finally:
        stop.set()
        for t in workers:
            t.join()
