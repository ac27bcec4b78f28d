#!/usr/bin/env python3
"""Stored drag and drop behaviours, written from byte tables with struct.

  behaviour_records.py   one line per fixture:
      "drop NAME version=V bytes=HEX items=A|B action=N path=P insets=L,T,R,B rewrite=HEX|-"
      "drag NAME version=V bytes=HEX clone=C dropcmd=D constr=N rect=L,T,R,B parent=P sticky=0|1 rewrite=HEX|-"
  Texts are written with '~' for an empty one. BYTES start at the node's flag words (the file reads
  the resid and the name itself). "rewrite" is what the current writer makes of the node.

The node part: the stored flag word and the run-time flag word (16 bits each, little-endian), and
from 0x90015 on a compact count of dynamic variables. The drop: a 16-bit count of accepted texts,
the texts, one byte of action, from above 0x90002 one byte telling whether insets follow and then
four floats, from 0x90025 on the ParentWhenDropped text (before it, action 1 reads as 7 with "..",
action 2 as 7 with "./"). The drag: NodeToClone and DropCmdName texts, one byte ConstrainTo, the
rectangle (four floats; before 0x90003 four signed compact integers), from 0x90025 on the
ParentWhenDragging text; before 0x90027 sticky drag is forced on.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "keyfile"))
from make_envelope import ci, cu, text  # noqa: E402

CURRENT = 0x90028
VISIBLE = 0x4  # the run-time flags as stored: visible, input enabled


def node_part(baseflags, version):
    out = struct.pack("<HH", baseflags, VISIBLE)
    if version >= 0x90015:
        out += ci(0)
    return out


def floats(r):
    return b"".join(struct.pack("<f", v) for v in r)


def drop_bytes(version, items, action, insets, path, snap=False):
    out = node_part(1 if snap else 0, version) + struct.pack("<H", len(items))
    for i in items:
        out += text(i)
    out += bytes([action])
    if version > 0x90002:
        if any(insets):
            out += b"\x01" + floats(insets)
        else:
            out += b"\x00"
    if version >= 0x90025:
        out += text(path)
    return out


def drag_bytes(version, clone, dropcmd, constr, rect, parent, baseflags):
    out = node_part(baseflags, version) + text(clone) + text(dropcmd) + bytes([constr])
    if version < 0x90003:
        out += b"".join(ci(int(v)) for v in rect)
    else:
        out += floats(rect)
    if version >= 0x90025:
        out += text(parent)
    return out


def t(s):
    return s if s else "~"


def nums(r):
    return ",".join("%g" % v for v in r)


def drop_lines():
    cases = [
        # name, version, items (set order), action, insets, path
        ("current", CURRENT, ["Apple", "Pear"], 7, (1.5, 2, 3, 4), "../Bin"),
        ("no-insets", CURRENT, [], 0, (0, 0, 0, 0), ""),
        ("before-insets", 0x90002, ["Card"], 1, (0, 0, 0, 0), None),
        ("first-insets", 0x90003, ["Card"], 2, (5, 0, 0, 0), None),
        ("old-action-3", 0x90024, ["Card"], 3, (0, 0, 0, 0), None),
        ("first-path", 0x90025, ["Card"], 1, (0, 0, 0, 0), "Tray"),
    ]
    for name, version, items, action, insets, path in cases:
        raw = drop_bytes(version, items, action, insets, path or "")
        if path is None:
            want_action, want_path = {1: (7, ".."), 2: (7, "./")}.get(action, (action, ""))
        else:
            want_action, want_path = action, path
        want_insets = insets if version > 0x90002 else (0, 0, 0, 0)
        rewrite = drop_bytes(CURRENT, sorted(items), want_action, want_insets, want_path)
        print("drop %s version=%d bytes=%s items=%s action=%d path=%s insets=%s rewrite=%s" % (
            name, version, raw.hex(), "|".join(items) or "~", want_action, t(want_path), nums(want_insets),
            rewrite.hex()))


def drag_lines():
    cases = [
        # name, version, clone, dropcmd, constr, rect, parent, baseflags (bit 1 sticky)
        ("current", CURRENT, "self", "Fruit", 2, (1, 2, 3.5, 4), "../Top", 0x1),
        ("int-rect", 0x90002, "", "Card", 0, (-3, 4, 10, 20), None, 0x0),
        ("float-rect", 0x90003, "", "Card", 2, (0.5, 0, 0, 0), None, 0x0),
        ("first-parent", 0x90025, "Hand", "Card", 0, (0, 0, 0, 0), "Top", 0x0),
        ("sticky-forced", 0x90026, "", "", 0, (0, 0, 0, 0), "", 0x4),
        ("sticky-stored", 0x90027, "", "", 0, (0, 0, 0, 0), "", 0x4),
    ]
    for name, version, clone, dropcmd, constr, rect, parent, baseflags in cases:
        raw = drag_bytes(version, clone, dropcmd, constr, rect, parent or "", baseflags)
        sticky = 1 if (version < 0x90027 or baseflags & 0x2) else 0
        flags_after = baseflags | (0x2 if sticky else 0)
        rewrite = drag_bytes(CURRENT, clone, dropcmd, constr, rect, parent or "", flags_after)
        print("drag %s version=%d bytes=%s clone=%s dropcmd=%s constr=%d rect=%s parent=%s sticky=%d rewrite=%s" % (
            name, version, raw.hex(), t(clone), t(dropcmd), constr, nums(rect), t(parent or ""), sticky,
            rewrite.hex()))


if __name__ == "__main__":
    drop_lines()
    drag_lines()
