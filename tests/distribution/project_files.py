#!/usr/bin/env python3
"""Checks a project cache folder ("projects.dat", "project_<oid>.bin", "version") on its own.

  project_files.py FOLDER [NAME...]
      The version file holds the single byte 2; "Names" and "Oids" name each other;
      every project with a CRC has a version, a name and a data file whose zlib CRC-32
      equals the CRC (written signed or unsigned, in either byte order); every data file
      has a CRC; each NAME is a stored project. Prints "ok" or the faults, exit 0 or 1.
  project_files.py --value FOLDER SECTION KEY
      Prints the value of the key ("-" when missing).
"""
import os
import re
import sys
import zlib


def read_index(path):
    sections = {}
    current = sections.setdefault("", {})
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.strip()
            if not line or line[0] in ";#":
                continue
            if line.startswith("[") and line.endswith("]"):
                current = sections.setdefault(line[1:-1].strip(), {})
            elif "=" in line:
                key, value = line.split("=", 1)
                current[key.strip()] = value.strip()
    return sections


def number(text):
    value = int(text)
    if value < -(1 << 31) or value >= (1 << 32):
        raise ValueError(text)
    return value & 0xFFFFFFFF


def reversed_bytes(value):
    return int.from_bytes(value.to_bytes(4, "little"), "big")


def check(folder, names):
    faults = []
    try:
        with open(os.path.join(folder, "version"), "rb") as f:
            if f.read() != b"\x02":
                faults.append("version is not the single byte 2")
    except OSError as e:
        faults.append("no version file: %s" % e)
    index_path = os.path.join(folder, "projects.dat")
    index = read_index(index_path) if os.path.exists(index_path) else {}
    section = lambda name: index.get(name, {})
    names_by_oid = {number(k): v for k, v in section("Names").items()}
    oids_by_name = {k: number(v) for k, v in section("Oids").items()}
    for oid, name in names_by_oid.items():
        if oids_by_name.get(name) != oid:
            faults.append("Names %u=%s has no matching Oids entry" % (oid, name))
    for name, oid in oids_by_name.items():
        if names_by_oid.get(oid) != name:
            faults.append("Oids %s=%u has no matching Names entry" % (name, oid))
    crcs = {number(k): number(v) for k, v in section("CRCs").items()}
    versions = {number(k): number(v) for k, v in section("Versions").items()}
    for oid, crc in crcs.items():
        if not versions.get(oid) or not names_by_oid.get(oid) or crc == 0:
            faults.append("project %u lacks its version, name or CRC" % oid)
        path = os.path.join(folder, "project_%u.bin" % oid)
        try:
            with open(path, "rb") as f:
                actual = zlib.crc32(f.read()) & 0xFFFFFFFF
        except OSError:
            faults.append("project %u has no data file" % oid)
            continue
        if crc not in (actual, reversed_bytes(actual)):
            faults.append("project %u: CRC %u, data %u" % (oid, crc, actual))
    for entry in os.listdir(folder):
        m = re.fullmatch(r"project_(\d+)\.bin", entry)
        if m and int(m.group(1)) not in crcs:
            faults.append("%s has no CRC entry" % entry)
    for name in names:
        oid = oids_by_name.get(name)
        if oid is None or oid not in crcs:
            faults.append("%s is not stored" % name)
    return faults


def main(argv):
    if len(argv) == 5 and argv[1] == "--value":
        index = read_index(os.path.join(argv[2], "projects.dat"))
        print(index.get(argv[3], {}).get(argv[4], "-"))
        return 0
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    faults = check(argv[1], argv[2:])
    for fault in faults:
        print(fault)
    if not faults:
        print("ok")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
