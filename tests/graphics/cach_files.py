#!/usr/bin/env python3
"""Cached image files, palette files and lookup-table files, small and valid, for the fuzz corpora.

  cach_files.py      prints "<kind> <name> <hex bytes>" for each file
"""
import struct
import sys


def cu(v):
    if v < 254:
        return bytes([v])
    if v < 0x10000:
        return b"\xfe" + struct.pack("<H", v)
    return b"\xff" + struct.pack("<I", v)


def ci(v):
    if -126 <= v <= 125:
        return struct.pack("b", v)
    if -32766 <= v <= 32766:
        return b"\x7e" + struct.pack("<h", v)
    return b"\x7f" + struct.pack("<i", v)


def cach(version, w, h, bpp, rle, data, offset=(0, 0)):
    return (b"CACH" + struct.pack(">II", version, 1) + cu(w) + cu(h) + ci(offset[0]) + ci(offset[1]) +
            struct.pack("bB", bpp, 1 if rle else 0) + cu(len(data)) + data)


def images():
    yield "plain8", cach(0x10003, 3, 2, 8, False, bytes([2, 5, 1, 7, 2, 0, 1, 9]), (3, -2))
    yield "rle8", cach(0x10003, 3, 2, 8, True, bytes([1, 0, 2, 5, 6, 3, 7, 0]))
    yield "rle-alpha", cach(0x10004, 2, 2, 8, True, bytes([253, 0, 2, 4, 200, 5, 0, 0, 2, 6, 255, 7, 10]))
    yield "rle-alpha-runs", cach(0x10004, 4, 2, 8, True, bytes([255, 2, 5, 64, 2, 9, 1, 8, 0, 4, 0, 0]))
    yield "argb", cach(0x10003, 2, 1, 32, False, struct.pack("<II", 0x80FF0000, 0xFF00FF00))
    yield "empty", cach(0x10003, 3, 2, 8, False, b"")


def palette(version, colours, revision=5):
    out = struct.pack(">III", 0x0051414C, version, revision)
    if version == 0x00010001:
        out += bytes(range(8))
    elif version == 0x00010002:
        out += b"\x7d" + struct.pack("<h", -300)
    return out + ci(len(colours)) + b"".join(struct.pack("<I", c) for c in colours)


def palettes():
    yield "v0", palette(0x00010000, [0xFF000000, 0xFF102030])
    yield "v1", palette(0x00010001, [0xFF112233] * 3)
    yield "v2", palette(0x00010002, [0xFF000000 + i for i in range(256)])


def table():
    colours = [0xFF000000 + i * 0x010101 for i in range(256)]
    body = b"".join(struct.pack("<I", c) for c in colours) + bytes(512) + bytes(32768)
    yield "web", ci(0x574542) + ci(256) + body
    yield "short", ci(0x574542) + ci(2) + body[:100]


def main():
    for kind, make in (("cach", images), ("palette", palettes), ("table", table)):
        for name, data in make():
            print(kind, name, data.hex())
    return 0


if __name__ == "__main__":
    sys.exit(main())
