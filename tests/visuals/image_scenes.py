#!/usr/bin/env python3
"""Scene-graph files holding image visuals, and stored image-visual records, written from byte tables.

  image_scenes.py warp DIR    writes DIR/Warp: a scene graph (stage 48 x 48) whose one node is an image
                              visual of "src.cmp" stretched over its rectangle and warped by the
                              projective map that takes its pixel-edge points (0, 0), (47, 0),
                              (47, 47) and (0, 47) to (8, 4), (40, 0), (47, 47) and (0, 40)
  image_scenes.py seed OUT    writes OUT: a scene (as the scene fuzz target takes it: a first byte 0, then the
                              file) holding an image visual, a canvas with an image inside, a palette node
                              and a layout frame
  image_scenes.py graph OUT   the same nodes as a scene-graph file of its own (no kind byte, no scene fields)
  image_scenes.py records     prints one line per stored image-visual record:
                              "record NAME version=V bytes=HEX files=NAME:VERSION,... expect=TEXT"
                              expect: "rect=L,T,R,B pivot=X,Y file=NAME palette=NAME warped=0|1
                              corners=X,Y;X,Y;X,Y;X,Y" (corners absolute, as getWarpPoint answers them)

The record after the class byte: the node part (resid, name index, the 16-bit visual flags, the
16-bit node flags, from 0x90015 the dynamic variable count), one byte of size operations (X * 8 + Y),
the rectangle as four floats, the image file's index in the file table (an unsigned compact integer,
0xFFFFFFFF for none), from 0x90010 the palette file's index; when visual flag 0x0080 is set, from
0x90022 the pivot as two floats, then four corners of x, y, u, v floats in absolute coordinates.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "scenegraph"))
sys.path.insert(0, os.path.join(HERE, "..", "data", "keyfile"))

import make_envelope as env  # noqa: E402
from make_envelope import ci, cu, text  # noqa: E402
from node_records import group_part, node_part  # noqa: E402

CURRENT = 0x90028
IMAGE, GRAPH_FILE = 10, 80
BOX_PICK, WARPED = 0x0020, 0x0080
VISIBLE = 0x0004  # stored node flags: visible and input enabled
NONE = 0xFFFFFFFF


def image_record(resid, name_index, rect, image_index, palette_index=NONE, sizeops=0, pivot=None, corners=None,
                 version=CURRENT, flags=BOX_PICK):
    """One stored image visual, without its class byte."""
    warped = corners is not None
    out = node_part(resid, name_index, flags | (WARPED if warped else 0), VISIBLE, 0, version)
    out += bytes([sizeops]) + struct.pack("<4f", *rect) + cu(image_index)
    if version >= 0x90010:
        out += cu(palette_index)
    if warped:
        if version >= 0x90022:
            out += struct.pack("<2f", *pivot)
        uv = [(0, 0), (1, 0), (1, 1), (0, 1)]
        for (x, y), (u, v) in zip(corners, uv):
            out += struct.pack("<4f", x, y, u, v)
    return out


def scene_graph(name, records, files, stage):
    """A scene-graph file: the key-file envelope, then the body with the records under the file node."""
    strings = ["", "Image", name]
    e = env.base(env.CHAR, CURRENT, 1)
    e["strings"], e["files"] = strings, files
    children = [(IMAGE, resid) for resid, _ in records]
    body = cu(len(records) + 1) + text("TW\\CACHE") + text("Images")
    body += cu(0) + cu(0) + cu(0) + cu(0)  # fonts, styles, node references, dependencies
    body += node_part(0, strings.index(name), 0x4080, VISIBLE, 0, CURRENT)
    body += group_part(True, 0.0, 0.0, children, 1000, CURRENT)
    body += cu(len(records)) + b"".join(bytes([IMAGE]) + r for _, r in records)
    body += text(name) + cu(0)
    body += cu(0) + ci(stage[0]) + ci(stage[1])  # no global nodes; the stage size
    e["body"] = body
    return env.envelope(e)


def solve(rows):
    """Gauss-Jordan elimination of an augmented square system."""
    n = len(rows)
    for col in range(n):
        pivot = max(range(col, n), key=lambda r: abs(rows[r][col]))
        rows[col], rows[pivot] = rows[pivot], rows[col]
        for r in range(n):
            if r != col:
                f = rows[r][col] / rows[col][col]
                rows[r] = [a - f * b for a, b in zip(rows[r], rows[col])]
    return [rows[i][n] / rows[i][i] for i in range(n)]


def homography(src, dst):
    """The projective map taking the four source points to the four destination points."""
    rows = []
    for (x, y), (u, v) in zip(src, dst):
        rows.append([x, y, 1, 0, 0, 0, -u * x, -u * y, u])
        rows.append([0, 0, 0, x, y, 1, -v * x, -v * y, v])
    h = solve(rows) + [1.0]

    def apply(x, y):
        w = h[6] * x + h[7] * y + h[8]
        return ((h[0] * x + h[1] * y + h[2]) / w, (h[3] * x + h[4] * y + h[5]) / w)
    return apply


def warp(folder):
    # The pixel-edge points 0 and 47 of a 48-pixel image go to these corners; the
    # image's own corners (0 and 48) land where the same projective map takes them.
    edge_points = [(0, 0), (47, 0), (47, 47), (0, 47)]
    moved_to = [(8, 4), (40, 0), (47, 47), (0, 40)]
    project = homography(edge_points, moved_to)
    corners = [project(x, y) for x, y in [(0, 0), (48, 0), (48, 48), (0, 48)]]
    xs, ys = [c[0] for c in corners], [c[1] for c in corners]
    record = image_record(1, 1, (min(xs), min(ys), max(xs), max(ys)), 0, sizeops=(1 << 3) | 1,
                          pivot=(0.0, 0.0), corners=corners)
    with open(os.path.join(folder, "Warp"), "wb") as out:
        out.write(scene_graph("Warp", [(1, record)], [("src.cmp", 1)], (48, 48)))


def fmt(x):
    return "%g" % x


def records():
    """Records of several versions and what a reader finds in them."""
    files = [("a.cmp", 1), ("p.pal", 2)]
    square = [(-5, -5), (5, -5), (5, 5), (-5, 5)]
    moved = [(-8, -6), (5, -5), (5, 5), (-5, 5)]
    cases = [
        # name, version, record kwargs, expected
        ("plain", CURRENT, dict(rect=(-5, -5, 5, 5), image_index=0, palette_index=1),
         "rect=-5,-5,5,5 pivot=0,0 file=a.cmp palette=p.pal warped=0"),
        ("no-palette-field", 0x9000F, dict(rect=(0, 0, 4, 2), image_index=0),
         "rect=0,0,4,2 pivot=2,1 file=a.cmp palette= warped=0"),
        ("warped-current", CURRENT, dict(rect=(-8, -6, 5, 5), image_index=0, pivot=(1.0, 2.0), corners=moved),
         "rect=-8,-6,5,5 pivot=1,2 file=a.cmp palette= warped=1 corners=" + ";".join(
             "%s,%s" % (fmt(x), fmt(y)) for x, y in moved)),
        # Up to 0x90018 a stored warp is about (0, 0) and no pivot is stored.
        ("warped-0x90018", 0x90018, dict(rect=(-8, -6, 5, 5), image_index=0, corners=moved),
         "rect=-8,-6,5,5 pivot=0,0 file=a.cmp palette= warped=1 corners=" + ";".join(
             "%s,%s" % (fmt(x), fmt(y)) for x, y in moved)),
        # In between, no pivot is stored and the node keeps the one it had (the new node's (0, 0)).
        ("warped-0x90020", 0x90020, dict(rect=(-8, -6, 5, 5), image_index=0, corners=moved),
         "rect=-8,-6,5,5 pivot=0,0 file=a.cmp palette= warped=1 corners=" + ";".join(
             "%s,%s" % (fmt(x), fmt(y)) for x, y in moved)),
        ("square-corners", CURRENT, dict(rect=(-5, -5, 5, 5), image_index=NONE, pivot=(0.0, 0.0), corners=square),
         "rect=-5,-5,5,5 pivot=0,0 file= palette= warped=0"),
    ]
    lines = []
    for name, version, kwargs, expected in cases:
        kwargs = dict(kwargs)
        if kwargs.get("corners") is not None and "pivot" not in kwargs:
            kwargs["pivot"] = (0.0, 0.0)
        data = image_record(1, 1, version=version, **kwargs)
        lines.append("record %s version=%d bytes=%s files=%s expect=%s" % (
            name, version, data.hex(), ",".join("%s:%d" % f for f in files), expected))
    return lines


def canvas_fields(version=CURRENT, width=20, height=10, fill=0x00010203):
    """What a canvas node stores after its group part."""
    out = ci(width) + ci(height) + bytes([2, 17, 1]) + cu(7) + bytes([0]) + struct.pack("<2f", 1.0, 2.0) + cu(fill)
    return out + (bytes([17]) if version >= 0x90020 else b"")


def frame_fields(kind=5, version=CURRENT):
    """What a layout frame stores after its group part: a grid of 3 rows and 2 columns."""
    out = struct.pack("<4f", 0, 0, 100, 50) + bytes([0, 0, 0, kind])
    if kind == 5:
        out += struct.pack("<4f", 1, 1, 1, 1) + struct.pack("<4h", 3, 2, 1, 1) + bytes([9])
    return out + struct.pack("<f", 0.5)


def seed(path, scene=True):
    """A scene (the scene-graph body of an image visual, a canvas holding another, a palette node and a
    layout frame, then the scene's inactivity time-out and update strategy)."""
    strings = ["", "Picture", "Canvas", "Inside", "Tint", "Frame", "Lesson"]
    e = env.base(env.SCEN if scene else env.CHAR, CURRENT, 1)
    e["strings"], e["files"] = strings, [("a.cmp", 1)]
    corners = [(0, 0), (9, 1), (8, 8), (0, 7)]
    records = [
        bytes([IMAGE]) + image_record(1, 1, (0, 0, 9, 8), 0, pivot=(1.0, 1.0), corners=corners),
        bytes([68]) + node_part(2, 2, 0x4000, VISIBLE, 0, CURRENT) + group_part(True, 0.0, 0.0, [(IMAGE, 3)], 1000,
                                                                                 CURRENT) + canvas_fields(),
        bytes([IMAGE]) + image_record(3, 3, (0, 0, 4, 4), 0),
        bytes([13]) + node_part(4, 4, 0, VISIBLE, 0, CURRENT),
        bytes([73]) + node_part(5, 5, 0x4000, VISIBLE, 0, CURRENT) + group_part(True, 0.0, 0.0, [], 1000, CURRENT)
        + frame_fields(),
    ]
    children = [(IMAGE, 1), (68, 2), (13, 4), (73, 5)]
    body = cu(6) + text("TW\\CACHE") + text("Unit1")
    body += cu(0) + cu(0) + cu(0) + cu(0)  # fonts, styles, node references, dependencies
    body += node_part(0, strings.index("Lesson"), 0x4080, VISIBLE, 0, CURRENT)
    body += group_part(True, 0.0, 0.0, children, 1000, CURRENT)
    body += cu(len(records)) + b"".join(records)
    body += text("Lesson") + cu(0)
    body += cu(0) + ci(640) + ci(480)  # no global nodes; the stage size
    if scene:
        body += cu(10000) + bytes([2])  # inactivity time-out, update strategy
    e["body"] = body
    with open(path, "wb") as out:
        out.write((bytes([0]) if scene else b"") + env.envelope(e))


def main(argv):
    if len(argv) == 3 and argv[1] == "warp":
        warp(argv[2])
        return 0
    if len(argv) == 3 and argv[1] in ("seed", "graph"):
        seed(argv[2], argv[1] == "seed")
        return 0
    if len(argv) == 2 and argv[1] == "records":
        print("\n".join(records()))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
