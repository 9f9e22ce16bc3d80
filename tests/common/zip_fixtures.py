#!/usr/bin/env python3
"""Writes the zip archives that tests/common/zip_test.cpp reads, with an independent writer (python's zipfile).

    zip_fixtures.py <folder>

For every archive <name>.zip it writes <name>.zip.<index> with the bytes of each entry, and <name>.zip.layout
with one line per entry: index, offset of the entry's data in the archive, compressed size.
"""

import random
import struct
import sys
import zipfile
import zlib
from pathlib import Path

DOS_TIME = (2020, 1, 2, 3, 4, 6)


def entry(name, data, compress, system=0, attributes=0, extra=b""):
    info = zipfile.ZipInfo(name, date_time=DOS_TIME)
    info.compress_type = compress
    info.create_system = system
    info.external_attr = attributes
    info.extra = extra
    return info, data


def extended_timestamp(flags, *times):
    body = struct.pack("<B", flags) + b"".join(struct.pack("<I", t) for t in times)
    return struct.pack("<HH", 0x5455, len(body)) + body


class Unseekable:
    """An output zipfile cannot seek in: it writes sizes and CRC in a data descriptor after each entry."""

    def __init__(self, path):
        self.file = open(path, "wb")

    def write(self, data):
        return self.file.write(data)

    def flush(self):
        self.file.flush()

    def close(self):
        self.file.close()


def write_zip(folder, name, entries, streamed=False):
    path = folder / name
    output = Unseekable(path) if streamed else path
    with zipfile.ZipFile(output, "w") as archive:
        for info, data in entries:
            archive.writestr(info, data)
    if streamed:
        output.close()
    with zipfile.ZipFile(path) as archive:
        layout = []
        for index, info in enumerate(archive.infolist()):
            # The local header is 30 bytes, then the name and the local extra field.
            with open(path, "rb") as raw:
                raw.seek(info.header_offset + 26)
                name_length, extra_length = struct.unpack("<HH", raw.read(4))
            layout.append(f"{index} {info.header_offset + 30 + name_length + extra_length} {info.compress_size}\n")
            (folder / f"{name}.{index}").write_bytes(entries[index][1])
    (folder / f"{name}.layout").write_text("".join(layout))


def zipcrypto_keys(password):
    keys = [0x12345678, 0x23456789, 0x34567890]

    def crc_byte(crc, byte):
        return (zlib.crc32(bytes([byte]), crc ^ 0xFFFFFFFF) ^ 0xFFFFFFFF) & 0xFFFFFFFF

    def update(byte):
        keys[0] = crc_byte(keys[0], byte)
        keys[1] = ((keys[1] + (keys[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        keys[2] = crc_byte(keys[2], keys[1] >> 24)

    for byte in password:
        update(byte)
    return keys, update


def zipcrypto_encrypt(password, plain):
    keys, update = zipcrypto_keys(password)
    out = bytearray()
    for byte in plain:
        temp = (keys[2] | 2) & 0xFFFF
        out.append(byte ^ (((temp * (temp ^ 1)) >> 8) & 0xFF))
        update(byte)
    return bytes(out)


def write_raw_zip(folder, name, entries):
    """Archives zipfile cannot write, laid out by hand: encrypted entries, sizes that lie.
    entries: (name, data, password or None, method, declared uncompressed size or None)."""
    body = bytearray()
    directory = bytearray()
    dos_time = (DOS_TIME[3] << 11) | (DOS_TIME[4] << 5) | (DOS_TIME[5] // 2)
    dos_date = ((DOS_TIME[0] - 1980) << 9) | (DOS_TIME[1] << 5) | DOS_TIME[2]
    for index, (entry_name, data, password, method, declared_size) in enumerate(entries):
        crc = zlib.crc32(data)
        packed = data if method == 0 else zlib.compress(data, 9)[2:-4]
        flags = 0
        if password is not None:
            # Eleven fixed bytes and the check byte, the CRC's high byte.
            header = bytes(range(1, 12)) + bytes([crc >> 24])
            packed = zipcrypto_encrypt(password, header + packed)
            flags = 1
        size = len(data) if declared_size is None else declared_size
        encoded_name = entry_name.encode()
        fields = struct.pack("<HHHHHIII", 20, flags, method, dos_time, dos_date, crc, len(packed), size)
        offset = len(body)
        body += b"PK\x03\x04" + fields + struct.pack("<HH", len(encoded_name), 0) + encoded_name + packed
        directory += (b"PK\x01\x02" + struct.pack("<H", 20) + fields +
                      struct.pack("<HHHHHII", len(encoded_name), 0, 0, 0, 0, 0x20, offset) + encoded_name)
        (folder / f"{name}.{index}").write_bytes(data)
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, len(entries), len(entries), len(directory), len(body), 0)
    (folder / name).write_bytes(bytes(body + directory + end))


def main():
    folder = Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    generator = random.Random(7)
    noise = generator.randbytes(300_000)  # deflates to more than many 0x4000-byte input buffers
    text = b"".join(b"(0010,0010) PN [DOE^JOHN] line %d\n" % i for i in range(20_000))

    write_zip(folder, "mixed.zip", [
        entry("DICOM/IMG0001.dcm", generator.randbytes(3000), zipfile.ZIP_STORED, 0, 0x21),
        entry("DICOM/IMG0002.dcm", noise, zipfile.ZIP_DEFLATED, 3, 0o100444 << 16,
              extended_timestamp(3, 1_600_000_000, 1_600_000_100)),
        entry("DICOM/report.txt", text, zipfile.ZIP_DEFLATED, 3, 0o100644 << 16),
        entry("empty.dcm", b"", zipfile.ZIP_STORED, 3, 0o100644 << 16),
        entry("DICOM/SUB/", b"", zipfile.ZIP_STORED, 3, (0o40755 << 16) | 0x10),
        entry("hidden.sys", b"x", zipfile.ZIP_STORED, 11, 0x26),
    ])
    write_zip(folder, "streamed.zip", [
        entry("a.dcm", text[:5000], zipfile.ZIP_STORED),
        entry("b.dcm", noise[:70_000], zipfile.ZIP_DEFLATED),
        entry("c.dcm", text, zipfile.ZIP_DEFLATED),
    ], streamed=True)
    write_zip(folder, "names.zip", [
        entry(name, name.encode(), zipfile.ZIP_STORED)
        for name in ["C:\\x\\y.dcm", "/a/b", "a\\..\\b", "../../etc/a", "a/../../b"]
    ])
    write_raw_zip(folder, "encrypted.zip", [
        ("open.dcm", b"stored under the empty password" * 50, b"", 0, None),
        ("packed.dcm", text[:50_000], b"", 8, None),
        ("locked.dcm", b"a secret", b"secret", 0, None),
    ])
    write_raw_zip(folder, "lying.zip", [
        ("huge.dcm", b"ten bytes!", None, 0, 0xFFFFFFF0),  # claims almost 4 GiB
        ("short.dcm", text[:1000], None, 8, 1001),  # inflates to one byte less than it claims
        ("long.dcm", text[:1000], None, 8, 999),  # inflates to one byte more
        ("big.dcm", text[:136], None, 0, 1_000_000_000),  # stored, claims a gigabyte below the reader's cap
    ])


if __name__ == "__main__":
    main()
