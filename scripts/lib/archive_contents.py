"""What the stand-in archive (scripts/archive) has received, read back with pydicom.

Objects lie under the archive's "received" folder, one folder per route:
  imageserver/<SOP instance UID>.dcm                 stored by the image server (database route)
  containers/<n>-<name>.entries/<SOP UID>.dcm        entries of the containers received (container route)
  webapi/...                                         uploads taken by the web-API server (web-API route)
"""

import os
import sys
from collections import namedtuple

import pydicom

ROUTES = (("database", "imageserver"), ("container", "containers"), ("web API", "webapi"))

Received = namedtuple("Received", "route path")


def received_objects(received_dir):
    """Every object file the archive holds, as (route, path), in a stable order."""
    found = []
    for route, folder in ROUTES:
        base = os.path.join(received_dir, folder)
        for parent, dirs, files in os.walk(base):
            dirs.sort()
            for name in sorted(files):
                if name.startswith("."):
                    continue  # a file still being received
                path = os.path.join(parent, name)
                if folder == "containers" and not parent.endswith(".entries"):
                    continue  # the container itself; its entries are the objects
                if folder == "webapi" and not name.lower().endswith(".dcm"):
                    continue
                found.append(Received(route, path))
    return found


def containers(received_dir):
    """The container files received, whole ones only."""
    base = os.path.join(received_dir, "containers")
    if not os.path.isdir(base):
        return []
    return sorted(os.path.join(base, n) for n in os.listdir(base)
                  if not n.startswith(".") and os.path.isfile(os.path.join(base, n)))


def summary_lines(received_dir):
    """Objects, patients, studies and bytes per route, and the files pydicom could not read."""
    lines = []
    per_route = {route: [] for route, _ in ROUTES}
    for item in received_objects(received_dir):
        per_route[item.route].append(item.path)
    patients, studies, unreadable, total = set(), set(), [], 0
    for route, _ in ROUTES:
        route_patients, route_studies, size = set(), set(), 0
        for path in per_route[route]:
            size += os.path.getsize(path)
            try:
                ds = pydicom.dcmread(path, stop_before_pixels=True)
            except Exception as error:  # a damaged object is reported, never counted as readable
                unreadable.append(f"{path}: {error}")
                continue
            route_patients.add(str(ds.get("PatientID", "")))
            route_studies.add(str(ds.get("StudyInstanceUID", "")))
        patients |= route_patients
        studies |= route_studies
        total += len(per_route[route])
        lines.append(f"{route:>10}: {len(per_route[route])} objects, {len(route_patients)} patients, "
                     f"{len(route_studies)} studies, {size} bytes")
    lines.append(f"{'all':>10}: {total} objects, {len(patients)} patients, {len(studies)} studies; "
                 f"{len(containers(received_dir))} containers received")
    for problem in unreadable:
        lines.append(f"unreadable: {problem}")
    return lines


if __name__ == "__main__":
    print("\n".join(summary_lines(sys.argv[1])))
