"""Where the time of one vantor run on a container route went, from its log and the stand-in's record of the
containers it kept (received/containers.kept):

    phases.py LOG KEPT_RECORD START   # START: the process's start, in seconds since the epoch

Prints "startup=S delay=S fill=S send=S unpack=S total=S" (seconds): from the start until Import was pressed, the
run's start delay (until the first file was taken), reading the files into the container (recompressed or not),
from the container's send until its last byte reached the archive, the archive's unpacking of it, and from the start
until the archive held every object (the last container kept).
"""

import datetime
import re
import sys

STAMP = re.compile(r"^\[[^]]*\]\[[^]]*\]\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})\] (.*)$")
MARKS = {"pressed": "DEBUG: Import Button Pressed", "first": "INFO: Importing /", "send": "INFO: sending Kova"}


def log_marks(log_path):
    """The time of the first line of each mark (the last for the send: the container that went last)."""
    found = {}
    with open(log_path, errors="replace") as log:
        for line in log:
            match = STAMP.match(line)
            if not match:
                continue
            text = match.group(2)
            for mark, start in MARKS.items():
                if text.startswith(start) and (mark == "send" or mark not in found):
                    found[mark] = datetime.datetime.strptime(match.group(1), "%Y-%m-%d %H:%M:%S.%f").timestamp()
    return found


def last_kept(record_path):
    """(received, kept) of the last container kept."""
    fields = {}
    with open(record_path) as record:
        for line in record:
            fields = dict(part.split("=", 1) for part in line.split()[1:] if "=" in part)
    return float(fields["received"]), float(fields["kept"])


def main(log_path, record_path, start):
    marks = log_marks(log_path)
    received, kept = last_kept(record_path)
    phases = {"startup": marks["pressed"] - start, "delay": marks["first"] - marks["pressed"],
              "fill": marks["send"] - marks["first"], "send": received - marks["send"], "unpack": kept - received,
              "total": kept - start}
    print(" ".join(f"{name}={value:.3f}" for name, value in phases.items()))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], float(sys.argv[3]))
