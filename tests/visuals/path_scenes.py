#!/usr/bin/env python3
"""Scenes of geometry paths, polygons and path motion, written from byte tables into a folder read as a store.

  path_scenes.py custom DIR   DIR/TW/Tests/Custom.irt: custom shapes whose paths use all six operations
                              (lines, a cubic, a quadratic, an arc, an ellipse), filled and outlined, an
                              open outline, and a polygon, on a white ground of 200 x 200; and
                              DIR/custom.svg, the same picture
  path_scenes.py motion DIR   DIR/TW/Tests/Motion.irt: the path factory node "Mover" walking a path of
                              two segments 3 and 1 long over 4 s, driving the location of the shape
                              "Dot" through a pin connection
  path_scenes.py seed FILE    FILE: that scene with a custom shape of every operation and a polygon,
                              preceded by the byte 0, as the scene fuzz target reads it

The records follow shape_scenes.py: the node part, then each class's own fields.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "scenegraph"))

import shape_scenes as ss  # noqa: E402
from make_envelope import ci, cu  # noqa: E402
from shape_scenes import f32  # noqa: E402

CUSTOM, POLYGON, PATH_FACTORY = 86, 18, 67
ORIGIN = ss.ORIGIN
BLACK, RED, GREEN, BLUE, ORANGE, WHITE, CLEAR = ss.BLACK, ss.RED, ss.GREEN, ss.BLUE, ss.ORANGE, ss.WHITE, ss.CLEAR
CLOSED, FRAME = 0x8000, 0x4000


OPERANDS = {"M": 2, "l": 2, "q": 4, "c": 6, "a": 6, "e": 4}


def path_bytes(ops):
    """The stored path: operation bytes, raw little-endian floats, then bounds over every point given
    (the corners of arcs and ellipses)."""
    codes, data, xs, ys = b"", [], [], []
    for op, *values in ops:
        assert len(values) == OPERANDS[op]
        codes += op.encode()
        data += values
        if op in "ae":
            xs += [values[0], values[0] + values[2]]
            ys += [values[1], values[1] + values[3]]
        else:
            xs += values[0::2]
            ys += values[1::2]
    bounds = (min(xs), min(ys), max(xs), max(ys))
    return cu(len(codes)) + codes + cu(len(data)) + f32(*data) + f32(*bounds), bounds


def custom(name, at, ops, pen, paint, closed=True):
    """A custom shape located at the screen point at; its path is relative to it."""
    data, b = path_bytes(ops)
    lx, ly = at[0] - ORIGIN, at[1] - ORIGIN
    rect = (b[0] + at[0], b[1] + at[1], b[2] + at[0], b[3] + at[1])
    own = ss.visual(rect) + pen + ss.paint_bytes(paint) + data + f32(lx, ly)
    return ss.Node(CUSTOM, name, own, baseflags=FRAME | (CLOSED if closed else 0))


def polygon(name, origin, points, pen, paint):
    ox, oy = origin[0] - ORIGIN, origin[1] - ORIGIN
    own = bytes([0]) + f32(ox, oy, ox, oy) + cu(len(points)) + b"".join(f32(*p) for p in points)
    return ss.Node(POLYGON, name, own + pen + ss.paint_bytes(paint), baseflags=FRAME | CLOSED)


def custom_scene(folder):
    pen2 = ss.pen_bytes(BLACK, 2)
    nodes = [
        ss.shape("Ground", ss.RECT, (0, 0, 200, 200), ss.pen_bytes(CLEAR, 0), WHITE),
        custom("Triangle", (10, 10), [("M", 0, 0), ("l", 60, 0), ("l", 30, 50)], pen2, RED),
        custom("Cubic", (100, 10), [("M", 0, 40), ("c", 80, 40, 0, -20, 80, -20)], pen2, BLUE),
        custom("Quad", (10, 80), [("M", 0, 30), ("q", 60, 30, 30, -30)], pen2, GREEN),
        custom("Arc", (100, 80), [("a", 0, 0, 60, 60, 0, 180)], ss.pen_bytes(BLUE, 2), ORANGE),
        custom("Oval", (10, 140), [("e", 0, 0, 80, 40)], pen2, GREEN),
        custom("Open", (100, 150), [("M", 0, 0), ("l", 20, 30), ("l", 40, 0)], ss.pen_bytes(RED, 2), CLEAR,
               closed=False),
        polygon("Poly", (170, 170), [(0, -20), (20, 20), (-20, 20)], pen2, RED),
    ]
    ss.write_scene(folder, "Custom", ss.scene_bytes("Custom", nodes))

    def path(d, pen, paint, width=2):
        fill = ss.colour(paint) if paint >> 24 else "none"
        return '<path d="%s" fill="%s" stroke="%s" stroke-width="%d"/>' % (d, fill, ss.colour(pen), width)

    items = [ss.svg_shape(ss.RECT, 0, 0, 200, 200, CLEAR, 0, WHITE),
             path("M10,10 L70,10 L40,60 Z", BLACK, RED),
             path("M100,50 C100,-10 180,-10 180,50 Z", BLACK, BLUE),
             path("M10,110 Q40,50 70,110 Z", BLACK, GREEN),
             path("M160,110 A30,30 0 0 1 100,110 Z", BLUE, ORANGE),
             path("M10,160 A40,20 0 1 1 90,160 A40,20 0 1 1 10,160 Z", BLACK, GREEN),
             path("M100,150 L120,180 L140,150", RED, CLEAR),
             path("M170,150 L190,190 L150,190 Z", BLACK, RED)]
    svg = ('<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200" viewBox="0 0 200 200">\n' +
           "\n".join(items) + "\n</svg>\n")
    with open(os.path.join(folder, "custom.svg"), "w") as out:
        out.write(svg)


def motion_bytes(name, extra_nodes=()):
    """"Mover" walks 'M' (0, 0), 'l' (3, 0), 'l' (0, 1) over 4 s: segment times 0, 3 and 1; its
    "Location" pin drives the location of the shape "Dot"."""
    names = ["Dot", "Mover"] + [n.name for n in extra_nodes]
    strings = list(dict.fromkeys([""] + ["Shortcuts", "ViewGroup", "Contents"] + names + [name] +
                                 ["/Mover", "Location", "/Dot"]))
    idx = strings.index
    path, _ = path_bytes([("M", 0, 0), ("l", 3, 0), ("l", 0, 1)])
    factory = bytes([0]) + f32(4.0) + path + bytes([0])
    spec = cu(0x100 | 0x400) + cu(idx("/Mover")) + cu(idx("Location")) + cu(idx("/Dot")) + cu(idx("Location"))
    own = bytes([0]) + factory + ci(1) + spec + cu(0) + f32(1.0)
    mover = ss.Node(PATH_FACTORY, "Mover", own, baseflags=0x80)
    dot = ss.shape("Dot", ss.RECT, (90, 90, 110, 110), ss.pen_bytes(BLACK, 1), RED)
    contents = [dot, mover] + list(extra_nodes)
    # The indexes above must be those of the table that scene_bytes builds.
    table = ss.string_table(name, contents, ["/Mover", "Location", "/Dot"])
    assert table == strings, table
    return ss.scene_bytes(name, contents, extra_strings=["/Mover", "Location", "/Dot"])


def motion_scene(folder):
    ss.write_scene(folder, "Motion", motion_bytes("Motion"))


def seed_scene(path):
    """The motion scene with a custom shape of every operation and a polygon, preceded by the
    byte 0, as the scene fuzz target reads it."""
    every = [("M", 0, 0), ("l", 10, 0), ("q", 10, 10, 5, 5), ("c", 0, 10, 2, 2, 4, 4),
             ("a", 0, 0, 4, 4, 0, 90), ("e", 0, 0, 3, 3)]
    extra = [custom("Every", (10, 10), every, ss.pen_bytes(BLACK, 2), RED),
             polygon("Poly", (50, 50), [(0, 0), (5, 0), (5, 5)], ss.pen_bytes(BLACK, 1), BLUE)]
    with open(path, "wb") as out:
        out.write(b"\x00" + motion_bytes("PathSeed", extra))


def main():
    scenes = {"custom": custom_scene, "motion": motion_scene, "seed": seed_scene}
    if len(sys.argv) != 3 or sys.argv[1] not in scenes:
        sys.exit("usage: path_scenes.py %s DIR" % "|".join(scenes))
    if sys.argv[1] != "seed":
        os.makedirs(sys.argv[2], exist_ok=True)
    scenes[sys.argv[1]](sys.argv[2])


if __name__ == "__main__":
    main()
