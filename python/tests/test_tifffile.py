"""rowpack.tifffile: tifffile reading PackBits TIFFs of every layout that
libtiff wrote, and writing them, through rowpack; against tifffile's own
decoder, Pillow's (libtiff) and libtiff's tiffcp."""

import io
import subprocess
import sys

import numpy as np
import pytest
import tifffile
from PIL import Image

import rowpack
import rowpack.tifffile as rt
from support import ROOT

sys.path.insert(0, str(ROOT / "bench" / "python"))
from tiff_layouts import LAYOUTS, write_layouts  # noqa: E402

try:
    import imagecodecs  # noqa: F401

    HAVE_IMAGECODECS = True
except ImportError:
    HAVE_IMAGECODECS = False


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    # About 0.6 of the corpus sizes: strips and tiles that do not divide the images.
    return write_layouts(tmp_path_factory.mktemp("layouts"), scale=0.6)


@pytest.fixture
def registered():
    rt.register()
    yield
    rt.unregister()


@pytest.fixture
def spy(monkeypatch):
    """Counts the page route's decode_strips calls."""
    calls = []
    real = rowpack._rowpack.decode_strips

    def counted(*args, **kwargs):
        calls.append(len(args[1]))
        return real(*args, **kwargs)

    monkeypatch.setattr(rowpack._rowpack, "decode_strips", counted)
    return calls


def pillow(path, like):
    """Pillow's pixels (libtiff decodes them), laid out as tifffile's."""
    pixels = np.asarray(Image.open(path))
    if pixels.ndim == 3 and like.shape[0] == pixels.shape[2]:
        pixels = np.moveaxis(pixels, -1, 0)  # planar: tifffile puts the samples first
    with tifffile.TiffFile(path) as tif:
        if tif.pages[0].photometric == 0 and pixels.dtype == bool:
            pixels = ~pixels  # Pillow shows MinIsWhite pixels as they look; tifffile as stored
    return pixels


@pytest.mark.parametrize("layout", LAYOUTS)
def test_reads_every_layout_as_tifffile_and_pillow_do(files, layout, spy):
    path, pixels = files[layout]
    own = tifffile.imread(path)  # tifffile's own decoder
    assert np.array_equal(pillow(path, own), own)
    assert np.array_equal(own, pixels)
    for pages in (True, False):
        rt.register(pages=pages)
        try:
            for maxworkers in (None, 1, 3):
                spy.clear()
                got = tifffile.imread(path, maxworkers=maxworkers)
                assert got.dtype == own.dtype and got.dtype.isnative and got.shape == own.shape
                assert np.array_equal(got, own), (pages, maxworkers)
                # The page route decodes every segment in decode_strips, the codec route none.
                with tifffile.TiffFile(path) as tif:
                    segments = len(tif.pages[0].dataoffsets)
                assert sum(spy) == (segments if pages else 0)
        finally:
            rt.unregister()


@pytest.mark.parametrize("photometric", ["minisblack", "miniswhite"])
@pytest.mark.parametrize("width, tiffcp", [(37, ["-r", "7"]), (1001, ["-r", "64"]), (77, ["-t", "-w", "32", "-l", "16"])])
def test_1bit_pages_unpacked_by_decode_strips(tmp_path, spy, monkeypatch, photometric, width, tiffcp):
    """1-bit pages of odd widths, strips and tiles, MinIsWhite left as
    stored (as tifffile leaves it): decode_strips unpacks the bits, equal to
    tifffile's own decoder and to Pillow's (libtiff)."""
    rng = np.random.default_rng(width)
    pixels = np.repeat(rng.random((99, width // 3 + 1)) < 0.5, 3, axis=1)[:, :width]
    plain, path = tmp_path / "plain.tif", tmp_path / "bits.tif"
    tifffile.imwrite(plain, pixels, photometric=photometric, metadata=None)
    subprocess.run(["tiffcp", "-c", "packbits", *tiffcp, str(plain), str(path)], check=True)
    own = tifffile.imread(path)
    assert own.dtype == bool and np.array_equal(own, pixels)
    rt.register()
    try:
        with monkeypatch.context() as m:
            m.setattr(np, "unpackbits", None)  # the bits unpacked by decode_strips, not by numpy
            got = tifffile.imread(path)
    finally:
        rt.unregister()
    with tifffile.TiffFile(path) as tif:
        assert len(spy) == 1 and sum(spy) == len(tif.pages[0].dataoffsets)
    assert got.dtype == bool and got.shape == own.shape and np.array_equal(got, own)
    assert np.array_equal(pillow(path, own), own)


def test_codec_tables_and_unregister():
    T = tifffile.TIFF
    before = (T.DECOMPRESSORS, T.COMPRESSORS, tifffile.TiffPage.asarray)
    rt.register()
    rt.register()  # twice is once
    try:
        assert T.DECOMPRESSORS[32773] is rowpack.packbits_decode
        assert T.COMPRESSORS[32773] is rowpack.packbits_encode
        assert 32773 in T.DECOMPRESSORS and 1 in T.DECOMPRESSORS
        assert T.DECOMPRESSORS[8] is before[0][8]  # other compressions as they were
        with pytest.raises(KeyError):
            T.DECOMPRESSORS[12345]
    finally:
        rt.unregister()
    assert (T.DECOMPRESSORS, T.COMPRESSORS, tifffile.TiffPage.asarray) == before
    rt.unregister()  # not registered: nothing to undo


def test_out_arrays_and_pages_of_a_multipage_file(files, registered, tmp_path):
    path, pixels = files["RGB 8-bit, 64-row strips"]
    out = np.zeros(pixels.shape, pixels.dtype)
    assert tifffile.imread(path, out=out) is not None and np.array_equal(out, pixels)
    assert np.array_equal(tifffile.imread(io.BytesIO(path.read_bytes())), pixels)  # no file to map
    mapped = tifffile.imread(path, out="memmap")
    assert isinstance(mapped, np.memmap) and np.array_equal(mapped, pixels)
    path16, pixels16 = files["grey 16-bit big-endian, 64-row strips"]
    with tifffile.TiffFile(path16) as tif:
        assert np.array_equal(tif.pages[0].asarray(squeeze=False), pixels16.reshape(tif.pages[0].shaped))
    stack = tmp_path / "stack.tif"
    tifffile.imwrite(stack, np.stack([pixels, pixels[::-1]]), compression="packbits")
    assert np.array_equal(tifffile.imread(stack), np.stack([pixels, pixels[::-1]]))


def test_a_short_strip_goes_to_tifffile_as_before(files, tmp_path):
    """A strip whose packets end early: the page route leaves the page to
    tifffile, which reports it as it does with the codec route."""
    path, _ = files["grey 8-bit, 64-row strips"]
    data = bytearray(path.read_bytes())
    with tifffile.TiffFile(path) as tif:
        offset, count = tif.pages[0].dataoffsets[1], tif.pages[0].databytecounts[1]
    data[offset : offset + count] = b"\x7f" * count  # literals that promise more than the strip holds
    broken = tmp_path / "short.tif"
    broken.write_bytes(data)
    errors = []
    for pages in (False, True):
        rt.register(pages=pages)
        try:
            with pytest.raises(tifffile.TiffFileError, match="corrupted strip") as error:
                tifffile.imread(broken)
            errors.append(str(error.value))
        finally:
            rt.unregister()
    assert errors[0] == errors[1]


def test_pages_the_route_leaves_to_tifffile(files, registered, spy, tmp_path):
    """FillOrder 2 (bits of each byte reversed), written by libtiff: tifffile's
    own asarray decodes it, through the codec tables."""
    path, pixels = files["bilevel 1-bit, 64-row strips"]
    reversed_bits = tmp_path / "fillorder2.tif"
    subprocess.run(["tiffcp", "-c", "packbits", "-f", "lsb2msb", str(path), str(reversed_bits)], check=True)
    with tifffile.TiffFile(reversed_bits) as tif:
        assert tif.pages[0].fillorder == 2
    assert np.array_equal(tifffile.imread(reversed_bits), pixels) and spy == []
    assert np.array_equal(pillow(reversed_bits, pixels), pixels)


def test_other_compressions_are_tifffiles(files, registered, tmp_path):
    _, pixels = files["grey 8-bit, 64-row strips"]
    for compression in (None, "zlib"):
        p = tmp_path / f"{compression}.tif"
        tifffile.imwrite(p, pixels, compression=compression)
        assert np.array_equal(tifffile.imread(p), pixels)


@pytest.mark.skipif(HAVE_IMAGECODECS, reason="imagecodecs is installed: tifffile has a PackBits encoder of its own")
def test_imwrite_packbits_needs_rowpack_without_imagecodecs(files, tmp_path):
    _, pixels = files["grey 8-bit, 64-row strips"]
    with pytest.raises((KeyError, ValueError, AttributeError)):
        tifffile.imwrite(tmp_path / "x.tif", pixels, compression="packbits")


# layout -> imwrite options that store it so
WRITES = {
    "grey 8-bit, 64-row strips": {"rowsperstrip": 64},
    "grey 8-bit, 1-row strips": {"rowsperstrip": 1},
    "grey 8-bit, 256 x 256 tiles": {"tile": (64, 48)},
    "RGB 8-bit, 64-row strips": {"photometric": "rgb", "rowsperstrip": 64},
    "RGB 8-bit planar, 64-row strips": {"photometric": "rgb", "planarconfig": "separate", "rowsperstrip": 64},
    "bilevel 1-bit, 64-row strips": {"rowsperstrip": 64},
    "grey 16-bit, 64-row strips": {"rowsperstrip": 64},
    "grey 16-bit big-endian, 64-row strips": {"rowsperstrip": 64, "byteorder": ">"},
}


@pytest.mark.parametrize("layout", WRITES)
def test_imwrite_packbits_reads_back_equal_in_libtiff(files, registered, tmp_path, layout):
    _, pixels = files[layout]
    path = tmp_path / "w.tif"
    tifffile.imwrite(path, pixels, compression="packbits", **WRITES[layout])
    with tifffile.TiffFile(path) as tif:
        page = tif.pages[0]
        assert page.compression == 32773
        # Rows of 8 bits and more are each their own packets, as the TIFF rule has it.
        if page.bitspersample != 1 and not page.is_tiled and page.planarconfig == 1:
            tif.filehandle.seek(page.dataoffsets[0])
            strip = tif.filehandle.read(page.databytecounts[0])
            first = np.ascontiguousarray(pixels[: page.rowsperstrip]).astype(page.parent.byteorder + pixels.dtype.char)
            assert strip == rowpack.encode(first.reshape(len(first), -1).view(np.uint8))
    assert np.array_equal(pillow(path, pixels), pixels)  # libtiff through Pillow
    plain = tmp_path / "plain.tif"  # libtiff decodes it into an uncompressed file
    subprocess.run(["tiffcp", "-c", "none", str(path), str(plain)], check=True)
    rt.unregister()
    assert np.array_equal(tifffile.imread(plain), pixels)
    assert np.array_equal(tifffile.imread(path), pixels)  # and tifffile's own decoder
