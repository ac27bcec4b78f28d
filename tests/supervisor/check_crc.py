#!/usr/bin/env python3
"""Checks a super-cache folder: the zlib CRC-32 of every ag_*.bin and ep_*.bin against the
[CRCs] entry of its index (defs.dat, schedule.dat), written signed or unsigned, in either
byte order. Prints one line per file; exits 1 when any file has no entry or another CRC."""
import os
import re
import sys
import zlib


def read_crcs(path):
    crcs = {}
    section = None
    if not os.path.exists(path):
        return crcs
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            text = line.strip()
            if not text or text[0] in ";#":
                continue
            m = re.fullmatch(r"\[\s*(.*?)\s*\]", text)
            if m:
                section = m.group(1)
                continue
            if section != "CRCs" or "=" not in text:
                continue
            key, value = (part.strip() for part in text.split("=", 1))
            try:
                crcs[int(key) & 0xFFFFFFFF] = int(value) & 0xFFFFFFFF
            except ValueError:
                continue
    return crcs


def main():
    if len(sys.argv) != 2:
        print("usage: check_crc.py DIR", file=sys.stderr)
        return 2
    folder = sys.argv[1]
    indexes = {"ag_": read_crcs(os.path.join(folder, "defs.dat")),
               "ep_": read_crcs(os.path.join(folder, "schedule.dat"))}
    bad = 0
    checked = 0
    for name in sorted(os.listdir(folder)):
        m = re.fullmatch(r"(ag_|ep_)(\d+)\.bin", name)
        if not m:
            continue
        checked += 1
        oid = int(m.group(2)) & 0xFFFFFFFF
        with open(os.path.join(folder, name), "rb") as f:
            crc = zlib.crc32(f.read()) & 0xFFFFFFFF
        stored = indexes[m.group(1)].get(oid)
        reversed_crc = int.from_bytes(crc.to_bytes(4, "little"), "big")
        if stored is None:
            print(f"{name}: no CRC entry")
            bad += 1
        elif stored not in (crc, reversed_crc):
            print(f"{name}: CRC {crc:#010x}, index says {stored:#010x}")
            bad += 1
        else:
            print(f"{name}: ok")
    if checked == 0:
        print("no data files")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
