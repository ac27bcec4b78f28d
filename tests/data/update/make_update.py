#!/usr/bin/env python3
"""Writes a self-update fixture: an installation of version 1 and the version 2 that
a server offers.

    make_update.py DIR PROGRAM [--hostile]

DIR/install   the program (a copy of PROGRAM), "tarnwick.man", "readme.txt" and a
              TW.Ini whose name-server and download ports are @NS@ and @DL@
DIR/v1        copies of version 1's files
DIR/served    version 2 for tw-serve --root: the manifest, "readme.txt" and the
              program ("EXE"), every entry with its CRC-32; --hostile adds
              "escape.txt" with the relative path ".."
DIR/standin-update.ini  the stand-in's answer to getAssetVer("tarnwick.man", "R")

A manifest's "CRC" holds the CRC-32's four bytes (least significant first, as the
hash gives them) read as one big-endian number.
"""
import os
import stat
import sys
import zlib


def crc_text(data):
    digest = (zlib.crc32(data) & 0xFFFFFFFF).to_bytes(4, "little")
    return "0x%08X" % int.from_bytes(digest, "big")


def manifest(version, files, extra=()):
    """files: (name, type, bytes or None for the manifest itself)."""
    lines = ["[ Header ]", "format = 2", "version = %d" % version, "", "[ Product ]", "name = Tarnwick", ""]
    for name, kind, data, more in list(files) + list(extra):
        lines += ["[ %s ]" % name, "name = %s" % name, "version = %d" % version, "type = %s" % kind]
        lines += more
        if data is not None:
            lines.append("CRC = %s" % crc_text(data))
        lines.append("")
    return "\n".join(lines).encode()


def write(path, data, executable=False):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    if executable:
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


TW_INI = """[ AppConfig ]
LogLevel = debug
RunInWindow = true
DevelopmentMode = true
NSHost = 127.0.0.1
NSPort = @NS@
AllowListeners = false
[ UserConfig ]
DefaultDomain = school
[ Download ]
assetSearchPath = localStore
[ localStore ]
type = fs
path = store
[ updatefs ]
type = container
path = sharedUpdate
[ updatenet ]
type = net
serverEP = 127.0.0.1:@DL@
"""


def main(argv):
    args = [a for a in argv if not a.startswith("--")]
    hostile = "--hostile" in argv
    if len(args) != 2:
        sys.stderr.write(__doc__)
        return 2
    out, program_path = args
    with open(program_path, "rb") as f:
        program = f.read()
    readme1 = b"Tarnwick version 1\n"
    readme2 = b"Tarnwick version 2: what is new\n"

    v1 = [("tarnwick.man", "MAN", None, []), ("readme.txt", "FILE", readme1, []),
          ("tarnwick", "EXE", program, [])]
    v2 = [("tarnwick.man", "MAN", None, []), ("readme.txt", "FILE", readme2, []),
          ("tarnwick", "EXE", program, [])]
    escape = b"written outside the installation\n"
    extra = [("escape.txt", "FILE", escape, ["relativePath = .."])] if hostile else []

    for folder in ("install", "v1"):
        base = os.path.join(out, folder)
        write(os.path.join(base, "tarnwick"), program, True)
        write(os.path.join(base, "readme.txt"), readme1)
        write(os.path.join(base, "tarnwick.man"), manifest(1, v1))
    write(os.path.join(out, "install", "TW.Ini"), TW_INI.encode())

    served = os.path.join(out, "served")
    write(os.path.join(served, "tarnwick.man"), manifest(2, v2, extra))
    write(os.path.join(served, "readme.txt"), readme2)
    write(os.path.join(served, "tarnwick"), program, True)
    if hostile:
        write(os.path.join(served, "escape.txt"), escape)

    write(os.path.join(out, "standin-update.ini"),
          b"; The newest installation the stand-in's Supervisor names.\n[AssetVer.R]\ntarnwick.man = 2\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
