#!/usr/bin/env python3
"""Writes twgfx draw commands for the plain GDI renderer set: four opaque colours on
black, each shape outlined in its own fill colour. Drawn aliased and without alpha,
the canvas holds exactly five colours; a blended edge would add more.

usage: gdi_shapes.py COMMANDS.cmd
"""
import sys

RED, GREEN, BLUE, YELLOW = "FFE02020", "FF20C040", "FF3050F0", "FFF0E020"

COMMANDS = [
    # Rectangles: fill and outline in one colour.
    "brush " + RED, "pen %s 1" % RED,
    "fillrect 10 10 110 70",
    "framerect 120 10 180 60",
    # An ellipse and a rounded rectangle, filled and outlined.
    "brush " + GREEN, "pen %s 3 0 2 2 0" % GREEN,
    "fillellipse 200 10 300 90",
    "frameroundrect 20 90 120 150 30 20 15",
    # A polygon: GDI outlines it with the device pen as well.
    "brush " + BLUE, "pen %s 2 0 0 0 1" % BLUE,
    "fillpolygon 150 100 300 120 220 200",
    # Lines: dashed, round-capped, and a curve.
    "pen %s 4 1 2 2 2" % YELLOW,
    "line 10 200 140 230",
    "pen %s 1" % YELLOW,
    "line 10 170 140 170",
    "path 0 0 1 Mc 150 230 310 230 200 150 260 150",
]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], "w") as out:
        out.write("\n".join(COMMANDS) + "\n")


if __name__ == "__main__":
    main()
