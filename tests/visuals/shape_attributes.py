#!/usr/bin/env python3
"""Stored pens ("frameattr") and paints ("fillattr") of shapes, written from byte tables with struct.

  shape_attributes.py   one line per fixture:
                        "pen NAME version=V bytes=HEX before=PEN after=PEN kind=K rewrite=HEX|-"
                        "paint NAME version=V bytes=HEX before=COLOUR after=COLOUR kind=K rewrite=HEX|-"
                        "damaged NAME what=pen|paint version=V bytes=HEX"
  shape_attributes.py records
                        one line per record of geometry: "KIND NAME bytes=HEX value=V" with KIND
                        point (V "x,y"), rect ("l,t,r,b"), polygon ("x,y;x,y;..." or "-" for
                        none) or floats ("a,b,..." or "-"); "damaged KIND NAME bytes=HEX" for
                        counts longer than the bytes that follow
  A PEN is colour/width/style/alignment/startcap/endcap/dashcap/join/offset/dash,dash,... (colour
  in hexadecimal, the dash list empty when there is none); "before" is the record the reader
  fills, "after" what it holds once read, "rewrite" what the current writer makes of it.

The pen: one byte (0 none, 1 plain, 2 with extended settings), the colour as an unsigned compact
integer, the width in 16 bits, the style in one byte; with 2 and a file above 0x90016, the
alignment, start cap, end cap, dash cap and join one byte each and the dash offset as a float, then
for style 5 a compact count and that many floats. The paint: one byte (0 none, 1 a paint) and the
colour. Colours of files below 0x90010 have red and blue exchanged; below 0x9000A the alpha byte
is a transparency flag (0 opaque).
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "keyfile"))
from make_envelope import cu  # noqa: E402

CURRENT = 0x90028
NEW_PEN = dict(colour=0xFF000000, width=1, style=0, alignment=0, startcap=2, endcap=2, dashcap=0, join=0,
               offset=0.0, dashes=[])
SETTINGS = ("alignment", "startcap", "endcap", "dashcap", "join")


def colour_read(c, v):
    if v < 0x90010:
        c = (c & 0xFF00FF00) | ((c & 0xFF) << 16) | ((c >> 16) & 0xFF)
    if v == 0:
        c = (c & 0x00FFFFFF) | 0xFF000000
    elif v < 0x9000A:
        c = (c & 0x00FFFFFF) | ((0xFF if (c >> 24) == 0 else 0) << 24)
    return c


def pen(**changes):
    p = dict(NEW_PEN)
    p.update(changes)
    return p


def extended(p):
    return any(p[k] != NEW_PEN[k] for k in SETTINGS + ("offset",)) or (p["style"] == 5 and p["dashes"])


def pen_bytes(p, kind=None):
    if p is None:
        return b"\x00"
    kind = kind if kind is not None else (2 if extended(p) else 1)
    out = bytes([kind]) + cu(p["colour"]) + struct.pack("<H", p["width"]) + bytes([p["style"]])
    if kind == 2:
        out += bytes(p[k] for k in SETTINGS) + struct.pack("<f", p["offset"])
        if p["style"] == 5:
            out += cu(len(p["dashes"])) + b"".join(struct.pack("<f", d) for d in p["dashes"])
    return out


def read_cu(data, at):
    """An unsigned compact integer at the offset, and the offset after it."""
    first = data[at]
    if first == 0xFE:
        return struct.unpack_from("<H", data, at + 1)[0], at + 3
    if first == 0xFF:
        return struct.unpack_from("<I", data, at + 1)[0], at + 5
    return first, at + 1


def read_pen(data, version, before):
    """What a reader makes of the bytes, starting from the record it fills."""
    p = dict(before)
    kind = data[0]
    if kind == 0:
        return p, 0
    stored, at = read_cu(data, 1)
    p["colour"] = colour_read(stored, version)
    p["width"] = struct.unpack_from("<H", data, at)[0]
    p["style"] = data[at + 2]
    at += 3
    if kind == 2 and version > 0x90016:
        for i, k in enumerate(SETTINGS):
            p[k] = data[at + i]
        p["offset"] = struct.unpack_from("<f", data, at + 5)[0]
        at += 9
        if p["style"] == 5:
            n = data[at]
            p["dashes"] = list(struct.unpack_from("<%df" % n, data, at + 1))
    return p, kind


def pen_text(p):
    return "%x/%d/%d/%d/%d/%d/%d/%d/%g/%s" % (p["colour"], p["width"], p["style"], p["alignment"], p["startcap"],
                                           p["endcap"], p["dashcap"], p["join"], p["offset"],
                                           ",".join("%g" % d for d in p["dashes"]))


WIDE = pen(alignment=1, startcap=0, endcap=8, dashcap=1, join=1, offset=3.0)


def pens():
    yield "plain", CURRENT, pen_bytes(pen(colour=0xFF112233, width=3, style=1)), NEW_PEN
    yield "dash-offset-alone", CURRENT, pen_bytes(pen(offset=2.5)), NEW_PEN
    yield "custom-dashes", CURRENT, pen_bytes(pen(style=5, dashes=[4.0, 2.0, 0.5])), NEW_PEN
    yield "custom-without-settings", CURRENT, pen_bytes(pen(style=5), kind=2), NEW_PEN
    yield "all-settings", CURRENT, pen_bytes(pen(colour=0x80FFFFFF, width=65535, style=4, alignment=1, startcap=8,
                                                  endcap=0, dashcap=2, join=2, offset=-1.5)), NEW_PEN
    # Up to 0x90016 the extended settings are not stored: the pen keeps what it had.
    yield "extended-byte-at-0x90016", 0x90016, b"\x02" + pen_bytes(pen(colour=0xFF0000FF, width=2), kind=1)[1:], WIDE
    yield "extended-at-0x90017", 0x90017, pen_bytes(pen(offset=1.0)), WIDE
    yield "old-colour-0x90009", 0x90009, pen_bytes(pen(colour=0x00FF0000)), NEW_PEN
    yield "old-colour-0x9000A", 0x9000A, pen_bytes(pen(colour=0x00FF0000)), NEW_PEN
    yield "no-pen", CURRENT, pen_bytes(None), WIDE
    yield "wide-colour", CURRENT, pen_bytes(pen(colour=0x12345678)), NEW_PEN


def paints():
    yield "paint", CURRENT, b"\x01" + cu(0x80102030), 0xFFFFFFFF
    yield "no-paint", CURRENT, b"\x00", 0xFF00FF00
    yield "old-paint", 0x90009, b"\x01" + cu(0x000000FF), 0xFFFFFFFF


def damaged():
    yield "pen-byte-3", "pen", CURRENT, b"\x03" + cu(0) + struct.pack("<H", 1) + b"\x00"
    yield "dash-count-beyond-the-bytes", "pen", CURRENT, (b"\x02" + cu(0) + struct.pack("<H", 1) + b"\x05" +
                                                          bytes([0, 2, 2, 0, 0]) + struct.pack("<f", 0) +
                                                          cu(0x7FFFFFF0) + struct.pack("<f", 1.0))
    yield "paint-byte-2", "paint", CURRENT, b"\x02" + cu(0)


def f32(*values):
    return struct.pack("<%df" % len(values), *values)


def nums(values, sep=","):
    return sep.join("%g" % v for v in values) if values else "-"


def geometry():
    """Points, rectangles, polygons ("geopoly": a count, then x and y per point) and float arrays
    (a count, then the floats), each value after the other with no tags."""
    yield "point", "plain", f32(1.5, -2.0), nums((1.5, -2.0))
    yield "rect", "plain", f32(-10.0, 0.25, 30.0, 40.5), nums((-10.0, 0.25, 30.0, 40.5))
    yield "polygon", "empty", cu(0), "-"
    tri = ((0.0, 0.0), (10.0, -5.5), (3.25, 8.0))
    yield "polygon", "triangle", cu(3) + b"".join(f32(*p) for p in tri), ";".join(nums(p) for p in tri)
    many = [(float(i), float(-i)) for i in range(300)]  # a count past one byte of the compact form
    yield "polygon", "three-hundred", cu(300) + b"".join(f32(*p) for p in many), ";".join(nums(p) for p in many)
    yield "floats", "empty", cu(0), "-"
    yield "floats", "three", cu(3) + f32(4.0, 2.0, 0.5), nums((4.0, 2.0, 0.5))


def damaged_geometry():
    yield "polygon", "count-beyond-the-bytes", cu(0x7FFFFFF0) + f32(1.0, 2.0)
    yield "floats", "count-beyond-the-bytes", cu(0x10000) + f32(1.0)


def records():
    for kind, name, data, value in geometry():
        print("%s %s bytes=%s value=%s" % (kind, name, data.hex(), value))
    for kind, name, data in damaged_geometry():
        print("damaged %s %s bytes=%s" % (kind, name, data.hex()))


def main():
    if sys.argv[1:] == ["records"]:
        records()
        return
    for name, version, data, before in pens():
        after, kind = read_pen(data, version, before)
        rewrite = pen_bytes(after if kind else None).hex() if version == CURRENT else "-"
        print("pen %s version=%#x bytes=%s before=%s after=%s kind=%d rewrite=%s" % (
            name, version, data.hex(), pen_text(before), pen_text(after), kind, rewrite))
    for name, version, data, before in paints():
        kind = data[0]
        after = colour_read(read_cu(data, 1)[0], version) if kind else before
        rewrite = ((b"\x01" + cu(after)) if kind else b"\x00").hex() if version == CURRENT else "-"
        print("paint %s version=%#x bytes=%s before=%x after=%x kind=%d rewrite=%s" % (
            name, version, data.hex(), before, after, kind, rewrite))
    for name, what, version, data in damaged():
        print("damaged %s what=%s version=%#x bytes=%s" % (name, what, version, data.hex()))


if __name__ == "__main__":
    main()
