#!/usr/bin/python3
"""Writes COUNT CT images of ROWS x ROWS 16-bit samples (explicit VR little endian) into FOLDER with pydicom.

    make_corpus.py FOLDER COUNT [ROWS] [FRAMES]

The pixels are real CT content: python3-pydicom's CT sample (128 x 128, a real scan) enlarged to ROWS x ROWS by
bilinear interpolation, moved a little for each file and given the quantum noise of a real scan (a fixed seed), so
that JPEG 2000 meets what it meets at a site: smooth anatomy under noise. Every file has its own SOP Instance UID;
200 files make a patient and a study, 100 a series. 512 rows make files of about 512 KiB (2000 of them about 1 GB).
With FRAMES each file holds that many frames of such images (2047 frames of 512 rows make a file just under
1 GiB, the largest a run takes).
"""
import sys
from pathlib import Path

import numpy
import pydicom
from pydicom.data import get_testdata_file
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian

CT = "1.2.840.10008.5.1.4.1.1.2"
ROOT = "1.2.826.0.1.3680043.10.543.9."
NOISE = 6.0  # standard deviation of the added noise, in stored values


def enlarged_sample(rows):
    """The CT sample's pixels enlarged to rows x rows (bilinear), as float."""
    source = pydicom.dcmread(get_testdata_file("CT_small.dcm")).pixel_array.astype(numpy.float64)
    height, width = source.shape
    ys = numpy.linspace(0, height - 1, rows)
    xs = numpy.linspace(0, width - 1, rows)
    y0 = numpy.floor(ys).astype(int)
    x0 = numpy.floor(xs).astype(int)
    y1 = numpy.minimum(y0 + 1, height - 1)
    x1 = numpy.minimum(x0 + 1, width - 1)
    fy = (ys - y0)[:, None]
    fx = (xs - x0)[None, :]
    top = source[y0][:, x0] * (1 - fx) + source[y0][:, x1] * fx
    bottom = source[y1][:, x0] * (1 - fx) + source[y1][:, x1] * fx
    return top * (1 - fy) + bottom * fy


def image(base, noise, n):
    """Image n: the enlarged sample moved a little, with noise, as little-endian 16-bit bytes."""
    shifted = numpy.roll(base, (n % 17 - 8, n % 13 - 6), axis=(0, 1))
    return numpy.clip(numpy.rint(shifted + noise.normal(0.0, NOISE, shifted.shape)), 0, 4095).astype("<u2").tobytes()


def ct_dataset(n, rows):
    """The data set of file n without its pixel data: its own SOP Instance UID; 200 files a patient and a study,
    100 a series."""
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.file_meta.MediaStorageSOPClassUID = CT
    ds.file_meta.MediaStorageSOPInstanceUID = ROOT + str(n + 1)
    ds.SOPClassUID = CT
    ds.SOPInstanceUID = ROOT + str(n + 1)
    ds.PatientName = "Bench^Patient"
    ds.PatientID = "BENCH%d" % (n // 200)
    ds.StudyInstanceUID = ROOT + "1000.%d" % (n // 200)
    ds.SeriesInstanceUID = ROOT + "2000.%d" % (n // 100)
    ds.Modality = "CT"
    ds.Rows = rows
    ds.Columns = rows
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.BitsAllocated = 16
    ds.BitsStored = 12
    ds.HighBit = 11
    ds.PixelRepresentation = 0
    ds.RescaleIntercept = -1024
    ds.RescaleSlope = 1
    return ds


def main(folder, count, rows, frames):
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    base = enlarged_sample(rows)
    noise = numpy.random.default_rng(543)
    for n in range(count):
        ds = ct_dataset(n, rows)
        if frames:
            ds.NumberOfFrames = frames
            ds.PixelData = b"".join(image(base, noise, n * frames + f) for f in range(frames))
        else:
            ds.PixelData = image(base, noise, n)
        ds.save_as(str(folder / ("IM%05d.dcm" % n)), write_like_original=False)


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]) if len(sys.argv) > 3 else 512,
         int(sys.argv[4]) if len(sys.argv) > 4 else 0)
