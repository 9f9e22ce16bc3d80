# The edits of edit.chai written with pydicom, over the same real data sets, in the same two forms as
# bench_script_edit (the edits alone on data sets already read; read from memory, edit, write to memory), timed the
# same way (median of 5 rounds, microseconds per object), with the same digest of the edited elements. Used by
# bench/script-edit/run.
#   python3 edit.py <used file list> [repeat]
import io
import sys
import time

import pydicom

EDITED = [0x00100020, 0x00100010, 0x00080080, 0x00081030, 0x00180087, 0x00101000, 0x00104000]


def text(ds, keyword):
    """The element's first value as text, at most 255 characters; empty when absent (the script's getTag)."""
    value = ds.get(keyword)
    if value is None:
        return ""
    if isinstance(value, pydicom.multival.MultiValue):
        value = value[0] if len(value) else ""
    return str(value).strip()[:255]


def to_int(s):
    """Leading digits as a number, 0 when there are none (the script's to_int)."""
    digits = ""
    for c in s.lstrip():
        if not c.isdigit():
            break
        digits += c
    return int(digits) if digits else 0


def edit(ds, src_ae, modality):
    pid = text(ds, "PatientID")
    if len(pid) > 0 and pid[0] == "P":
        ds.PatientID = pid[1:]
    parts = text(ds, "PatientName").split("^")
    if len(parts) >= 2:
        ds.PatientName = parts[0] + "^" + parts[1]
    if src_ae.lower().startswith("ct"):
        ds.InstitutionName = "Main Hospital"
    ds.StudyDescription = text(ds, "StudyDescription").replace("HEAD", "Head")
    if modality == "MR":
        ds.MagneticFieldStrength = "3"
    if "OtherPatientIDs" in ds:
        del ds.OtherPatientIDs
    year = to_int(text(ds, "StudyDate")[0:4])
    ds.PatientComments = "Age at study: %d" % (year - to_int(text(ds, "PatientBirthDate")[0:4]))


def edit_object(ds):
    # The variables the importer binds: the meta's source AE title, the modality (at most 16 characters).
    src_ae = str(ds.file_meta.get("SourceApplicationEntityTitle", "")).strip()
    edit(ds, src_ae, text(ds, "Modality")[:16])


def first_value(ds, tag):
    if tag not in ds:
        return "<absent>"
    value = ds[tag].value
    if value is None:
        return ""
    if isinstance(value, pydicom.multival.MultiValue):
        value = value[0] if len(value) else ""
    return str(value).strip()


def digest(datasets):
    h = 1469598103934665603
    mask = (1 << 64) - 1
    for ds in datasets:
        for tag in EDITED:
            for c in first_value(ds, tag).encode("latin-1", "replace"):
                h = ((h ^ c) * 1099511628211) & mask
            h = ((h ^ 0xFF) * 1099511628211) & mask
    return h


def median(values):
    return sorted(values)[len(values) // 2]


def main():
    repeat = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    images = []
    with open(sys.argv[1]) as paths:
        for path in paths.read().splitlines():
            with open(path, "rb") as f:
                images.extend([f.read()] * repeat)
    edit_rounds, file_rounds = [], []
    result = 0
    for _ in range(5):
        datasets = [pydicom.dcmread(io.BytesIO(b), force=True) for b in images]
        start = time.perf_counter()
        for ds in datasets:
            edit_object(ds)
        edit_rounds.append((time.perf_counter() - start) * 1e6 / len(images))
        result = digest(datasets)

        start = time.perf_counter()
        for b in images:
            ds = pydicom.dcmread(io.BytesIO(b), force=True)
            edit_object(ds)
            out = io.BytesIO()
            ds.save_as(out, write_like_original=True)
        file_rounds.append((time.perf_counter() - start) * 1e6 / len(images))
    print("%016x %d %.3f %.3f" % (result, len(images), median(edit_rounds), median(file_rounds)))


main()
