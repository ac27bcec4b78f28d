#!/usr/bin/env python3
"""Scene, asset-bag and character files (envelope and scene-graph body) written from byte tables.

  scene_file.py     prints every fixture:
                      "fixture NAME kind=K name=FILE bytes=HEX rewrite=HEX|- error=CODE|-"
                        kind: the envelope kind (0 character, 1 scene, 2 asset bag); name: the file node's
                        name, which the file keeps whatever it reads; rewrite: the bytes the
                        reader's file writes back (the current format); error: the exception code a reader
                        must fail with
                      "dump NAME LINE" lines: what a reader finds, in the form the tests print

The envelope comes from tests/data/keyfile/make_envelope.py, the node and group records from
node_records.py. The test node class (id 30) stores after its node part a font id, a style id and
a node-reference holder, each a signed compact integer (-1 for none).

Scene-graph files ("graph" fixtures) append after the body the global node table (from format
0x90013 on: a count of the persistent entries, then for each the name's string index, the flags
with 0x80 when a property follows, the node-reference number as a signed compact integer, and
the property's string index) and the stage size (from 0x90024 on: width and height, signed
compact integers). Scenes ("scene-" fixtures) then append the inactivity timeout in
milliseconds (an unsigned compact integer) and, from 0x90020 on, the preferred update strategy
(one byte; older files read it as 0).
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "data", "keyfile"))

import make_envelope as env  # noqa: E402
from make_envelope import ci, cu, text  # noqa: E402
from node_records import flags_after_read, group_part, node_part, uflags_of  # noqa: E402

CURRENT = 0x90028
SIGNATURE = {0: env.CHAR, 1: env.SCEN, 2: env.ASBG}
GROUP, CLASSNODE, REFNODE, SCENE, CONNNODE = 5, 8, 30, 22, 74


class Rec:
    """One node record."""

    def __init__(self, cls, resid, name, children=(), baseflags=None, uflags=0x0004, clip=True, x=0.0, y=0.0,
                 maxc=1000, dyn=0, font=-1, style=-1, uid=-1, pins=b"", extra=b""):
        self.cls, self.resid, self.name = cls, resid, name
        self.children = list(children)
        self.baseflags = (0x4080 if self.grouped() else 0) if baseflags is None else baseflags
        self.uflags, self.clip, self.x, self.y, self.maxc, self.dyn = uflags, clip, x, y, maxc, dyn
        self.font, self.style, self.uid = font, style, uid
        # A stored pin package (uflags 0x80), and what a node of another class stores after its node part.
        self.pins, self.extra = pins, extra

    def grouped(self):
        return self.cls not in (REFNODE, CONNNODE)


def font_bytes(font, v):
    face, size, leading, effects, angle = font
    out = text(face) + struct.pack("<h", size)
    if v == 0 or v > 0x9000E:
        out += ci(leading)
    return out + bytes([effects]) + struct.pack("<f", angle)


def style_bytes(style):
    colour, background, transparent, horz, vert = style
    return cu(colour) + cu(background) + bytes([transparent, horz, vert])


def colour_read(c, v):
    """A stored colour as the reader keeps it."""
    if v < 0x90010:
        c = (c & 0xFF00FF00) | ((c & 0xFF) << 16) | ((c >> 16) & 0xFF)
    if v == 0:
        c = (c & 0x00FFFFFF) | 0xFF000000
    elif v < 0x9000A:
        c = (c & 0x00FFFFFF) | ((0xFF if (c >> 24) == 0 else 0) << 24)
    return c


def noderef_bytes(ref, v):
    if v >= 0x90012:
        tracker, flags, cls, resid, path = ref
        out = ci(tracker) + bytes([flags & 0xFF]) + struct.pack("<H", cls) + cu(resid)
        return out + (text(path) if resid == 0 else b"")
    tracker, k, value = ref
    out = ci(tracker) + cu(0) + bytes([k])
    if k == 255:
        out += text(value)
    elif k != 0:
        out += cu(value)
    return out


def string_index(f, name):
    """A name given as a number is stored as that string index."""
    return name if isinstance(name, int) else f["strings"].index(name)


def record_bytes(f, r, v):
    out = bytes([r.cls]) + node_part(r.resid, string_index(f, r.name), r.baseflags, r.uflags, r.dyn, v, r.pins)
    if r.grouped():
        return out + group_part(r.clip, r.x, r.y, r.children, r.maxc, v)
    if r.cls == CONNNODE:
        return out + r.extra
    return out + ci(r.font) + ci(r.style) + ci(r.uid)


PERSISTENT, PROPERTY_FOLLOWS = 0x2, 0x80


def global_bytes(f, g):
    name, flags, uid, prop = g
    out = cu(string_index(f, name)) + cu(flags | (PROPERTY_FOLLOWS if prop is not None else 0)) + ci(uid)
    return out + (cu(string_index(f, prop)) if prop is not None else b"")


def graph_fields(f):
    """What a scene graph appends after the body."""
    v = f["format"]
    out = b""
    if v >= 0x90013:
        out += cu(len(f["globals"])) + b"".join(global_bytes(f, g) for g in f["globals"])
    if v >= 0x90024:
        out += ci(f["stage"][0]) + ci(f["stage"][1])
    if "scenedata" in f:
        inactivity, strategy = f["scenedata"]
        out += cu(inactivity) + (bytes([strategy]) if v >= 0x90020 else b"")
    return out


def body(f):
    v = f["format"]
    out = cu(f["nextresid"]) + text("TW\\CACHE") + text(f["project"])
    out += cu(len(f["fonts"])) + b"".join(font_bytes(x, v) for x in f["fonts"])
    out += cu(len(f["styles"])) + b"".join(style_bytes(x) for x in f["styles"])
    if v >= 0x90011:
        out += cu(len(f["noderefs"])) + b"".join(noderef_bytes(x, v) for x in f["noderefs"])
    out += cu(len(f["deps"])) + b"".join(text(n) + bytes([c]) for n, c in f["deps"])
    fn = f["file"]
    out += node_part(0, f.get("file_name_index", string_index(f, f["name"])), fn.baseflags, fn.uflags, fn.dyn, v)
    out += group_part(fn.clip, fn.x, fn.y, fn.children, fn.maxc, v)
    out += cu(len(f["records"])) + b"".join(record_bytes(f, r, v) for r in f["records"])
    trailer = graph_fields(f) if "globals" in f else f.get("trailer", b"")
    return out + text(f["name"]) + cu(0) + trailer


def canonical_strings(f, every_global=False):
    """The string table a writer makes: node names in resid order, the file name, the class names,
    then the names and properties of the persistent global entries (of every entry, for a file
    written by someone who stored the others too)."""
    names = [""]
    for r in sorted(f["records"], key=lambda r: r.resid):
        names.append(r.name)
    names.append(f["name"])
    names += [c[0] for c in f["classes"]]
    for name, flags, uid, prop in f.get("globals", []):
        if every_global or flags & PERSISTENT:
            names += [name] + ([prop] if prop is not None else [])
    # Names given as numbers are stored indexes, not strings.
    return list(dict.fromkeys(n for n in names if isinstance(n, str)))


def file_bytes(f):
    e = env.base(SIGNATURE[f["kind"]], f["format"], f["revision"])
    # A file may store another table than the one its indexes were taken from.
    e["strings"] = f.get("stored_strings", f["strings"])
    e["classes"] = f["classes"]
    e["subkeys"] = f.get("subkeys", [])
    e["body"] = body(f)
    return env.envelope(e)


# ---- what a reader finds

def fmt_float(x):
    return "%g" % x


def dump(f, kept=()):
    """Dump lines of the file as read (f already in its read form, the format being the stored one)."""
    v = f["format"]
    recs = {r.resid: r for r in f["records"]}
    parent = {}
    for cls, resid in f["file"].children:
        parent[resid] = 0
    for r in f["records"]:
        for cls, resid in r.children:
            parent.setdefault(resid, r.resid)

    def path(resid):
        names = []
        while resid != 0:
            names.append(recs[resid].name)
            resid = parent[resid]
        return "//" + ".".join(reversed(names))

    lines = ["file name=%s project=%s revision=%d nextresid=%d children=%s" % (
        f["name"], f["project_read"], f["revision"], f["nextresid_read"],
        ",".join(str(c[1]) for c in f["file"].children) or "-")]
    lines += ["class %s %d %d" % c for c in f["classes"]]
    lines += ["dep %s %d" % d for d in f["deps"]]
    nodes = {}
    for resid, cls in kept:
        nodes[resid] = "node %d %d // parent=- baseflags=%d flags=%d" % (resid, cls, 0x4080, 0x1038)
    for resid in sorted(recs):
        r = recs[resid]
        baseflags = r.baseflags
        if r.grouped() and v < 0x9000D:
            baseflags &= ~0x2000
        flags = flags_after_read(r.uflags, v)
        # A visible group that takes children needs redrawing.
        if r.grouped() and r.children and flags & 0x8:
            flags |= 0x80
        line = "node %d %d %s parent=%s baseflags=%d flags=%d" % (
            resid, r.cls, path(resid), parent.get(resid, "-"), baseflags, flags)
        if r.grouped():
            line += " group clip=%d x=%s y=%s max=%d children=%s" % (
                int(r.clip), fmt_float(r.x), fmt_float(r.y), r.maxc if v >= 0x90013 else 1000,
                ",".join(str(c[1]) for c in r.children) or "-")
        else:
            font = "-"
            if r.font >= 0:
                face, size, leading, effects, angle = f["fonts"][r.font]
                if not (v == 0 or v > 0x9000E):
                    leading = 0
                font = "%s/%d/%d/%d/%s" % (face, size, leading, effects, fmt_float(angle))
            style = "-"
            if r.style >= 0:
                c, b, t, h, vv = f["styles"][r.style]
                style = "%d/%d/%d/%d/%d" % (colour_read(c, v), colour_read(b, v), t, h, vv)
            line += " font=%s style=%s ref=%s" % (font, style, r.uid if r.uid >= 0 else "-")
        nodes[resid] = line
    lines += [nodes[resid] for resid in sorted(nodes)]
    lines += f["noderef_dump"]
    if "globals" in f:
        if v >= 0x90013:
            lines += ["global %s flags=%d ref=%s property=%s" % (name, flags, uid if uid >= 0 else "-",
                                                                 "-" if prop is None else prop)
                      for name, flags, uid, prop in f["globals"]]
        lines.append("stage %d %d" % f["stage_read"])
    if "scenedata" in f:
        inactivity, strategy = f["scenedata"]
        lines.append("scene inactivity=%d strategy=%d" % (inactivity, strategy if v >= 0x90020 else 0))
    return lines


# ---- pins and connections

def pin_bytes(strings, pin, v):
    """A stored pin: name, flags and data type bytes, the referred node's path, the property id (one
    byte up to 0x90015), then the search root's path with flag 0x4 and the foreign pin with 0x8.
    A name given as a number is stored as that string index."""
    name, pflags, datatype, ndref, uid, search, foreign = pin
    index = name if isinstance(name, int) else strings.index(name)
    out = cu(index) + bytes([pflags, datatype]) + cu(strings.index(ndref))
    out += cu(uid) if v >= 0x90016 else bytes([uid])
    if pflags & 0x4:
        out += cu(strings.index(search))
    if pflags & 0x8:
        out += cu(strings.index(foreign))
    return out


def pins_bytes(strings, pins, v):
    return bytes([len(pins)]) + b"".join(pin_bytes(strings, p, v) for p in pins)


def connspec_bytes(strings, c, v):
    """A stored ConnSpec: from 0x90013 the flags with presence bits, each end's name (0x100, 0x400),
    code (0x200, 0x800) and pin, then scale and offset (0x40), expr (0x80) and format (0x20); before,
    the four names and a flag byte, whose presence bits count from 0x90005 (older files always hold
    scale and offset and no texts)."""
    idx = strings.index
    scaled = c["scale"] != 1.0 or c["offset"] != 0.0
    if v >= 0x90013:
        word = c["flags"] & 0x1F
        word |= (0x100 if c["fromName"] is not None else 0) | (0x200 if c["fromCode"] else 0)
        word |= (0x400 if c["toName"] is not None else 0) | (0x800 if c["toCode"] else 0)
        word |= (0x40 if scaled else 0) | (0x80 if c["expr"] else 0) | (0x20 if c["format"] else 0)
        word |= c["flags"] & 0x4000
        out = cu(word)
        if c["fromName"] is not None:
            out += cu(idx(c["fromName"]))
        if c["fromCode"]:
            out += text(c["fromCode"])
        out += cu(idx(c["fromPin"]))
        if c["toName"] is not None:
            out += cu(idx(c["toName"]))
        if c["toCode"]:
            out += text(c["toCode"])
        out += cu(idx(c["toPin"]))
    else:
        out = cu(idx(c["fromName"])) + cu(idx(c["fromPin"])) + cu(idx(c["toName"])) + cu(idx(c["toPin"]))
        word = c["flags"] & 0x1F
        if v >= 0x90005:
            word |= (0x40 if scaled else 0) | (0x80 if c["expr"] else 0) | (0x20 if c["format"] else 0)
        else:
            word |= 0x40
        out += bytes([word])
    if word & 0x40:
        out += struct.pack("<ff", c["scale"], c["offset"])
    if word & 0x80:
        out += text(c["expr"])
    if word & 0x20:
        out += text(c["format"])
    return out


def connspec_read(c, v):
    """The ConnSpec as a reader of a file of version v keeps it."""
    r = dict(c)
    if v >= 0x90013:
        flags = c["flags"] & (0x1F | 0x4000)
        flags |= (0x100 if c["fromName"] is not None else 0) | (0x200 if c["fromCode"] else 0)
        flags |= (0x400 if c["toName"] is not None else 0) | (0x800 if c["toCode"] else 0)
    else:
        flags = c["flags"] & 0x1F
        r["fromCode"] = r["toCode"] = ""
        if v < 0x90005:
            r["expr"] = r["format"] = ""
    if v < 0x90012:
        flags &= ~0x2
    if v < 0x90026:
        flags &= ~0x8
    r["flags"] = flags
    return r


def connspec_line(c):
    return "conn flags=%d from=%s/%s/%s to=%s/%s/%s scale=%s offset=%s expr=%s format=%s" % (
        c["flags"], c["fromName"] if c["fromName"] is not None else "-", c["fromCode"] or "-", c["fromPin"],
        c["toName"] if c["toName"] is not None else "-", c["toCode"] or "-", c["toPin"], fmt_float(c["scale"]),
        fmt_float(c["offset"]), c["expr"] or "-", c["format"] or "-")


def connections(v):
    """A scene whose group Holder stores pins and whose connection node Wires stores ConnSpecs."""
    specs = [
        {"flags": 0x401F, "fromName": "Holder", "fromCode": "", "fromPin": "Pos", "toName": "Wires",
         "toCode": "", "toPin": "Visible", "scale": 2.0, "offset": 1.0, "expr": "Shape", "format": "%.1f"},
        {"flags": 0x0003, "fromName": "Holder", "fromCode": "", "fromPin": "Pos", "toName": "Holder",
         "toCode": "", "toPin": "Active", "scale": 1.0, "offset": 0.0, "expr": "", "format": ""},
    ]
    if v >= 0x90013:
        specs.append({"flags": 0x0001, "fromName": None, "fromCode": "C COND Name == Holder", "fromPin": "Pos",
                      "toName": None, "toCode": "A", "toPin": "Active", "scale": 1.0, "offset": 0.0,
                      "expr": "", "format": "%g"})
    uid = 305 if v >= 0x90016 else 211
    pins = [("Pos", 0x0D, 3, "Holder", uid, "Holder", "Location"), ("Far", 0x02, 0, "", 250, "", ""),
            (200, 0x01, 0, "", 3, "", "")]
    f = {
        "kind": 1, "format": v, "revision": 5, "name": "Wiring", "project": "Unit1", "nextresid": 3,
        "fonts": [], "styles": [], "noderefs": [], "deps": [], "classes": [],
        "file": Rec(80, 0, "Wiring", [(GROUP, 1), (CONNNODE, 2)]),
        "records": [],
    }
    strings = canonical_strings(dict(f, records=[Rec(GROUP, 1, "Holder"), Rec(CONNNODE, 2, "Wires")]))
    for name in ("Pos", "Location", "Far", "Visible", "Active"):
        if name not in strings:
            strings.append(name)
    f["strings"] = strings
    extra = ci(len(specs)) + b"".join(connspec_bytes(strings, c, v) for c in specs)
    f["records"] = [Rec(GROUP, 1, "Holder", uflags=0x0084, pins=pins_bytes(strings, pins, v)),
                    Rec(CONNNODE, 2, "Wires", extra=extra)]
    lines = ["pin %s pflags=%d datatype=%d ndref=%s uid=%d search=%s foreign=%s" % (
        name if isinstance(name, str) else "", pflags, datatype, ndref or "-", u, search or "-", foreign or "-")
        for name, pflags, datatype, ndref, u, search, foreign in pins]
    lines += [connspec_line(connspec_read(c, v)) for c in specs]
    return f, lines


# ---- the fixtures

FONTS = [("Arial", 12, 2, 1, 0.0), ("Times New Roman", -16, -300, 0, 45.5)]
STYLES = [(0xFF102030, 0x00FFFFFF, 1, 0, 2), (0x80000001, 0xFFFFFFFF, 0, 2, 1)]


def scene_records():
    return [
        Rec(GROUP, 1, "Contents", [(GROUP, 3), (CLASSNODE, 5)]),
        Rec(GROUP, 2, "Shortcuts", [(REFNODE, 10)], baseflags=0x6080, uflags=0x0114, clip=False),
        Rec(GROUP, 3, "Panel", [(GROUP, 4), (REFNODE, 6), (REFNODE, 7), (REFNODE, 9)], x=-2.25, y=8.0, maxc=250),
        Rec(GROUP, 4, "Left", x=0.0, y=1.5),
        Rec(CLASSNODE, 5, "Holder", uflags=0x000C),
        Rec(REFNODE, 6, "Right", font=0, style=0, uid=0),
        Rec(REFNODE, 7, "Label", font=1, style=1, uid=1, uflags=0x0006),
        Rec(REFNODE, 9, "Marker", font=0, style=1, uid=3),
        Rec(REFNODE, 10, "Extra", uid=1, baseflags=0x0080),
    ]


def scene():
    f = {
        "kind": 1, "format": CURRENT, "revision": 70000, "name": "Intro", "project": "Unit1",
        "nextresid": 12, "fonts": FONTS, "styles": STYLES,
        # tracker, flags, class, resid, path: by resid (the node comes later), by path, a path that names nothing
        "noderefs": [(0, 0xFF, GROUP, 4, ""), (1, 0x01, GROUP, 0, "//Contents.Panel"), (3, 0xFF, GROUP, 0, "//Gone")],
        "deps": [("SharedBag", 3), ("Common", 80)],
        "classes": [("Intro", 5, True), ("com.tarnwick.ControlBar", 2, False)],
        "file": Rec(80, 0, "Intro", [(GROUP, 1), (GROUP, 2)]),
        "records": scene_records(),
    }
    f["strings"] = canonical_strings(f)
    f["noderef_dump"] = ["noderef 0 flags=255 class=5 holders=1 target=//Contents.Panel.Left",
                         "noderef 1 flags=1 class=5 holders=2 target=- path=//Contents.Panel",
                         "noderef 3 flags=255 class=5 holders=1 target=- path=//Gone"]
    return f


def bag():
    f = {
        "kind": 2, "format": CURRENT, "revision": 12, "name": "Props", "project": "Shared",
        "nextresid": 4, "fonts": [], "styles": [], "noderefs": [], "deps": [], "classes": [],
        "subkeys": ["main", "extra"],
        "file": Rec(80, 0, "Props", [(GROUP, 1)]),
        "records": [Rec(GROUP, 1, "Contents", [(GROUP, 2), (CLASSNODE, 3)]), Rec(GROUP, 2, "Door"),
                    Rec(CLASSNODE, 3, "Window", x=3.0, y=-1.0)],
        # the test bag's own field after the body
        "trailer": ci(-4242),
    }
    f["strings"] = canonical_strings(f)
    f["noderef_dump"] = []
    return f


def character(version):
    f = {
        "kind": 0, "format": version, "revision": 3, "name": "Hero", "project": "Cast",
        "nextresid": 3, "fonts": [("Courier", 9, 5, 2, 1.5)], "styles": [(0x00332211, 0x00000000, 1, 1, 0)],
        "noderefs": [], "deps": [], "classes": [("Hero", 1, True)],
        "file": Rec(80, 0, "Hero", [(GROUP, 1)], baseflags=0x6080),
        "records": [Rec(GROUP, 1, "Body", [(REFNODE, 2)], baseflags=0x6080, uflags=0x0014, maxc=30, dyn=2),
                    Rec(REFNODE, 2, "Face", font=0, style=0, dyn=1)],
    }
    f["strings"] = canonical_strings(f)
    f["noderef_dump"] = []
    return f


def duplicates():
    """A table that stores one record twice: each stored record keeps its stored id."""
    f = character(CURRENT)
    f["name"] = "Twins"
    f["fonts"] = [("Courier", 9, 5, 2, 1.5), ("Courier", 9, 5, 2, 1.5), ("Arial", 20, 0, 1, 0.0)]
    f["styles"] = [(0xFF332211, 0, 1, 1, 0), (0xFF332211, 0, 1, 1, 0), (0xFF00FF00, 0, 0, 2, 1)]
    f["records"] = [Rec(GROUP, 1, "Body", [(REFNODE, 2)], baseflags=0x6080, uflags=0x0014, maxc=30, dyn=2),
                    Rec(REFNODE, 2, "Face", font=2, style=2, dyn=1)]
    f["strings"] = canonical_strings(f)
    return f


def old_refs():
    f = scene()
    f["format"] = 0x90011
    # tracker, k, resid or path: none, by path, by resid with k as the class to make
    f["noderefs"] = [(0, 5, 4), (1, 255, "//Contents.Panel"), (3, 0, None)]
    f["noderef_dump"] = ["noderef 0 flags=16777215 class=0 holders=1 target=//Contents.Panel.Left",
                         "noderef 1 flags=16777215 class=0 holders=2 target=- path=//Contents.Panel",
                         "noderef 3 flags=16777215 class=0 holders=1 target=- path="]
    return f


def read_form(f):
    """The file as the reader keeps it, ready to be written by the current format."""
    g = dict(f)
    v = f["format"]
    g["format"] = CURRENT
    g["fonts"] = [(face, size, leading if (v == 0 or v > 0x9000E) else 0, eff, angle)
                  for face, size, leading, eff, angle in f["fonts"]]
    g["styles"] = [(colour_read(c, v), colour_read(b, v), t, h, vv) for c, b, t, h, vv in f["styles"]]
    recs = []
    for r in [f["file"]] + f["records"]:
        n = Rec(r.cls, r.resid, r.name, r.children, r.baseflags, uflags_of(flags_after_read(r.uflags, v)),
                r.clip, r.x, r.y, r.maxc if v >= 0x90013 else 1000, 0, r.font, r.style, r.uid)
        if n.grouped() and v < 0x9000D:
            n.baseflags &= ~0x2000
        recs.append(n)
    g["file"], g["records"] = recs[0], recs[1:]
    if v < 0x90012 and v >= 0x90011:
        # A resolved entry is written with its target's class.
        g["noderefs"] = [(0, 0xFF, GROUP, 4, ""), (1, 0xFF, 0, 0, "//Contents.Panel"), (3, 0xFF, 0, 0, "")]
    if "globals" in f:
        # Only persistent entries are written; the stage as the reader found it.
        g["globals"] = [x for x in f["globals"] if x[1] & PERSISTENT] if v >= 0x90013 else []
        g["stage"] = f["stage_read"]
        g["strings"] = canonical_strings(g)
    if "scenedata" in f:
        inactivity, strategy = f["scenedata"]
        g["scenedata"] = (inactivity, strategy if v >= 0x90020 else 0)
    return g


def readers_view(f, project=None, nextresid=None):
    f["project_read"] = (f["project"] if f["project"] not in ("", "TW\\") else "-") if project is None else project
    f["nextresid_read"] = f["nextresid"] if nextresid is None else nextresid
    return f


def damaged(what):
    f = scene()
    recs = f["records"]
    if what == "bad-holder":
        recs[7].uid = 9
    # A last record of a class that cannot be read: none above 86, none of that id, one built elsewhere.
    if what == "class-87":
        recs.append(Rec(87, 11, "Holder"))
    if what == "class-gap":
        recs.append(Rec(0, 11, "Holder"))
    if what == "class-placeholder":
        recs.append(Rec(39, 11, "Holder"))
    if what == "class-file":
        recs.append(Rec(SCENE, 11, "Holder"))
    if what == "class-mismatch":
        recs[4].cls = GROUP
    if what == "newer-minor":
        f["format"] = 0x90029
    return f


def damaged_bytes(what):
    return file_bytes(damaged(what))


def small_graph(record_name="B", classes=(), globals_=(), file_name_index=None):
    """A scene graph of two groups A > B under the file F, with no more strings than it needs."""
    f = {
        "kind": 1, "format": CURRENT, "revision": 4, "name": "F", "project": "Unit1",
        "nextresid": 3, "fonts": [], "styles": [], "noderefs": [], "deps": [], "classes": list(classes),
        "file": Rec(80, 0, "F", [(GROUP, 1)]),
        "records": [Rec(GROUP, 1, "A", [(GROUP, 2)]), Rec(GROUP, 2, record_name)],
        "globals": list(globals_), "stage": (800, 600), "stage_read": (800, 600), "noderef_dump": [],
    }
    if file_name_index is not None:
        f["file_name_index"] = file_name_index
    f["strings"] = canonical_strings(f, every_global=True)
    return readers_view(f)


def beyond_the_table():
    """Stored name indexes beyond the string table, each case as (stored, as read, as written back):
    every such name reads as the empty string, entry 0, and is written back as index 0; the file
    node keeps its own name; a global whose property reads empty has none and is written without."""
    cases = {}
    # The class table of the envelope: the index just past the table's four strings, and five beyond.
    for name, index in (("index-class-size", 4), ("index-class-past", 9)):
        stored = small_graph(classes=[(index, 2, True)])
        assert len(stored["strings"]) == 4
        read = small_graph(classes=[("", 2, True)])
        cases[name] = (stored, read, read)
    # A record's name: string 200 of a table of 3.
    stored = small_graph(record_name=200)
    assert len(stored["strings"]) == 3
    read = small_graph(record_name="")
    cases["index-record-name"] = (stored, read, read)
    plain = small_graph()
    cases["index-file-name"] = (small_graph(file_name_index=150), plain, plain)
    # A global's name and its property.
    read = small_graph(globals_=[("", PERSISTENT, -1, None)])
    cases["index-global-name"] = (small_graph(globals_=[(200, PERSISTENT, -1, None)]), read, read)
    cases["index-global-property"] = (small_graph(globals_=[("G", PERSISTENT, -1, 200)]),
                                      small_graph(globals_=[("G", PERSISTENT, -1, "")]),
                                      small_graph(globals_=[("G", PERSISTENT, -1, None)]))
    return cases


def held_unwritten():
    """A reference entry stored without its "written" bit that a global still holds: written back
    as it was, so that the global's number names it again."""
    f = graph()
    f["noderefs"][1] = (1, 0x00, GROUP, 0, "//Contents.Panel.Left")
    f["noderef_dump"][1] = "noderef 1 flags=0 class=5 holders=1 target=- path=//Contents.Panel.Left"
    return readers_view(f)


def cycle():
    """Children that name their ancestors or themselves, a second parent, and two nodes holding each other."""
    f = {
        "kind": 1, "format": CURRENT, "revision": 1, "name": "Loop", "project": "",
        "nextresid": 7, "fonts": [], "styles": [], "noderefs": [], "deps": [], "classes": [],
        "file": Rec(80, 0, "Loop", [(GROUP, 1)]),
        "records": [Rec(GROUP, 1, "A", [(GROUP, 2)]),
                    Rec(GROUP, 2, "B", [(GROUP, 1), (GROUP, 2), (GROUP, 3)]),
                    Rec(GROUP, 3, "C", [(GROUP, 1), (GROUP, 2)]),
                    Rec(GROUP, 4, "D", [(GROUP, 3)]),
                    Rec(GROUP, 5, "E", [(GROUP, 6)]),
                    Rec(GROUP, 6, "F", [(GROUP, 5)])],
    }
    f["strings"] = canonical_strings(f)
    # What stays: A > B > C; D lost its child to B and, like E and F, has no parent.
    kept = dict(f)
    kept["records"] = [Rec(GROUP, 1, "A", [(GROUP, 2)]), Rec(GROUP, 2, "B", [(GROUP, 3)]), Rec(GROUP, 3, "C")]
    kept["strings"] = canonical_strings(kept)
    kept["noderef_dump"] = []
    return f, kept


def orphans():
    """Resids 3, 9 and 4 under a stored next resid of 5; a record nobody holds; a scene named only by a reference."""
    f = {
        "kind": 1, "format": CURRENT, "revision": 2, "name": "Strays", "project": "TW\\",
        "nextresid": 5, "fonts": [], "styles": [], "noderefs": [(0, 0xFF, SCENE, 8, "")], "deps": [],
        "classes": [],
        "file": Rec(80, 0, "Strays", [(GROUP, 3), (REFNODE, 4)]),
        "records": [Rec(GROUP, 3, "Kept"), Rec(GROUP, 9, "Stray"), Rec(REFNODE, 4, "Pointer", uid=0)],
    }
    f["strings"] = canonical_strings(f)
    kept = dict(f)
    kept["records"] = [Rec(GROUP, 3, "Kept"), Rec(REFNODE, 4, "Pointer", uid=0)]
    kept["noderef_dump"] = ["noderef 0 flags=255 class=22 holders=1 target=//"]
    return f, kept


def chain(depth, reverse):
    """Groups nested depth levels below the file; records deepest first when reverse."""
    recs = [Rec(GROUP, i, "N", [(GROUP, i + 1)] if i < depth else []) for i in range(1, depth + 1)]
    if reverse:
        recs.reverse()
    f = {
        "kind": 1, "format": CURRENT, "revision": 1, "name": "Deep", "project": "",
        "nextresid": depth + 1, "fonts": [], "styles": [], "noderefs": [], "deps": [], "classes": [],
        "file": Rec(80, 0, "Deep", [(GROUP, 1)]), "records": recs,
    }
    f["strings"] = canonical_strings(f)
    return f


def graph(version=CURRENT, project="Mathematics", stage=(1280, 720), globals_=None):
    """A scene graph with its standard groups, references to them by resid and by path, and a
    global node table: entries by resid, by path with a property and other flag bits, to the
    contents, and one whose holder is empty."""
    f = {
        "kind": 1, "format": version, "revision": 9, "name": "Lesson", "project": project,
        "nextresid": 7, "fonts": [], "styles": [], "deps": [], "classes": [("Lesson", 3, True)],
        # tracker, flags, class, resid, path
        "noderefs": [(0, 0xFF, GROUP, 4, ""), (1, 0x01, GROUP, 0, "//Contents.Panel.Left"),
                     (2, 0xFF, GROUP, 3, "")],
        "file": Rec(80, 0, "Lesson", [(GROUP, 1), (GROUP, 2), (GROUP, 3)]),
        "records": [Rec(GROUP, 1, "Shortcuts", [(GROUP, 6)]), Rec(GROUP, 2, "ViewGroup"),
                    Rec(GROUP, 3, "Contents", [(GROUP, 4)]), Rec(GROUP, 4, "Panel", [(GROUP, 5)]),
                    Rec(GROUP, 5, "Left", x=4.0, y=-2.5), Rec(GROUP, 6, "Jump")],
        # name, flags, node-reference number, property
        "globals": globals_ if globals_ is not None else [
            ("Panel", PERSISTENT, 0, None), ("Left", PERSISTENT | 0x4 | 0x100, 1, "ActiveNode"),
            ("Main", PERSISTENT, 2, None), ("Nothing", PERSISTENT, -1, None)],
        "stage": stage,
    }
    if version < 0x90024:
        f["stage"] = None
        f["stage_read"] = (1024, 768) if project.startswith("Math") else (800, 600)
    else:
        f["stage_read"] = stage
    if version < 0x90013:
        # Nothing holds the references: no table of globals is stored.
        f["noderefs"] = []
    f["strings"] = canonical_strings(f, every_global=True)
    holders = {uid: sum(1 for g in f["globals"] if g[2] == uid) for uid in (0, 1, 2)}
    f["noderef_dump"] = [] if version < 0x90013 else [
        "noderef 0 flags=255 class=5 holders=%d target=//Contents.Panel" % holders[0],
        "noderef 1 flags=1 class=5 holders=%d target=- path=//Contents.Panel.Left" % holders[1],
        "noderef 2 flags=255 class=5 holders=%d target=//Contents" % holders[2]]
    return f


def scene_graph(version=CURRENT, inactivity=10000, strategy=2):
    """A scene: the scene graph of the project Unit1 with the scene's own fields."""
    f = graph(version, "Unit1")
    f["scenedata"] = (inactivity, strategy)
    return f


def emit(name, f, rewrite=None, error=None, lines=()):
    print("fixture %s kind=%d name=%s bytes=%s rewrite=%s error=%s" % (
        name, f["kind"], f["name"], file_bytes(f).hex() if not isinstance(f.get("raw"), bytes) else f["raw"].hex(),
        rewrite.hex() if rewrite is not None else "-", "%d" % error if error is not None else "-"))
    for line in lines:
        print("dump %s %s" % (name, line))


def main():
    s = readers_view(scene())
    emit("scene", s, file_bytes(s), lines=dump(s))
    b = readers_view(bag())
    emit("bag", b, file_bytes(b), lines=dump(b))
    for version, name in ((CURRENT, "character"), (0x90010, "character-90010"), (0x90009, "character-90009"),
                          (0, "character-0")):
        c = readers_view(character(version))
        emit(name, c, file_bytes(read_form(c)), lines=dump(c))
    d = readers_view(duplicates())
    emit("duplicates", d, lines=dump(d))
    o = readers_view(old_refs())
    emit("noderefs-90011", o, file_bytes(read_form(o)), lines=dump(o))

    g = readers_view(graph())
    emit("graph", g, file_bytes(g), lines=dump(g))
    # A stored entry that is not persistent is read but not written back.
    t = readers_view(graph(globals_=[("Panel", PERSISTENT, 0, None), ("Temp", 0x4, 2, None),
                                     ("Left", PERSISTENT, 1, None), ("Main", PERSISTENT, 2, None)]))
    emit("graph-transient", t, file_bytes(read_form(t)), lines=dump(t))
    for version, project, name in ((0x90024, "Unit1", "graph-90024"), (0x90023, "Mathematics", "graph-90023-math"),
                                   (0x90023, "Unit1", "graph-90023"), (0x90013, "Unit1", "graph-90013"),
                                   (0x90012, "Mathematics", "graph-90012")):
        o = readers_view(graph(version, project))
        emit(name, o, file_bytes(read_form(o)), lines=dump(o))

    for version, inactivity, name in ((CURRENT, 10000, "scene-lesson"), (0x90020, 70000, "scene-lesson-90020"),
                                      (0x9001F, 300, "scene-lesson-9001f")):
        sc = readers_view(scene_graph(version, inactivity))
        emit(name, sc, file_bytes(read_form(sc)), lines=dump(sc))

    h = held_unwritten()
    emit("graph-held-unwritten", h, file_bytes(h), lines=dump(h))
    for name, (stored, read, rewritten) in beyond_the_table().items():
        emit(name, stored, file_bytes(rewritten), lines=dump(read))
    # A global entry whose reference number names no entry.
    emit("graph-bad-holder", graph(globals_=[("Panel", PERSISTENT, 0, None), ("Left", PERSISTENT, 7, None)]),
         error=0x1400)

    loop, loop_kept = cycle()
    loop_kept = readers_view(loop_kept)
    emit("cycle", loop, file_bytes(loop_kept), lines=dump(loop_kept))
    stray, stray_kept = orphans()
    # The scene kept without a parent is built elsewhere: the file cannot be written back here.
    stray_kept = readers_view(stray_kept, nextresid=10)
    emit("orphans", stray, lines=dump(stray_kept, kept=[(8, SCENE)]))

    for v in (0x90004, 0x90005, 0x90011, 0x90012, 0x90013, 0x90015, 0x90016, 0x90025, 0x90026, CURRENT):
        f, lines = connections(v)
        emit("connections-%x" % v, f, lines=lines)

    emit("deep-1024", chain(1024, False), error=None)
    emit("deep-1025", chain(1025, False), error=0x1007)
    emit("deep-reversed", chain(5000, True), error=0x1007)

    for what, code in (("bad-holder", 0x1400),
                       ("class-87", 5120), ("class-gap", 0x1007), ("class-placeholder", 0x1C01),
                       ("class-file", 0x1007), ("class-mismatch", 0x1007), ("newer-minor", 5122)):
        f = damaged(what)
        f["raw"] = damaged_bytes(what)
        emit(what, f, error=code)
    return 0


# ---- asset bags

# Asset-bag files, printed after the others in the same form. The bag appends nothing of its own
# after the scene graph's fields; its sub-keys and the files of each key (the key map, indexes into
# the file-version table) travel in the envelope. The data-file node (class 81) stores after its
# node part the index of its file in the file-version table (compact unsigned).

DATAFILE = 81


class DataRec(Rec):
    """A data-file node of the test class: its file is an index into the file-version table."""

    def __init__(self, resid, name, fvid):
        Rec.__init__(self, DATAFILE, resid, name, baseflags=0)
        self.fvid = fvid

    def grouped(self):
        return False


_node_record_bytes = record_bytes


def record_bytes(f, r, v):  # noqa: F811 - data-file records join the others
    if isinstance(r, DataRec):
        return bytes([r.cls]) + node_part(r.resid, f["strings"].index(r.name), r.baseflags, r.uflags, r.dyn, v) + \
            cu(r.fvid)
    return _node_record_bytes(f, r, v)


def asset_bag_bytes(f):
    e = env.base(env.ASBG, f["format"], f["revision"])
    e.update(strings=f["strings"], classes=f["classes"], subkeys=f["subkeys"], files=f["files"],
             keymap=f["keymap"], body=body(f))
    return env.envelope(e)


def asset_bag():
    """Keys Door and Window, each with the sub-key groups main and alt; Door also holds a plain
    group. The same file under two sub-keys counts once in Door's key map."""
    f = {
        "kind": 2, "format": CURRENT, "revision": 5, "name": "Props", "project": "Shared",
        "nextresid": 15, "fonts": [], "styles": [], "noderefs": [], "deps": [], "classes": [],
        "subkeys": ["main", "alt"],
        "files": [("TW\\CACHE\\door.dat", 2), ("TW\\CACHE\\knock.dat", 4), ("TW\\CACHE\\pane.dat", 1)],
        # in key order, as a writer stores it
        "keymap": [("Door", [0, 1]), ("Window", [2])],
        "file": Rec(80, 0, "Props", [(GROUP, 1), (GROUP, 2), (GROUP, 3)]),
        "records": [Rec(GROUP, 1, "Shortcuts"), Rec(GROUP, 2, "ViewGroup"),
                    Rec(GROUP, 3, "Contents", [(GROUP, 4), (GROUP, 9)]),
                    Rec(GROUP, 4, "Door", [(GROUP, 5), (GROUP, 7), (GROUP, 12)], x=10.0, y=-5.5),
                    Rec(GROUP, 5, "main", [(DATAFILE, 6), (DATAFILE, 11)]),
                    DataRec(6, "Frame", 0),
                    Rec(GROUP, 7, "alt", [(DATAFILE, 8)]),
                    DataRec(8, "Frame", 0),
                    Rec(GROUP, 9, "Window", [(GROUP, 10), (GROUP, 13)]),
                    Rec(GROUP, 10, "main", [(DATAFILE, 14)]),
                    DataRec(11, "Knock", 1),
                    Rec(GROUP, 12, "Knob"),
                    Rec(GROUP, 13, "alt"),
                    DataRec(14, "Pane", 2)],
        "globals": [], "stage": (1024, 768),
    }
    f["strings"] = canonical_strings(f)
    return f


def nested_asset_bag():
    """The nested form (baseflags bit 0x1): the keys Walk and Run lie in Contents' first child's
    first child's first child, "Anims"."""
    f = {
        "kind": 2, "format": CURRENT, "revision": 2, "name": "Actors", "project": "Shared",
        "nextresid": 11, "fonts": [], "styles": [], "noderefs": [], "deps": [], "classes": [],
        "subkeys": ["left"],
        "files": [("TW\\CACHE\\step.dat", 3)],
        "keymap": [("Run", []), ("Walk", [0])],
        "file": Rec(80, 0, "Actors", [(GROUP, 9), (GROUP, 10), (GROUP, 1)], baseflags=0x4081),
        "records": [Rec(GROUP, 1, "Contents", [(GROUP, 2)]),
                    Rec(GROUP, 2, "Cast", [(GROUP, 3)]),
                    Rec(GROUP, 3, "Hero", [(GROUP, 4), (GROUP, 7)]),
                    Rec(GROUP, 4, "Anims", [(GROUP, 5), (GROUP, 6)]),
                    Rec(GROUP, 5, "Walk", [(DATAFILE, 8)], x=1.0, y=2.0),
                    Rec(GROUP, 6, "Run"),
                    Rec(GROUP, 7, "Gear"),
                    DataRec(8, "Step", 0),
                    Rec(GROUP, 9, "Shortcuts"), Rec(GROUP, 10, "ViewGroup")],
        "globals": [], "stage": (800, 600),
    }
    f["strings"] = canonical_strings(f)
    return f


def damaged_asset_bag(what):
    """The bag, damaged: cut short in its records, written by a newer minor format, or with a
    record of a class (82) whose reader the test makes fail with something else than an error of
    the program."""
    f = asset_bag()
    if what == "newer-minor":
        f["format"] = 0x90029
    if what == "foreign-record":
        f["records"][2].children.append((82, 15))
        f["records"].append(Rec(82, 15, "Alien", font=-1, style=-1, uid=-1))
        f["nextresid"] = 16
        f["strings"] = canonical_strings(f)
    data = asset_bag_bytes(f)
    if what == "truncated":
        # Ends inside the node records.
        data = data[:len(data) - 40]
    return data


def full_root_asset_bag():
    """The bag stored with only its Contents below a root that takes one child. Its reader adds
    Shortcuts and ViewGroup (the next resids) after Contents, drops none of them and keeps the
    stored limit: the second form is what it writes."""
    f = asset_bag()
    f["file"] = Rec(80, 0, "Props", [(GROUP, 3)], maxc=1)
    f["records"] = f["records"][2:]
    f["strings"] = canonical_strings(f)
    g = dict(f)
    g["file"] = Rec(80, 0, "Props", [(GROUP, 3), (GROUP, 15), (GROUP, 16)], maxc=1)
    g["records"] = f["records"] + [Rec(GROUP, 15, "Shortcuts"), Rec(GROUP, 16, "ViewGroup")]
    g["nextresid"] = 17
    g["strings"] = canonical_strings(g)
    return f, g


def main_asset_bags():
    for name, f in (("assetbag", asset_bag()), ("assetbag-nested", nested_asset_bag())):
        data = asset_bag_bytes(f)
        print("fixture %s kind=%d name=%s bytes=%s rewrite=%s error=-" % (name, f["kind"], f["name"], data.hex(),
                                                                         data.hex()))
    stored, written = full_root_asset_bag()
    print("fixture assetbag-full-root kind=2 name=Props bytes=%s rewrite=%s error=-" % (
        asset_bag_bytes(stored).hex(), asset_bag_bytes(written).hex()))
    for what, code in (("truncated", 0x1007), ("newer-minor", 5122), ("foreign-record", None)):
        print("fixture assetbag-%s kind=2 name=Props bytes=%s rewrite=- error=%s" % (
            what, damaged_asset_bag(what).hex(), "-" if code is None else "%d" % code))
    return 0


# ---- script and method nodes

# The script node (class 9) stores after its node part the script file's name (a string), its version
# (compact), the class count (compact) and for each class the name's string index, the version (compact)
# and, from format 0x90000 on, a script byte; older files make every entry a script class. A writer puts
# each script node's class names into the string table right after the node's own name. The method node
# (class 65) stores nothing of its own.
#
# "dump" lines: "script RESID file=NAME version=V classes=NAME:VERSION:SCRIPT,..." and "method RESID NAME".

SCRIPT, METHOD = 9, 65
SCRIPT_BYTE = 0x90000


class ScriptRec(Rec):
    def __init__(self, resid, name, file, version, classes):
        Rec.__init__(self, SCRIPT, resid, name, baseflags=0)
        # (name, or a string index as a number; version; script flag)
        self.file, self.version, self.classes = file, version, classes

    def grouped(self):
        return False


class MethodRec(Rec):
    def __init__(self, resid, name):
        Rec.__init__(self, METHOD, resid, name, baseflags=0)

    def grouped(self):
        return False


_plain_record_bytes = record_bytes


def record_bytes(f, r, v):  # noqa: F811 - script and method records join the others
    if not isinstance(r, (ScriptRec, MethodRec)):
        return _plain_record_bytes(f, r, v)
    out = bytes([r.cls]) + node_part(r.resid, f["strings"].index(r.name), r.baseflags, r.uflags, r.dyn, v)
    if isinstance(r, ScriptRec):
        out += text(r.file) + cu(r.version) + cu(len(r.classes))
        for name, version, script in r.classes:
            out += cu(name if isinstance(name, int) else f["strings"].index(name)) + cu(version)
            if v >= SCRIPT_BYTE:
                out += bytes([1 if script else 0])
    return out


def script_strings(f):
    names = [""]
    for r in sorted(f["records"], key=lambda r: r.resid):
        names.append(r.name)
        if isinstance(r, ScriptRec):
            names += [c[0] for c in r.classes if isinstance(c[0], str)]
    names.append(f["name"])
    names += [c[0] for c in f["classes"]]
    return list(dict.fromkeys(names))


SCRIPT_CLASSES = [("Intro", 5, True), ("com.tarnwick.ControlBar", 2, False), ("lessons.Helper", 70000, True)]


def script_file(version=CURRENT, classes=SCRIPT_CLASSES, name="Intro", names=("Contents", "Script", "Clicked", "Shown")):
    f = {
        "kind": 1, "format": version, "revision": 4, "name": name, "project": "Unit1",
        "nextresid": 5, "fonts": [], "styles": [], "noderefs": [], "deps": [],
        "classes": [("Intro", 5, True)],
        "file": Rec(80, 0, name, [(GROUP, 1)]),
        "records": [Rec(GROUP, 1, names[0], [(SCRIPT, 2), (METHOD, 3), (METHOD, 4)]),
                    ScriptRec(2, names[1], "TW\\scripts\\Intro.ovo", 4, classes),
                    MethodRec(3, names[2]), MethodRec(4, names[3])],
    }
    f["strings"] = script_strings(f)
    return f


def script_dump(f, classes):
    s = f["records"][1]
    return ["script 2 file=%s version=%d classes=%s" % (s.file, s.version, ",".join(
                "%s:%d:%d" % (n, ver, 1 if flag else 0) for n, ver, flag in classes)),
            # A record stored with the empty name keeps it: the table's entry, not the default "Node".
            "method 3 %s" % f["records"][2].name, "method 4 %s" % f["records"][3].name]


def main_scripts():
    f = script_file()
    emit("script", f, file_bytes(f), lines=script_dump(f, SCRIPT_CLASSES))
    # Before 0x90000 no script byte: every class is a script class, and is written as one.
    every = [(n, ver, True) for n, ver, _ in SCRIPT_CLASSES]
    old = script_file(0x8FFFF)
    emit("script-8ffff", old, file_bytes(script_file(CURRENT, every)), lines=script_dump(old, every))
    # A class index beyond the table names the table's first entry, the empty name.
    beyond = script_file(classes=[("Intro", 5, True), (200, 2, True)])
    emit("script-beyond", beyond, file_bytes(script_file(classes=[("Intro", 5, True), ("", 2, True)])),
         lines=script_dump(beyond, [("Intro", 5, True), ("", 2, True)]))
    # A file that stores no strings: every name, and the class beyond, read as the empty entry the reader's
    # table begins with.
    empty = script_file(classes=[(3, 2, True)], name="", names=("", "", "", ""))
    empty["stored_strings"] = []
    emit("script-empty-table", empty, lines=script_dump(empty, [("", 2, True)]))
    return 0


# ---- proto references

# The proto reference (class 77) stores after its node part (never its children) the key, sub-key,
# asset bag and project as string-table indexes (compact), the external reference's index when
# baseflags 0x2 is set, the version (compact), the group location (two floats) and a count byte of
# saved property values (0 here). Baseflags 0x1 marks a component.

PROTOREF = 77


class ProtoRec(Rec):
    def __init__(self, resid, name, key, subkey, bag, project, baseflags=0, version=0, x=0.0, y=0.0):
        Rec.__init__(self, PROTOREF, resid, name, baseflags=baseflags, x=x, y=y)
        self.key, self.subkey, self.bag, self.project, self.version = key, subkey, bag, project, version

    def grouped(self):
        return False


_script_record_bytes = record_bytes


def record_bytes(f, r, v):  # noqa: F811 - proto-reference records join the others
    if isinstance(r, ProtoRec):
        out = bytes([r.cls]) + node_part(r.resid, f["strings"].index(r.name), r.baseflags, r.uflags, r.dyn, v)
        for name in (r.key, r.subkey, r.bag, r.project):
            out += cu(f["strings"].index(name))
        return out + cu(r.version) + struct.pack("<ff", r.x, r.y) + bytes([0])
    return _script_record_bytes(f, r, v)


def protoref_scene():
    """A scene of the project Lessons whose contents hold a reference to the key Door (sub-key main)
    of the asset bag Shared.Props and a component of the same bag."""
    f = {
        "kind": 1, "format": CURRENT, "revision": 3, "name": "Hall", "project": "Lessons",
        "nextresid": 6, "fonts": [], "styles": [], "noderefs": [], "deps": [], "classes": [],
        "file": Rec(80, 0, "Hall", [(GROUP, 1), (GROUP, 2), (GROUP, 3)]),
        "records": [Rec(GROUP, 1, "Shortcuts"), Rec(GROUP, 2, "ViewGroup"),
                    Rec(GROUP, 3, "Contents", [(PROTOREF, 4), (PROTOREF, 5)]),
                    ProtoRec(4, "Door", "Door", "main", "Props", "Shared", x=3.0, y=4.0),
                    ProtoRec(5, "Widget", "", "", "Props", "Shared", baseflags=0x1)],
        "globals": [], "stage": (1024, 768),
    }
    f["strings"] = list(dict.fromkeys(canonical_strings(f) + ["main", "Props", "Shared"]))
    return f


class TailRec(Rec):
    """A record of another class: its node part (and group part for a group class), then its own bytes."""

    def __init__(self, cls, resid, name, tail, children=None):
        Rec.__init__(self, cls, resid, name, children or (), baseflags=0x4080 if children is not None else 0)
        self.tail, self.group = tail, children is not None

    def grouped(self):
        return self.group


_protoref_record_bytes = record_bytes


def record_bytes(f, r, v):  # noqa: F811 - records of the logic classes join the others
    if isinstance(r, TailRec):
        out = bytes([r.cls]) + node_part(r.resid, f["strings"].index(r.name), r.baseflags, r.uflags, r.dyn, v)
        if r.group:
            out += group_part(r.clip, r.x, r.y, r.children, r.maxc, v)
        return out + r.tail
    return _protoref_record_bytes(f, r, v)


def logic_scene():
    """A scene with one node of each logic class: a view proxy of the Panel group, a data table, a
    property setter, a proto node with two states and a data-file node without a file."""
    f = {
        "kind": 1, "format": CURRENT, "revision": 1, "name": "Logic", "project": "Lessons",
        # the proxy holds its part through the file's reference table
        "nextresid": 11, "fonts": [], "styles": [], "noderefs": [(0, 0xFF, GROUP, 4, "")], "deps": [], "classes": [],
        "file": Rec(80, 0, "Logic", [(GROUP, 1), (GROUP, 2), (GROUP, 3)]),
        "records": [Rec(GROUP, 1, "Shortcuts"), Rec(GROUP, 2, "ViewGroup"),
                    Rec(GROUP, 3, "Contents", [(GROUP, 4), (24, 5), (2, 6), (75, 7), (76, 8), (81, 10)]),
                    Rec(GROUP, 4, "Panel"),
                    TailRec(24, 5, "Proxy", bytes([GROUP]) + cu(4)),
                    TailRec(2, 6, "Scores", cu(1) + cu(3) + cu(7) + cu(300) + cu(70000)),
                    TailRec(75, 7, "Setter", b""),
                    TailRec(76, 8, "States", ci(0) + ci(0) + ci(0), children=[(GROUP, 9)]),
                    Rec(GROUP, 9, "On"),
                    TailRec(81, 10, "Numbers", cu(0xFFFFFFFF))],
        "globals": [], "stage": (1024, 768),
    }
    f["strings"] = canonical_strings(f)
    return f


def main_protorefs():
    emit("protoref-scene", protoref_scene())
    emit("logic-scene", logic_scene())
    return 0


if __name__ == "__main__":
    sys.exit(main() or main_asset_bags() or main_scripts() or main_protorefs())
