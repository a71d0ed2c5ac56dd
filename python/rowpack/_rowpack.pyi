# Type stubs of the compiled module, which rowpack/__init__.py re-exports.
import sys
from collections.abc import Sequence
from typing import Any, TypeVar, overload

import numpy as np
import numpy.typing as npt

if sys.version_info >= (3, 12):
    from collections.abc import Buffer
else:
    from typing_extensions import Buffer

_Out = TypeVar("_Out", bound=Buffer)

__version__: str
"""The version of this binding, and of the library headers it was built with."""

library_version: str
"""The version of the rowpack library loaded at run time."""

class DataError(ValueError):
    """The packed data ended before the last row."""

    rows_complete: int
    """Rows decoded whole before the data ran out."""
    missing: int
    """Decoded bytes that the data did not hold."""
    partial: Any
    """The result with the missing bytes set to 0, as strict=False returns it."""

_Shape = Sequence[int]
_Sizes = Sequence[int] | npt.NDArray[np.integer[Any]]

@overload
def decode(
    data: Buffer,
    rows: int,
    row_bytes: int,
    *,
    out: None = None,
    strict: bool = True,
    shape: _Shape | None = None,
    dtype: npt.DTypeLike | None = None,
) -> npt.NDArray[Any]: ...
@overload
def decode(data: Buffer, rows: int, row_bytes: int, *, out: _Out, strict: bool = True) -> _Out: ...
def decode_strips(
    data: Buffer,
    offsets: _Sizes,
    byte_counts: _Sizes,
    rows: int,
    row_bytes: int,
    *,
    out: _Out | None = None,
    threads: int | None = None,
    height: int | None = None,
    strict: bool = True,
    shape: _Shape | None = None,
    dtype: npt.DTypeLike | None = None,
    width: int | None = None,
) -> npt.NDArray[Any] | _Out:
    """Decode one image's PackBits strips into one array, on threads of its own, in one call
    (width: 1-bit rows of that many pixels, unpacked to a byte of 0 or 1 each, bool by default)."""

def runs(
    data: Buffer, rows: int, width: int, *, strict: bool = True, max_runs: int | None = None
) -> npt.NDArray[np.int32]:
    """Decode 1-bit PackBits rows as an int32 (N, 3) array of (row, first, one past last)."""

def encode(rows: Buffer, *, row_bytes: int | None = None) -> bytes:
    """Encode rows of bytes as PackBits, each row (an index of the first axis) its own packets."""

def packbits_decode(data: Buffer, *, out: int | Buffer | None = None) -> bytes | Buffer | memoryview:
    """Decode a PackBits stream until its data ends (imagecodecs' call)."""

def packbits_encode(
    data: Buffer, *, axis: int | None = None, out: int | Buffer | None = None
) -> bytes | Buffer | memoryview:
    """Encode as PackBits, an array row by row along axis (imagecodecs' call)."""

class DicomRleError(ValueError):
    """A DICOM RLE Lossless frame is damaged; the message says what is wrong."""

    rows_complete: int
    """Rows decoded whole: rows 0 to rows_complete - 1."""
    partial: Any
    """The result with every later row 0, as strict=False returns it."""
    frame: int
    """The damaged frame's index (0 for the first); set by rowpack.pydicom.get_pixeldata only."""

@overload
def dicom_rle_decode(
    frame: Buffer,
    rows: int,
    columns: int,
    samples_per_pixel: int = 1,
    bits_allocated: int = 8,
    *,
    planar_configuration: int = 0,
    out: None = None,
    strict: bool = True,
) -> npt.NDArray[Any]: ...
@overload
def dicom_rle_decode(
    frame: Buffer,
    rows: int,
    columns: int,
    samples_per_pixel: int = 1,
    bits_allocated: int = 8,
    *,
    planar_configuration: int = 0,
    out: _Out,
    strict: bool = True,
) -> _Out: ...
def dicom_rle_encode(
    samples: Buffer,
    rows: int,
    columns: int,
    samples_per_pixel: int = 1,
    bits_allocated: int = 8,
    *,
    planar_configuration: int = 0,
) -> bytes:
    """Encode one frame as DICOM RLE Lossless, each row of each byte plane its own packets."""
