"""rowpack.pydicom: DICOM RLE Lossless decoded and encoded by rowpack, inside pydicom.

    import pydicom, rowpack.pydicom
    from pydicom.uid import RLELossless
    rowpack.pydicom.register()
    ds = pydicom.dcmread("ct_rle.dcm")
    pixels = ds.pixel_array                            # decoded by rowpack
    plain.compress(RLELossless, encoding_plugin="rowpack")

register() puts this module first in pydicom.config.pixel_data_handlers, so
that every RLE Lossless dataset decodes through rowpack, and adds the encoder
plugin "rowpack" to pydicom.encoders.RLELosslessEncoder. The arrays are those
pydicom's own RLE handler returns: every frame, dtype and signedness from
Pixel Representation, the same shape and planar layout, YBR left as YBR.
A damaged frame raises rowpack.DicomRleError (a ValueError) naming what is
wrong, from get_pixeldata(ds); ds.pixel_array then tries pydicom's next
handler and shows that one's error, if any. Frames decode without the GIL
held. For pydicom 2.3 (Debian 12).
"""

import struct
import sys
import warnings

import numpy as np

from ._rowpack import DicomRleError, dicom_rle_decode, dicom_rle_encode

RLE_LOSSLESS = "1.2.840.10008.1.2.5"
PLUGIN_LABEL = "rowpack"

# What pydicom asks of a pixel data handler module.
HANDLER_NAME = "rowpack RLE Lossless"
DEPENDENCIES = {"numpy": ("http://www.numpy.org/", "NumPy")}
SUPPORTED_TRANSFER_SYNTAXES = [RLE_LOSSLESS]

# What pydicom asks of an encoder plugin module.
ENCODER_DEPENDENCIES = {RLE_LOSSLESS: ("numpy",)}

__all__ = ["DicomRleError", "get_pixeldata", "encode_frame", "register", "unregister"]


def is_available(uid=None):
    """True: the handler (no argument) and the encoder plugin (a transfer
    syntax UID) need nothing beyond rowpack and numpy."""
    return uid is None or uid == RLE_LOSSLESS


def supports_transfer_syntax(transfer_syntax):
    return transfer_syntax == RLE_LOSSLESS


def needs_to_convert_to_RGB(ds):
    """False: RLE Lossless samples are kept in the colour space they were stored in."""
    return False


def should_change_PhotometricInterpretation_to_RGB(ds):
    return False


def _frames(pixel_data, frames):
    """The frames of encapsulated Pixel Data: views of its bytes, with no
    copy, when each frame is one fragment (as pydicom, DCMTK and most writers
    store RLE frames); else pydicom's own frame reader (frames over several
    fragments, joined)."""
    from pydicom.encaps import generate_pixel_data_frame

    data = memoryview(pixel_data)
    fragments, at = [], 0
    while at + 8 <= len(data):
        group, element, length = struct.unpack_from("<HHI", data, at)
        if (group, element) == (0xFFFE, 0xE0DD):
            break
        if (group, element) != (0xFFFE, 0xE000) or length == 0xFFFFFFFF or at + 8 + length > len(data):
            fragments = None
            break
        fragments.append(data[at + 8:at + 8 + length])
        at += 8 + length
    # The first item is the Basic Offset Table.
    if fragments is not None and len(fragments) == frames + 1:
        return fragments[1:]
    return generate_pixel_data_frame(pixel_data, frames)


def get_pixeldata(ds, strict=True):
    """Every frame of `ds`'s RLE Lossless Pixel Data, decoded, as the 1-D
    array pydicom reshapes: frame after frame, each by sample (Planar
    Configuration 1, as pydicom takes RLE frames to be), samples in the
    machine's byte order and dtype from Bits Allocated and Pixel Representation.

    A damaged frame raises DicomRleError naming the frame and what is wrong,
    with rows_complete, frame (its index) and partial (the array, that
    frame's later rows and every later frame 0). strict=False keeps every
    row that decodes instead, the rest 0, and warns (RuntimeWarning) once per
    damaged frame, saying which rows it kept; reshape the result with
    pydicom.pixel_data_handlers.util.reshape_pixel_array(ds, arr)."""
    from pydicom.pixel_data_handlers.util import get_nr_frames, pixel_dtype

    transfer_syntax = ds.file_meta.TransferSyntaxUID
    if transfer_syntax != RLE_LOSSLESS:
        raise NotImplementedError(
            f"rowpack's handler decodes only RLE Lossless pixel data, not {transfer_syntax.name}"
        )
    if "PixelData" not in ds:
        raise AttributeError("the dataset has no Pixel Data (7FE0,0010)")
    rows, columns = ds.Rows, ds.Columns
    samples, bits = ds.SamplesPerPixel, ds.BitsAllocated
    if bits not in (8, 16, 32):
        raise NotImplementedError(f"RLE Lossless frames of {bits} bits allocated are not decoded")
    frames = get_nr_frames(ds)
    dtype = pixel_dtype(ds).newbyteorder("=")
    frame_bytes = rows * columns * samples * (bits // 8)

    out = np.empty(frames * frame_bytes, dtype=np.uint8)
    found = 0
    for index, frame in enumerate(_frames(ds.PixelData, frames)):
        if index == frames:
            break
        try:
            dicom_rle_decode(frame, rows, columns, samples, bits, planar_configuration=1,
                             out=out[index * frame_bytes:(index + 1) * frame_bytes])
        except DicomRleError as error:
            message = f"frame {index + 1} of {frames}: {error}"
            if not strict:
                warnings.warn(message, RuntimeWarning, stacklevel=2)
            else:
                out[(index + 1) * frame_bytes:] = 0
                damaged = DicomRleError(message)
                damaged.frame, damaged.rows_complete = index, error.rows_complete
                damaged.partial = out.view(dtype)
                raise damaged from error
        found += 1
    if found < frames:
        raise ValueError(f"the Pixel Data holds {found} RLE frames, not the {frames} of Number of Frames")
    return out.view(dtype)


def encode_frame(src, **kwargs):
    """pydicom's encoder plugin call: one frame `src` of samples (pixels
    interleaved, in kwargs' byteorder) to an RLE Lossless frame, each row of
    each byte plane its own packets."""
    rows, columns = kwargs["rows"], kwargs["columns"]
    samples, bits = kwargs["samples_per_pixel"], kwargs["bits_allocated"]
    order = kwargs.get("byteorder", "<")
    if bits > 8 and order not in ("=", "|") and order != {"little": "<", "big": ">"}[sys.byteorder]:
        src = np.frombuffer(src, dtype=f"{order}u{bits // 8}").astype(f"=u{bits // 8}")
    return dicom_rle_encode(src, rows, columns, samples, bits, planar_configuration=0)


def register():
    """Decode RLE Lossless datasets through rowpack (first in
    pydicom.config.pixel_data_handlers) and add the encoder plugin "rowpack"
    to RLELosslessEncoder. Calling it again changes nothing."""
    import pydicom.config
    from pydicom.encoders import RLELosslessEncoder

    module = sys.modules[__name__]
    handlers = pydicom.config.pixel_data_handlers
    if module not in handlers:
        handlers.insert(0, module)
    try:
        RLELosslessEncoder.add_plugin(PLUGIN_LABEL, (__name__, "encode_frame"))
    except ValueError:
        pass  # added before


def unregister():
    """Undoes register()."""
    import pydicom.config
    from pydicom.encoders import RLELosslessEncoder

    module = sys.modules[__name__]
    handlers = pydicom.config.pixel_data_handlers
    while module in handlers:
        handlers.remove(module)
    try:
        RLELosslessEncoder.remove_plugin(PLUGIN_LABEL)
    except ValueError:
        pass
