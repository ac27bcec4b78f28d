#!/usr/bin/env python3
"""The pixels a panel visual draws, computed from its line lists, and the check of a picture.

  panel_ref.py check PNG L,T,R,B KIND [--width N] [--unfilled] [--caption]

Every pixel of the rectangle (L, T)-(R, B) (right and bottom excluded: the panel draws clipped to
it) that the frame of KIND (1 solid, 2 raised, 3 sunken, 4 button, 5 etched) or its fill covers
is worked out from the panel's lines, each a one-pixel line that leaves out its last point, in
the default style's colours (fill c0c0c0, light fffbf0, highlight d8d8d8, dark 000000, shadow
808080; solid frames N pixels wide, 2 unless given). The picture is read through ImageMagick
(convert ... ppm:-). It passes when under 1 % of those pixels differ by more than 8 in a
channel. With --caption the pixels of the fill that are not fill are the caption's ink: there
must be some, and the middle of their bounds must lie within 2 pixels of the middle of the
caption's rectangle. Prints what it found; exits 1 when the picture is off.
"""
import subprocess
import sys

FILL, LIGHT, HIGHLIGHT, DARK, SHADOW = 0xC0C0C0, 0xFFFBF0, 0xD8D8D8, 0x000000, 0x808080


def read_ppm(path):
    raw = subprocess.run(["convert", path, "-alpha", "off", "-depth", "8", "ppm:-"], check=True,
                         capture_output=True).stdout
    fields, at = [], 0
    while len(fields) < 4:
        while raw[at:at + 1].isspace():
            at += 1
        if raw[at:at + 1] == b"#":
            while raw[at:at + 1] != b"\n":
                at += 1
            continue
        start = at
        while not raw[at:at + 1].isspace():
            at += 1
        fields.append(raw[start:at])
    at += 1
    assert fields[0] == b"P6", "not a binary PPM"
    w, h = int(fields[1]), int(fields[2])
    return w, h, raw[at:at + w * h * 3]


def lines_of(kind, L, T, R, B, width, filled):
    """(fill rectangle or None, caption rectangle, [(colour, [(x1, y1, x2, y2), ...]), ...])."""
    caption = (L, T, R, B)
    if kind == 1:
        n = width
        groups = [(LIGHT, [l for i in range(n) for l in ((L, T + i, R + 1, T + i), (L, B - i, R + 1, B - i))] +
                   [l for i in range(n) for l in ((L + i, T + n, L + i, B - n + 1), (R - i, T + n, R - i, B - n + 1))])]
        return ((L, T, R, B) if filled else None), caption, groups
    if kind in (2, 3, 4):
        R1, B1 = R - 1, B - 1
        colours = {2: (HIGHLIGHT, LIGHT, SHADOW, DARK), 3: (SHADOW, DARK, HIGHLIGHT, LIGHT),
                   4: (LIGHT, HIGHLIGHT, SHADOW, DARK)}[kind]
        bevel = [[(L, T, R1, T), (L, T + 1, L, B1)],
                 [(L + 1, T + 1, R1 - 1, T + 1), (L + 1, T + 1, L + 1, B1 - 1)],
                 [(L + 1, B1 - 1, R1, B1 - 1), (R1 - 1, T + 1, R1 - 1, B1 - 1)],
                 [(L, B1, R1, B1), (R1, T, R1, B1 + 1)]]
        if kind == 4:
            fill = (L + 1, T + 1, R - 1, B - 1) if filled else None
            if filled:
                caption = fill
        else:
            fill = (L + 2, T + 2, R - 2, B - 2) if filled else None
        return fill, caption, list(zip(colours, bevel))
    if kind == 5:
        return (((L + 2, T + 2, R - 2, B - 2) if filled else None), caption,
                [(SHADOW, [(L, T, R + 1, T), (L, T + 1, L, B), (L + 1, B - 1, R, B - 1), (R - 1, T + 1, R - 1, B)]),
                 (LIGHT, [(L + 1, T + 1, R + 1, T + 1), (L + 1, T + 1, L + 1, B - 1), (L, B, R + 1, B),
                          (R, T + 1, R, B)])])
    return None, caption, []


def line_pixels(x1, y1, x2, y2):
    """The pixels of an axis-parallel one-pixel line without its last point."""
    if x1 == x2:
        step = 1 if y2 > y1 else -1
        return [(x1, y) for y in range(y1, y2, step)]
    if y1 == y2:
        step = 1 if x2 > x1 else -1
        return [(x, y1) for x in range(x1, x2, step)]
    raise ValueError("a panel draws only straight lines")


def expected(kind, L, T, R, B, width, filled):
    want = {}
    fill, caption, groups = lines_of(kind, L, T, R, B, width, filled)
    if fill:
        for y in range(fill[1], fill[3]):
            for x in range(fill[0], fill[2]):
                want[(x, y)] = FILL
    for colour, lines in groups:
        for line in lines:
            for p in line_pixels(*line):
                want[p] = colour
    # Drawn clipped to the panel's rectangle.
    return {p: c for p, c in want.items() if L <= p[0] < R and T <= p[1] < B}, caption


def check(png, rect, kind, width, filled, caption_wanted):
    w, h, data = read_ppm(png)
    L, T, R, B = rect
    if not (0 <= L < R <= w and 0 <= T < B <= h):
        print("the rectangle %s lies outside the %d x %d picture" % (rect, w, h))
        return 1
    want, caption = expected(kind, L, T, R, B, width, filled)
    off, ink = [], []
    for (x, y), colour in sorted(want.items()):
        at = (y * w + x) * 3
        got = tuple(data[at:at + 3])
        exp = ((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF)
        if all(abs(g - e) <= 8 for g, e in zip(got, exp)):
            continue
        if caption_wanted and colour == FILL:
            ink.append((x, y))
        else:
            off.append((x, y, got, exp))
    share = len(off) / max(1, len(want))
    print("%d pixels computed, %d off (%.2f %%)" % (len(want), len(off), 100.0 * share))
    for x, y, got, exp in off[:10]:
        print("  (%d, %d): %s want %s" % (x, y, got, exp))
    bad = share >= 0.01
    if caption_wanted:
        if not ink:
            print("no caption ink")
            return 1
        xs = [p[0] for p in ink]
        ys = [p[1] for p in ink]
        ink_mid = ((min(xs) + max(xs) + 1) / 2.0, (min(ys) + max(ys) + 1) / 2.0)
        rect_mid = ((caption[0] + caption[2]) / 2.0, (caption[1] + caption[3]) / 2.0)
        print("caption ink %d pixels, middle (%.1f, %.1f), caption rectangle's middle (%.1f, %.1f)" % (
            len(ink), ink_mid[0], ink_mid[1], rect_mid[0], rect_mid[1]))
        if abs(ink_mid[0] - rect_mid[0]) > 2 or abs(ink_mid[1] - rect_mid[1]) > 2:
            print("the caption is not centred")
            bad = True
    return 1 if bad else 0


def main(argv):
    if len(argv) < 4 or argv[0] != "check":
        sys.exit("usage: panel_ref.py check PNG L,T,R,B KIND [--width N] [--unfilled] [--caption]")
    rect = tuple(int(v) for v in argv[2].split(","))
    kind = int(argv[3])
    width, filled, caption = 2, True, False
    rest = argv[4:]
    while rest:
        arg = rest.pop(0)
        if arg == "--width" and rest:
            width = int(rest.pop(0))
        elif arg == "--unfilled":
            filled = False
        elif arg == "--caption":
            caption = True
        else:
            sys.exit("panel_ref.py: bad argument " + arg)
    if len(rect) != 4:
        sys.exit("panel_ref.py: the rectangle is L,T,R,B")
    return check(argv[1], rect, kind, width, filled, caption)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
