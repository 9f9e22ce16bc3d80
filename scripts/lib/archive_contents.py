"""What the stand-in archive (scripts/archive) has received, read back with pydicom.

Objects lie under the archive's "received" folder, one folder per route:
  imageserver/<SOP instance UID>.dcm                 stored by the image server (database route)
  containers/<n>-<name>.entries/<SOP UID>.dcm        entries of the containers received (container route)
  webapi/...                                         uploads taken by the web-API server (web-API route)

Files are kept by SOP Instance UID, so an object delivered twice leaves one file. What was received is counted as
the sender counts deliveries: the image server's record of stores (imageserver.stored), the entry counts in the
containers' headers (or the receiver's record of the containers it kept, containers.kept), and the web-API server's
accepted C-STORE requests (its request record).
"""

import json
import os
import struct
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


def container_entry_count(path):
    """The entry count a container's header declares (0 for a file too short to hold one)."""
    with open(path, "rb") as f:
        header = f.read(137)
    return struct.unpack_from("<I", header, 133)[0] if len(header) == 137 else 0


def kept_containers(received_dir):
    """{container: entry count} of the containers received: from the receiver's own record of what it kept
    (containers.kept, also where it kept the entries alone), else from the containers' headers."""
    record = os.path.join(received_dir, "containers.kept")
    if not os.path.isfile(record):
        return {os.path.basename(p): container_entry_count(p) for p in containers(received_dir)}
    kept = {}
    with open(record, encoding="utf-8") as f:
        for line in f:
            name, *fields = line.split()
            kept[name] = sum(int(field[len("entries="):]) for field in fields if field.startswith("entries="))
    return kept


def deliveries(received_dir):
    """Objects received per route, counted as the sender counted them; None where the route keeps no record."""
    counts = {route: None for route, _ in ROUTES}
    stored = os.path.join(received_dir, "imageserver.stored")
    if os.path.isfile(stored):
        with open(stored, encoding="utf-8") as f:
            counts["database"] = sum(1 for line in f if line.strip())
    counts["container"] = sum(kept_containers(received_dir).values())
    record = os.path.join(os.path.dirname(os.path.abspath(received_dir)), "webapi", "requests.jsonl")
    if os.path.isfile(record):
        accepted = 0
        with open(record, encoding="utf-8") as f:
            for line in f:
                try:
                    entry = json.loads(line)
                except ValueError:
                    continue
                accepted += entry.get("verdict") == "cstore"
        counts["web API"] = accepted
    return counts


def summary_lines(received_dir):
    """Objects, patients, studies and bytes per route, and the files pydicom could not read."""
    lines = []
    per_route = {route: [] for route, _ in ROUTES}
    for item in received_objects(received_dir):
        per_route[item.route].append(item.path)
    patients, studies, unreadable, total = set(), set(), [], 0
    counted = deliveries(received_dir)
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
        received = counted[route] if counted[route] is not None else len(per_route[route])
        total += received
        lines.append(f"{route:>10}: {received} objects received ({len(per_route[route])} distinct), "
                     f"{len(route_patients)} patients, {len(route_studies)} studies, {size} bytes")
    lines.append(f"{'all':>10}: {total} objects received, {len(patients)} patients, {len(studies)} studies; "
                 f"{len(kept_containers(received_dir))} containers received")
    for problem in unreadable:
        lines.append(f"unreadable: {problem}")
    return lines


if __name__ == "__main__":
    print("\n".join(summary_lines(sys.argv[1])))
