#!/usr/bin/env python3
"""Writes one drawing twice: as twgfx draw commands and as SVG on black.

usage: shapes.py COMMANDS.cmd DRAWING.svg [stroked-paths]
With "stroked-paths" the shapes a renderer that never fills paths nor draws
fill-only rounded rectangles would miss are left out of both.
The SVG is the reference the drawn canvas is compared with (rsvg-convert it at
the canvas size); anti-aliased edges differ a little, the shapes must not.
"""
import sys

W, H = 320, 240

# (command line, SVG element); colours are 0xAARRGGBB.
SHAPES = [
    ("brush FF2080E0\nfillrect 10 10 110 70",
     '<rect x="10" y="10" width="100" height="60" fill="#2080E0"/>'),
    ("brush FFE0C020\nfillellipse 130 10 230 90",
     '<ellipse cx="180" cy="50" rx="50" ry="40" fill="#E0C020"/>'),
    ("pen FF40D040 6 0 0 0 0\nline 20 110 200 200",
     '<line x1="20" y1="110" x2="200" y2="200" stroke="#40D040" stroke-width="6" stroke-linecap="butt"/>'),
    ("brush FFD03030\nfillpolygon 250 20 310 120 240 110",
     '<polygon points="250,20 310,120 240,110" fill="#D03030"/>'),
    ("brush FFA060F0\nfillroundrect 220 150 310 230 20 20 15",
     '<rect x="220" y="150" width="90" height="80" rx="10" ry="10" fill="#A060F0"/>'),
    ("pen FFFFFFFF 4 0 0 0 0\nframerect 40 150 160 220",
     '<rect x="40" y="150" width="120" height="70" fill="none" stroke="#FFFFFF" stroke-width="4" stroke-linejoin="miter"/>'),
    ("brush FF30C0C0\npath 1 1 0 Mllc 120 100 170 100 150 130 120 130 110 120 110 110",
     '<path d="M120,100 L170,100 L150,130 C110,120 110,110 120,130 Z" fill="#30C0C0"/>'),
]


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    shapes = SHAPES
    if len(sys.argv) == 4:
        shapes = [s for s in SHAPES if "fillroundrect" not in s[0] and "\npath" not in s[0]]
    with open(sys.argv[1], "w") as commands:
        for command, _ in shapes:
            commands.write(command + "\n")
    with open(sys.argv[2], "w") as svg:
        svg.write('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d">\n' % (W, H))
        svg.write('<rect width="100%" height="100%" fill="black"/>\n')
        for _, element in shapes:
            svg.write(element + "\n")
        svg.write("</svg>\n")


if __name__ == "__main__":
    main()
