"""DICOM RLE Lossless: rowpack's frame calls and its pydicom handler and
encoder plugin, against pydicom's own RLE handler and encoder and DCMTK's
dcmdrle and dcmcrle, on datasets made here and pydicom's own RLE test files."""

import pathlib
import shutil
import struct
import subprocess

import numpy as np
import pytest

import rowpack

pydicom = pytest.importorskip("pydicom")
import pydicom.config  # noqa: E402
from pydicom.dataset import Dataset, FileMetaDataset  # noqa: E402
from pydicom.encaps import generate_pixel_data_frame  # noqa: E402
from pydicom.pixel_data_handlers import rle_handler  # noqa: E402
from pydicom.uid import ExplicitVRLittleEndian, RLELossless, generate_uid  # noqa: E402

import rowpack.pydicom  # noqa: E402

# pydicom's own files, where the package put them (never downloaded).
PYDICOM_FILES = pathlib.Path(pydicom.data.__file__).parent / "test_files"
RLE_FILES = sorted(p.name for p in PYDICOM_FILES.glob("*.dcm") if "rle" in p.name.lower())

needs_dcmtk = pytest.mark.skipif(
    not (shutil.which("dcmdrle") and shutil.which("dcmcrle")),
    reason="needs DCMTK's dcmdrle and dcmcrle (Debian's dcmtk)",
)


@pytest.fixture(autouse=True)
def registered():
    rowpack.pydicom.register()
    yield
    rowpack.pydicom.unregister()


def pixels(shape, dtype, seed):
    """Samples with runs across row ends and noisy stretches."""
    rng = np.random.default_rng(seed)
    info = np.iinfo(dtype)
    flat = np.repeat(rng.integers(info.min, info.max, size=shape, dtype=dtype, endpoint=True).ravel()[::7], 7)
    flat = flat[: int(np.prod(shape))].copy()
    noisy = rng.random(flat.size) < 0.3
    flat[noisy] = rng.integers(info.min, info.max, size=int(noisy.sum()), dtype=dtype, endpoint=True)
    return flat.reshape(shape)


# (name, frames, rows, columns, samples, dtype): 8-bit, 16-bit unsigned and
# signed, 32-bit, RGB of 8 and 16 bits, several frames, odd widths.
CASES = [
    ("gray8_odd", 1, 13, 37, 1, np.uint8),
    ("gray16_unsigned", 1, 24, 31, 1, np.uint16),
    ("gray16_signed_frames", 3, 16, 33, 1, np.int16),
    ("gray32", 1, 9, 11, 1, np.uint32),
    ("rgb8_odd", 1, 15, 21, 3, np.uint8),
    ("rgb8_frames", 2, 10, 17, 3, np.uint8),
    ("rgb16", 1, 8, 9, 3, np.uint16),
]


def dataset(arr, frames, samples):
    """An uncompressed Secondary Capture dataset of `arr`, explicit VR little endian."""
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()
    ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.Modality = "OT"
    ds.PatientName = "Rowpack^Test"
    ds.Rows, ds.Columns = arr.shape[-3:-1] if samples == 3 else arr.shape[-2:]
    ds.SamplesPerPixel = samples
    ds.PhotometricInterpretation = "RGB" if samples == 3 else "MONOCHROME2"
    if samples == 3:
        ds.PlanarConfiguration = 0
    if frames > 1:
        ds.NumberOfFrames = frames
    ds.BitsAllocated = ds.BitsStored = arr.dtype.itemsize * 8
    ds.HighBit = ds.BitsStored - 1
    ds.PixelRepresentation = 1 if arr.dtype.kind == "i" else 0
    ds.PixelData = arr.astype(arr.dtype.newbyteorder("<")).tobytes()
    return ds


def compress(ds, plugin):
    """ds in RLE Lossless by `plugin`; 32-bit samples, which pydicom's
    compress() refuses, through the plugin's frame call and pydicom's encapsulate()."""
    if ds.BitsAllocated <= 16:
        ds.compress(RLELossless, encoding_plugin=plugin)
        return ds
    assert plugin == "rowpack"
    kwargs = dict(rows=ds.Rows, columns=ds.Columns, samples_per_pixel=ds.SamplesPerPixel,
                  bits_allocated=ds.BitsAllocated, byteorder="<")
    frames = int(ds.get("NumberOfFrames", 1))
    size = len(ds.PixelData) // frames
    ds.PixelData = pydicom.encaps.encapsulate(
        [rowpack.pydicom.encode_frame(ds.PixelData[i * size:(i + 1) * size], **kwargs) for i in range(frames)])
    ds["PixelData"].is_undefined_length = True
    ds["PixelData"].VR = "OB"
    ds.file_meta.TransferSyntaxUID = RLELossless
    ds.is_implicit_VR = False
    return ds


def case_array(case):
    name, frames, rows, columns, samples, dtype = case
    shape = (rows, columns) + ((samples,) if samples == 3 else ())
    if frames > 1:
        shape = (frames,) + shape
    return pixels(shape, dtype, sum(map(ord, name)))


def own_handler_array(path_or_ds):
    ds = pydicom.dcmread(path_or_ds) if isinstance(path_or_ds, (str, pathlib.Path)) else path_or_ds
    ds.convert_pixel_data("rle")
    return ds.pixel_array


def rowpack_array(path):
    """ds.pixel_array through pydicom's handler list, which must have picked rowpack's."""
    ds = pydicom.dcmread(path)
    real, calls = rowpack.pydicom.get_pixeldata, []
    rowpack.pydicom.get_pixeldata = lambda d: calls.append(d) or real(d)
    try:
        got = ds.pixel_array
    finally:
        rowpack.pydicom.get_pixeldata = real
    assert calls == [ds]
    return got


def assert_same_array(got, want):
    assert got.dtype == want.dtype
    assert got.shape == want.shape
    np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("name", RLE_FILES)
def test_pydicom_test_files_decode_as_its_handler_does(name):
    path = PYDICOM_FILES / name
    assert_same_array(rowpack_array(path), own_handler_array(path))


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_frames_encoded_by_either_decode_equal_with_the_other(case, tmp_path):
    arr = case_array(case)
    frames, samples = case[1], case[4]
    for plugin in ("rowpack", "pydicom") if arr.itemsize <= 2 else ("rowpack",):
        ds = compress(dataset(arr, frames, samples), plugin)
        path = tmp_path / f"{plugin}.dcm"
        ds.save_as(path, write_like_original=False)
        assert_same_array(rowpack_array(path), arr)
        assert_same_array(own_handler_array(path), arr)


def test_encoded_frames_are_even_and_each_row_its_own_packets():
    arr = case_array(CASES[1])
    ds = dataset(arr, 1, 1)
    ds.compress(RLELossless, encoding_plugin="rowpack")
    (frame,) = generate_pixel_data_frame(ds.PixelData, 1)
    count, *offsets = struct.unpack("<16I", frame[:64])
    assert count == 2 and offsets[2:] == [0] * 13
    ends = [offsets[1], len(frame)]
    planes = [arr >> 8, arr & 0xFF]
    for begin, end, plane in zip(offsets, ends, planes):
        rows = plane.astype(np.uint8)
        packed = rowpack.encode(rows)
        assert (end - begin) % 2 == 0
        assert frame[begin:end] == packed + b"\0" * (len(packed) % 2)


@needs_dcmtk
@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_dcmtk_decodes_rowpack_frames_and_rowpack_decodes_dcmtks(case, tmp_path):
    arr = case_array(case)
    frames, samples = case[1], case[4]
    # rowpack's frames, decoded by dcmdrle.
    ds = compress(dataset(arr, frames, samples), "rowpack")
    ds.save_as(tmp_path / "rowpack.dcm", write_like_original=False)
    subprocess.run(["dcmdrle", str(tmp_path / "rowpack.dcm"), str(tmp_path / "dcmtk.dcm")], check=True)
    plain = pydicom.dcmread(tmp_path / "dcmtk.dcm")
    assert plain.file_meta.TransferSyntaxUID != RLELossless
    assert_same_array(plain.pixel_array, arr)
    # dcmcrle's frames (one fragment per frame, then in 1 KiB fragments),
    # decoded by rowpack.
    dataset(arr, frames, samples).save_as(tmp_path / "plain.dcm", write_like_original=False)
    for options in ([], ["+fs", "1"]):
        subprocess.run(["dcmcrle", *options, str(tmp_path / "plain.dcm"), str(tmp_path / "crle.dcm")],
                       check=True)
        assert_same_array(rowpack_array(tmp_path / "crle.dcm"), arr)


def test_register_twice_and_unregister():
    rowpack.pydicom.register()
    handlers = pydicom.config.pixel_data_handlers
    assert handlers.count(rowpack.pydicom) == 1
    rowpack.pydicom.unregister()
    assert rowpack.pydicom not in handlers
    ds = dataset(case_array(CASES[0]), 1, 1)
    with pytest.raises(ValueError, match="rowpack"):
        ds.compress(RLELossless, encoding_plugin="rowpack")


def test_damaged_dataset_names_the_frame_and_segment(tmp_path):
    arr = case_array(CASES[2])
    ds = dataset(arr, 3, 1)
    ds.compress(RLELossless, encoding_plugin="rowpack")
    frames = list(generate_pixel_data_frame(ds.PixelData, 3))
    frames[1] = frames[1][: len(frames[1]) - 40]
    ds.PixelData = pydicom.encaps.encapsulate(frames)
    with pytest.raises(rowpack.DicomRleError, match=r"frame 2 of 3: segment 2 of 2 .* ends before its rows do") as info:
        rowpack.pydicom.get_pixeldata(ds)
    error = info.value
    assert error.frame == 1 and 0 < error.rows_complete < arr.shape[1]
    partial = error.partial.reshape(arr.shape)
    np.testing.assert_array_equal(partial[0], arr[0])
    np.testing.assert_array_equal(partial[1, : error.rows_complete], arr[1, : error.rows_complete])
    assert not partial[1, error.rows_complete:].any() and not partial[2].any()
    # Kept: the third frame too, and a warning that says which rows of the second.
    with pytest.warns(RuntimeWarning, match=rf"frame 2 of 3: .*rows 0 to {error.rows_complete - 1} decoded"):
        kept = rowpack.pydicom.get_pixeldata(ds, strict=False).reshape(arr.shape)
    np.testing.assert_array_equal(kept[2], arr[2])
    np.testing.assert_array_equal(kept[1], partial[1])


# The frame calls themselves.


def test_frame_calls_round_trip_both_layouts():
    arr = case_array(CASES[5])[0]  # one RGB frame, (rows, columns, 3)
    rows, columns = arr.shape[:2]
    frame = rowpack.dicom_rle_encode(arr, rows, columns, 3, 8)
    assert_same_array(rowpack.dicom_rle_decode(frame, rows, columns, 3, 8), arr)
    by_sample = rowpack.dicom_rle_decode(frame, rows, columns, 3, 8, planar_configuration=1)
    assert_same_array(by_sample, np.ascontiguousarray(arr.transpose(2, 0, 1)))
    again = rowpack.dicom_rle_encode(by_sample, rows, columns, 3, 8, planar_configuration=1)
    assert again == frame
    out = bytearray(arr.nbytes)
    assert rowpack.dicom_rle_decode(memoryview(frame), rows, columns, 3, 8, out=out) is out
    assert bytes(out) == arr.tobytes()


def test_damaged_frame_keeps_the_rows_before():
    arr = case_array(CASES[1])
    rows, columns = arr.shape
    frame = rowpack.dicom_rle_encode(arr, rows, columns, 1, 16)
    cut = frame[:-30]
    with pytest.raises(rowpack.DicomRleError, match=r"segment 2 of 2 \(\d+ bytes\) ends before its rows do, in row") as info:
        rowpack.dicom_rle_decode(cut, rows, columns, 1, 16)
    kept = info.value.rows_complete
    assert 0 < kept < rows
    partial = info.value.partial
    np.testing.assert_array_equal(partial[:kept], arr[:kept])
    assert not partial[kept:].any()
    np.testing.assert_array_equal(rowpack.dicom_rle_decode(cut, rows, columns, 1, 16, strict=False), partial)


@pytest.mark.parametrize(
    "change, message",
    [
        (lambda f: f[:40], "fewer than its 64-byte RLE header"),
        (lambda f: struct.pack("<I", 3) + f[4:], "lists 3 segments, but 1 sample of 16 bits need 2"),
        (lambda f: f[:8] + struct.pack("<I", len(f) + 2) + f[12:], "past the frame's end"),
        (lambda f: f[:4] + struct.pack("<I", len(f) - 2) + f[8:], "out of order"),
    ],
)
def test_damaged_headers(change, message):
    arr = case_array(CASES[1])
    frame = change(rowpack.dicom_rle_encode(arr, *arr.shape, 1, 16))
    with pytest.raises(rowpack.DicomRleError, match=message) as info:
        rowpack.dicom_rle_decode(frame, *arr.shape, 1, 16)
    assert info.value.rows_complete == 0


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        (dict(samples_per_pixel=2), ValueError, "1 or 3 samples"),
        (dict(bits_allocated=12), ValueError, "8, 16 or 32 bits"),
        (dict(rows=0), ValueError, "holds nothing"),
        (dict(planar_configuration=2), ValueError, "planar_configuration must be 0 or 1"),
        (dict(out=bytearray(10)), ValueError, "out holds 10 bytes"),
        (dict(out=b"\0" * 8), BufferError, ""),
        (dict(frame="text"), TypeError, "buffer protocol"),
        (dict(frame=np.zeros((4, 4), np.uint8)[:, ::2]), ValueError, "C-contiguous"),
    ],
)
def test_decode_arguments(kwargs, error, message):
    args = dict(frame=b"\0" * 64, rows=2, columns=2, samples_per_pixel=1, bits_allocated=16)
    args.update(kwargs)
    with pytest.raises(error, match=message):
        rowpack.dicom_rle_decode(args.pop("frame"), args.pop("rows"), args.pop("columns"), **args)


def test_encode_size_must_match():
    with pytest.raises(ValueError, match="samples holds 7 bytes, not the 8 of 2 x 2 pixels of 1 x 16 bits"):
        rowpack.dicom_rle_encode(b"\0" * 7, 2, 2, 1, 16)


def test_ybr_stays_ybr_as_pydicoms_handler_leaves_it(tmp_path):
    arr = case_array(CASES[4])
    ds = dataset(arr, 1, 3)
    ds.PhotometricInterpretation = "YBR_FULL"
    ds.compress(RLELossless, encoding_plugin="rowpack")
    ds.save_as(tmp_path / "ybr.dcm", write_like_original=False)
    got = rowpack_array(tmp_path / "ybr.dcm")
    assert_same_array(got, own_handler_array(tmp_path / "ybr.dcm"))
    assert_same_array(got, arr)
    assert pydicom.dcmread(tmp_path / "ybr.dcm").PhotometricInterpretation == "YBR_FULL"


def test_encoder_plugin_takes_either_byte_order():
    arr = case_array(CASES[6])
    kwargs = dict(rows=arr.shape[0], columns=arr.shape[1], samples_per_pixel=3, bits_allocated=16)
    little = rowpack.pydicom.encode_frame(arr.astype("<u2").tobytes(), byteorder="<", **kwargs)
    big = rowpack.pydicom.encode_frame(arr.astype(">u2").tobytes(), byteorder=">", **kwargs)
    assert little == big
    assert_same_array(rowpack.dicom_rle_decode(little, *arr.shape, 16), arr)
