"""rowpack: PackBits rows for Python, decoded and encoded by the rowpack library.

    import rowpack
    pixels = rowpack.decode(strip, rows, row_bytes)   # numpy uint8, (rows, row_bytes)
    packed = rowpack.encode(pixels)                   # bytes, each row its own packets
    spans = rowpack.runs(strip, rows, width)          # 1-bit rows as (row, start, end) runs

decode() and runs() read any buffer in place; all three release the GIL while
the library works, so threads decoding separate strips run in parallel. Data
that ends before the last row raises DataError (a ValueError).

rowpack.numcodecs.PackBits is a numcodecs codec (id "rowpack_packbits") for
zarr and other numcodecs users.

DICOM RLE Lossless frames: dicom_rle_decode() and dicom_rle_encode();
rowpack.pydicom.register() makes pydicom decode and encode them through rowpack.
"""

from ._rowpack import (
    DataError,
    DicomRleError,
    __version__,
    decode,
    dicom_rle_decode,
    dicom_rle_encode,
    encode,
    library_version,
    runs,
)

__all__ = [
    "DataError",
    "DicomRleError",
    "__version__",
    "decode",
    "dicom_rle_decode",
    "dicom_rle_encode",
    "encode",
    "library_version",
    "runs",
]
