#!/usr/bin/env python3
"""A scene of screen components, written from byte tables into a folder read as a store, and the
check of its colours in a picture of it.

  component_scenes.py components DIR   DIR/TW/Tests/Components.irt, a view of 320 x 240 on a white
                                       ground, the component "Table" that holds the others and
                                       whose drop behaviour keeps what is dropped on it (all
                                       coordinates below are the view's pixels):
                                       "Card" (20, 20)-(120, 100), a red fill covering it and the
                                       drag behaviour "CardDrag" (kept inside the table); "Ghost" (140, 20)-(240, 100) at
                                       AlphaTrans 128 with a blue fill; "Box" (20, 130)-(120, 210)
                                       clipping its children, its green child "Spill" reaching on
                                       to x = 200; "Chip" (250, 120)-(290, 150), a magenta fill
                                       and the drag behaviour "ChipDrag", free to go anywhere (its
                                       drop must land on the table's drop area to stay)
  component_scenes.py spots PNG [DX [CX]]
                                       checks the colours of those places in a picture of the
                                       scene (with the card moved DX pixels to the right and the
                                       chip CX pixels: their colour at the new place up to the
                                       edges, white at the old one); prints each spot and fails
                                       when one is off

Each component's record follows the group's: the world rectangle (four floats), "uiflags"
(compact), "options" (16 bits), the joint (location, angle, scale, pivot: seven floats), "reg"
(two floats), "posl", "dimsl", "sizetoparent" (bytes), "insets" (four floats), "alpha" (byte).
The components keep their location at their centre, so their children are placed around it.
"""
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "visuals"))
sys.path.insert(0, os.path.join(HERE, "..", "scenegraph"))

import scene_file as sf  # noqa: E402
import shape_scenes as ss  # noqa: E402
from make_envelope import cu, text  # noqa: E402

WIDTH, HEIGHT = 320, 240
OX, OY = WIDTH / 2.0, HEIGHT / 2.0  # the contents' origin lies in the middle of the view
COMPONENT, DRAG, DROP = 12, 61, 62
BOX_PICK, CLIP_CHILDREN, CENTRED = 0x100, 0x400, 0x800
RED, BLUE, GREEN, WHITE, MAGENTA = 0xFFFF0000, 0xFF0000FF, 0xFF00FF00, 0xFFFFFFFF, 0xFFFF00FF

CARD = (20, 20, 120, 100)
GHOST = (140, 20, 240, 100)
BOX = (20, 130, 120, 210)
SPILL_RIGHT = 200
CHIP = (250, 120, 290, 150)


def f32(*values):
    return struct.pack("<%df" % len(values), *values)


def fill(name, rect, colour, centre=(0.0, 0.0)):
    """A rectangle filled with the colour and no frame; rect in view pixels, placed around centre."""
    cx, cy = centre
    own = bytes([0]) + f32(rect[0] - cx, rect[1] - cy, rect[2] - cx, rect[3] - cy) + bytes([ss.RECT])
    own += ss.pen_bytes(0, 0) + ss.paint_bytes(colour)
    return ss.Node(ss.SHAPE, name, own, baseflags=0x0020 | 0xC000)


def component_bytes(world, location, alpha=255, size_to=0, uiflags_extra=0):
    uiflags = (0x4 if size_to == 1 else 0) | uiflags_extra
    out = f32(*world) + cu(uiflags) + struct.pack("<H", 0)
    out += f32(location[0], location[1], 0.0, 1.0, 1.0, 0.0, 0.0)  # the joint
    out += f32(0.0, 0.0)  # "reg"
    out += bytes([0, 0, 1 if size_to == 2 else 0])
    out += f32(0.0, 0.0, 0.0, 0.0)  # insets
    return out + bytes([alpha])


def component(name, rect, children_of, alpha=255, clip=False):
    """A component over rect (view pixels), located at its centre; children_of(centre) gives its
    children in the view's pixels around that centre."""
    centre = ((rect[0] + rect[2]) / 2.0, (rect[1] + rect[3]) / 2.0)
    world = (rect[0] - OX, rect[1] - OY, rect[2] - OX, rect[3] - OY)
    location = (centre[0] - OX, centre[1] - OY)
    flags = 0x4000 | BOX_PICK | CENTRED | (CLIP_CHILDREN if clip else 0)
    return ss.Node(COMPONENT, name, component_bytes(world, location, alpha), children=children_of(centre),
                   group=True, baseflags=flags)


def drag(name, constrain_to=2):
    """The drag behaviour: no clone, no drop command, no parent while dragging; ConstrainTo 2 keeps
    it inside the component above its own, 0 lets it go anywhere."""
    own = text("") + text("") + bytes([constrain_to]) + f32(0.0, 0.0, 0.0, 0.0) + text("")
    return ss.Node(DRAG, name, own, baseflags=0x0)


def drop(name):
    """The drop behaviour: any item, action 0 (it stays where it is dropped), no insets, no parent."""
    own = struct.pack("<H", 0) + bytes([0]) + bytes([0]) + text("")
    return ss.Node(DROP, name, own, baseflags=0x0)


def components(folder):
    card = component("Card", CARD, lambda c: [fill("CardFill", CARD, RED, c), drag("CardDrag")])
    ghost = component("Ghost", GHOST, lambda c: [fill("GhostFill", GHOST, BLUE, c)], alpha=128)
    box = component("Box", BOX, lambda c: [fill("Spill", (BOX[0], BOX[1], SPILL_RIGHT, BOX[3]), GREEN, c)],
                    clip=True)
    chip = component("Chip", CHIP, lambda c: [fill("ChipFill", CHIP, MAGENTA, c), drag("ChipDrag", 0)])
    # The white ground is a component holding the others, whose drop behaviour keeps what is
    # dropped on it (the card's drag is constrained to it).
    table = component("Table", (0, 0, WIDTH, HEIGHT),
                      lambda c: [fill("Ground", (0, 0, WIDTH, HEIGHT), WHITE, c), drop("TableDrop"), card, ghost,
                                 box, chip])
    original = sf.file_bytes

    def with_stage(f):
        f["stage"] = (WIDTH, HEIGHT)
        return original(f)

    sf.file_bytes = with_stage
    try:
        data = ss.scene_bytes("Components", [table])
    finally:
        sf.file_bytes = original
    ss.write_scene(folder, "Components", data)


# ---- the check of a picture

def pixels(png):
    """(width, height, rgb bytes) of the picture, through ImageMagick."""
    size = subprocess.run(["identify", "-format", "%w %h", png], check=True, capture_output=True, text=True)
    w, h = (int(v) for v in size.stdout.split())
    raw = subprocess.run(["convert", png, "-alpha", "off", "-depth", "8", "rgb:-"], check=True,
                         capture_output=True).stdout
    return w, h, raw


def spots(png, dx=0, cx=0):
    w, h, raw = pixels(png)
    if (w, h) != (WIDTH, HEIGHT):
        print("%s is %d x %d, not %d x %d" % (png, w, h, WIDTH, HEIGHT))
        return 1
    blend = (127, 127, 255)  # blue at 128 / 255 over white
    # The edges of a moved item show that it followed the pointer all the way.
    cases = [
        ("card", (CARD[0] + CARD[2]) // 2 + dx, (CARD[1] + CARD[3]) // 2, (255, 0, 0)),
        ("card edge", CARD[2] - 2 + dx, CARD[3] - 2, (255, 0, 0)),
        ("chip", (CHIP[0] + CHIP[2]) // 2 + cx, (CHIP[1] + CHIP[3]) // 2, (255, 0, 255)),
        ("chip leading edge", (CHIP[0] + 2 if cx <= 0 else CHIP[2] - 2) + cx, CHIP[3] - 2, (255, 0, 255)),
        ("blend", (GHOST[0] + GHOST[2]) // 2, (GHOST[1] + GHOST[3]) // 2, blend),
        ("clip inside", BOX[2] - 5, (BOX[1] + BOX[3]) // 2, (0, 255, 0)),
        ("clip outside", (BOX[2] + SPILL_RIGHT) // 2, (BOX[1] + BOX[3]) // 2, (255, 255, 255)),
        ("ground", 290, 225, (255, 255, 255)),
    ]
    if dx >= CARD[2] - CARD[0]:
        cases.append(("card's old place", (CARD[0] + CARD[2]) // 2, (CARD[1] + CARD[3]) // 2, (255, 255, 255)))
    if abs(cx) >= CHIP[2] - CHIP[0]:
        cases.append(("chip's old place", (CHIP[0] + CHIP[2]) // 2, (CHIP[1] + CHIP[3]) // 2, (255, 255, 255)))
    bad = 0
    for name, x, y, want in cases:
        at = (y * w + x) * 3
        got = tuple(raw[at:at + 3])
        ok = all(abs(g - e) <= 3 for g, e in zip(got, want))
        print("%s (%d, %d): %s want %s%s" % (name, x, y, got, want, "" if ok else "  WRONG"))
        bad += 0 if ok else 1
    return 1 if bad else 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "components":
        os.makedirs(sys.argv[2], exist_ok=True)
        components(sys.argv[2])
        return 0
    if len(sys.argv) in (3, 4, 5) and sys.argv[1] == "spots":
        return spots(sys.argv[2], *(int(v) for v in sys.argv[3:]))
    sys.exit("usage: component_scenes.py components DIR | spots PNG [DX [CX]]")


if __name__ == "__main__":
    sys.exit(main())
