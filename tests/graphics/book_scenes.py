#!/usr/bin/env python3
"""Scenes whose canvases are printed as books, written into a folder read as a store.

  book_scenes.py book6 DIR     DIR/TW/Tests/Book6.irt: the group "Pages" holding six canvas nodes of
                               40 x 30, each filled with one colour (child 0, the cover art, is not
                               printed); the five printed pages' formats are 17, 16, 8, 17 and 16
  book_scenes.py colours       prints the printed pages' fill colours, one "RRGGBB" a line, page 0 first

The canvases lie side by side inside the 200 x 200 view, so one frame draws them all.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "visuals"))
sys.path.insert(0, os.path.join(HERE, "..", "scenegraph"))

import shape_scenes as ss  # noqa: E402
from make_envelope import ci, cu  # noqa: E402

CANVAS = 68
BG_FILL = 0x0008
COVER = 0x808080
PAGES = [(0xE02020, 17), (0x20C040, 16), (0x2040E0, 8), (0xE0C020, 17), (0xC020C0, 16)]
WIDTH, HEIGHT = 40, 30


def canvas(name, colour, fmt, x, y):
    tail = ci(WIDTH) + ci(HEIGHT) + bytes([2, fmt, 1]) + cu(7) + bytes([0]) + struct.pack("<2f", x, y)
    tail += cu(colour) + bytes([fmt])
    return ss.Node(CANVAS, name, children=[], group=True, baseflags=0x4000 | BG_FILL, tail=tail)


def book6(folder):
    kids = [canvas("Cover", COVER, 17, -100.0, -100.0)]
    for i, (colour, fmt) in enumerate(PAGES):
        kids.append(canvas("Page%d" % (i + 1), colour, fmt, -100.0 + 45.0 * ((i + 1) % 4), -100.0 + 40.0 * ((i + 1) // 4)))
    ss.write_scene(folder, "Book6", ss.scene_bytes("Book6", [ss.group("Pages", kids)]))


def main(argv):
    if len(argv) == 3 and argv[1] == "book6":
        os.makedirs(argv[2], exist_ok=True)
        book6(argv[2])
        return 0
    if len(argv) == 2 and argv[1] == "colours":
        print("\n".join("%06X" % c for c, _ in PAGES))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
