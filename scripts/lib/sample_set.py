"""A folder of real DICOM objects to import: python3-pydicom's sample files, the repository's pixel fixtures and
a DICOMDIR with its patients' files, each SOP instance once, only files that pydicom reads whole with their file
meta information (several patients, studies and transfer syntaxes).

    sample_set.py TARGET      # copies the set into TARGET (emptied first) and prints how many objects it holds
"""

import os
import shutil
import sys
import warnings

import pydicom

warnings.filterwarnings("ignore", module="pydicom")  # the sample files' known quirks are not news here

PYDICOM_FILES = "/usr/lib/python3/dist-packages/pydicom/data/test_files"
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "fixtures", "dicom")
DICOMDIR_TREES = ("77654033", "98892001", "98892003")  # the patients the sample DICOMDIR names


def sop_instance_uid(path):
    """The SOP instance UID of a whole Part 10 file, or None when it is not one."""
    try:
        ds = pydicom.dcmread(path)
        ds.file_meta.TransferSyntaxUID
        _ = ds.get("PixelData")
        return str(ds.SOPInstanceUID)
    except Exception:
        return None


def sample_sources():
    """(source path, path inside the set) of every object of the set, in a stable order."""
    chosen, seen = [], set()

    def take(path, relative):
        uid = sop_instance_uid(path)
        if uid and uid not in seen:
            seen.add(uid)
            chosen.append((path, relative))

    for folder, prefix in ((PYDICOM_FILES, "pydicom"), (FIXTURES, "fixtures")):
        for name in sorted(os.listdir(folder)):
            if name.endswith(".dcm"):
                take(os.path.join(folder, name), os.path.join(prefix, name))
    dicomdir = os.path.join(PYDICOM_FILES, "dicomdirtests")
    for tree in DICOMDIR_TREES:
        for parent, dirs, files in os.walk(os.path.join(dicomdir, tree)):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(parent, name)
                take(path, os.path.join("dicomdir", os.path.relpath(path, dicomdir)))
    return chosen


def make_sample_set(target):
    """Fills target with the set (and the DICOMDIR beside its trees); returns the number of objects."""
    shutil.rmtree(target, ignore_errors=True)
    sources = sample_sources()
    for source, relative in sources:
        os.makedirs(os.path.dirname(os.path.join(target, relative)), exist_ok=True)
        shutil.copyfile(source, os.path.join(target, relative))
    shutil.copyfile(os.path.join(PYDICOM_FILES, "dicomdirtests", "DICOMDIR"), os.path.join(target, "dicomdir", "DICOMDIR"))
    return len(sources)


if __name__ == "__main__":
    print(make_sample_set(sys.argv[1]))
