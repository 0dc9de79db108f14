#!/usr/bin/env python3
"""Writes zip64_central.zip: a small archive whose central directory carries
ZIP64 fields, as archives past 4 GiB have them.

Python's zipfile writes ZIP64 fields only past its limits, so the limits are
lowered to a few bytes: every size and every local-header offset above them
goes into the ZIP64 extra field with 0xFFFFFFFF in the 32-bit field, and the
entry count brings the ZIP64 end record and its locator. force_zip64 puts the
ZIP64 extra field into the local headers too. Python writes the true small
values into the classic end record as well; they are replaced by the
"see ZIP64" markers (0xFFFF, 0xFFFFFFFF) that a large archive carries there.

Run: python3 make_zip64_central.py  (in this folder; the output is committed)
"""
import struct
import zipfile

zipfile.ZIP64_LIMIT = 8
zipfile.ZIP_FILECOUNT_LIMIT = 1

ENTRIES = [
    ("Data/notes.txt", b"hello zip64\n" * 100, zipfile.ZIP_DEFLATED),
    ("Media/tone.wav", bytes(range(256)) * 4, zipfile.ZIP_STORED),
    ("empty.txt", b"", zipfile.ZIP_DEFLATED),
    ("small", b"12345", zipfile.ZIP_STORED),
]

with zipfile.ZipFile("zip64_central.zip", "w") as z:
    for name, data, method in ENTRIES:
        info = zipfile.ZipInfo(name, date_time=(2025, 3, 1, 14, 5, 8))
        info.compress_type = method
        info.external_attr = 0o644 << 16
        with z.open(info, "w", force_zip64=True) as out:
            out.write(data)

raw = bytearray(open("zip64_central.zip", "rb").read())
end = raw.rindex(b"PK\x05\x06")
struct.pack_into("<HHHHII", raw, end + 4, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF)
open("zip64_central.zip", "wb").write(raw)
