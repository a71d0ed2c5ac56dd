#!/usr/bin/env python3
"""DICOM RLE Lossless: rowpack against pydicom's numpy RLE handler and
encoder and DCMTK's dcmdrle.

    PYTHONPATH=build/default/python/package taskset -c 2 python3 bench/python/bench_dicom.py

Frames: a CT-sized 512 x 512 frame of signed 16-bit samples and an MR-sized
1024 x 1024 frame of unsigned 16-bit samples, both made from the corpus's
real grey photo (bench/corpus/photo_gray8, scaled to 12 bits, the 1024 one
doubled in each direction, with 3 bits of noise, as a scanner's low bits
are; the CT's corners outside a round field of view at -2000, as CT
padding is), and the corpus's real 512 x 512 RGB photo. Each is encoded by
rowpack's pydicom plugin, and every result is checked before it is timed.

1. Decode in one process: rowpack.pydicom.get_pixeldata(ds) against
   pydicom's pydicom.pixel_data_handlers.rle_handler.get_pixeldata(ds), the
   same dataset, the same call; and the frame call
   rowpack.dicom_rle_decode alone.
2. Decode, whole process against whole process: bench's rowpack_dicom_decode
   (reads the file, decodes every frame, writes the samples) against
   DCMTK's `dcmdrle IN OUT` (reads the file, decodes, writes an
   uncompressed DICOM file); and dcmdrle on the same dataset uncompressed
   (nothing to decode: its cost of starting, reading and writing).
3. Encode: pydicom's RLELosslessEncoder.encode(ds) with encoding_plugin
   "rowpack" against "pydicom" (its own numpy plugin); rowpack's frames are
   the ones dcmdrle decodes in 2, and checked equal there.

Medians of --repeat repetitions (9), ours and the peer's in turn in each;
in-process decodes both warm (each timed call after an untimed call of the
same code) and cold (each right after the other's), encodes and processes
cold.
"""

import argparse
import os
import pathlib
import platform
import shutil
import subprocess
import tempfile

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encoders import RLELosslessEncoder
from pydicom.pixel_data_handlers import rle_handler
from pydicom.uid import ExplicitVRLittleEndian, RLELossless, generate_uid

import rowpack
import rowpack.pydicom
from bench_python import median_pair  # beside this script: the same pairing of timings

ROOT = pathlib.Path(__file__).resolve().parents[2]
CORPUS = ROOT / "bench" / "corpus"


def frames():
    rng = np.random.default_rng(1)
    gray = np.fromfile(CORPUS / "photo_gray8.raw", np.uint8).reshape(512, 512).astype(np.int32)
    ct = gray * 16 - 1024 + rng.integers(0, 8, gray.shape)
    y, x = np.mgrid[:512, :512]
    ct[(y - 255.5) ** 2 + (x - 255.5) ** 2 > 256**2] = -2000
    mr = np.kron(gray, np.ones((2, 2), np.int32)) * 16 + rng.integers(0, 8, (1024, 1024))
    rgb = np.fromfile(CORPUS / "photo_rgb24.raw", np.uint8).reshape(512, 512, 3)
    return [("ct_512_int16", ct.astype(np.int16)), ("mr_1024_uint16", mr.astype(np.uint16)),
            ("rgb_512_uint8", rgb)]


def dataset(arr):
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()
    ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.Rows, ds.Columns = arr.shape[:2]
    ds.SamplesPerPixel = 3 if arr.ndim == 3 else 1
    ds.PhotometricInterpretation = "RGB" if arr.ndim == 3 else "MONOCHROME2"
    if arr.ndim == 3:
        ds.PlanarConfiguration = 0
    ds.BitsAllocated = ds.BitsStored = arr.itemsize * 8
    ds.HighBit = ds.BitsStored - 1
    ds.PixelRepresentation = int(arr.dtype.kind == "i")
    ds.PixelData = arr.tobytes()
    return ds


def run(*cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--repeat", type=int, default=9)
    parser.add_argument("--build", default=str(ROOT / "build" / "default"))
    args = parser.parse_args()
    decoder = pathlib.Path(args.build) / "bench" / "rowpack_dicom_decode"
    dcmdrle = shutil.which("dcmdrle")
    rowpack.pydicom.register()

    cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
    print(f"{cpu}; {len(os.sched_getaffinity(0))} cores allowed; Python {platform.python_version()}, "
          f"numpy {np.__version__}, pydicom {pydicom.__version__}; load average {os.getloadavg()[0]:.2f}\n")
    decode_rows, process_rows, encode_rows = [], [], []
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        for name, arr in frames():
            plain = dataset(arr)
            kwargs = RLELosslessEncoder.kwargs_from_ds(plain)
            packed = RLELosslessEncoder.encode(plain, encoding_plugin="rowpack")
            theirs = RLELosslessEncoder.encode(plain, encoding_plugin="pydicom")
            ds = dataset(arr)
            ds.compress(RLELossless, encoding_plugin="rowpack")
            path, plain_path = tmp / f"{name}.dcm", tmp / f"{name}_plain.dcm"
            ds.save_as(path, write_like_original=False)
            plain.save_as(plain_path, write_like_original=False)
            mb = arr.nbytes / 1e6

            # 1. In one process; both results equal to the samples first.
            ours = rowpack.pydicom.get_pixeldata(ds)
            ref = rle_handler.get_pixeldata(ds)
            assert np.array_equal(ours, ref)
            for frame in (packed, theirs):
                shape = (ds.Rows, ds.Columns, ds.SamplesPerPixel, kwargs["bits_allocated"])
                assert np.array_equal(rowpack.dicom_rle_decode(frame, *shape).view(arr.dtype).reshape(arr.shape), arr)
            ratios = []
            for warm in (False, True):
                t_ours, t_ref = median_pair(args.repeat, lambda: rowpack.pydicom.get_pixeldata(ds),
                                            lambda: rle_handler.get_pixeldata(ds), warm)
                ratios.append(t_ref / t_ours)
            t_call, _ = median_pair(args.repeat, lambda: rowpack.dicom_rle_decode(packed, *shape),
                                    lambda: None)
            decode_rows.append(f"| {name} | {len(packed)} | {t_ours*1e3:.2f} | {t_call*1e3:.2f} | "
                               f"{t_ref*1e3:.2f} | {mb/t_ours:.0f} | {mb/t_ref:.0f} | {ratios[1]:.1f}x | "
                               f"{ratios[0]:.1f}x |")

            # 2. Whole processes; both outputs equal to the samples first.
            if dcmdrle and decoder.exists():
                run(str(decoder), str(path), str(tmp / "ours.raw"))
                assert np.fromfile(tmp / "ours.raw", arr.dtype).tobytes() == arr.tobytes()
                run(dcmdrle, str(path), str(tmp / "dcmtk.dcm"))
                back = pydicom.dcmread(tmp / "dcmtk.dcm")
                assert back.file_meta.TransferSyntaxUID != RLELossless
                assert np.array_equal(back.pixel_array, arr)
                p_ours, p_dcmtk = median_pair(args.repeat,
                                              lambda: run(str(decoder), str(path), str(tmp / "ours.raw")),
                                              lambda: run(dcmdrle, str(path), str(tmp / "dcmtk.dcm")), False)
                p_floor, _ = median_pair(args.repeat,
                                         lambda: run(dcmdrle, str(plain_path), str(tmp / "floor.dcm")),
                                         lambda: None, False)
                process_rows.append(f"| {name} | {p_ours*1e3:.2f} | {p_dcmtk*1e3:.2f} | {p_floor*1e3:.2f} | "
                                    f"{p_dcmtk/p_ours:.1f}x |")

            # 3. Encode.
            e_ours, e_ref = median_pair(args.repeat,
                                        lambda: RLELosslessEncoder.encode(plain, encoding_plugin="rowpack"),
                                        lambda: RLELosslessEncoder.encode(plain, encoding_plugin="pydicom"),
                                        False)
            encode_rows.append(f"| {name} | {len(packed)} | {len(theirs)} | {e_ours*1e3:.2f} | "
                               f"{e_ref*1e3:.2f} | {e_ref/e_ours:.1f}x |")

    print("Decode in one process, one frame per dataset (ms and MB/s of decoded samples, warm; "
          "the frame call interleaved):\n")
    print("| frame | RLE bytes | rowpack handler | rowpack frame call | pydicom handler | rowpack MB/s "
          "| pydicom MB/s | ratio, warm | ratio, cold |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    print("\n".join(decode_rows))
    if process_rows:
        print("\nDecode, whole process (ms): rowpack_dicom_decode against dcmdrle; dcmdrle on the "
              "uncompressed file beside them:\n")
        print("| frame | rowpack_dicom_decode | dcmdrle | dcmdrle, uncompressed input | ratio |")
        print("|---|---:|---:|---:|---:|")
        print("\n".join(process_rows))
    else:
        print("\n(no dcmdrle or no rowpack_dicom_decode: whole-process decode not measured)")
    print("\nEncode through RLELosslessEncoder.encode(ds) (ms):\n")
    print("| frame | rowpack bytes | pydicom bytes | rowpack plugin | pydicom plugin | ratio |")
    print("|---|---:|---:|---:|---:|---:|")
    print("\n".join(encode_rows))


if __name__ == "__main__":
    main()
