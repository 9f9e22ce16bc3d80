#!/usr/bin/python3
"""Writes the benchmark corpus with python3-pydicom: CT-like images in the common transfer syntaxes.

    make_corpus.py <folder> <files> <rows>

Each file has about 120 elements (a nested sequence among them) and rows x rows 16-bit pixels; a quarter each in
implicit VR LE, explicit VR LE, explicit VR BE and (encapsulated, one fragment per frame) JPEG baseline framing.
"""
import os
import sys

sys.path.insert(0, "/usr/lib/python3/dist-packages")
import pydicom  # noqa: E402
from pydicom.dataset import Dataset, FileMetaDataset  # noqa: E402
from pydicom.encaps import encapsulate  # noqa: E402
from pydicom.sequence import Sequence  # noqa: E402
from pydicom.uid import (ExplicitVRBigEndian, ExplicitVRLittleEndian, ImplicitVRLittleEndian,  # noqa: E402
                         JPEGBaseline8Bit, generate_uid)


def make(index, rows, syntax):
    ds = Dataset()
    ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.2"
    ds.SOPInstanceUID = generate_uid()
    ds.StudyInstanceUID = "1.2.826.0.1.3680043.2.93.7.1"
    ds.SeriesInstanceUID = "1.2.826.0.1.3680043.2.93.7.2"
    ds.PatientName = "BENCH^PATIENT^%d" % (index % 50)
    ds.PatientID = "ID%06d" % (index % 50)
    ds.StudyDate = "20240101"
    ds.StudyTime = "101010.123"
    ds.Modality = "CT"
    ds.InstanceNumber = index
    ds.ImagePositionPatient = ["-125.0", "-125.0", str(index * 1.25)]
    ds.ImageOrientationPatient = ["1", "0", "0", "0", "1", "0"]
    ds.PixelSpacing = ["0.488", "0.488"]
    ds.WindowCenter = "40"
    ds.WindowWidth = "400"
    ds.RescaleIntercept = "-1024"
    ds.RescaleSlope = "1"
    for element in range(0x1000, 0x1000 + 90):
        ds.add_new(0x00190000 | element, "LO", "private value %d" % element)
    ds.add_new(0x00190010, "LO", "BENCH")
    item = Dataset()
    item.ReferencedSOPClassUID = ds.SOPClassUID
    item.ReferencedSOPInstanceUID = generate_uid()
    code = Dataset()
    code.CodeValue = "121311"
    code.CodingSchemeDesignator = "DCM"
    item.PurposeOfReferenceCodeSequence = Sequence([code])
    ds.ReferencedImageSequence = Sequence([item])
    ds.Rows = ds.Columns = rows
    ds.BitsAllocated = 16
    ds.BitsStored = 12
    ds.HighBit = 11
    ds.PixelRepresentation = 0
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    size = rows * rows * 2
    pattern = bytes((i * 7 + index) & 0xFF for i in range(4096))
    pixels = (pattern * (size // len(pattern) + 1))[:size]
    if syntax == JPEGBaseline8Bit:
        ds.PixelData = encapsulate([pixels])  # framing only: the bench copies, it does not decode
        ds["PixelData"].VR = "OB"
        ds["PixelData"].is_undefined_length = True
    else:
        ds.PixelData = pixels
        ds["PixelData"].VR = "OW"
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = ds.SOPClassUID
    meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    meta.TransferSyntaxUID = syntax
    ds.file_meta = meta
    ds.preamble = b"\0" * 128
    ds.is_implicit_VR = syntax == ImplicitVRLittleEndian
    ds.is_little_endian = syntax != ExplicitVRBigEndian
    return ds


def main():
    folder, count, rows = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    os.makedirs(folder, exist_ok=True)
    syntaxes = [ImplicitVRLittleEndian, ExplicitVRLittleEndian, ExplicitVRBigEndian, JPEGBaseline8Bit]
    for index in range(count):
        ds = make(index, rows, syntaxes[index % 4])
        pydicom.dcmwrite(os.path.join(folder, "IMG%05d.dcm" % index), ds, write_like_original=False)


if __name__ == "__main__":
    main()
