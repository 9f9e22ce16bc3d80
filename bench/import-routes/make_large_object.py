#!/usr/bin/python3
"""Writes one multi-frame CT object of FRAMES frames of 512 x 512 16-bit samples into FOLDER (2047 frames: just under
1 GiB, the largest file an import takes), with the real content of bench/import-container/make_corpus.py: its enlarged CT sample, moved a little
for each frame and given the same quantum noise.

    make_large_object.py FOLDER [FRAMES]

The pixel data is written frame by frame after the rest of the data set, so the script never holds more than one
frame: the object may be larger than the memory that is free.
"""
import struct
import sys
from pathlib import Path

import numpy

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "import-container"))
from make_corpus import ct_dataset, enlarged_sample, image  # noqa: E402

ROWS = 512


def main(folder, frames):
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    # The data set of a file beyond any the corpus makes: identifiers of its own, a patient of its own.
    ds = ct_dataset(9000, ROWS)
    ds.PatientName = "Bench^Large"
    ds.PatientID = "BENCHLARGE"
    ds.NumberOfFrames = frames
    path = folder / "LARGE.dcm"
    ds.save_as(str(path), write_like_original=False)
    base = enlarged_sample(ROWS)
    noise = numpy.random.default_rng(543)
    with open(path, "ab") as out:
        # (7FE0,0010) OW, explicit VR little endian: tag, VR, two reserved bytes, 32-bit length.
        out.write(struct.pack("<HH2sHI", 0x7FE0, 0x0010, b"OW", 0, frames * ROWS * ROWS * 2))
        for n in range(frames):
            out.write(image(base, noise, n))


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 2047)
