"""examples/python/dask_tiff_archive.py as a user runs it: an archive of
PackBits TIFFs of every layout (written by libtiff), one that only tifffile
decodes and two that nothing here decodes, on a LocalCluster of two worker
processes and as two parts of a job array; both stores must hold the pixels
written, in their shape and dtype."""

import subprocess
import sys

import numpy as np
import pytest
import tifffile
import zarr

from support import ROOT

sys.path.insert(0, str(ROOT / "bench" / "python"))
from tiff_layouts import write_layouts  # noqa: E402

EXAMPLE = ROOT / "examples" / "python" / "dask_tiff_archive.py"


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    root = tmp_path_factory.mktemp("archive")
    (root / "pages").mkdir()
    expected = {}
    for i, (layout, (path, pixels)) in enumerate(write_layouts(tmp_path_factory.mktemp("made"), 0.6).items()):
        name = f"pages/{path.stem}" if i % 2 else path.stem  # some in a subdirectory
        (root / (name + ".tif")).write_bytes(path.read_bytes())
        expected[name] = np.moveaxis(pixels, 0, -1) if "planar" in layout else pixels
        if layout.startswith("RGB 8-bit, 64"):
            # The same image in Deflate (tifffile decodes it) and in LZW (only imagecodecs would).
            for codec in ("zip", "lzw"):
                subprocess.run(["tiffcp", "-c", codec, str(path), str(root / f"{codec}.tif")], check=True)
            expected["zip"] = pixels
    (root / "notes.tif").write_text("not a TIFF")
    return root, expected


def run_example(*args, check=True):
    return subprocess.run([sys.executable, str(EXAMPLE), *map(str, args)], check=check,
                          capture_output=True, text=True, timeout=300)


def check_store(store, expected):
    group = zarr.open_group(str(store), mode="r")
    for name, pixels in expected.items():
        z = group[name]
        assert z.shape == pixels.shape and z.dtype == pixels.dtype, name
        assert np.array_equal(z[:], pixels), name
        assert z.compressor.codec_id == "rowpack_packbits"
        assert z.attrs["decoder"] == ("tifffile" if name == "zip" else "rowpack"), name
        assert z.attrs["byte_order"] == (">" if "big-endian" in name else "<"), name
        assert z.attrs["photometric"] == ("RGB" if "RGB" in name or name == "zip" else "MINISBLACK"), name
    assert "lzw" not in group and "notes" not in group


SUMMARY = "of 9 images (8 PackBits by rowpack, 1 by tifffile), 2 files skipped"


def check_lines(stderr, root):
    lines = stderr.splitlines()
    assert f"{root / 'lzw.tif'}: skipped: compression LZW, which tifffile cannot decode here" in lines
    assert any(line.startswith(f"{root / 'notes.tif'}: skipped: not a TIFF") for line in lines)
    assert f"{root / 'zip.tif'}: compression ADOBE_DEFLATE: decoded by tifffile" in lines


def test_local_cluster_of_two_worker_processes(archive, tmp_path):
    root, expected = archive
    result = run_example(root, tmp_path / "out.zarr", "--workers", 2)
    assert SUMMARY + ": decoded into" in result.stdout
    assert "on a LocalCluster of 2 worker processes at tcp://127.0.0.1:" in result.stdout
    check_lines(result.stderr, root)
    check_store(tmp_path / "out.zarr", expected)


def test_job_array_parts(archive, tmp_path):
    root, expected = archive
    store = tmp_path / "parts.zarr"
    for part in ("2/2", "1/2"):
        out = run_example(root, store, "--part", part).stdout
        assert f"part {part}: " in out and SUMMARY + ": decoded into" in out
    check_store(store, expected)


def test_strict_fails_before_writing(archive, tmp_path):
    root, _ = archive
    result = run_example(root, tmp_path / "s.zarr", "--part", "1/1", "--strict", check=False)
    assert result.returncode == 1 and "--strict: 3 files are not PackBits for rowpack" in result.stderr
    check_lines(result.stderr, root)
    assert not (tmp_path / "s.zarr").exists()


def test_a_strip_that_ends_early_fails_the_run(archive, tmp_path):
    root, _ = archive
    broken = tmp_path / "broken"
    broken.mkdir()
    source = next(root.rglob("bilevel*.tif"))
    data = bytearray(source.read_bytes())
    with tifffile.TiffFile(source) as tif:
        offset, count = tif.pages[0].dataoffsets[-1], tif.pages[0].databytecounts[-1]
    # The last strip rewritten as literal packets: they hold 128 of every
    # 129 bytes, fewer than its rows need.
    data[offset : offset + count] = b"\x7f" * count
    (broken / "short.tif").write_bytes(data)
    result = run_example(broken, tmp_path / "b.zarr", "--part", "1/1", check=False)
    assert result.returncode != 0 and "DataError: the data ran out in row" in result.stderr
