#!/usr/bin/env python3
"""Writes the data of a root project "/" to standard output: gzip of one request whose
only value is a map (tag 11) from project name to oid (tag 2), made with struct alone.

  make_root_project.py le|be NAME=OID...
"""
import gzip
import struct
import sys


def main():
    order = "<" if sys.argv[1] == "le" else ">"
    entries = [arg.split("=", 1) for arg in sys.argv[2:]]
    body = bytes([11]) + struct.pack(order + "I", len(entries))
    for name, oid in entries:
        raw = name.encode()
        body += bytes([7]) + struct.pack(">I", len(raw)) + raw
        body += bytes([2]) + struct.pack(order + "i", int(oid))
    interface, command = b"Supervisor", b"project"
    end = bytes([15]) + b"END"
    total = 16 + len(interface) + len(command) + len(body) + len(end)
    header = b"TW" + bytes([1 if order == "<" else 0, 0]) + struct.pack(order + "III", total, len(interface),
                                                                       len(command))
    sys.stdout.buffer.write(gzip.compress(header + interface + command + body + end, mtime=0))


if __name__ == "__main__":
    main()
