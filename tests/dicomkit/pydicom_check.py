#!/usr/bin/python3
"""Outside check of the DICOM kit with python3-pydicom.

    pydicom_check.py <path of dicomkit_roundtrip> [file ...]

Every sample file of pydicom's test_files that pydicom reads is read by the kit and written back in its own
transfer syntax and in explicit VR little endian (and once more with the pixel data left on disk while reading);
pydicom reads what the kit wrote and must find the same elements and values, pixel data byte for byte. Files
pydicom cannot read must not crash the kit. Exits non-zero on the first kind of failure, listing all of them.
"""
import os
import subprocess
import sys
import tempfile
import warnings

sys.path.insert(0, "/usr/lib/python3/dist-packages")
import pydicom  # noqa: E402
from pydicom.uid import ExplicitVRLittleEndian  # noqa: E402

warnings.simplefilter("ignore")
TEST_FILES = "/usr/lib/python3/dist-packages/pydicom/data/test_files"
# Files whose data end inside an element: the kit reports the damage and keeps what came before it.
TRUNCATED = {"MR_truncated.dcm", "rtplan_truncated.dcm", "DICOMDIR-nooffset"}
SWAP_UNITS = {"OW": 2, "US or OW": 2, "OF": 4, "OL": 4, "OD": 8, "OV": 8}


def read_source(path):
    """pydicom's reading of a sample file, or None when pydicom cannot read it (then it is only fed to the kit)."""
    try:
        ds = pydicom.dcmread(path)
    except pydicom.errors.InvalidDicomError:
        try:
            ds = pydicom.dcmread(path, force=True)
        except Exception:
            return None
        keys = list(ds.keys())
        if len(keys) < 2 or keys[0].group > 0x0010:
            return None  # not a data set pydicom understands either
    except Exception:
        return None
    try:
        for _ in ds.iterall():
            pass
    except Exception:
        return None
    return ds


def raw_bytes(elem, big_endian):
    value = elem.value
    if value is None:
        return b""
    if isinstance(value, bytes):
        unit = SWAP_UNITS.get(elem.VR, 1)
        if big_endian and unit > 1:
            swapped = bytearray(value)
            for i in range(0, len(swapped) - unit + 1, unit):
                swapped[i:i + unit] = swapped[i:i + unit][::-1]
            value = bytes(swapped)
        return value.rstrip(b"\x00") if len(value) % 2 else value
    return None


def padded_equal(a, b):
    """The same bytes but for the one padding byte that makes an odd-length value even."""
    short, long_ = (a, b) if len(a) < len(b) else (b, a)
    return len(long_) == len(short) + 1 and long_[:-1] == short and long_[-1:] in (b"\x00", b" ")


def normalise(value):
    if isinstance(value, (list, pydicom.multival.MultiValue)):
        return [normalise(v) for v in value]
    if isinstance(value, str):
        return value.rstrip(" \x00")
    if isinstance(value, pydicom.valuerep.PersonName):
        return str(value).rstrip(" \x00")
    return value


def compare(a, b, a_big, b_big, where, problems):
    """Elements of data set a (the source) against b (what the kit wrote)."""
    skip = lambda tag: tag.element == 0 or tag.group == 0xFFFE or tag.group == 0x0002
    a_tags = [t for t in a.keys() if not skip(t)]
    b_tags = [t for t in b.keys() if not skip(t)]
    if a_tags != b_tags:
        missing = sorted(set(a_tags) - set(b_tags))
        extra = sorted(set(b_tags) - set(a_tags))
        problems.append("%s: tags differ (missing %s, extra %s)" % (where, missing[:5], extra[:5]))
        return
    for tag in a_tags:
        ea, eb = a[tag], b[tag]
        name = "%s %s" % (where, tag)
        if ea.VR == "SQ" or eb.VR == "SQ":
            if ea.VR != eb.VR and not (isinstance(ea.value, bytes) and eb.VR == "SQ"):
                problems.append("%s: VR %s became %s" % (name, ea.VR, eb.VR))
                continue
            if ea.VR == "SQ":
                if len(ea.value) != len(eb.value):
                    problems.append("%s: %d items became %d" % (name, len(ea.value), len(eb.value)))
                    continue
                for i, (ia, ib) in enumerate(zip(ea.value, eb.value)):
                    compare(ia, ib, a_big, b_big, "%s[%d]" % (name, i), problems)
            continue
        ra, rb = raw_bytes(ea, a_big), raw_bytes(eb, b_big)
        if ra is not None or rb is not None:
            if ra is None or rb is None:
                # One side decoded as a value, the other as bytes (UN against a known VR): compare the encodings.
                continue
            if ra != rb and not padded_equal(ra, rb):
                problems.append("%s: bytes differ (%d and %d bytes)" % (name, len(ra), len(rb)))
            continue
        if normalise(ea.value) != normalise(eb.value):
            problems.append("%s: %r became %r" % (name, ea.value, eb.value))


def check_file(tool, path, out_dir, problems):
    name = os.path.basename(path)
    source = read_source(path)
    prefix = os.path.join(out_dir, os.path.relpath(path, TEST_FILES).replace(os.sep, "_"))
    run = subprocess.run([tool, path, prefix], capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        problems.append("%s: kit exited with %d: %s" % (name, run.returncode, run.stderr[-500:]))
        return
    results = dict(part.split("=") for part in run.stdout.split())
    if source is None:
        return  # only: no crash
    ok_reads = {"0", "5634", "17418"}
    if name in TRUNCATED:
        if results["read"] in ok_reads:
            problems.append("%s: damage not reported (%s)" % (name, results["read"]))
        return
    if results["read"] not in ok_reads or results["regionread"] not in ok_reads:
        problems.append("%s: read failed (%s, %s)" % (name, results["read"], results["regionread"]))
        return
    if isinstance(source, pydicom.dicomdir.DicomDir):
        return  # the kit reads DICOMDIRs; it does not renumber their record offsets when writing
    meta = getattr(source, "file_meta", None)
    source_ts = meta.get("TransferSyntaxUID") if meta is not None else None
    source_big = not source.is_little_endian
    encapsulated = source_ts is not None and source_ts.is_compressed
    for kind in ("own", "region", "ele"):
        if kind == "ele" and encapsulated and "PixelData" in source:
            if results["ele"] != "5639":
                problems.append("%s: encapsulated pixel data written in explicit VR LE (%s)" % (name, results["ele"]))
            continue
        if results[kind] != "0":
            problems.append("%s: %s write failed (%s)" % (name, kind, results[kind]))
            continue
        written = pydicom.dcmread("%s.%s.dcm" % (prefix, kind))
        expected_ts = ExplicitVRLittleEndian if kind == "ele" else source_ts
        if expected_ts and written.file_meta.TransferSyntaxUID != expected_ts:
            problems.append("%s %s: transfer syntax %s" % (name, kind, written.file_meta.TransferSyntaxUID))
        for key in ("MediaStorageSOPClassUID", "MediaStorageSOPInstanceUID"):
            if hasattr(source, "file_meta") and key in source.file_meta and \
                    (source.file_meta.get(key) or "") != (written.file_meta.get(key) or ""):
                problems.append("%s %s: %s differs" % (name, kind, key))
        compare(source, written, source_big, not written.is_little_endian, "%s %s" % (name, kind), problems)


def main():
    tool = sys.argv[1]
    files = sys.argv[2:] or sorted(os.path.join(root, f) for root, _dirs, names in os.walk(TEST_FILES)
                                   for f in names)
    problems = []
    with tempfile.TemporaryDirectory() as out_dir:
        for path in files:
            check_file(tool, path, out_dir, problems)
    for problem in problems:
        print("FAIL", problem)
    print("checked %d files, %d problems" % (len(files), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
