#!/usr/bin/python3
"""Writes COUNT CT images of ROWS x ROWS 16-bit samples (explicit VR little endian) into FOLDER with pydicom.

    make_corpus.py FOLDER COUNT [ROWS]

The pixels are a smooth ramp with a per-file offset, so that JPEG 2000 has something to compress; 512 rows make
files of about 512 KiB (2000 of them about 1 GB).
"""
import struct
import sys
from pathlib import Path

from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian

CT = "1.2.840.10008.5.1.4.1.1.2"
ROOT = "1.2.826.0.1.3680043.10.543.9."


def main(folder, count, rows):
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    row = b"".join(struct.pack("<H", (x * 7) & 0x0FFF) for x in range(rows))
    base = bytearray(b"".join(row[(y % rows) * 2:] + row[:(y % rows) * 2] for y in range(rows)))
    for n in range(count):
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
        base[0:2] = struct.pack("<H", n & 0x0FFF)
        ds.PixelData = bytes(base)
        ds.save_as(str(folder / ("IM%05d.dcm" % n)), write_like_original=False)


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]) if len(sys.argv) > 3 else 512)
