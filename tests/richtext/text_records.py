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
  text_records.py graphic [run options] [--resid N] TEXT
      a graphic run: the run's record, then the node's resid (compact unsigned, 0 for none).
  text_records.py row [--font-id N] [--style-id N] [--version V] [--kind-of-run K]... 'RUN' ...
      a row: its font id and style id, the count of runs, then for each run its kind (0 for
      run, 2 for graphic, 4 for tab, or the next --kind-of-run given; stored only from format
      0x8000A on) and its record. Each RUN is a run, graphic or tab command (tab: a run record);
      the row's --version is theirs.
  text_records.py row --halign N ...
      an aligned row: the row's record, then its horizontal alignment as one byte.
  text_records.py body [--valign N] 'ROW' ...
      a text body: the count of rows, then each row command's record (the first row the
      body's defaults row); with --valign, an aligned body: then its vertical alignment as
      one byte.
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


KINDS_FROM = 0x8000A
RUN_KINDS = {"run": 0, "graphic": 2, "tab": 4}


def add_run_options(parser):
    parser.add_argument("--font-id", type=int, default=0)
    parser.add_argument("--style-id", type=int, default=0)
    parser.add_argument("--newline", action="store_true")
    parser.add_argument("--tabs", action="store_true")
    parser.add_argument("--readonly", action="store_true")
    parser.add_argument("--version", type=lambda v: int(v, 0), default=0x90028)
    parser.add_argument("--no-cr", action="store_true", help="store the text as given, without the carriage return")
    parser.add_argument("text")


def record_of(argv, version=None):
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    for name in ("run", "tab"):
        add_run_options(sub.add_parser(name))
    graphic = sub.add_parser("graphic")
    add_run_options(graphic)
    graphic.add_argument("--resid", type=int, default=0)
    bad = sub.add_parser("text-length")
    bad.add_argument("length", type=int)
    bad.add_argument("text")
    row = sub.add_parser("row")
    row.add_argument("--font-id", type=int, default=0)
    row.add_argument("--style-id", type=int, default=0)
    row.add_argument("--version", type=lambda v: int(v, 0), default=0x90028)
    row.add_argument("--kind-of-run", type=int, action="append", default=[])
    row.add_argument("--halign", type=int)
    row.add_argument("runs", nargs="*")
    body = sub.add_parser("body")
    body.add_argument("--valign", type=int)
    body.add_argument("rows", nargs="*")
    args = parser.parse_args(argv)
    if args.command == "body":
        out = cu(len(args.rows))
        for spec in args.rows:
            lexer = shlex.shlex(spec, posix=True)
            lexer.whitespace_split = True
            out += record_of(list(lexer))
        if args.valign is not None:
            out += bytes([args.valign & 0xFF])
        return out
    if args.command == "row":
        out = cu(args.font_id & 0xFFFFFFFF) + cu(args.style_id & 0xFFFFFFFF) + cu(len(args.runs))
        kinds = list(args.kind_of_run)
        for spec in args.runs:
            lexer = shlex.shlex(spec, posix=True)
            lexer.whitespace_split = True
            lexer.escape = ""  # the run's own escapes (\r, \t) stay for unescape
            words = list(lexer)
            kind = kinds.pop(0) if kinds else RUN_KINDS[words[0]]
            if args.version >= KINDS_FROM:
                out += bytes([kind & 0xFF])
            out += record_of(words, args.version)
        if args.halign is not None:
            out += bytes([args.halign & 0xFF])
        return out
    if args.command in ("run", "tab", "graphic"):
        v = version if version is not None else args.version
        out = run_record(unescape(args.text), args.font_id, args.style_id, args.newline, args.tabs,
                         args.readonly, v, not args.no_cr)
        if args.command == "graphic":
            out += cu(args.resid)
        return out
    return bytes([0, 0, 0]) + cu(0) + cu(0) + cu(args.length) + utf16(unescape(args.text))


def main():
    commands = [shlex.split(a) for a in sys.argv[2:]] if sys.argv[1:2] == ["batch"] else [sys.argv[1:]]
    for argv in commands:
        print(record_of(argv).hex())


if __name__ == "__main__":
    main()
