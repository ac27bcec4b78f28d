#!/usr/bin/env python3
"""Key asset file envelopes written field by field with struct, independently of the C++ code.

  make_envelope.py names              prints the name of every fixture
  make_envelope.py write NAME         prints the fixture's bytes in hexadecimal
  make_envelope.py describe NAME      prints what a reader must find in it, one line per item
  make_envelope.py all                prints both for every fixture: "write NAME HEX" and
                                      "describe NAME LINE" lines

Integers are the compact forms of the storage streams (payloads little-endian): unsigned up to
253 in one byte, 0xFE + 16 bits, 0xFF + 32 bits; signed -126..125 in one byte, 0x7E + 16 bits,
0x7F + 32 bits. Signature, format and revision are 32-bit big-endian. Strings are a compact
length and the bytes.
"""
import struct
import sys

SCEN, ASBG, CHAR, CLASS = 0x5343454E, 0x41534247, 0x43484152, 0xCAFEB0EF
RUNTIME = 0x00090028


def cu(v):
    if v <= 253:
        return bytes([v])
    if v <= 65534:
        return b"\xfe" + struct.pack("<H", v)
    return b"\xff" + struct.pack("<I", v)


def ci(v):
    if -126 <= v <= 125:
        return struct.pack("<b", v)
    if -32766 <= v <= 32766:
        return b"\x7e" + struct.pack("<h", v)
    return b"\x7f" + struct.pack("<i", v)


def text(s):
    b = s.encode()
    return cu(len(b)) + b


def base(signature, fmt=RUNTIME, revision=7):
    return {
        "signature": signature, "format": fmt, "revision": revision,
        "strings": [""], "files": [], "classes": [], "subkeys": [], "keymap": [],
        # groups as written: (subkey, [(project, name, version, [keys])])
        "groups": [], "noderefs": [], "body": b"",
    }


def idx(f, s):
    return f["strings"].index(s)


def envelope(f, script_bytes=None):
    major = f["format"] >> 16
    if script_bytes is None:
        script_bytes = major > 8
    out = struct.pack(">III", f["signature"], f["format"], f["revision"])
    out += cu(len(f["strings"])) + b"".join(text(s) for s in f["strings"])
    out += cu(len(f["files"])) + b"".join(text(n) + cu(v) for n, v in f["files"])
    out += cu(len(f["classes"]))
    for name, version, script in f["classes"]:
        out += cu(raw_index(f, name) if isinstance(name, int) or name in f["strings"] else 0) + cu(version)
        if script_bytes:
            out += bytes([1 if script else 0])
    out += cu(len(f["subkeys"])) + b"".join(text(s) for s in f["subkeys"])
    out += cu(len(f["keymap"]))
    for key, indices in f["keymap"]:
        out += text(key) + cu(len(indices)) + b"".join(ci(i) for i in indices)
    out += cu(sum(len(entries) for _, entries in f["groups"]))
    for subkey, entries in f["groups"]:
        out += cu(raw_index(f, subkey)) + cu(len(entries))
        for project, name, version, keys in entries:
            out += cu(raw_index(f, project)) + cu(raw_index(f, name)) + cu(version) + cu(len(keys))
            out += b"".join(cu(raw_index(f, k)) for k in keys)
    out += cu(len(f["noderefs"]))
    for name, flags in f["noderefs"]:
        out += cu(raw_index(f, name)) + cu(flags)
    return out + f["body"]


def raw_index(f, s):
    # An int stands for a stored index as it is (the damaged fixtures use it).
    return s if isinstance(s, int) else idx(f, s)


def name_at(f, s):
    """What a reader finds for a name: a stored index beyond the string table reads as the empty name."""
    if not isinstance(s, int):
        return s
    return f["strings"][s] if s < len(f["strings"]) else ""


def scene():
    f = base(SCEN, revision=70000)
    f["strings"] += ["Intro", "com.tarnwick.ControlBar", "media.Clip(v2)", "main", "Shared", "props", "door",
                     "k1", "k2", "Caption", "NoClass"]
    # Enough files for two-byte key indices, and versions of every compact size.
    f["files"] = [("sounds\\hello.pcm", 3), ("images\\door.png", 0), ("data\\big.dat", 300),
                  ("data\\huge.dat", 70000)] + [("gen\\f%03d.pcm" % i, i % 5) for i in range(256)]
    f["classes"] = [("Intro", 5, True), ("com.tarnwick.ControlBar", 2, False), ("media.Clip(v2)", 9, False)]
    f["subkeys"] = ["main", "", "extra"]
    f["keymap"] = [("", []), ("door", [1, 0, 259]), ("many", list(range(0, 200, 3)))]
    f["groups"] = [("", [("Shared", "props", 4, []), ("Shared", "door", 1, ["k1", "k2"])]),
                   ("main", [("Shared", "props", 300, ["k2"])])]
    f["noderefs"] = [("Caption", 1), ("Caption", 7), ("NoClass", 3)]
    f["body"] = b"BODY"
    return f


def bag():
    f = base(ASBG, revision=12)
    f["strings"] += ["bagproj", "b1", "b2", "sk", "key one"]
    f["files"] = [("TW\\CACHE\\bag\\a.png", 2), ("TW\\CACHE\\bag\\b.png", 1)]
    f["keymap"] = [("key one", [0]), ("other", [1, 0])]
    f["groups"] = [("sk", [("bagproj", "b1", 2, ["key one"]), ("bagproj", "b2", 0, [])])]
    return f


def major8():
    f = base(SCEN, fmt=0x00080010, revision=3)
    f["strings"] += ["Old", "pkg.Thing"]
    f["files"] = [("old.pcm", 1)]
    f["classes"] = [("Old", 1, True), ("pkg.Thing", 4, True)]
    return f


def merged(canonical):
    f = base(ASBG, revision=5)
    f["strings"] += ["p", "n", "m", "s", "k1", "k2"]
    if canonical:
        f["groups"] = [("s", [("p", "n", 9, ["k1", "k2"]), ("p", "m", 6, [])])]
    else:
        # One subkey in two groups; the same dependency twice in each.
        f["groups"] = [("s", [("p", "n", 3, ["k1"]), ("p", "m", 6, ["k1"])]),
                       ("s", [("p", "n", 9, ["k2", "k1"]), ("p", "m", 2, [])])]
    return f


def kind7(written):
    f = base(0 if written else 0x5A5A5A5A, revision=1)
    f["strings"] += ["x"]
    f["noderefs"] = [("x", 1)]
    return f


def damaged(field, value):
    f = bag()
    if field == "class":
        f["classes"] = [("bagproj", 1, True), (value, 4, False)]
    elif field == "key":
        f["keymap"] = [("key one", [0, value])]
    elif field == "subkey":
        f["groups"] = [(value, [("bagproj", "b1", 1, [])])]
    elif field == "project":
        f["groups"] = [("sk", [(value, "b1", 1, [])])]
    elif field == "name":
        f["groups"] = [("sk", [("bagproj", value, 1, [])])]
    elif field == "depkey":
        f["groups"] = [("sk", [("bagproj", "b1", 1, ["key one", value])])]
    elif field == "noderef":
        f["noderefs"] = [("b1", 1), (value, 1)]
    return f


def beyond(field, value, written=False):
    """A name index beyond the string table (written: as the writer stores what it read, the
    empty name at index 0; a dependency without a project or a name is none and is not written)."""
    if written and field in ("project", "name"):
        return dict(bag(), groups=[])
    return damaged(field, "" if written else value)


# Stored name indexes beyond the bag's string table of six entries.
BEYOND = {
    "class-index-size": ("class", 6),
    "class-index-past": ("class", 11),
    "subkey-index-past": ("subkey", 60000),
    "project-index-past": ("project", 6),
    "name-index-past": ("name", 100000),
    "dep-key-index-past": ("depkey", 7),
    "noderef-index-past": ("noderef", 254),
}

# name -> (maker, damaged: has indexes that name nothing, so no description)
FIXTURES = {
    "scene": (scene, False),
    "bag": (bag, False),
    "major8": (major8, False),
    "major8-upgraded": (lambda: dict(major8(), format=RUNTIME), False),
    "merge": (lambda: merged(False), False),
    "merge-canonical": (lambda: merged(True), False),
    "class": (lambda: dict(base(CLASS, revision=2), strings=["", "A"], classes=[("A", 1, True)]), False),
    "kind7": (lambda: kind7(False), False),
    "kind7-written": (lambda: kind7(True), False),
    "newer-major": (lambda: base(SCEN, fmt=0x000A0000), False),
    "newer-minor": (lambda: base(SCEN, fmt=0x00090030), False),
    "bad-key-index": (lambda: damaged("key", 2), True),
    "negative-key-index": (lambda: damaged("key", -1), True),
}
for _name, (_field, _value) in BEYOND.items():
    FIXTURES[_name] = ((lambda fv: lambda: beyond(*fv))((_field, _value)), False)
    FIXTURES[_name + "-written"] = ((lambda fv: lambda: beyond(*fv, written=True))((_field, _value)), False)


def merge_into(entries, project, name, version, keys):
    for e in entries:
        if e[0] == project and e[1] == name:
            if e[3] and keys:
                e[3].extend(k for k in keys if k not in e[3])
            else:
                e[3].clear()
            e[2] = max(e[2], version)
            return
    entries.append([project, name, version, list(dict.fromkeys(keys))])


def describe(f):
    lines = ["signature %08x" % f["signature"], "format %08x" % f["format"], "revision %d" % f["revision"]]
    lines += ["string %d %s" % (i, s) for i, s in enumerate(f["strings"])]
    lines += ["file %d %s %d" % (i, n, v) for i, (n, v) in enumerate(f["files"])]
    script_read = (f["format"] >> 16) > 8
    lines += ["class %s %d %d" % (name_at(f, n), v, 1 if (s or not script_read) else 0) for n, v, s in f["classes"]]
    lines += ["subkey %s" % s for s in f["subkeys"]]
    lines += ["key %s %s" % (k, " ".join(str(i) for i in v)) for k, v in sorted(f["keymap"], key=lambda e: e[0].encode())]
    groups = {}
    for subkey, entries in f["groups"]:
        for project, name, version, keys in entries:
            merge_into(groups.setdefault(name_at(f, subkey), []), name_at(f, project), name_at(f, name), version,
                       [name_at(f, k) for k in keys])
    for subkey in sorted(groups, key=lambda s: s.encode()):
        for project, name, version, keys in groups[subkey]:
            lines.append("dep %s|%s|%s|%d|%s" % (subkey, project, name, version, ",".join(keys)))
    lines += ["noderef %s %d" % (name_at(f, n), fl) for n, fl in f["noderefs"]]
    return lines


def main(argv):
    if argv[1:] == ["names"]:
        print("\n".join(FIXTURES))
        return 0
    if argv[1:] == ["all"]:
        for name, (make, damaged) in FIXTURES.items():
            print("write %s %s" % (name, envelope(make()).hex()))
            for line in [] if damaged else describe(make()):
                print("describe %s %s" % (name, line))
        return 0
    if len(argv) != 3 or argv[1] not in ("write", "describe") or argv[2] not in FIXTURES:
        print(__doc__, file=sys.stderr)
        return 2
    f = FIXTURES[argv[2]][0]()
    if argv[1] == "write":
        print(envelope(f).hex())
    else:
        print("\n".join(describe(f)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
