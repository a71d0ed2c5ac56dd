"""examples/python/dask_tiff_archive.py as a user runs it: an archive of
PackBits TIFFs (written by Pillow, through libtiff) decoded on a LocalCluster
of two worker processes, and as two parts of a job array; both stores must
hold what a serial decode gives, and what Pillow reads."""

import os
import subprocess
import sys

import numpy as np
import pytest
import tifffile
import zarr
from PIL import Image

import rowpack
from support import PILLOW_MODES, ROOT, corpus_images

EXAMPLE = ROOT / "examples" / "python" / "dask_tiff_archive.py"


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    root = tmp_path_factory.mktemp("archive")
    (root / "pages").mkdir()
    expected = {}
    for image in corpus_images():
        if image.depth not in PILLOW_MODES:
            continue
        mode = PILLOW_MODES[image.depth]
        im = Image.frombytes(mode, (image.width, image.height), image.rows.tobytes())
        for copy in range(2):  # a few files each, some in a subdirectory
            name = f"{image.name}_{copy}" if copy == 0 else f"pages/{image.name}_{copy}"
            im.save(root / (name + ".tif"), compression="packbits")
            expected[name] = image.rows
    return root, expected


def serial_decode(path):
    """Every strip of the first page, each with one rowpack.decode call."""
    with tifffile.TiffFile(path) as tif:
        page = tif.pages[0]
        row_bytes = (page.imagewidth * page.bitspersample * page.samplesperpixel + 7) // 8
        parts = []
        for i, (offset, count) in enumerate(zip(page.dataoffsets, page.databytecounts)):
            tif.filehandle.seek(offset)
            rows = min(page.rowsperstrip, page.imagelength - i * page.rowsperstrip)
            parts.append(rowpack.decode(tif.filehandle.read(count), rows, row_bytes))
    return np.concatenate(parts)


def run_example(*args):
    return subprocess.run([sys.executable, str(EXAMPLE), *map(str, args)], check=True,
                          capture_output=True, text=True, timeout=300).stdout


def check_store(store, root, expected):
    group = zarr.open_group(str(store), mode="r")
    for name, rows in expected.items():
        z = group[name]
        got = z[:]
        assert np.array_equal(got, serial_decode(root / (name + ".tif"))), name
        assert np.array_equal(got, rows), name  # the pixels Pillow wrote
        assert z.compressor.codec_id == "rowpack_packbits"
        assert z.attrs["width"] * z.attrs["bits_per_sample"] * z.attrs["samples_per_pixel"] <= 8 * z.shape[1]


def test_local_cluster_of_two_worker_processes(archive, tmp_path):
    root, expected = archive
    out = run_example(root, tmp_path / "out.zarr", "--workers", 2)
    assert "on a LocalCluster of 2 worker processes at tcp://127.0.0.1:" in out
    check_store(tmp_path / "out.zarr", root, expected)


def test_job_array_parts(archive, tmp_path):
    root, expected = archive
    store = tmp_path / "parts.zarr"
    for part in ("2/2", "1/2"):
        assert f"part {part}" in run_example(root, store, "--part", part)
    check_store(store, root, expected)


def test_a_strip_that_ends_early_fails_the_run(archive, tmp_path):
    root, expected = archive
    broken = tmp_path / "broken"
    broken.mkdir()
    source = root / "page_bilevel1_0.tif"
    data = bytearray(source.read_bytes())
    with tifffile.TiffFile(source) as tif:
        offset, count = tif.pages[0].dataoffsets[-1], tif.pages[0].databytecounts[-1]
    # The last strip rewritten as literal packets: they hold 128 of every
    # 129 bytes, fewer than its rows of white need.
    data[offset : offset + count] = b"\x7f" * count
    (broken / "short.tif").write_bytes(data)
    result = subprocess.run([sys.executable, str(EXAMPLE), str(broken), str(tmp_path / "b.zarr"), "--part", "1/1"],
                            capture_output=True, text=True, timeout=300)
    assert result.returncode != 0 and "DataError: the data ran out in row" in result.stderr
