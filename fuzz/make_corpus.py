#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target: fuzz/corpus/<target>/<name>, one input a file.

  make_corpus.py [folder [target...]]   (re)writes the corpus folders under folder (default: fuzz/corpus),
                                        of the targets named (default: all)

The inputs are valid files of each kind, small, from the tests' own fixture scripts: key asset file
envelopes (tests/data/keyfile/make_envelope.py), scene, character and asset-bag files
(tests/scenegraph/scene_file.py), request frames in both byte orders (tests/peers/twwire.py),
Ovo class files (tests/data/ovo, made by tests/ovo/make_classes.sh), cached image, palette and
lookup-table files (tests/graphics/cach_files.py), and stored values written here
with the envelope script's compact encoders. Each input starts with
the byte that tells its target how to read the rest (see the target's source).
"""
import contextlib
import gzip
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "data", "keyfile"))

import make_envelope as env  # noqa: E402
from make_envelope import ci, cu, text  # noqa: E402

KIND_OF_SIGNATURE = {env.CHAR: 0, env.SCEN: 1, env.ASBG: 2, env.CLASS: 5}


def lines_of(script, *args):
    out = subprocess.run([sys.executable, os.path.join(ROOT, script), *args], check=True, capture_output=True,
                         text=True).stdout
    return out.splitlines()


def keyfile():
    out = {}
    for line in lines_of("tests/data/keyfile/make_envelope.py", "all"):
        word, name, data = line.split(" ", 2)
        if word != "write":
            continue
        data = bytes.fromhex(data)
        kind = KIND_OF_SIGNATURE.get(struct.unpack(">I", data[:4])[0], 1)
        out[name] = bytes([kind]) + data
        if name == "scene":
            # Through a store's handle, whole and partly present.
            out[name + "-stored"] = bytes([kind | 8]) + data
            out[name + "-partial"] = bytes([kind | 8 | 16]) + data
    return out


def scene_fixtures():
    for line in lines_of("tests/scenegraph/scene_file.py"):
        if not line.startswith("fixture "):
            continue
        fields = dict(f.split("=", 1) for f in line.split()[2:])
        if fields["error"] != "-":
            continue  # the damaged ones: the fuzzer makes its own
        yield line.split()[1], int(fields["kind"]), bytes.fromhex(fields["bytes"])


def scene_body():
    # Bit 0 clear: a whole file of the kind in bits 1 and 2.
    return {name: bytes([kind << 1]) + data for name, kind, data in scene_fixtures() if kind <= 3}


def scene():
    # Scenes (first byte even) and asset bags (odd), read as a scene reads them.
    out = {name: bytes([0 if kind == 1 else 1]) + data for name, kind, data in scene_fixtures() if kind in (1, 2)}
    with tempfile.TemporaryDirectory() as folder:
        def written(script, kind, where, path):
            # What the visuals' fixture script writes for the kind.
            subprocess.run([sys.executable, os.path.join(ROOT, "tests", "visuals", script), kind, where], check=True)
            with open(path, "rb") as f:
                return f.read()

        # Scenes holding the visual classes that store records of their own, timelines and paths.
        for name, script in (("visual-classes", "image_scenes.py"), ("timeline", "timeline_scenes.py"),
                             ("paths", "path_scenes.py")):
            path = os.path.join(folder, name)
            out[name] = written(script, "seed", path, path)
        # Actor transitions on a switch, and a timeline holding at a sync-point group.
        for kind, scene in (("poses", "Poses"), ("syncpoint", "SyncPt")):
            out[kind] = bytes([0]) + written("timeline_scenes.py", kind, folder,
                                             os.path.join(folder, "TW", "Tests", scene + ".irt"))
        # The user-interface scenes: panels, a form with its scroll bar, layout frames of each kind,
        # a window with buttons and a dialog behaviour, edits.
        for kind, scene in (("panels", "Panels"), ("scroller", "Scroller"), ("layouts", "Layouts"), ("buttons", "Buttons"),
                            ("fields", "Fields"), ("notes", "Notes")):
            subprocess.run([sys.executable, os.path.join(ROOT, "tests", "ui", "ui_scenes.py"), kind, folder],
                           check=True)
            with open(os.path.join(folder, "TW", "Tests", scene + ".irt"), "rb") as f:
                out["ui-" + kind] = bytes([0]) + f.read()
        # A list box of six items, the input-method candidate scene (a window with an empty list box
        # and a status text) and a data grid.
        for kind, path in (("lb", ("Tests", "LB")), ("candidates", ("Utils", "ImeCandidateScene")),
                           ("grid", ("Tests", "Grid"))):
            subprocess.run([sys.executable, os.path.join(ROOT, "tests", "ui", "ui_scenes.py"), kind, folder],
                           check=True)
            with open(os.path.join(folder, "TW", path[0], path[1] + ".irt"), "rb") as f:
                out["ui-" + kind] = bytes([0]) + f.read()
        # The edits' fields as each older format version stored them.
        ui_scenes = [sys.executable, os.path.join(ROOT, "tests", "ui", "ui_scenes.py")]
        for version in subprocess.run(ui_scenes + ["field-versions"], check=True, capture_output=True,
                                      text=True).stdout.split():
            where = os.path.join(folder, "fields-" + version)
            subprocess.run(ui_scenes + ["fields-at", version, where], check=True, capture_output=True)
            with open(os.path.join(where, "TW", "Tests", "Fields.irt"), "rb") as f:
                out["ui-fields-" + version] = bytes([0]) + f.read()
        # The multi-line edit as each format version stored it (the plain body below 0x90014).
        for version in subprocess.run(ui_scenes + ["note-versions"], check=True, capture_output=True,
                                      text=True).stdout.split():
            where = os.path.join(folder, "notes-" + version)
            subprocess.run(ui_scenes + ["notes-at", version, where], check=True, capture_output=True)
            with open(os.path.join(where, "TW", "Tests", "Notes.irt"), "rb") as f:
                out["ui-notes-" + version] = bytes([0]) + f.read()
    return out


def request():
    out = {}
    for line in lines_of("tests/peers/twwire.py", "write"):
        name, order, data = line.split()
        data = bytes.fromhex(data)
        out["%s-%s" % (name, order)] = b"\x00" + data  # every value read generically
        out["%s-%s-typed" % (name, order)] = b"\x80" + data  # through the typed readers
    # Endpoints, vectors of endpoints and peer locations: a choice of 0x40 to 0x7f reads them in turn,
    # starting at the choice's kind (0x42: an endpoint first).
    for order in ("le", "be"):
        records = subprocess.run([sys.executable, os.path.join(ROOT, "tests", "peers", "twwire.py"), "frame",
                                  "records", "--order", order], check=True, capture_output=True).stdout
        endpoints = subprocess.run([sys.executable, os.path.join(ROOT, "tests", "peers", "twwire.py"), "frame",
                                    "endpoints", "--order", order], check=True, capture_output=True).stdout
        out["records-%s" % order] = b"\x42" + records
        out["endpoints-%s" % order] = b"\x42" + endpoints
    return out


def incoming_message():
    # Request frames as a stream in chunks of 1 and 32 bytes (choice 0x00, 0x3e) and, when they fit, as
    # one datagram (choice 0x01); then the crafted headers a reader must refuse.
    out = {}
    for line in lines_of("tests/peers/twwire.py", "write"):
        name, order, data = line.split()
        data = bytes.fromhex(data)
        out["%s-%s-stream1" % (name, order)] = b"\x00" + data
        out["%s-%s-stream32" % (name, order)] = b"\x3e" + data + data
        if len(data) <= 512:
            out["%s-%s-datagram" % (name, order)] = b"\x01" + data
    sys.path.insert(0, os.path.join(ROOT, "tests", "peers"))
    import twwire
    small = twwire.encode_message(b"I", b"c", [("string", b"x")], "little")

    def with_total(data, total):
        return data[:4] + struct.pack("<I", total) + data[8:]

    crafted = {
        "bad-magic": b"TQ" + small[2:],
        "total-15": with_total(small, 15),
        "total-33554433": with_total(small, 33554433),
        "total-32MiB": with_total(small, 32 * 1024 * 1024),
        "name-129": twwire.encode_message(b"i" * 129, b"c", [], "little"),
        "name-128": twwire.encode_message(b"i" * 128, b"c", [], "little"),
        "secure": b"TX" + small[2:],
        "header-only": with_total(small[:16], 16)[:8] + struct.pack("<II", 0, 0),
        "datagram-40-of-60": small + b"Z" * 20,
    }
    for name, data in crafted.items():
        out[name + "-stream"] = b"\x06" + data
        out[name + "-datagram"] = b"\x01" + data
    return out


def secure_frame():
    # Request frames enciphered under the target's fixed key behind the outer 'X' header,
    # as they arrive (choice 0x00), and the same frames plain for the target to encipher (0x01).
    sys.path.insert(0, os.path.join(ROOT, "tests", "peers"))
    import legacycipher
    key = b"fuzz-session-key"
    out = {}
    for line in lines_of("tests/peers/twwire.py", "write"):
        name, order, data = line.split()
        data = bytes.fromhex(data)
        cipher = legacycipher.encrypt(key, data)
        outer = b"TX\x01" + data[3:4] + struct.pack("<I", 16 + len(cipher)) + bytes(8) + cipher
        out["%s-%s-secure" % (name, order)] = b"\x00" + outer
        out["%s-%s-plain" % (name, order)] = b"\x01" + data
    return out


def name_service_reply():
    # The name server's own answers (nameserver.py): server lists with and without further names
    # (choice 0x02, 0x00), locations and unknown names (0x01), in both byte orders; and its wrong answer.
    sys.path.insert(0, os.path.join(ROOT, "tests", "peers"))
    import nameserver
    import twwire

    class Args:
        log = None
        wrong = False
        further = "Other,More"

    servers = nameserver.parse_servers(["Echo=127.0.0.1:4000,10.1.1.1:12500"])
    out = {}
    for order in ("little", "big"):
        for command, name, values in (("GetServerList", b"Echo", [("string", b"Echo"), (("vector", "endpoint"), [])]),
                                      ("GetServerList", b"Nope", [("string", b"Nope"), (("vector", "endpoint"), [])]),
                                      ("LocateServer", b"Echo", [("string", b"Echo")]),
                                      ("LocateServer", b"Nope", [("string", b"Nope")])):
            request = twwire.encode_message(b"NameServer", command.encode(), values, order)
            answer = nameserver.answer(request, Args, servers, None)
            key = "%s-%s-%s" % (command, name.decode(), order)
            if command == "GetServerList":
                out[key + "-names"] = b"\x02" + answer
                out[key] = b"\x00" + answer
            else:
                out[key] = b"\x01" + answer
        Args.wrong = True
        request = twwire.encode_message(b"NameServer", b"LocateServer", [("string", b"Echo")], order)
        out["wrong-%s" % order] = b"\x01" + nameserver.answer(request, Args, servers, None)
        Args.wrong = False
    return out


# Stored values (compact integers on, this machine's byte order): a type byte, then the value.
def variant(kind, value):
    if kind == "null":
        return b"\x00"
    if kind == "bool":
        return b"\x01" + bytes([1 if value else 0])
    if kind == "short":
        return b"\x03" + struct.pack("<h", value)
    if kind == "int":
        return b"\x04" + ci(value)
    if kind == "double":
        return b"\x05" + struct.pack("<d", value)
    if kind == "string":
        return b"\x06" + text(value)
    if kind == "time":
        return b"\x07" + cu(value)
    if kind == "blob":
        return b"\x0a" + cu(len(value)) + value
    if kind == "dict":
        return b"\x0c" + dictionary(value)
    if kind == "array":
        return b"\x0d" + cu(len(value)) + b"".join(variant(k, v) for k, v in value)
    raise ValueError(kind)


def dictionary(entries):
    return cu(len(entries)) + b"".join(text(k) + variant(kind, v) for k, (kind, v) in entries)


def storage():
    def mode(kind, gz=False):
        return bytes([(kind << 3) | (0x80 if gz else 0)])
    values = [("null", None), ("bool", True), ("short", -2), ("int", 300), ("int", -70000), ("double", 1.5),
              ("string", "Tarnwick"), ("time", 1700000000), ("blob", b"\x00\x01\x02")]
    out = {"variant-%d-%s" % (i, kind): mode(0) + variant(kind, v) for i, (kind, v) in enumerate(values)}
    settings = [("LogLevel", ("string", "trace")), ("Port", ("int", 12345)),
                ("Nested", ("dict", [("Inner", ("array", [("int", 1), ("string", "two")]))]))]
    out["dictionary"] = mode(1) + dictionary(settings)
    out["array"] = mode(2) + cu(3) + variant("int", 1) + variant("string", "two") + variant("double", 3.0)
    out["sections"] = mode(3) + cu(2) + text("AppConfig") + dictionary(settings) + text("") + dictionary([])
    wide = "caf\u00e9".encode("utf-16-le")
    out["strings-and-numbers"] = mode(4) + cu(4) + wide + text("narrow") + b"\x7e\x34\x12" + ci(-5)
    out["dictionary-gzip"] = mode(1, True) + gzip.compress(dictionary(settings), mtime=0)
    return out


def ovo_class():
    folder = os.path.join(ROOT, "tests", "data", "ovo")
    out = {}
    for name in sorted(os.listdir(folder)):
        if name.endswith(".twcls"):
            with open(os.path.join(folder, name), "rb") as f:
                out[name] = f.read()
    return out


def graphics_files(kind):
    out = {}
    for line in lines_of("tests/graphics/cach_files.py"):
        k, name, data = line.split(" ", 2)
        if k == kind:
            out[name] = bytes.fromhex(data)
    return out


def serve_stream():
    """burst.py's requests (two a file, both byte orders), and raw and cut streams."""
    out = {}
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([sys.executable, os.path.join(ROOT, "tests", "peers", "burst.py"), "--write-seeds", folder],
                       check=True)
        for name in os.listdir(folder):
            with open(os.path.join(folder, name), "rb") as f:
                out[name] = f.read()
    first = sorted(out.values())[0]
    out["cut"] = first[:len(first) // 2]
    out["raw"] = b"GET / HTTP/1.0\r\n\r\n"
    out["one-way-unknown"] = b"TW\x01\x00\x1c\x00\x00\x00\x04\x00\x00\x00\x04\x00\x00\x00NopeCall\x0fEND" + first
    return out


def overlapped_request():
    """The served streams, each with a chunk size in front: one byte a completion, a few, all at once."""
    out = {}
    for name, stream in serve_stream().items():
        for chunk in (1, 7, 0):
            out["%s-chunk%d" % (name, chunk)] = bytes([chunk]) + stream
    return out


def appcontrol():
    """The AppControl table's requests: the command's index, the caller byte, the values."""
    sys.path.insert(0, os.path.join(ROOT, "tests", "peers"))
    import twwire

    def values(*pairs):
        return b"".join(twwire.encode_value(kind, value, 0, "little") for kind, value in pairs)
    commands = ["addCtxLogFile", "addCtxLogDbg", "addCtxLogNet", "delCtxLog", "addLogFile", "addLogDbg",
                "addLogNet", "delMainLog", "clearLog", "maxLvl", "metrics", "clearMetrics", "unknown"]
    cases = {
        "addLogFile": ("addLogFile", 0, values(("string", b"x.log"), ("long", 511))),
        "addLogFile-parent": ("addLogFile", 0, values(("string", b"../x.log"), ("long", 511))),
        "addLogFile-absolute": ("addLogFile", 0, values(("string", b"/tmp/y.log"), ("long", 511))),
        "addLogFile-other-caller": ("addLogFile", 1, values(("string", b"x.log"), ("long", 511))),
        "addCtxLogFile": ("addCtxLogFile", 0, values(("string", b"Net"), ("string", b"net.log"), ("long", 511))),
        "addCtxLogNet": ("addCtxLogNet", 0, values(("string", b"Net"), ("endpoint", (b"127.0.0.1", 9)), ("long", 7))),
        "addLogDbg": ("addLogDbg", 0, values(("long", 7))),
        "delCtxLog": ("delCtxLog", 0, values(("string", b""))),
        "delMainLog": ("delMainLog", 0, b""),
        "maxLvl": ("maxLvl", 0, values(("long", 3))),
        "maxLvl-wrong-type": ("maxLvl", 0, values(("string", b"three"))),
        "metrics": ("metrics", 0, b""),
        "clearMetrics": ("clearMetrics", 0, b""),
        "unknown": ("unknown", 0, b""),
    }
    return {name: bytes([commands.index(command), caller]) + body for name, (command, caller, body) in cases.items()}


def richtext_body():
    """Stored text bodies from the independent writer, each after its version byte."""
    records = lines_of("tests/richtext/text_records.py", "batch",
                       "body 'row'",
                       "body 'row --font-id 1' \"row 'run --newline ab' 'run --font-id 2 cd'\" \"row 'run ef'\"",
                       "body 'row' \"row 'run ab' 'graphic --font-id 1 --resid 7 \\\" Pic \\\"'\"",
                       "body 'row' \"row --version 0x30001 'run a\\rb' 'run \\\"x\\ty\\\"'\"",
                       "body",
                       "body 'row' \"row 'run ab' 'tab \\\"\\\"'\"",
                       "body --valign 1 'row --halign 0' \"row --halign 1 'run --newline ab' 'tab \\\"\t\\\"'\" "
                       "\"row --halign 2 'run \\\"cd ef gh\\\"'\"",
                       "body --valign 2 'row --halign 0' \"row --halign 7 'run abcdefghijklmnop' 'run --newline q'\"")
    # The top bit of the version byte: an aligned body.
    versions = [2, 2, 2, 0, 2, 2, 0x82, 0x82]
    return {"body%d" % i: bytes([v]) + bytes.fromhex(r) for i, (v, r) in enumerate(zip(versions, records))}


def peer_group():
    """The values the peer group tests send: the command's index, the group's state byte, the values."""
    sys.path.insert(0, os.path.join(ROOT, "tests", "peers"))
    import twwire

    def v(kind, value):
        return twwire.encode_value(kind, value, 0, "little")

    def loc(port):
        return v("peerlocation", ((b"127.0.0.1", port), (b"", 0), b"127.0.0.1"))

    def members(*ports):
        return bytes([11]) + struct.pack("<I", len(ports)) + b"".join(v("long", 0x10000 + p) + loc(p) for p in ports)
    commands = ["joinMe", "joinYou", "canIJoinYou", "canYouJoinMe", "spliceGroups", "leaveGroup", "abandonGroup",
                "sync", "syncGroup", "tellServerToPickNewBackup", "pleaseHoldElections", "promoteBackupToServer",
                "notifyPeersOfNewRole", "reportAWOLPeer", "unknown", "announce", "discover"]
    # State byte: role in the low two bits, status above (available 1 << 2, in use 3 << 2).
    waiting_available, server_in_use, backup_in_use = 3 | 1 << 2, 0 | 3 << 2, 1 | 3 << 2
    cases = {
        "joinYou-lone": ("joinYou", waiting_available, v("long", 0x10003) + loc(3) + members()),
        "joinYou-backup": ("joinYou", backup_in_use, v("long", 0x10003) + loc(3) + members(4, 5)),
        "joinYou-count-too-large": ("joinYou", server_in_use,
                                    v("long", 3) + loc(3) + bytes([11]) + struct.pack("<I", 1000000)),
        "canIJoinYou": ("canIJoinYou", server_in_use, v("long", 0x10003) + loc(3)),
        "canYouJoinMe": ("canYouJoinMe", backup_in_use, v("long", 0x10003) + loc(3)),
        "sync": ("sync", server_in_use, v("long", 0x10002)),
        "syncGroup": ("syncGroup", waiting_available, v("long", 0x10002) + loc(2) + loc(1) + members(2, 3)),
        "leaveGroup": ("leaveGroup", server_in_use, v("long", 0x10002) + loc(2)),
        "abandonGroup": ("abandonGroup", backup_in_use, loc(2)),
        "promoteBackupToServer": ("promoteBackupToServer", backup_in_use, v("long", 0x10002) + loc(2)),
        "tellServerToPickNewBackup": ("tellServerToPickNewBackup", server_in_use, v("long", 0x10002) + loc(2)),
        "pleaseHoldElections": ("pleaseHoldElections", backup_in_use, v("long", 0x10002) + v("char", 0)),
        "notifyPeersOfNewRole": ("notifyPeersOfNewRole", backup_in_use, v("long", 0x10001) + loc(1) + v("char", 0)),
        "notifyPeersOfNewRole-bad-role": ("notifyPeersOfNewRole", backup_in_use,
                                          v("long", 7) + loc(7) + v("char", 9)),
        "reportAWOLPeer": ("reportAWOLPeer", server_in_use, v("long", 0x10002)),
        "spliceGroups": ("spliceGroups", waiting_available, loc(3)),
        "announce": ("announce", 0, v(("vector", "string"), [b"lab", b"school/10.77.0.0"]) + v("string", b"school")
                     + v("long", 42)),
        "announce-names-only": ("announce", 0, v(("vector", "string"), [b"school/10.77.0.0"])),
        "discover": ("discover", 1, b""),
    }
    return {name: bytes([commands.index(command), state]) + data for name, (command, state, data) in cases.items()}


def download():
    """The download service's requests as its client writes them: the command's index, the caller byte, the values."""
    sys.path.insert(0, os.path.join(ROOT, "tests", "peers"))
    import twwire

    def values(*pairs):
        return b"".join(twwire.encode_value(kind, value, 0, "little") for kind, value in pairs)
    commands = ["prepare", "prepareEx", "getNext", "getNextEx", "cancel", "publish", "publishingIncrement", "dir",
                "flushCache", "stats", "unknown"]
    files = ("vector", "filever")
    asked = [(b"Main\\a.bin", 2, 0), (b"Main\\e.txt", 2, 0), (b"..\\x", 1, 0)]
    prepare = values((files, asked), ("long", 4096), ("string", b""), ("ulong", 1), ("bool", 0), ("long", -1))
    cases = {
        "prepare": ("prepare", 0, prepare),
        "prepare-short": ("prepare", 0, values((files, asked), ("long", 4096), ("string", b""), ("ulong", 0))),
        "prepare-page-0": ("prepare", 0, values((files, asked[:1]), ("long", 0), ("string", b"default"),
                                                ("ulong", 1))),
        "prepare-resume": ("prepare", 1, values((files, [(b"Main\\a.bin", 2, 4000)]), ("long", -5),
                                                ("string", b""), ("ulong", 1), ("bool", 1), ("long", 7))),
        "prepareEx": ("prepareEx", 0, values(("ulong", 3)) + prepare),
        "getNext": ("getNext", 0, values(("long", 1))),
        "getNextEx": ("getNextEx", 1, values(("ulong", 2), ("long", 1))),
        "cancel": ("cancel", 0, values(("long", 1))),
        "publish": ("publish", 0, values((("vector", "fileverdata"), [(b"Main\\p.bin", 3, 4, 0, b"data")]))),
        "publishingIncrement": ("publishingIncrement", 0, b""),
        "dir": ("dir", 0, values((files, asked), ("string", b""))),
        "dir-no-path": ("dir", 1, values((files, asked))),
        "flushCache": ("flushCache", 0, b""),
        "stats": ("stats", 0, b""),
        "wrong-type": ("prepare", 0, values(("string", b"not a list"))),
        "unknown": ("unknown", 0, b""),
    }
    return {name: bytes([commands.index(command), caller]) + body for name, (command, caller, body) in cases.items()}


def asset_subset():
    """Asset-description subsets as asset-group descriptions send them (both byte orders)."""
    sys.path.insert(0, os.path.join(ROOT, "tests", "peers"))
    import twwire

    def values(order, *pairs):
        return b"".join(twwire.encode_value(kind, value, 0, order) for kind, value in pairs)
    # A description: its id, then (first time) name, version, kind, keys and an empty member map.
    def desc(order, name, kind, keys):
        return values(order, ("long", 1), ("string", name), ("ulong", 3), ("char", kind),
                      (("vector", "string"), keys), (("map", "long"), {}))
    out = {}
    for order in ("little", "big"):
        out["null-" + order] = values(order, ("bool", False))
        out["members-" + order] = (values(order, ("bool", True)) + desc(order, b"lib.bag", 2, [b"red", b"blue"]) +
                                   values(order, (("vector", "string"), [b"blue", b"red"]), ("bool", False)))
        out["key-" + order] = values(order, ("bool", True), ("long", 0), (("vector", "string"), [b"red"]),
                                     ("bool", True), ("string", b"lib.bag"), ("char", 2))
        out["whole-" + order] = (values(order, ("bool", True)) + desc(order, b"proj.scene", 1, []) +
                                 values(order, (("vector", "string"), []), ("bool", True), ("string", b"proj.scene"),
                                        ("char", 1)))
        out["not-a-vector-" + order] = values(order, ("bool", True), ("long", 0), ("string", b"red"), ("bool", False))
    return out


def local_peer_group():
    """Presence datagrams as the local peer group broadcasts them, and search requests."""
    sys.path.insert(0, os.path.join(ROOT, "tests", "peers"))
    import twwire

    def v(kind, value):
        return twwire.encode_value(kind, value, 0, "little")

    def loc(host, port):
        return v("peerlocation", ((host, port), (b"", 0), host))
    commands = ["announce", "keepAlive", "leaveGroup", "getPeersToSearch", "endSearch", "LoginUpdateRequest",
                "unknown"]
    waiting_available, server_in_use, peer_in_use = 3 | 1 << 2, 0 | 3 << 2, 2 | 3 << 2
    cases = {
        "announce-younger-waiting": ("announce", waiting_available,
                                     loc(b"127.0.0.1", 3) + v("char", 3) + v("long", 0x10003) + v("long", 0x7ffffff0)),
        "announce-server": ("announce", peer_in_use, loc(b"127.0.0.1", 2) + v("char", 0) + v("long", 0x10002)
                            + v("long", 1)),
        "announce-bad-role": ("announce", server_in_use, loc(b"127.0.0.1", 3) + v("char", 9) + v("long", 3)
                              + v("long", 3)),
        "announce-truncated": ("announce", waiting_available, loc(b"127.0.0.1", 3) + v("char", 3)),
        "keepAlive-unknown": ("keepAlive", server_in_use, v("long", 0x10009) + loc(b"127.0.0.1", 9)),
        "keepAlive-member": ("keepAlive", server_in_use, v("long", 0x10002) + loc(b"127.0.0.1", 2)),
        "leaveGroup-server": ("leaveGroup", peer_in_use, v("long", 0x10002) + loc(b"127.0.0.1", 2)),
        "getPeersToSearch": ("getPeersToSearch", server_in_use, v("long", 0x10002) + loc(b"127.0.0.1", 2)),
        "endSearch": ("endSearch", peer_in_use, v("long", 0x10002) + loc(b"127.0.0.1", 2)),
        "callback": ("LoginUpdateRequest", server_in_use, v("long", 1)),
        "unknown": ("unknown", server_in_use, b""),
    }
    return {name: bytes([commands.index(command), state]) + data for name, (command, state, data) in cases.items()}


def proxy_reply():
    # tw-standin's "makeProxy" answers.
    return {name: data for name, data in admin_replies().items() if name.startswith("proxy-")}


@contextlib.contextmanager
def running_standin(*configs):
    """tw-standin (the build's tools/tw-standin, or $TW_STANDIN) on 127.0.0.1 over CONFIGS of
    tests/data/standin, for the life of the block; yields its port."""
    tool = os.environ.get("TW_STANDIN", os.path.join(ROOT, "build", "tools", "tw-standin"))
    with tempfile.TemporaryDirectory() as folder:
        port_file = os.path.join(folder, "port")
        args = [tool]
        for config in configs:
            args += ["--config", os.path.join(ROOT, "tests", "data", "standin", config)]
        standin = subprocess.Popen(args + ["--listen", "127.0.0.1:0", "--port-file", port_file,
                                           "--log", os.path.join(folder, "log"), "--lifetime", "60"])
        try:
            for _ in range(300):
                if os.path.exists(port_file) and open(port_file).read().strip():
                    break
                time.sleep(0.05)
            yield int(open(port_file).read())
        finally:
            standin.kill()
            standin.wait()


def admin_replies():
    # tw-standin's own answers (the build's tools/tw-standin, or $TW_STANDIN) over the
    # standard users: login replies (choice 0: good, wrong password, the token login),
    # configuration items (1: a known and an unknown domain), in both byte orders; and
    # peer messages carrying a login section (2: notify, 3: request).
    import socket
    sys.path.insert(0, os.path.join(ROOT, "tests", "peers"))
    import twwire
    out = {}
    with running_standin("users.ini") as port:
        asks = {
            "login-ok": (0, b"login", [("string", b"alice"), ("string", b"pw-secret"),
                                        ("endpoint", (b"", 0)), ("string", b"school")]),
            "login-wrong": (0, b"login", [("string", b"alice"), ("string", b"wrong"),
                                           ("endpoint", (b"", 0)), ("string", b"school")]),
            "sso-ok": (0, b"ssoLogin", [("string", b"tok-alice-7f3e"), ("endpoint", (b"", 0))]),
            "config-school": (1, b"getConfigItems", [("string", b"school")]),
            "config-nowhere": (1, b"getConfigItems", [("string", b"nowhere")]),
            "proxy": (None, b"makeProxy", [("long", 1001)]),
        }
        for order in ("little", "big"):
            for name, (choice, command, values) in asks.items():
                interface = b"Proxy" if choice is None else b"Security"
                with socket.create_connection(("127.0.0.1", port)) as connection:
                    connection.sendall(twwire.encode_message(interface, command, values, order))
                    reply = twwire.read_message(connection)
                out["%s-%s" % (name, order)] = reply if choice is None else bytes([choice]) + reply
    section = ("dict", [(b"LOGIN_ID", ("string", b"alice")), (b"DOMAIN", ("string", b"school")),
                        (b"PASSWORD", ("string", b"$1$saltsalt$0123456789012345678901")),
                        (b"OID", ("int", 1001)), (b"SERVER_TIME", ("time", 1700000000))])
    for order in ("little", "big"):
        out["notify-" + order] = bytes([2]) + twwire.encode_message(
            b"LocalPeer::fuzz", b"LoginUpdateNotify", [("string", b"alice.school"), ("variant", section)], order,
            reply=False)
        out["request-" + order] = bytes([3]) + twwire.encode_message(
            b"LocalPeer::fuzz", b"LoginUpdateRequest", [("string", b"alice.school"), ("time", 1600000000)], order)
    return out


def email_records():
    # tw-standin's "retrieveHeaders" answers over tests/data/standin/email.ini (two
    # headers for alice, none for an unknown user), in both byte orders.
    import socket
    sys.path.insert(0, os.path.join(ROOT, "tests", "peers"))
    import twwire
    out = {}
    with running_standin("users.ini", "email.ini") as port:
        for order in ("little", "big"):
            for name, owner in (("headers-two", 1001), ("headers-none", 4242)):
                with socket.create_connection(("127.0.0.1", port)) as connection:
                    connection.sendall(twwire.encode_message(b"Email", b"retrieveHeaders", [("long", owner)],
                                                             order))
                    out["%s-%s" % (name, order)] = twwire.read_message(connection)
    return out


def cached_object():
    # An object blob (0: plain header, body under the store's default pass phrase), a
    # change journal (1) and a member's "COUpdateNotify2" in both byte orders (2).
    import hashlib
    sys.path.insert(0, os.path.join(ROOT, "tests", "peers"))
    import legacycipher
    import twwire
    passphrase = hashlib.md5(b"Tarnwick cached objects, local copy").digest()
    entries = [("Lesson", ("dict", [("Step", ("int", 3))])), ("Name", ("string", "hello"))]
    body = dictionary(entries) + cu(1) + text("Lesson")
    header = cu(42) + cu(3) + cu(1) + cu(0)
    out = {"blob": bytes([0]) + header + legacycipher.encrypt(passphrase, body),
           "blob-empty": bytes([0]) + header + legacycipher.encrypt(passphrase, cu(0) + cu(0))}
    record = lambda flag, kind, who: bytes([flag]) + text(kind) + cu(who) + cu(who) + text("IUser")
    out["journal"] = bytes([1]) + record(0, "AGData", 42) + record(0, "ConfigData", 7) + record(1, "AGData", 42)
    data = [(b"Lesson", ("string", b"hello")), (b"Step", ("int", 3))]
    for order in ("little", "big"):
        out["notify-" + order] = bytes([2]) + twwire.encode_message(
            b"LocalPeer::fuzz", b"COUpdateNotify2",
            [("numberedname", (42, b"IUser")), ("string", b"AGData"), ("long", 42), ("long", 2), ("long", 0),
             ("long", 0), ("variant", ("dict", data)), (("vector", "string"), [b"Lesson"])], order, reply=False)
    return out


def project_data():
    # The data of the stand-in's projects (users.ini with supervisor.ini) as its
    # "getAssetProjects" answers them: the root project (choice 0) and the others (1),
    # and their requests unpacked (2, 3).
    import gzip
    import socket
    import struct
    sys.path.insert(0, os.path.join(ROOT, "tests", "peers"))
    import twwire
    out = {}
    with running_standin("users.ini", "supervisor.ini") as port:
        oids = [7000, 7001, 7002]
        keys = [("long", value) for oid in oids for value in (oid, 0, 0)]
        with socket.create_connection(("127.0.0.1", port)) as connection:
            # A list of triples: one vector of untagged longs, three per project.
            connection.sendall(twwire.encode_message(b"Supervisor", b"getAssetProjects",
                                                     [(("vector", "long"), [v for _, v in keys])], "little")
                               .replace(struct.pack("<BI", 10, len(keys)), struct.pack("<BI", 10, len(oids)), 1))
            reply = twwire.read_message(connection)
    order = "<" if reply[2] == 1 else ">"
    names_length = struct.unpack(order + "II", reply[8:16])
    at = 16 + sum(names_length)
    assert reply[at:at + 2] == bytes([4, 1]), "getAssetProjects answered false"
    at += 2
    count = struct.unpack(order + "I", reply[at + 1:at + 5])[0]
    at += 5
    for _ in range(count):
        oid = struct.unpack(order + "i", reply[at:at + 4])[0]
        at += 12
        length = struct.unpack(">I", reply[at + 1:at + 5])[0]
        blob = reply[at + 5:at + 5 + length]
        at += 5 + length
        depends = struct.unpack(order + "I", reply[at + 1:at + 5])[0]
        at += 5 + 4 * depends
        choice = 0 if oid == 7000 else 1
        out["project-%d" % oid] = bytes([choice]) + blob
        out["unpacked-%d" % oid] = bytes([choice + 2]) + gzip.decompress(blob)
    return out


def store_pages():
    """Replies of the real download servant (build/tools/tw-serve) to "prepare" and "getNext", their values as
    received, after the byte that picks the group's files (bits: a.bin v2 from 1000, e.txt, a.bin v1, ..\\x)."""
    sys.path.insert(0, os.path.join(ROOT, "tests", "peers"))
    import socket
    import twwire

    server = os.path.join(ROOT, "build", "tools", "tw-serve")
    folder = tempfile.mkdtemp(prefix="tw-pages-corpus-")
    try:
        os.makedirs(os.path.join(folder, "src", "Main"))
        with open(os.path.join(folder, "src", "Main", "a.bin"), "wb") as f:
            f.write(bytes((i * 7) & 0xFF for i in range(5000)))
        open(os.path.join(folder, "src", "Main", "e.txt"), "wb").close()
        port_file = os.path.join(folder, "port")
        process = subprocess.Popen([server, "--root", os.path.join(folder, "src"), "--version", "2", "--listen",
                                    "127.0.0.1:0", "--port-file", port_file, "--lifetime", "30"])
        try:
            for _ in range(300):
                if os.path.exists(port_file) and open(port_file).read().strip():
                    break
                time.sleep(0.05)
            port = int(open(port_file).read())
            sock = socket.create_connection(("127.0.0.1", port), timeout=20)

            def ask(command, values):
                sock.sendall(twwire.encode_message(b"Download", command, values, "little"))
                reply = twwire.read_message(sock)
                start, total = twwire.parse_header(reply)[4:6]
                return reply[start:total - 4]
            files = ("vector", "filever")
            out = {}
            both = [(b"Main\\a.bin", 2, 1000), (b"Main\\e.txt", 2, 0)]
            out["prepare-rest"] = bytes([0b0011]) + ask(b"prepare", [(files, both), ("long", 65536), ("string", b""),
                                                                    ("ulong", 1), ("bool", 0), ("long", -1)])
            first = ask(b"prepare", [(files, [(b"Main\\a.bin", 2, 0)]), ("long", 2048), ("string", b""),
                                     ("ulong", 1), ("bool", 0), ("long", -1)])
            out["prepare-first-page"] = bytes([0b0101]) + first
            token = struct.unpack("<i", first[-4:])[0]
            out["getNext"] = bytes([0b0001]) + ask(b"getNext", [("long", token)])
            out["getNext-unrequested"] = bytes([0b0010]) + ask(b"getNext", [("long", token)])
            out["prepare-none"] = bytes([0b1111]) + ask(b"prepare", [(files, [(b"Main\\none", 2, 0)]),
                                                                     ("long", 4096), ("string", b""), ("ulong", 1),
                                                                     ("bool", 0), ("long", -1)])
            sock.close()
            return out
        finally:
            process.kill()
            process.wait()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# Criteria: the edge-case texts (choice 0), and streams of criteria (1) and of a decision
# algorithm (2) as request bodies in this machine's byte order, written with the wire
# script's encoders (inside a list, bytes and integers go without their tags).
def criteria():
    sys.path.insert(0, os.path.join(ROOT, "tests", "peers"))
    import twwire  # noqa: E402
    order = sys.byteorder

    def value(kind, v, depth=0):
        return twwire.encode_value(kind, v, depth, order)

    def byte(v, depth):
        return value("char", v, depth)

    def listed(items, depth):
        return bytes([10]) + struct.pack(twwire.fmt(order) + "I", len(items)) + b"".join(
            operand(item, depth + 1) for item in items)

    def node(kind, fields, depth=0):
        return byte(1, depth) + value("string", kind.encode()) + fields(depth)

    def operand(item, depth):
        if item is None:
            return byte(0, depth)
        if item[0] == "node":
            return byte(1, depth) + byte(2, depth) + item[1](depth)
        return byte(1, depth) + byte(0 if item[0] == "literal" else 1, depth) + twwire.encode_variant(item[1], order)

    def lit(kind, v):
        return ("literal", (kind, v))

    def sub(kind, fields):
        return ("node", lambda depth: node(kind, fields, depth))

    binary = lambda op, left, right: lambda d: byte(op, d) + operand(left, d) + operand(right, d)  # noqa: E731
    streams = {
        "default": node("default", lambda d: b""),
        "string": node("string", lambda d: value("string", b"{a} + 1 = 2")),
        "binary": node("binary", binary(9, lit("int", 1), ("alias", ("string", b"a")))),
        "unary": node("unary", lambda d: byte(0, d) + operand(sub("group", lambda e: operand(lit("bool", True), e)), d)),
        "trinary": node("trinary", lambda d: byte(1, d) + operand(lit("bool", True), d) +
                        operand(lit("string", b"y"), d) + operand(lit("int", 2), d)),
        "array": node("array", lambda d: listed([lit("int", 1), lit("double", 2.5), None], d)),
        "dict": node("dict", lambda d: listed([lit("string", b"k"), lit("int", 1), lit("string", b"j")], d)),
        "intrinsic": node("intrinsic", lambda d: value("string", b"sum") + listed(
            [lit("int", 1), sub("array", lambda e: listed([lit("int", 2)], e))], d)),
        "subscript": node("subscript", lambda d: value("string", b"a") + operand(lit("int", 1), d)),
        "script": node("script", lambda d: value("string", b"lessons.Quiz.passed") + operand(lit("int", 3), d)),
        "bad-operand": node("group", lambda d: byte(1, d) + byte(7, d) + twwire.encode_variant(("int", 1), order)),
        "value-kind": node("value", lambda d: operand(lit("int", 1), d)),
    }
    out = {"stream-" + name: b"\x01" + data for name, data in streams.items()}

    # A result is its follower, then the asset-aware part of a node: aliases, activity
    # values, assets and parameters, here all empty.
    no_asset_aware = b"".join(bytes([kind]) + struct.pack(twwire.fmt(order) + "I", 0) for kind in (11, 11, 10, 11))

    def rule(rule_id, criterion, follower, depth):
        return (byte(1, depth) + value("long", rule_id, depth) + criterion(depth) + byte(1, depth) +
                value("long", follower, depth) + no_asset_aware)

    rules = [lambda d: node("string", lambda e: value("string", b"{a} > 1"), d),
             lambda d: node("default", lambda e: b"", d),
             lambda d: byte(0, d)]
    algorithm = (byte(1, 0) + value("string", b"adhoc") + value("string", b"Which lesson") + bytes([10]) +
                 struct.pack(twwire.fmt(order) + "I", len(rules)) +
                 b"".join(rule(i + 1, r, 0, 1) for i, r in enumerate(rules)))
    out["algorithm-adhoc"] = b"\x02" + algorithm
    texts = ["1 + 2 * 3", "(1 + 2) * 3", "{a} < -3", "5 -3", "5-3", "-3", "010", "1.5", "1.2.3", "trueX",
             "DEFAULT", " default", "between(1, {x}, 3)", "between(1, 2)", "ifelse({c}, 'y', 'n')",
             "{a} && !{b}", "!{a} && {b}", "{a} && !null", "'abc", "(1 + 2", "{name[1}", "{a[1]}",
             "@(1, 2, 3)", "$('a', 1, 'b')", "x y", "()", "+ 1", "1 + {a[]}", "#sum(1, 2.5)", "#median(3, 1, 2, 4)",
             "#interval(1, 2, 3, 4)", "#cast('int', '42')", "#assign({a[3]}, 7)", "#isnull({a[10]})",
             "#erase({a[0]}, {p})", "#isOurOS(#platform(), #system(), #arch())", "#atLeastOS(@('Win10', 'LNX'))",
             "10 / 0", "10.0 / 0", "-2147483648 / -1", "'ab' & 1", "'2' + 3", "#todate(2024, 2, 29)",
             "#nosuchname(1)", "#sum", "((((((((((1))))))))))"]
    for i, t in enumerate(texts):
        out["text-%02d" % i] = b"\x00" + t.encode()
    return out


def activity_node():
    # Join-node bodies as the activity-graph stream carries them, in both byte orders:
    # name and oid, aliases (with a location, or none), activity values (with a text, or
    # none), the asset list, parameters (an asset, or a reference), the kind and the
    # follower (0 none, 1 the node itself).
    import struct
    sys.path.insert(0, os.path.join(ROOT, "tests", "peers"))
    import twwire

    def message(order, aliases=(), values=(), assets=(), parameters=(), kind=3, follower=0):
        o = twwire.fmt(order)

        def v(k, x, depth=0):
            return twwire.encode_value(k, x, depth, order)

        body = v("string", b"Lesson") + v("long", 5)
        body += bytes([11]) + struct.pack(o + "I", len(aliases))
        for key, location in aliases:
            body += v("string", key)
            if location is None:
                body += v("char", 0)
            else:
                section, path, store = location
                body += v("char", 1) + v("string", key) + v("char", 1) + v("string", section) + \
                    v("string", path) + v("char", store)
        body += bytes([11]) + struct.pack(o + "I", len(values))
        for key, text in values:
            body += v("string", key) + (v("char", 0) if text is None else
                                        v("char", 1) + v("string", key) + v("string", text))
        body += bytes([10]) + struct.pack(o + "I", len(assets))
        for name, kind_of, second in assets:
            body += v("string", name, 1) + v("char", kind_of, 1) + v("string", second, 1)
        body += bytes([11]) + struct.pack(o + "I", len(parameters))
        for key, (bag, asset, referred) in parameters:
            body += v("string", key)
            if referred:
                body += v("char", 0) + v("string", referred)
            else:
                body += v("char", 1) + v("string", bag) + v("char", 2) + v("string", asset)
        body += v("char", kind) + v("long", follower)
        total = twwire.HEADER_SIZE + 2 + 4 + len(body) + 4
        header = b"TW" + bytes([1 if order == "little" else 0, 1]) + struct.pack(o + "III", total, 2, 4)
        return header + b"AG" + b"node" + body + b"\x0fEND"

    out = {}
    for order in ("little", "big"):
        tag = "le" if order == "little" else "be"
        out["empty-" + tag] = message(order)
        out["soft-to-itself-" + tag] = message(order, kind=4, follower=1)
        out["full-" + tag] = message(
            order,
            aliases=[(b"Empty", None), (b"Score", (b"Lesson", b"Score.Best", 0))],
            values=[(b"Nothing", None), (b"Score", b"Score + 1")],
            assets=[(b"Main.login", 1, b""), (b"Unit1.Bag", 2, b"cat")],
            parameters=[(b"Bag", (b"Unit1.Pictures", b"cat", None)), (b"Ref", (None, None, b"Bag"))],
            kind=2)
    return out


def project_peer():
    """The four project commands of the peer exchange as a member sends them."""
    import zlib
    sys.path.insert(0, os.path.join(ROOT, "tests", "peers"))
    import twwire

    def v(kind, value, depth=0):
        return twwire.encode_value(kind, value, depth, "little")

    def triples(items):
        return bytes([10]) + struct.pack("<I", len(items)) + b"".join(
            v("long", n, 1) for triple in items for n in triple)

    def longs(items):
        return bytes([10]) + struct.pack("<I", len(items)) + b"".join(v("long", n, 1) for n in items)

    data = gzip.compress(b"project")
    crc = zlib.crc32(data)
    signed = crc - (1 << 32) if crc >= 1 << 31 else crc
    notify = v("long", 101) + v("string", b"Main") + v("long", signed) + v("long", 5) + v("blob", data) + longs([100])
    commands = ["ProjectUpdateRequest", "ProjectUpdateNotify", "ProjectUpdateRootRequest", "ProjectUpdateRootNotify"]
    ns = v("endpoint", (b"ns.example", 12500))
    cases = {
        "request-newer": ("ProjectUpdateRequest", 3, triples([(101, 0, 1), (0, 0, 0), (7, 0, 0)])),
        "request-stranger": ("ProjectUpdateRequest", 2, triples([(101, 0, 0)])),
        "notify": ("ProjectUpdateNotify", 1, notify),
        "notify-wrong-crc": ("ProjectUpdateNotify", 1, notify.replace(v("long", signed), v("long", 1234), 1)),
        "notify-truncated": ("ProjectUpdateNotify", 1, notify[:-6]),
        "root-request": ("ProjectUpdateRootRequest", 3, v("long", 5) + ns),
        "root-request-other-server": ("ProjectUpdateRootRequest", 3, v("long", 5) + v("endpoint", (b"x", 1))),
        "root-notify": ("ProjectUpdateRootNotify", 3, v("long", 555) + ns),
    }
    return {name: bytes([commands.index(command), case]) + body for name, (command, case, body) in cases.items()}


def manifest_update():
    """Newer manifests as make_update.py writes them: plain, hostile, with every kind of entry."""
    sys.path.insert(0, os.path.join(ROOT, "tests", "data", "update"))
    import make_update

    files = [("tarnwick.man", "MAN", None, []), ("readme.txt", "FILE", b"v2\n", []),
             ("tarnwick", "EXE", b"program\n", ["lock = 1"])]
    escapes = {"climb": ["relativePath = .."], "absolute": ["relativePath = /etc"], "drive": ["relativePath = C:\\"],
               "inner": ["relativePath = a\\..\\..\\b"]}
    cases = {"plain": make_update.manifest(2, files),
             "older": make_update.manifest(1, files),
             "kinds": make_update.manifest(3, files, [
                 ("data.bin", "FILE", b"d", ["location = DATA", "relativePath = sub"]),
                 ("gone.txt", "FILE", None, ["status = PRUNE"]),
                 ("old.txt", "FILE", None, ["status = ORPHAN", "location = CACHE"]),
                 ("pkg", "PKG", None, []),
                 ("win.dll", "FILE", b"w", ["platform = windows"])])}
    for name, more in escapes.items():
        cases["escape-" + name] = make_update.manifest(2, files, [("escape.txt", "FILE", b"x", more)])
    return cases
def super_cache_peer():
    """The six super-cache peer commands as a member (or a stranger) sends them."""
    import zlib
    sys.path.insert(0, os.path.join(ROOT, "tests", "peers"))
    import twwire

    def v(kind, value, depth=0):
        return twwire.encode_value(kind, value, depth, "little")

    def longs(items, depth=0):
        return bytes([10]) + struct.pack("<I", len(items)) + b"".join(v("long", n, depth + 1) for n in items)

    def triples(items):
        return bytes([10]) + struct.pack("<I", len(items)) + b"".join(
            v("long", n, 1) for triple in items for n in triple)

    def curricula(entries):
        return bytes([11]) + struct.pack("<I", len(entries)) + b"".join(
            v("long", key) + longs(members) for key, members in entries)

    data = b"123456789"
    crc = zlib.crc32(data)
    signed = crc - (1 << 32) if crc >= 1 << 31 else crc
    item = v("long", 31) + v("long", signed) + v("long", 4) + v("blob", data) + longs([20])
    user = v("long", 4242) + v("time", 200) + triples([(30, 1, 3), (31, 2, 1)]) + curricula([(500, [30, 31])])
    commands = ["UserEPUpdateRequest2", "UserEPUpdateNotify2", "EntryPointsUpdateRequest", "EntryPointUpdateNotify",
                "DefinitionUpdateRequest", "DefinitionUpdateNotify"]
    cases = {
        "user-request": ("UserEPUpdateRequest2", 1,
                         v("long", 4242) + v("time", 10) + triples([(30, 0, 1)]) + curricula([])),
        "user-notify": ("UserEPUpdateNotify2", 1, user),
        "user-notify-empty": ("UserEPUpdateNotify2", 1, v("long", 4242) + v("time", 300) + triples([]) + curricula([])),
        "entries-request": ("EntryPointsUpdateRequest", 1, triples([(30, 0, 1), (31, 0, 9), (32, 0, 0)])),
        "entry-notify": ("EntryPointUpdateNotify", 1, item),
        "entry-notify-wrong-crc": ("EntryPointUpdateNotify", 1, item.replace(v("long", signed), v("long", 77), 1)),
        "def-request": ("DefinitionUpdateRequest", 1, v("long", 20) + v("long", 0) + v("long", 1)),
        "def-request-stranger": ("DefinitionUpdateRequest", 0, v("long", 20) + v("long", 0) + v("long", 1)),
        "def-notify": ("DefinitionUpdateNotify", 1, item),
        "def-notify-truncated": ("DefinitionUpdateNotify", 1, item[:-7]),
        "entries-count-too-large": ("EntryPointsUpdateRequest", 1, bytes([10]) + struct.pack("<I", 0x7FFFFFFF)),
    }
    return {name: bytes([commands.index(command), case]) + body for name, (command, case, body) in cases.items()}


def super_cache():
    """One file of a super-cache folder: version, the two indexes, and the data files."""
    schedule = (b"[CRCs]\n7 = -873187034\n[Versions]\n7 = 2\n[CachedCurriculum]\n4242 = 500, 600\n"
                b"[CachedStartPoint]\n4242 = 500\n[StartingPoints]\n500 = 7\n[Curriculum]\n500 = 7, 8\n"
                b"600 = 4294967295\n[Available_CRCs]\n8 = 3\n[UserTimeStamps]\n4242 = 100\n")
    return {
        "version-23": bytes([0, 23]),
        "version-22": bytes([0, 22]),
        "defs": bytes([1]) + b"[CRCs]\n7 = 3421780262\n[Versions]\n7 = 3\n[Depends]\n7 = 1,2, 3\n",
        "defs-signed": bytes([1]) + b"[ CRCs ]\n\t7\t= -873187034\n[ Versions ]\n\t7\t= -1\n",
        "schedule": bytes([2]) + schedule,
        "definition-data": bytes([3 | 8]) + b"some definition bytes",
        "entry-data-wrong-crc": bytes([4]) + b"entry bytes",
        "entry-data": bytes([4 | 8]) + b"entry bytes",
    }


def agini():
    """Definition files as agini_fuzz cuts them: the main file (section "main"), then at
    each line "#--" the include files inc.ini and units/more.ini. Seeded from the
    curriculum fixtures."""
    folder = os.path.join(ROOT, "tests", "data", "activity", "curriculum")

    def read(name):
        with open(os.path.join(folder, name), "rb") as f:
            return f.read()

    rules = read("units/rules.ini")
    unit1 = read("units/unit1.ini").replace(b"[Math.Unit1.RuleEasy]\ninclude = units/rules.ini\n", rules)
    math = read("math.ini").replace(b"units/unit1.ini", b"inc.ini").replace(b"units/unit2.ini", b"units/more.ini")
    walk = b"[main]\ntype = start\nname = Go\nfollower = Main\n" + read("walk.ini")
    cut = b"\n#--\n"
    return {
        "curriculum": b"[main]\ntype = start\nname = main\nfollower = Math\n" + math + cut + unit1 + cut +
        read("units/unit2.ini"),
        "walk": walk,
        "walk-crlf": walk.replace(b"\n", b"\r\n"),
        "include-cycle": b"[main]\ninclude = inc.ini\n" + cut + b"[main]\ninclude = units/more.ini\n" + cut +
        b"[main]\ninclude = inc.ini\n",
        "definition": b"[main]\nname = D\nstartPoints = A B,,C\ndefault = none\n[A]\ntype = start\nname = A\n"
        b"follower = X\n[B]\ninclude = inc.ini\n[X]\ntype = Decision\nrules = R1 R2\n[R1]\ntype = Criteria\n"
        b"Criteria = {a} > 1\nfollower = B\n[R2]\ntype = criteria\ncriteria = (((\n" + cut +
        b"[B]\ntype = link\nname = B\nfollower = A\n",
        "problems": b"[main]\ntype = AG\nname = %k.%b\ndefinition = D\ninfo =\nlogName = x\n"
        b"aliases = a:S.k@Q b:Sk c:S.k@\nparameters = p q\np = (x)\nvalues = v\n[D]\nname =\n"
        b"[C]\ntype = Activity\ndefinition = E\n[E]\naction = scene\nassets = ,x, ,\n",
    }


def agstream():
    """Stored activity graphs as agstream_fuzz takes them: a first byte 0 (plain) or 1
    (gzip), then the stored form, from the independent encoder's cases."""
    sys.path.insert(0, os.path.join(ROOT, "tests", "activity"))
    import agstream as encoder

    out = {}
    for name, make in encoder.CASES.items():
        for order in ("little", "big"):
            stored = make(order)
            tag = "le" if order == "little" else "be"
            out["%s-%s" % (name, tag)] = b"\x00" + stored
            out["%s-%s-gzip" % (name, tag)] = b"\x01" + gzip.compress(stored, mtime=0)
    shared = encoder.case_shared("little")
    # The version int of the values (its tag, then four bytes) set to 22.
    at = encoder.twwire.HEADER_SIZE
    out["version-22"] = b"\x00" + shared[:at + 1] + struct.pack("<i", 22) + shared[at + 5:]
    out["cut-short"] = b"\x00" + shared[:len(shared) // 2]
    # The curriculum fixture (rules, a nested graph, loops) as the build's tw-agtool (or
    # $TW_AGTOOL) writes it.
    tool = os.environ.get("TW_AGTOOL", os.path.join(ROOT, "build", "tools", "tw-agtool"))
    with tempfile.TemporaryDirectory() as folder:
        stored = os.path.join(folder, "math.bin")
        subprocess.run([tool, "load", os.path.join(ROOT, "tests", "data", "activity", "curriculum", "math.ini"),
                        "Math", "--stream-out", stored], check=True, capture_output=True, timeout=60)
        with open(stored, "rb") as f:
            curriculum = f.read()
    out["curriculum"] = b"\x00" + curriculum
    out["curriculum-gzip"] = b"\x01" + gzip.compress(curriculum, mtime=0)
    return out


def superlog_record():
    """Deciphered bodies of record files that tw-superlog (the build's tools/tw-superlog, or $TW_SUPERLOG)
    writes under a record key of these pieces: a plain record, one with a value of each common kind, one
    without a session id, and one cut short."""
    import hashlib
    sys.path.insert(0, os.path.join(ROOT, "tests", "peers"))
    import legacycipher
    tool = os.environ.get("TW_SUPERLOG", os.path.join(ROOT, "build", "tools", "tw-superlog"))
    number, text1, text2 = 0x01020304, b"corpuspiece", b"seedsforlog"
    pieces = struct.pack("<I", number) + text1 + struct.pack("<I", number) + text2
    passphrase = hashlib.md5(pieces).digest()
    out = {}
    with tempfile.TemporaryDirectory() as folder:
        config = os.path.join(folder, "key.ini")
        with open(config, "w") as f:
            f.write("[AppConfig]\nSuperLogKeyNumber = %d\nSuperLogKeyText1 = %s\nSuperLogKeyText2 = %s\n" %
                    (number, text1.decode(), text2.decode()))
        records = {
            "plain": ["--session", "6f1c2e0a-1b2c-4d3e-8f40-000000000001", "--activity", "Fractions",
                      "ActivityBegin:Begin", "AnswerCorrect:Q1", "ActivityComplete:Done"],
            "values": ["--activity", "Unit.Decimals", "--category", "Math", "KeyPress:key:q",
                       "Inactivity:Idle:300", "ActivityValue:assign:x=1", "TransContinue:Continue transaction."],
        }
        for name, args in records.items():
            written = subprocess.run([tool, "--cache", folder, "--config", config, "write", "--user", "77", "pupil01"]
                                     + args, check=True, capture_output=True, text=True).stdout.strip()
            with open(written, "rb") as f:
                out[name] = legacycipher.decrypt(passphrase, f.read())
    # The session id is read only when bytes remain after the record.
    session = text("6f1c2e0a-1b2c-4d3e-8f40-000000000001")
    out["no-session"] = out["plain"][:-len(session)]
    out["cut-short"] = out["values"][:len(out["values"]) // 2]
    return out


TARGETS = {
    "manifest_update_fuzz": manifest_update,
    "project_data_fuzz": project_data,
    "activity_node_fuzz": activity_node,
    "store_pages_fuzz": store_pages,
    "admin_replies_fuzz": lambda: {n: d for n, d in admin_replies().items() if not n.startswith("proxy-")},
    "proxy_reply_fuzz": proxy_reply,
    "email_records_fuzz": email_records,
    "cached_object_fuzz": cached_object,
    "download_fuzz": download,
    "asset_subset_fuzz": asset_subset,
    "local_peer_group_fuzz": local_peer_group,
    "appcontrol_fuzz": appcontrol,
    "cach_fuzz": lambda: graphics_files("cach"),
    "palette_fuzz": lambda: graphics_files("palette"),
    "palette_table_fuzz": lambda: graphics_files("table"),
    "peer_group_fuzz": peer_group,
    "incoming_message_fuzz": incoming_message,
    "name_service_reply_fuzz": name_service_reply,
    "keyfile_fuzz": keyfile,
    "ovo_class_fuzz": ovo_class,
    "request_fuzz": request,
    "secure_frame_fuzz": secure_frame,
    "richtext_body_fuzz": richtext_body,
    "scene_body_fuzz": scene_body,
    "scene_fuzz": scene,
    "serve_stream_fuzz": serve_stream,
    "overlapped_request_fuzz": overlapped_request,
    "storage_fuzz": storage,
    "criteria_fuzz": criteria,
    "project_peer_fuzz": project_peer,
    "super_cache_peer_fuzz": super_cache_peer,
    "super_cache_fuzz": super_cache,
    "agini_fuzz": agini,
    "agstream_fuzz": agstream,
    "superlog_record_fuzz": superlog_record,
}


def main(argv):
    folder = argv[1] if len(argv) > 1 else os.path.join(HERE, "corpus")
    chosen = argv[2:] or list(TARGETS)
    for target, make in TARGETS.items():
        if target not in chosen:
            continue
        path = os.path.join(folder, target)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        for name, data in sorted(make().items()):
            with open(os.path.join(path, name), "wb") as f:
                f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
