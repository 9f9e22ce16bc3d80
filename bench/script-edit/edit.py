# The edits of edit.chai written in Python over the same 10,000 data sets, timed the same way (median of 5
# rounds, microseconds per object), with the same digest of the edited data. Used by bench/script-edit/run.
#   python3 edit.py [objects]
import sys
import time


def tag(group, element):
    return group << 16 | element


def make_objects(count):
    objects = []
    for i in range(count):
        objects.append({
            tag(0x0008, 0x0020): str(2000 + i % 25) + "0315",
            tag(0x0008, 0x0060): "CT" if i % 3 else "MR",
            tag(0x0008, 0x0080): "Old Name",
            tag(0x0008, 0x1030): "HEAD ROUTINE " + str(i % 7),
            tag(0x0010, 0x0010): "DOE^JOHN^" + str(i % 11) + "^DR",
            tag(0x0010, 0x0020): ("P" if i % 2 else "Q") + str(100000 + i),
            tag(0x0010, 0x0030): str(1940 + i % 50) + "0101",
            tag(0x0010, 0x0040): "M" if i % 2 else "F",
            tag(0x0010, 0x1000): "OTHER" + str(i),
            tag(0x0020, 0x000D): "1.2.3." + str(i),
            tag(0x0020, 0x000E): "1.2.3." + str(i) + ".1",
            tag(0x0008, 0x0018): "1.2.3." + str(i) + ".1.1",
        })
    return objects


def edit(d, src_ae, modality):
    pid = d.get(tag(0x0010, 0x0020), "")
    if len(pid) > 0 and pid[0] == "P":
        d[tag(0x0010, 0x0020)] = pid[1:]
    parts = d.get(tag(0x0010, 0x0010), "").split("^")
    if len(parts) >= 2:
        d[tag(0x0010, 0x0010)] = parts[0] + "^" + parts[1]
    if src_ae.lower().startswith("ct"):
        d[tag(0x0008, 0x0080)] = "Main Hospital"
    d[tag(0x0008, 0x1030)] = d.get(tag(0x0008, 0x1030), "").replace("HEAD", "Head")
    if modality == "MR":
        d[tag(0x0018, 0x0087)] = "3"
    d.pop(tag(0x0010, 0x1000), None)
    year = int(d.get(tag(0x0008, 0x0020), "")[0:4])
    d[tag(0x0010, 0x4000)] = "Age at study: %d" % (year - int(d.get(tag(0x0010, 0x0030), "")[0:4]))


def digest(objects):
    h = 1469598103934665603
    mask = (1 << 64) - 1
    for d in objects:
        for key in sorted(d):
            for text in ("%08X" % key, d[key]):
                for c in text.encode():
                    h = ((h ^ c) * 1099511628211) & mask
                h = ((h ^ 0xFF) * 1099511628211) & mask
    return h


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 10000
    rounds = []
    result = 0
    for _ in range(5):
        objects = make_objects(count)
        start = time.perf_counter()
        for d in objects:
            edit(d, d[tag(0x0008, 0x0060)] + "_SCANNER", d[tag(0x0008, 0x0060)])
        rounds.append((time.perf_counter() - start) * 1e6 / count)
        result = digest(objects)
    rounds.sort()
    print("%016x %.3f" % (result, rounds[len(rounds) // 2]))


main()
