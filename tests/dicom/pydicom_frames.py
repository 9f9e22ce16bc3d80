#!/usr/bin/python3
"""Writes what python3-pydicom reads from a DICOM file, for the pixel-data tests to compare against.

Usage: pydicom_frames.py <file.dcm> <output folder>
Writes info.txt (key=value lines: transfer syntax, image attributes) and value.bin (the Pixel Data value as
stored). For encapsulated data also frame_<n>.bin: the bytes of each frame, its fragments joined. pixels.txt holds
pydicom's own decode (pixel_array, with the pixel representation applied), one value a line in frame, row, column,
sample order; when pydicom cannot decode, info.txt says why in pixels_error instead.
"""
import os
import sys

import pydicom
from pydicom import encaps


def main():
    path, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    ds = pydicom.dcmread(path)
    syntax = ds.file_meta.TransferSyntaxUID
    frames = int(ds.get("NumberOfFrames", 1) or 1)
    info = {
        "transfer_syntax": str(syntax),
        "encapsulated": int(syntax.is_encapsulated),
        "big_endian": int(not syntax.is_little_endian),
        "rows": ds.get("Rows", -1),
        "columns": ds.get("Columns", -1),
        "bits_allocated": ds.get("BitsAllocated", -1),
        "bits_stored": ds.get("BitsStored", -1),
        "samples_per_pixel": ds.get("SamplesPerPixel", 1),
        "pixel_representation": ds.get("PixelRepresentation", 0),
        "planar_configuration": ds.get("PlanarConfiguration", 0),
        "photometric": str(ds.get("PhotometricInterpretation", "")).strip(),
        "frames": frames,
    }
    try:
        pixels = ds.pixel_array
        with open(os.path.join(out, "pixels.txt"), "w") as f:
            f.write("\n".join(str(int(v)) for v in pixels.ravel()))
    except Exception as error:  # the caller decides whether a decode was expected
        info["pixels_error"] = repr(error).replace("\n", " ")
    with open(os.path.join(out, "info.txt"), "w") as f:
        for key, value in info.items():
            f.write(f"{key}={value}\n")
    value = ds.PixelData
    with open(os.path.join(out, "value.bin"), "wb") as f:
        f.write(value)
    if syntax.is_encapsulated:
        for n, frame in enumerate(encaps.generate_pixel_data_frame(value, frames)):
            with open(os.path.join(out, f"frame_{n}.bin"), "wb") as f:
                f.write(frame)


if __name__ == "__main__":
    main()
