#!/usr/bin/env python3
"""Timelines (class 83) written from byte tables, independently of the C++ code.

  timeline_scenes.py linear DIR   DIR/TW/Tests/TlLinear.irt: the joint "J" and the timeline "TL"
                                  (0 to 1000 ms) whose one controller turns J's Angle from 0 to
                                  100, linear, over the whole span
  timeline_scenes.py seed FILE    FILE: the scene "TlSeed" (the joint "J", the group "Sync" and the
                                  timeline "TL" holding the sample timeline of the records below),
                                  preceded by the byte 0, as the scene fuzz target reads it
  timeline_scenes.py records      one line per stored timeline record of a version:
                                  "record v=<version> bytes=<hex> rewrite=<hex> start=<ms> end=<ms>
                                  controllers=<n> events=<types of each controller, '/' between>"
                                  bytes hold the record as that version stored it (resid and name
                                  index first), rewrite the same timeline written again as
                                  version 20 after reading: the fields a version lacks take their
                                  defaults, a type-0 event below version 7 becomes an
                                  interpolation (type 9)

  timeline_scenes.py poses DIR    DIR/TW/Tests/Poses.irt: the switch "Sw" (children A, B, C) and the
                                  actor transitions "Poses" linked to it, holding 500 (an empty
                                  name: the dead time), 1000 (B) and 1000 ms (C)
  timeline_scenes.py syncpoint DIR
                                  DIR/TW/Tests/SyncPt.irt: the switches "SwA" and "SwB", each with an
                                  "idle" and an "anim" sequence (the anim ones end after 300 and
                                  800 ms), and the timeline "TL" whose sync point at 200 ms runs the
                                  group "Sync": its two events choose each switch's "anim"

The records use the string table STRINGS below; node-reference number 0 names the target "J" and
number 1 the sync-point group "Sync". Values are in the stored variant form: a type byte, then
bool/char one byte, short 16 bits, int compact signed, float 32 bits.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "scenegraph"))
sys.path.insert(0, HERE)

import scene_file as sf  # noqa: E402
from make_envelope import ci, cu, text  # noqa: E402
from node_records import group_part, node_part  # noqa: E402

CURRENT = 0x90028
STRINGS = ["", "TL", "J", "Pin", "Sync", "demo one", "demo two", "Pin.Path"]
TIMELINE, JOINT, GROUP = 83, 47, 5
ANGLE, VISIBLE, LOCATION, CONT = 10, 3, 29, 1
DEFAULT_RANGE = struct.unpack("<f", struct.pack("<I", 0x7F7FFF8B))[0]


def f32(*values):
    return struct.pack("<%df" % len(values), *values)


def var(kind, v):
    if kind == "int":
        return bytes([4]) + ci(v)
    if kind == "float":
        return bytes([11]) + f32(v)
    if kind == "bool":
        return bytes([1, 1 if v else 0])
    raise ValueError(kind)


INT0 = ("int", 0)


def values_bytes(entries):
    out = struct.pack("<h", len(entries))
    for pid, pin, value in entries:
        out += cu(pid) + cu(pin) + var(*value)
    return out


# --- Events: dictionaries with "type" and their fields; body(e, v) is the stored form at version v,
# --- rewritten(e, v) the event as a reader of version v holds it.

def ease_bytes(e, v):
    out = ci(e["begin"]) if v > 8 else b""
    out += ci(e["end"])
    if v > 9:
        out += var(*e["start"]) + var(*e["endv"])
    else:
        out += f32(e["start"][1], e["endv"][1])
    return out + bytes([e["fn"]])


def no_ease():
    return {"begin": 0, "end": 0, "start": INT0, "endv": INT0, "fn": 0}


def body(e, v):
    out = ci(e["time"]) + ci(e["duration"])
    t = e["type"]
    if t in (8, 4):
        out += ci(e.get("link", -1))
        if t == 4:
            out += ci(0)  # no connection specifications
    elif t == 5:
        if v >= 12:
            out += ci(e.get("ref", -1))
    elif t == 10:
        out += cu(e["format"])
        if e["format"] == 100:
            out += ci(e["a"]) + ci(e["b"]) + ci(e["c"]) + text(e["s1"]) + text(e["s2"])
    elif t in (0, 9):
        out += values_bytes(e["values"])
        if v >= 13:
            out += bytes([0])
        if t == 9 or v < 7:
            if v >= 5:
                out += values_bytes(e["endvalues"])
            if v in (6, 7):
                seg = e["segments"][0]
                out += cu(seg["type"]) + f32(*seg["sc"]) + f32(*seg["ec"])
            if v >= 8:
                out += struct.pack("<h", len(e["segments"]))
                for seg in e["segments"]:
                    out += ci(seg["type"]) + var(*seg["s"]) + var(*seg["e"]) + f32(*seg["sc"]) + f32(*seg["ec"])
                    out += ci(seg["duration"])
                out += ease_bytes(e["easein"], v) + ease_bytes(e["easeout"], v)
            if v > 10:
                out += f32(e["min"], e["max"])
    return out


def rewritten(e, v):
    """The event as a reader of version v holds it, in the form of version 20."""
    r = dict(e)
    t = e["type"]
    if t == 5 and v < 12:
        r["ref"] = -1
    if t == 0 and v < 7:
        r["type"] = t = 9
    if t == 9:
        if v < 5:
            r["endvalues"] = list(e["values"])
        if v < 8:
            seg = dict(e["segments"][0])
            seg.update({"s": INT0, "e": INT0, "duration": 0})
            if v not in (6, 7):
                seg.update({"type": 1, "sc": (0.0, 0.0), "ec": (0.0, 0.0)})
            r["segments"] = [seg]
            r["easein"], r["easeout"] = no_ease(), no_ease()
        else:
            ein, eout = dict(e["easein"]), dict(e["easeout"])
            ein["begin"] = 0
            if v <= 8:
                eout["begin"] = 0
            if v <= 9:
                for part in (ein, eout):
                    part["start"] = ("float", part["start"][1])
                    part["endv"] = ("float", part["endv"][1])
            r["easein"], r["easeout"] = ein, eout
        if v <= 10:
            r["min"] = r["max"] = DEFAULT_RANGE
    return r


def controller_bytes(c, v):
    if v < 4:
        out = bytes([255]) + cu(2)  # the old form: a string-table index (J), not used
    else:
        out = ci(c["ref"])
    out += cu(c["prop"]) + cu(c["pin"]) + ci(len(c["events"]))
    for e in c["events"]:
        out += ci(e["type"]) + body(e, v)
    if v in (15, 16):
        out += text("Pin.Path")
    if v in (16, 17):
        out += ci(7) + ci(-7)
    return out


def controller_rewritten(c, v):
    r = dict(c)
    if v < 4:
        r["ref"] = -1
    r["events"] = [rewritten(e, v) for e in c["events"]]
    return r


def record(tl, v, resid=9):
    out = node_part(resid, 1, tl["baseflags"], 0x0004, 0, CURRENT) + group_part(True, 0.0, 0.0, [], 1000, CURRENT)
    out += bytes([v])
    if v > 1:
        out += ci(tl["start"]) + ci(tl["end"])
    if v == 19:
        out += bytes([1])
    if v > 2:
        out += controller_bytes(tl["sync"], v)
    out += ci(len(tl["controllers"])) + b"".join(controller_bytes(c, v) for c in tl["controllers"])
    return out


def read_back(tl, v):
    r = dict(tl)
    if v <= 1:
        r["start"], r["end"] = 0, 3000
    if v <= 2:
        r["sync"] = {"ref": -1, "prop": 0, "pin": 0, "events": []}
    else:
        r["sync"] = controller_rewritten(tl["sync"], v)
    r["controllers"] = [controller_rewritten(c, v) for c in tl["controllers"]]
    return r


def interp(time, start, end, duration, seg_type=1, easein=None, easeout=None, sc=(0.0, 0.0), ec=(0.0, 0.0)):
    return {"type": 9, "time": time, "duration": -1, "values": [(ANGLE, 0, ("float", start))],
            "endvalues": [(ANGLE, 0, ("float", end))],
            "segments": [{"type": seg_type, "s": ("float", start), "e": ("float", end), "sc": sc, "ec": ec,
                          "duration": duration}],
            "easein": easein or no_ease(), "easeout": easeout or no_ease(), "min": -5.0, "max": 250.0}


def sample_timeline(v):
    """A timeline using every kind: interpolations with ease parts and two segments, a change
    (type 0), a pin connection with its end, a marker, a demo record and a sync point. Below
    version 20 the ease-in stores a begin, which readers set to 0."""
    two = interp(1000, 10.0, 90.0, 400, seg_type=2, sc=(50.0, 5.0), ec=(-50.0, -5.0),
                 easein={"begin": 3 if v < 20 else 0, "end": 100, "start": ("float", 0.0), "endv": ("float", 10.0), "fn": 2},
                 easeout={"begin": 500, "end": 700, "start": ("float", 90.0), "endv": ("float", 100.0), "fn": 3})
    two["segments"].append({"type": 1, "s": ("float", 50.0), "e": ("float", 90.0), "sc": (0.0, 0.0),
                            "ec": (0.0, 0.0), "duration": 200})
    change = {"type": 0, "time": 200, "duration": -1, "values": [(ANGLE, 0, ("float", 45.0))],
              "endvalues": [(ANGLE, 0, ("float", 45.0))],
              "segments": [{"type": 2, "s": INT0, "e": INT0, "sc": (1.0, 2.0), "ec": (3.0, 4.0), "duration": 0}],
              "easein": no_ease(), "easeout": no_ease(), "min": 0.0, "max": 0.0}
    return {
        "baseflags": 0x5080, "start": 100, "end": 2500,
        "sync": {"ref": -1, "prop": 0, "pin": 0,
                 "events": [{"type": 5, "time": 700, "duration": -1, "ref": 1}]},
        "controllers": [
            {"ref": 0, "prop": ANGLE, "pin": 0,
             "events": [interp(0, 0.0, 100.0, 1000), change, two]},
            {"ref": 0, "prop": VISIBLE, "pin": 3,
             "events": [{"type": 4, "time": 50, "duration": 0, "link": 2},
                        {"type": 8, "time": 900, "duration": 0, "link": 1},
                        {"type": 7, "time": 300, "duration": -1},
                        {"type": 10, "time": 400, "duration": -1, "format": 100, "a": 1, "b": -2, "c": 300,
                         "s1": "demo one", "s2": "demo two"},
                        {"type": 10, "time": 450, "duration": -1, "format": 7, "a": 0, "b": 0, "c": 0,
                         "s1": "", "s2": ""}]},
        ],
    }


VERSIONS = [1, 2, 4, 6, 7, 8, 9, 10, 12, 13, 15, 16, 19, 20]


def records():
    for v in VERSIONS:
        tl = sample_timeline(v)
        data = record(tl, v)
        back = read_back(tl, v)
        rewrite = record(back, 20)
        types = "/".join(",".join(str(e["type"]) for e in c["events"]) for c in back["controllers"])
        print("record v=%d bytes=%s rewrite=%s start=%d end=%d controllers=%d events=%s"
              % (v, data.hex(), rewrite.hex(), back["start"], back["end"], len(back["controllers"]), types))


# --- The scene.

def linear_scene(folder):
    import shape_scenes as ss
    joint = ss.joint("J", [], (0.0, 0.0), 0.0, (1.0, 1.0))
    tl = {"baseflags": 0x4000, "start": 0, "end": 1000,
          "sync": {"ref": -1, "prop": 0, "pin": 0, "events": []},
          "controllers": [{"ref": 0, "prop": ANGLE, "pin": 0, "events": [interp(0, 0.0, 100.0, 1000)]}]}
    timeline = ss.Node(TIMELINE, "TL", group=True, baseflags=0x4000, tail=b"")
    contents = [joint, timeline]
    # Resids as the scene writer numbers them: J 4, TL 5.
    joint.resid, timeline.resid = 4, 5
    own = record(tl, 20)[len(node_part(9, 1, 0x4000, 0x0004, 0, CURRENT) +
                             group_part(True, 0.0, 0.0, [], 1000, CURRENT)):]
    timeline.tail = own
    # The node-reference table names J as number 0.
    data = scene_with_refs("TlLinear", contents, [(0, 0xFF, JOINT, 4, "")])
    ss.write_scene(folder, "TlLinear", data)


def seed_scene(path):
    import shape_scenes as ss
    joint = ss.joint("J", [], (0.0, 0.0), 0.0, (1.0, 1.0))
    sync = ss.group("Sync", [])
    timeline = ss.Node(TIMELINE, "TL", group=True, baseflags=0x5080, tail=b"")
    joint.resid, sync.resid, timeline.resid = 4, 5, 6
    head = len(node_part(9, 1, 0x5080, 0x0004, 0, CURRENT) + group_part(True, 0.0, 0.0, [], 1000, CURRENT))
    timeline.tail = record(sample_timeline(20), 20)[head:]
    data = scene_with_refs("TlSeed", [joint, sync, timeline], [(0, 0xFF, JOINT, 4, ""), (1, 0xFF, GROUP, 5, "")])
    with open(path, "wb") as out:
        out.write(b"\x00" + data)


def number_like_the_writer(contents):
    """Resids as scene_bytes hands them out: depth first from 4."""
    count = [0]

    def walk(n):
        count[0] += 1
        n.resid = count[0] + 3
        for c in n.children:
            walk(c)
    for n in contents:
        walk(n)


ACTOR_TRANSITIONS, SYNC_GROUP, SWITCH, ACTIVE_INDEX = 63, 4, 7, 13


def poses_scene(folder):
    import shape_scenes as ss
    sw = ss.switch("Sw", [ss.group(n, []) for n in ("A", "B", "C")])
    poses = ss.Node(ACTOR_TRANSITIONS, "Poses", baseflags=0x0080)
    contents = [sw, poses]
    number_like_the_writer(contents)
    # The mode flags (switch mode, 0x2) are the low bits of the flags word the node part stores.
    poses.flags_word = 0x0002
    strings_for = ["", "B", "C"]
    # Names are string-table indexes; the writer's table starts "", the three groups, then the nodes.
    table = [""] + ["Shortcuts", "ViewGroup", "Contents"] + ["Sw", "A", "B", "C", "Poses"] + ["Poses"]
    table = list(dict.fromkeys(table))
    own = ci(0) + bytes([SWITCH]) + cu(sw.resid) + cu(3) + cu(500) + cu(1000) + cu(1000)
    own += b"".join(cu(table.index(n)) for n in strings_for)
    poses.tail = own
    data = ss.scene_bytes("Poses", contents)
    ss.write_scene(folder, "Poses", patch_flags(data, poses, table))


def patch_flags(data, node, table):
    """The node part of a record with the flags word the node keeps its mode flags in."""
    head = bytes([node.cls]) + node_part(node.resid, table.index(node.name), node.baseflags, 0x0004, 0, CURRENT)
    want = bytes([node.cls]) + node_part(node.resid, table.index(node.name), node.baseflags, node.flags_word, 0,
                                         CURRENT)
    at = data.find(head + node.tail)
    assert at >= 0 and data.count(head + node.tail) == 1
    return data[:at] + want + data[at + len(head):]


def syncpoint_scene(folder):
    import shape_scenes as ss
    P = 57

    def switch_with(name, anim_ms):
        idle = ss.sequence("idle", [ss.Node(P, "wait")], [100000])
        anim = ss.sequence("anim", [ss.Node(P, "move")], [anim_ms])
        return ss.switch(name, [idle, anim])
    swa, swb = switch_with("SwA", 300), switch_with("SwB", 800)
    sync = ss.Node(SYNC_GROUP, "Sync", group=True, baseflags=0x4000)
    timeline = ss.Node(TIMELINE, "TL", group=True, baseflags=0x4000, children=[sync])
    contents = [swa, swb, timeline]
    number_like_the_writer(contents)

    def choose(ref):
        """A property change (type 0) with its own target: ActiveIndex 1."""
        return ci(0) + ci(200) + ci(-1) + values_bytes([(ACTIVE_INDEX, 0, ("int", 1))]) + bytes([1]) + ci(ref)
    # Version, the controller (no target, no property, no pin, two events), the starting time.
    sync.tail = bytes([20]) + ci(-1) + cu(0) + cu(0) + ci(2) + choose(0) + choose(1) + ci(200)
    tl = {"baseflags": 0x4000, "start": 0, "end": 5000,
          "sync": {"ref": -1, "prop": 0, "pin": 0, "events": [{"type": 5, "time": 200, "duration": -1, "ref": 2}]},
          "controllers": []}
    head = len(node_part(9, 1, 0x4000, 0x0004, 0, CURRENT) + group_part(True, 0.0, 0.0, [], 1000, CURRENT))
    timeline.tail = record(tl, 20)[head:]
    refs = [(0, 0xFF, SWITCH, swa.resid, ""), (1, 0xFF, SWITCH, swb.resid, ""), (2, 0xFF, SYNC_GROUP, sync.resid, "")]
    ss.write_scene(folder, "SyncPt", scene_with_refs("SyncPt", contents, refs))


def scene_with_refs(name, contents, refs):
    import shape_scenes as ss
    original_file_bytes = sf.file_bytes

    def with_refs(f):
        f["noderefs"] = refs
        return original_file_bytes(f)

    sf.file_bytes = with_refs
    try:
        return ss.scene_bytes(name, contents)
    finally:
        sf.file_bytes = original_file_bytes


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "linear":
        linear_scene(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "poses":
        poses_scene(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "syncpoint":
        syncpoint_scene(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "seed":
        seed_scene(sys.argv[2])
    elif len(sys.argv) == 2 and sys.argv[1] == "records":
        records()
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
