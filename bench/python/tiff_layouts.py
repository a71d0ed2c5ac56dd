"""PackBits TIFFs of every layout a reader meets, written by libtiff's own
encoder (tiffcp -c packbits from libtiff-tools) from the corpus images, for
the tifffile benchmark and the tests of rowpack.tifffile.

    files = write_layouts(directory, scale)   # {layout: (path, pixels)}

`scale` sets the size: at 1 the photos are 512 x 512 and the page
2550 x 3300 (the corpus sizes); the images are the corpus images tiled
(scale > 1; the page a quarter as many times, 5100 x 6600 at 8, a letter
page at 600 dpi) or cropped to an odd fraction (scale < 1, so that strips
and tiles do not divide them). `pixels` is the array tifffile returns for the
file (native byte order; 1-bit pixels as bool; planar samples first).
"""

import pathlib
import subprocess

import numpy as np
import tifffile

CORPUS = pathlib.Path(__file__).resolve().parents[1] / "corpus"

# layout -> (source image, tiffcp's options for it)
LAYOUTS = {
    "grey 8-bit, 64-row strips": ("gray8", ["-r", "64"]),
    "grey 8-bit, 1-row strips": ("gray8", ["-r", "1"]),
    "grey 8-bit, 256 x 256 tiles": ("gray8", ["-t", "-w", "256", "-l", "256"]),
    "RGB 8-bit, 64-row strips": ("rgb8", ["-r", "64"]),
    "RGB 8-bit planar, 64-row strips": ("rgb8", ["-r", "64", "-p", "separate"]),
    "bilevel 1-bit, 64-row strips": ("bilevel1", ["-r", "64"]),
    "grey 16-bit, 64-row strips": ("gray16", ["-r", "64"]),
    "grey 16-bit big-endian, 64-row strips": ("gray16", ["-r", "64", "-B"]),
}


def _corpus(name):
    w, h, d = (int(v) for v in (CORPUS / (name + ".txt")).read_text().split())
    return np.fromfile(CORPUS / (name + ".raw"), np.uint8).reshape(h, -1), w, h


def _sized(a, scale):
    """`a` tiled `scale` times each way, or cropped to about `scale` of it."""
    if scale >= 1:
        return np.tile(a, (int(scale), int(scale)) + (1,) * (a.ndim - 2))
    h, w = (max(3, int(n * scale) | 1) for n in a.shape[:2])
    return np.ascontiguousarray(a[:h, :w])


def sources(scale):
    """The source images: name -> (pixels, tifffile.imwrite options)."""
    gray, _, _ = _corpus("photo_gray8")
    rgb, w, h = _corpus("photo_rgb24")
    rgb = rgb.reshape(h, w, 3)
    page, w, _ = _corpus("page_bilevel1")
    page = np.unpackbits(page, axis=1)[:, :w].astype(bool)
    gray = _sized(gray, scale)
    # 16 bits whose two bytes differ: the photo as the high byte over a
    # smooth ramp, so runs are of whole equal pixels.
    ramp = (np.arange(gray.shape[1], dtype=np.uint16) // 64 % 256)[None, :]
    return {
        "gray8": (gray, {"photometric": "minisblack"}),
        "rgb8": (_sized(rgb, scale), {"photometric": "rgb"}),
        "bilevel1": (_sized(page, max(scale / 4, min(scale, 1))), {"photometric": "minisblack"}),
        "gray16": ((gray.astype(np.uint16) << 8) | ramp, {"photometric": "minisblack"}),
    }


def write_layouts(directory, scale=1.0, layouts=LAYOUTS):
    """Writes each layout's file into `directory`: {layout: (path, pixels)}."""
    directory = pathlib.Path(directory)
    src = sources(scale)
    files = {}
    for layout, (name, options) in layouts.items():
        pixels, kwargs = src[name]
        plain = directory / f"{name}.plain.tif"
        if not plain.exists():
            # No shape description (tiffcp would copy it, and tifffile would
            # reshape planar samples by it).
            tifffile.imwrite(plain, pixels, metadata=None, **kwargs)
        path = directory / (layout.replace(" ", "_").replace(",", "") + ".tif")
        subprocess.run(["tiffcp", "-c", "packbits", *options, str(plain), str(path)], check=True)
        files[layout] = (path, np.moveaxis(pixels, -1, 0) if "separate" in options else pixels)
    return files
