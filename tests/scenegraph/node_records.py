#!/usr/bin/env python3
"""Node and group records and stored property value lists, written from byte tables with struct.

  node_records.py records   one line per record: "record <name>" and key=value fields:
                            version, bytes (the record as stored, resid and name index first),
                            rewrite (the same record written by the current format after reading),
                            the stored fields and the node state expected after reading
  node_records.py values    one line per stored value list: "values <name> version=.. bytes=.. rewrite=.."
  node_records.py strings   the string table both sides use, one entry per line ("" first)

Integers use the compact forms: unsigned up to 253 in one byte, 254 + 16 bits, 255 + 32 bits;
signed -126..125 in one byte, 126 + 16 bits, 127 + 32 bits; fixed-width values little-endian.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "keyfile"))
from make_envelope import ci, cu  # noqa: E402

CURRENT = 0x90028
STRINGS = ["", "Root", "Located", "Holder", "Leaf", "Old", "Pin"]


def u16(v):
    return struct.pack("<H", v)


# uflags bit -> flags bit
UFLAG_BITS = {0x2: 0x4, 0x4: 0x8, 0x10: 0x40, 0x80: 0x200, 0x100: 0x400, 0x200: 0x800}
STORED = 0x4 | 0x8 | 0x20 | 0x40 | 0x200 | 0x400 | 0x800
NEW_NODE_FLAGS = 0x1038


def flags_after_read(uflags, version):
    flags = NEW_NODE_FLAGS & ~STORED
    for u, f in UFLAG_BITS.items():
        if uflags & u:
            flags |= f
    if not uflags & 0x8:
        flags |= 0x20
    if version < 0x90012:
        flags &= ~0x800
    return flags & ~0x2


def uflags_of(flags):
    u = 0
    for ub, fb in UFLAG_BITS.items():
        if flags & fb:
            u |= ub
    if not flags & 0x20:
        u |= 0x8
    return u


def node_part(resid, name, baseflags, uflags, dyn, version, pins=b""):
    out = cu(resid) + cu(name) + u16(baseflags) + u16(uflags) + pins
    if version >= 0x90015:
        out += ci(dyn)
    return out


def group_part(clip, x, y, children, max_children, version):
    located = x != 0.0 or y != 0.0
    out = bytes([(1 if clip else 0) | (2 if located else 0)])
    if located:
        out += struct.pack("<ff", x, y)
    out += ci(len(children))
    for cls, resid in children:
        out += bytes([cls]) + cu(resid)
    if version >= 0x90013:
        out += ci(max_children)
    return out


RECORDS = [
    # name, kind, version, resid, name index, baseflags, uflags, dyn count, clip, x, y, children, maxChildren
    ("group_plain", "group", CURRENT, 1, 1, 0x4080, 0x0004, 0, True, 0.0, 0.0, [], 1000),
    ("group_located", "group", CURRENT, 2, 2, 0x4080, 0x0004, 0, True, 0.0, 1.5, [], 250),
    ("group_children", "group", CURRENT, 3, 3, 0x6080, 0x011C, 0, False, -2.25, 8.0, [(5, 7), (8, 300)], 1000),
    ("group_authoring_0x90011", "group", 0x90011, 4, 5, 0x4080, 0x0204, 0, True, 0.0, 0.0, [(5, 11)], 1000),
    ("group_handlers_0x9000c", "group", 0x9000C, 5, 5, 0x6080, 0x0004, 0, True, 0.0, 0.0, [], 1000),
    ("group_0x90014", "group", 0x90014, 6, 5, 0x4080, 0x0014, 0, True, 0.0, 0.0, [], 40),
    ("node_dynvars", "node", CURRENT, 9, 4, 0x0000, 0x0004, 3, None, 0.0, 0.0, [], 0),
    ("node_large_resid", "node", CURRENT, 70000, 4, 0x1234, 0x0002, 0, None, 0.0, 0.0, [], 0),
    ("node_authoring", "node", 0x90012, 12, 4, 0x0000, 0x020C, 0, None, 0.0, 0.0, [], 0),
    # A loop and a second parent: 2 refers to its parent 1 and to itself; 4 wants 3, which 2 holds.
    ("cycle_root", "cycle", CURRENT, 1, 1, 0x4080, 0x0004, 0, True, 0.0, 0.0, [(5, 2)], 1000),
    ("cycle_child", "cycle", CURRENT, 2, 3, 0x4080, 0x0004, 0, True, 0.0, 0.0, [(5, 1), (5, 2), (5, 3)], 1000),
    ("cycle_duplicate", "cycle", CURRENT, 4, 5, 0x4080, 0x0004, 0, True, 0.0, 0.0, [(5, 3)], 1000),
]



# A node with pins: the pin count (a byte), then per pin its name's string index,
# flags and data type (a byte each), the referred node's path index and the
# property id: "Pin" shows Visible (3), "Root" InputEnabled (4).
PINS = bytes([2]) + cu(6) + bytes([0x03, 0]) + cu(0) + cu(3) + cu(1) + bytes([0x02, 0]) + cu(0) + cu(4)
PIN_RECORD = node_part(20, 4, 0, 0x0084, 2, CURRENT, pins=PINS)


def record_lines():
    for (name, kind, version, resid, nidx, baseflags, uflags, dyn, clip, x, y, children, maxc) in RECORDS:
        data = node_part(resid, nidx, baseflags, uflags, dyn, version)
        flags = flags_after_read(uflags, version)
        read_baseflags = baseflags
        grouped = kind in ("group", "cycle")
        if grouped:
            data += group_part(clip, x, y, children, maxc, version)
            if version < 0x9000D:
                read_baseflags &= ~0x2000
        read_max = maxc if version >= 0x90013 else 1000
        # Read back and written again by the current format: no dynamic variables survive.
        rewrite = node_part(resid, nidx, read_baseflags, uflags_of(flags), 0, CURRENT)
        if grouped:
            rewrite += group_part(clip, x, y, children, read_max, CURRENT)
        fields = {
            "kind": kind, "version": "%x" % version, "bytes": data.hex(), "rewrite": rewrite.hex(),
            "resid": resid, "nameindex": nidx, "baseflags": read_baseflags, "flags": flags,
        }
        if grouped:
            fields.update({"clip": int(clip), "x": repr(x), "y": repr(y), "maxchildren": read_max,
                           "children": ",".join("%d:%d" % c for c in children) or "-"})
        print("record %s %s" % (name, " ".join("%s=%s" % kv for kv in fields.items())))
    rewrite = node_part(20, 4, 0, 0x0084, 0, CURRENT, pins=PINS)
    print("record node_pins kind=pins version=%x bytes=%s rewrite=%s resid=20 nameindex=4 baseflags=0 flags=%d"
          % (CURRENT, PIN_RECORD.hex(), rewrite.hex(), flags_after_read(0x84, CURRENT)))
    # A node-reference list (class 30): its flags, the count, then class id and resid of each listed
    # node; an entry with resid 0 is dropped on reading.
    listed = [(5, 30), (5, 0), (5, 31)]
    kept = [e for e in listed if e[1] != 0]
    refs = lambda entries: cu(0x5) + cu(len(entries)) + b"".join(bytes([c]) + cu(r) for c, r in entries)
    data = node_part(21, 4, 0, 0x0004, 1, CURRENT) + refs(listed)
    rewrite = node_part(21, 4, 0, 0x0004, 0, CURRENT) + refs(kept)
    print("record node_reference kind=noderef version=%x bytes=%s rewrite=%s nflags=5 listed=%s"
          % (CURRENT, data.hex(), rewrite.hex(), ",".join("%d:%d" % e for e in kept)))


def value(kind, v):
    if kind == "bool":
        return bytes([1, 1 if v else 0])
    if kind == "short":
        return bytes([3]) + struct.pack("<h", v)
    if kind == "int":
        return bytes([4]) + ci(v)
    if kind == "float":
        return bytes([11]) + struct.pack("<f", v)
    if kind == "string":
        return bytes([6]) + cu(len(v)) + v
    raise ValueError(kind)


# property id, pin-name string index, value
LIST = [
    (211, 0, ("float", 2.5)),     # GroupLocation
    (1, 0, ("float", -4.0)),      # "~"
    (241, 6, ("int", 300)),       # MaxChildren, addressed to the pin "Pin"
    (33, 0, ("string", b"kept")), # an id without a descriptor
    (3, 0, ("bool", True)),       # Visible
    (48, 0, ("short", -7)),       # FontDesc
    (254, 0, ("float", 3.0)),     # NumRows: one byte before 0x90016, three bytes after
]


def value_list(version, entries, count=None):
    out = struct.pack("<h", len(entries) if count is None else count)
    for pid, pin, (kind, v) in entries:
        out += bytes([pid]) if version < 0x90016 else cu(pid)
        out += cu(pin) + value(kind, v)
    return out


def values_lines():
    current = value_list(CURRENT, LIST)
    print("values compact version=%x bytes=%s rewrite=%s" % (CURRENT, current.hex(), current.hex()))
    old = value_list(0x90015, LIST)
    print("values bytewide version=%x bytes=%s rewrite=%s" % (0x90015, old.hex(), current.hex()))
    cut = value_list(CURRENT, LIST[:2], count=3)
    print("values truncated version=%x bytes=%s rewrite=-" % (CURRENT, cut.hex()))
    empty = value_list(CURRENT, [], count=-2)
    print("values negative version=%x bytes=%s rewrite=%s" % (CURRENT, empty.hex(), value_list(CURRENT, []).hex()))


if __name__ == "__main__":
    what = sys.argv[1] if len(sys.argv) > 1 else "records"
    if what == "records":
        record_lines()
    elif what == "values":
        values_lines()
    elif what == "strings":
        for s in STRINGS:
            print(s)
    else:
        sys.exit("usage: node_records.py records|values|strings")
