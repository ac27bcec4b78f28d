#!/usr/bin/env python3
"""Scenes of shapes, switches and sequences, written from byte tables into a folder read as a store.

  shape_scenes.py shapes DIR      DIR/TW/Tests/Shapes.irt: groups, a scaling joint, rectangles,
                                  ellipses, rounded rectangles, a diagonal, plain and arrowed lines
                                  on a white ground of 200 x 200; and DIR/shapes.svg, the same
                                  picture drawn by the rules the shapes follow (the 2-pixel and
                                  half-pen insets, arrow heads with 30-degree sides and a base
                                  H / (2 tan 30) behind the tip)
  shape_scenes.py seq-holds DIR   DIR/TW/Tests/SeqHolds.irt: the sequence "Seq" with three pauses
                                  held 100, 250 and 200 ms, playing once

The scene files carry the key-file envelope and scene-graph body of tests/scenegraph/scene_file.py;
the records of the shape classes follow the node part with the size-operations byte, the local
rectangle (four floats), then each class's own fields.
"""
import math
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "scenegraph"))

import scene_file as sf  # noqa: E402
from make_envelope import ci, cu  # noqa: E402
from node_records import group_part, node_part  # noqa: E402

V = sf.CURRENT
GROUP, SEQUENCE, SWITCH, LINE, SHAPE, JOINT, PAUSE = 5, 6, 7, 15, 16, 47, 57
RECT, ELLIPSE, DIAGONAL, ROUNDED = 0, 1, 2, 3
ARROW = 8


def f32(*values):
    return struct.pack("<%df" % len(values), *values)


def pen_bytes(colour, width, start_cap=0, end_cap=0):
    """A "frameattr": plain (1), or with the extended settings (2) when a cap is set."""
    if start_cap == 0 and end_cap == 0:
        return bytes([1]) + cu(colour) + struct.pack("<H", width) + bytes([0])
    return (bytes([2]) + cu(colour) + struct.pack("<H", width) + bytes([0]) +
            bytes([0, start_cap, end_cap, 0, 0]) + f32(0.0))


def paint_bytes(colour):
    return bytes([1]) + cu(colour)


class Node:
    """A record of one of the classes here: cls, its own bytes after the node part, children."""

    def __init__(self, cls, name, own=b"", children=(), baseflags=0, group=False, x=0.0, y=0.0, tail=b""):
        self.cls, self.name, self.own, self.children = cls, name, own, list(children)
        self.baseflags, self.group, self.x, self.y, self.tail = baseflags, group, x, y, tail
        self.resid = 0


# The scene's contents have their origin in the middle of the 200 x 200 view.
ORIGIN = 100.0


def visual(rect):
    return bytes([0]) + f32(*(v - ORIGIN for v in rect))


def shape(name, geo, rect, pen, paint, radius=None):
    own = visual(rect) + bytes([geo]) + pen + paint_bytes(paint)
    if geo == ROUNDED:
        own += f32(radius) + bytes([15])
    return Node(SHAPE, name, own, baseflags=0x0020 | 0xC000)


def line(name, p1, p2, colour, width, end_cap=0):
    rect = (min(p1[0], p2[0]), min(p1[1], p2[1]), max(p1[0], p2[0]), max(p1[1], p2[1]))
    points = (p1[0] - ORIGIN, p1[1] - ORIGIN, p2[0] - ORIGIN, p2[1] - ORIGIN)
    return Node(LINE, name, visual(rect) + f32(*points) + pen_bytes(colour, width, 0, end_cap))


def group(name, children, x=0.0, y=0.0):
    return Node(GROUP, name, children=children, group=True, baseflags=0x4000, x=x, y=y)


def joint(name, children, position, angle, scale, pivot=(0.0, 0.0)):
    return Node(JOINT, name, children=children, group=True, baseflags=0x4000,
                tail=f32(position[0], position[1], angle, scale[0], scale[1], pivot[0], pivot[1]))


def switch(name, children, initial=0, trigger_on=0, trigger_result=0):
    return Node(SWITCH, name, children=children, group=True, baseflags=0x4000,
                tail=ci(initial) + ci(trigger_on) + ci(trigger_result))


def sequence(name, children, holds, loops=1, flags=0):
    tail = ci(0) + ci(0) + ci(0)  # the switch's initial child, trigger on and result
    tail += cu(0) + ci(loops) + cu(flags) + cu(len(holds)) + b"".join(cu(h & 0xFFFFFFFF) for h in holds)
    return Node(SEQUENCE, name, children=children, group=True, baseflags=0x4080, tail=tail)


def string_table(name, contents, extra_strings=()):
    """The scene's string table: "", the three groups, the nodes' names depth first, the scene's name,
    then extra_strings; each string once."""
    names = [""] + ["Shortcuts", "ViewGroup", "Contents"]

    def walk(n):
        names.append(n.name)
        for c in n.children:
            walk(c)

    for n in contents:
        walk(n)
    return list(dict.fromkeys(names + [name] + list(extra_strings)))


def scene_bytes(name, contents, revision=1, extra_strings=(), classes=()):
    """A scene of the project Tests: Shortcuts, ViewGroup and Contents, the nodes below it; extra_strings
    go at the end of the string table (for indexes that the records' own fields hold); classes are the
    script classes (name, version, flag) the scene lists."""
    nodes = []

    def number(n):
        nodes.append(n)
        n.resid = len(nodes) + 3
        for c in n.children:
            number(c)

    for n in contents:
        number(n)
    strings = string_table(name, contents, list(extra_strings) + [c[0] for c in classes])
    records = []

    def record(n):
        out = bytes([n.cls]) + node_part(n.resid, strings.index(n.name), n.baseflags, 0x0004, 0, V)
        if n.group:
            out += group_part(True, n.x, n.y, [(c.cls, c.resid) for c in n.children], 1000, V)
        return out + n.own + n.tail

    class Raw(sf.Rec):
        def __init__(self, payload, resid, rname):
            super().__init__(0, resid, rname)
            self.payload = payload

    records = [sf.Rec(GROUP, 1, "Shortcuts"), sf.Rec(GROUP, 2, "ViewGroup"),
               sf.Rec(GROUP, 3, "Contents", [(n.cls, n.resid) for n in contents])]
    records += [Raw(record(n), n.resid, n.name) for n in nodes]
    original = sf.record_bytes
    sf.record_bytes = lambda f, r, v: r.payload if isinstance(r, Raw) else original(f, r, v)
    f = {
        "kind": 1, "format": V, "revision": revision, "name": name, "project": "Tests",
        "nextresid": len(nodes) + 4, "fonts": [], "styles": [], "deps": [], "classes": list(classes), "noderefs": [],
        "file": sf.Rec(80, 0, name, [(GROUP, 1), (GROUP, 2), (GROUP, 3)]),
        "records": records, "globals": [], "stage": (200, 200), "scenedata": (0, 3), "strings": strings,
    }
    try:
        return sf.file_bytes(f)
    finally:
        sf.record_bytes = original


def write_scene(folder, name, data):
    path = os.path.join(folder, "TW", "Tests")
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name + ".irt"), "wb") as out:
        out.write(data)


# ---- the picture, twice

def colour(c):
    return "#%06x" % (c & 0xFFFFFF)


def svg_shape(geo, left, top, right, bottom, pen, width, paint, radius=0):
    """Drawn inside the screen rectangle (the 2-pixel margin on each side is given back by the
    drawing target), the stroke inset by half the pen width."""
    half = width / 2.0 if (pen >> 24) and width else 0.0
    l, t, r, b = left + half, top + half, right - half, bottom - half
    fill = colour(paint) if paint >> 24 else "none"
    stroke = 'stroke="%s" stroke-width="%g"' % (colour(pen), width) if half else 'stroke="none"'
    if geo == RECT:
        return '<rect x="%g" y="%g" width="%g" height="%g" fill="%s" %s/>' % (l, t, r - l, b - t, fill, stroke)
    if geo == ELLIPSE:
        return '<ellipse cx="%g" cy="%g" rx="%g" ry="%g" fill="%s" %s/>' % (
            (l + r) / 2, (t + b) / 2, (r - l) / 2, (b - t) / 2, fill, stroke)
    if geo == ROUNDED:
        c = (int(math.floor(radius + 0.5)) // 2)
        return '<rect x="%g" y="%g" width="%g" height="%g" rx="%d" ry="%d" fill="%s" %s/>' % (
            l, t, r - l, b - t, c, c, fill, stroke)
    return '<line x1="%g" y1="%g" x2="%g" y2="%g" stroke="%s" stroke-width="%g"/>' % (
        l, t, r, b, colour(pen), width)


def svg_line(x1, y1, x2, y2, pen, width, arrow):
    if not arrow:
        return '<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="%s" stroke-width="%d"/>' % (
            x1, y1, x2, y2, colour(pen), width)
    dx, dy = x2 - x1, y2 - y1
    length = math.hypot(dx, dy)
    size = width * 2 if width > 3 else 8
    k = size / (2 * math.tan(0.5235987901687622) * length)
    bx, by = x2 - dx * k, y2 - dy * k
    h = size / (2 * length)
    c1 = (bx - dy * h, by + dx * h)
    c2 = (bx + dy * h, by - dx * h)
    return ('<line x1="%d" y1="%d" x2="%g" y2="%g" stroke="%s" stroke-width="%d"/>' % (
        x1, y1, bx, by, colour(pen), width) +
        '<polygon points="%d,%d %g,%g %g,%g" fill="%s" stroke="%s" stroke-width="1"/>' % (
        x2, y2, c1[0], c1[1], c2[0], c2[1], colour(pen), colour(pen)))


BLACK, RED, GREEN, BLUE, ORANGE, WHITE, CLEAR = (0xFF000000, 0xFFD02020, 0xFF20A040, 0xFF2040D0, 0xFFF09020,
                                                 0xFFFFFFFF, 0x00000000)


def shapes(folder):
    # Local rectangles of whole pixels, so that the screen rectangles are exact.
    ground = shape("Ground", RECT, (0, 0, 200, 200), pen_bytes(CLEAR, 0), WHITE)
    left = group("Left", [
        shape("Box", RECT, (10, 10, 70, 50), pen_bytes(BLACK, 4), RED),
        shape("Oval", ELLIPSE, (80, 10, 140, 50), pen_bytes(BLUE, 2), GREEN),
        shape("Pill", ROUNDED, (150, 10, 190, 50), pen_bytes(BLACK, 2), ORANGE, radius=16.0),
    ])
    scaled = joint("Scaled", [
        # In the joint's own space, which the picture's offset does not reach.
        shape("Small", RECT, (ORIGIN, ORIGIN, 20 + ORIGIN, 10 + ORIGIN), pen_bytes(BLACK, 2), BLUE),
        shape("Dot", ELLIPSE, (30 + ORIGIN, ORIGIN, 50 + ORIGIN, 20 + ORIGIN), pen_bytes(CLEAR, 0), RED),
    ], position=(10 - ORIGIN, 70 - ORIGIN), angle=0.0, scale=(2.0, 2.0))
    lines = group("Lines", [
        shape("Diagonal", DIAGONAL, (120, 70, 190, 110), pen_bytes(GREEN, 3), CLEAR),
        line("Plain", (10, 130), (190, 130), BLACK, 2),
        line("Arrow", (20, 180), (120, 150), RED, 3, ARROW),
        line("Thick", (140, 190), (190, 150), BLUE, 6, ARROW),
    ])
    write_scene(folder, "Shapes", scene_bytes("Shapes", [ground, left, scaled, lines]))

    # The same picture by the drawing rules.
    items = [svg_shape(RECT, 0, 0, 200, 200, CLEAR, 0, WHITE),
             svg_shape(RECT, 10, 10, 70, 50, BLACK, 4, RED),
             svg_shape(ELLIPSE, 80, 10, 140, 50, BLUE, 2, GREEN),
             svg_shape(ROUNDED, 150, 10, 190, 50, BLACK, 2, ORANGE, radius=16.0),
             # Through the joint: twice the size, from (10, 70).
             svg_shape(RECT, 10, 70, 50, 90, BLACK, 2, BLUE),
             svg_shape(ELLIPSE, 70, 70, 110, 110, CLEAR, 0, RED),
             svg_shape(DIAGONAL, 120, 70, 190, 110, GREEN, 3, CLEAR),
             svg_line(10, 130, 190, 130, BLACK, 2, False),
             svg_line(20, 180, 120, 150, RED, 3, True),
             svg_line(140, 190, 190, 150, BLUE, 6, True)]
    svg = ('<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200" viewBox="0 0 200 200">\n' +
           "\n".join(items) + "\n</svg>\n")
    with open(os.path.join(folder, "shapes.svg"), "w") as out:
        out.write(svg)


def seq_holds(folder):
    seq = sequence("Seq", [Node(PAUSE, "First"), Node(PAUSE, "Second"), Node(PAUSE, "Third")], [100, 250, 200])
    write_scene(folder, "SeqHolds", scene_bytes("SeqHolds", [seq]))


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("shapes", "seq-holds"):
        sys.exit("usage: shape_scenes.py shapes|seq-holds DIR")
    os.makedirs(sys.argv[2], exist_ok=True)
    (shapes if sys.argv[1] == "shapes" else seq_holds)(sys.argv[2])


if __name__ == "__main__":
    main()
