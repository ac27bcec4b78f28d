#!/usr/bin/env python3
"""Stored records of styled text runs, written independently of the program.

  text_records.py run [--font-id N] [--style-id N] [--newline] [--tabs] [--readonly] [--version V] TEXT
      prints the run's record in lower-case hex: the newline, tabs and read-only bytes (the
      read-only byte only from format 0x90014 on), the font id and the style id (unsigned
      compact integers; -1, an unregistered record, as 0xFFFFFFFF), then the text as a compact
      count of UTF-16 units and the units, little-endian, with a carriage return appended when
      the run ends its line (unless --no-cr). TEXT takes \\n, \\r and \\uXXXX / \\UXXXXXXXX escapes.
  text_records.py text-length N TEXT
      prints a record whose stored text length is N units, followed by the units of TEXT.
  text_records.py batch 'run ...' 'text-length ...' ...
      each argument one of the commands above (split as a shell would), a record a line.
"""
import argparse
import os
import shlex
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scenegraph"))

from scene_file import cu  # noqa: E402

READ_ONLY_FROM = 0x90014


def unescape(text):
    return text.encode("latin-1", "backslashreplace").decode("unicode_escape")


def utf16(text):
    return text.encode("utf-16-le")


def run_record(text, font_id=0, style_id=0, newline=False, tabs=False, readonly=False, version=0x90028, cr=True):
    out = bytes([1 if newline else 0, 1 if tabs else 0])
    if version >= READ_ONLY_FROM:
        out += bytes([1 if readonly else 0])
    out += cu(font_id & 0xFFFFFFFF) + cu(style_id & 0xFFFFFFFF)
    units = utf16(text + ("\r" if newline and cr else ""))
    return out + cu(len(units) // 2) + units


def record_of(argv):
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    run = sub.add_parser("run")
    run.add_argument("--font-id", type=int, default=0)
    run.add_argument("--style-id", type=int, default=0)
    run.add_argument("--newline", action="store_true")
    run.add_argument("--tabs", action="store_true")
    run.add_argument("--readonly", action="store_true")
    run.add_argument("--version", type=lambda v: int(v, 0), default=0x90028)
    run.add_argument("--no-cr", action="store_true", help="store the text as given, without the carriage return")
    run.add_argument("text")
    bad = sub.add_parser("text-length")
    bad.add_argument("length", type=int)
    bad.add_argument("text")
    args = parser.parse_args(argv)
    if args.command == "run":
        return run_record(unescape(args.text), args.font_id, args.style_id, args.newline, args.tabs,
                          args.readonly, args.version, not args.no_cr)
    return bytes([0, 0, 0]) + cu(0) + cu(0) + cu(args.length) + utf16(unescape(args.text))


def main():
    commands = [shlex.split(a) for a in sys.argv[2:]] if sys.argv[1:2] == ["batch"] else [sys.argv[1:]]
    for argv in commands:
        print(record_of(argv).hex())


if __name__ == "__main__":
    main()
