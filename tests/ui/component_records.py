#!/usr/bin/env python3
"""Stored screen components (class 12) of several format versions, written from byte tables with struct.

  component_records.py   one line per record:
      "component NAME version=V bytes=HEX world=L,T,R,B options=N flip=F sizeto=S locks=P,D
       insets=L,T,R,B alpha=A centred=0|1 location=X,Y scale=SX,SY rewrite=HEX|-"
  BYTES start at the node's flag words (the file reads the resid and the name itself); "rewrite"
  is what the current writer makes of the record (given for the current version only).

The record is the node's and the group's (tests/scenegraph/node_records.py), then: the world
rectangle (below 0x8000b four compact signed integers, else four floats), "uiflags" (compact:
0x4 size to children, 0x8 and 0x10 the flipping bits), "options" (16 bits; files of 0x90018 and
below have its low three bits cleared on reading), the joint (location, angle, scale, pivot:
seven floats), "reg" (two floats; below 0x9000b three strings follow), "posl", "dimsl",
"sizetoparent" (bytes), the insets (four floats) and from 0x80010 on the "alpha" byte. Files of
0x90014 and below turn ActorLocationIsCenter (0x800 of the stored flag word) on.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "scenegraph"))

from node_records import CURRENT, group_part, node_part  # noqa: E402
from make_envelope import ci, cu, text  # noqa: E402

CENTRED = 0x800


def f32(*values):
    return struct.pack("<%df" % len(values), *values)


def component_bytes(version, world, uiflags, options, location, scale, locks, size_to_parent, insets, alpha):
    if version < 0x8000B:
        out = b"".join(ci(int(v)) for v in world)
    else:
        out = f32(*world)
    out += cu(uiflags) + struct.pack("<H", options)
    out += f32(location[0], location[1], 0.0, scale[0], scale[1], 0.0, 0.0)
    out += f32(0.0, 0.0)
    if version < 0x9000B:
        out += text("") + text("reg") + text("")
    out += bytes([locks[0], locks[1], 1 if size_to_parent else 0]) + f32(*insets)
    if version >= 0x80010:
        out += bytes([alpha])
    return out


CASES = [
    # name, version, baseflags, world, uiflags, options, location, scale, locks, sizetoparent, insets, alpha
    ("integer-world", 0x8000A, 0x4100, (-3, 4, 97, 84), 0x4, 0x00FF, (1.5, 2.0), (1.0, 1.0), (1, 2), False,
     (0, 0, 0, 0), 77),
    ("first-alpha", 0x80010, 0x4100, (0.5, 1.0, 50.25, 60.0), 0x0, 0x0007, (0.0, 0.0), (1.0, 1.0), (0, 0), True,
     (5, 6, 7, 8), 128),
    ("no-reg-strings", 0x9000B, 0x4100, (10, 20, 30, 40), 0x10, 0x0010, (20.0, 30.0), (1.0, -1.0), (3, 0),
     False, (1, 2, 3, 4), 200),
    ("last-centred", 0x90014, 0x4100, (0, 0, 10, 10), 0x0, 0x0001, (5.0, 5.0), (1.0, 1.0), (0, 3), False,
     (0, 0, 0, 0), 255),
    ("last-cleared-options", 0x90018, 0x4100, (0, 0, 10, 10), 0x4, 0x0405, (0.0, 0.0), (1.0, 1.0), (0, 3),
     False, (0, 0, 0, 0), 255),
    ("current", CURRENT, 0x4100, (10, 0, 30, 20), 0x8, 0x0407, (50.0, 0.0), (-1.0, 1.0), (2, 1), False,
     (2.5, 0, 0, 1), 64),
]


def nums(values):
    return ",".join("%g" % v for v in values)


def lines():
    for (name, version, baseflags, world, uiflags, options, location, scale, locks, stp, insets,
         alpha) in CASES:
        head = node_part(9, 1, baseflags, 0x0004, 0, version) + group_part(True, 0.0, 0.0, [], 1000, version)
        own = component_bytes(version, world, uiflags, options, location, scale, locks, stp, insets, alpha)
        data = head + own
        read_world = tuple(float(int(v)) for v in world) if version < 0x8000B else world
        read_options = options & ~0x7 if version <= 0x90018 else options
        flip = (1 if uiflags & 0x8 else 0) | (2 if uiflags & 0x10 else 0)
        size_to = 1 if uiflags & 0x4 else (2 if stp else 0)
        centred = 1 if version <= 0x90014 or baseflags & CENTRED else 0
        read_alpha = alpha if version >= 0x80010 else 255
        rewrite = data[2:].hex() if version == CURRENT else "-"
        print("component %s version=%x bytes=%s world=%s options=%d flip=%d sizeto=%d locks=%d,%d insets=%s "
              "alpha=%d centred=%d location=%s scale=%s rewrite=%s" % (
                  name, version, data[2:].hex(), nums(read_world), read_options, flip, size_to, locks[0],
                  locks[1], nums(insets), read_alpha, centred, nums(location), nums(scale), rewrite))


if __name__ == "__main__":
    lines()
