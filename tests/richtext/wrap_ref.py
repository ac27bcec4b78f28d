#!/usr/bin/env python3
"""A reference of how a row of the plain text model wraps, written from the rules alone.

It reads the markup itself (the tool's markup: {b} {i} {u} {s}, {c=RRGGBB}, {bg=RRGGBB}, {pt=N},
{face=NAME}, {} and \\n; {g=W,H,RRGGBB} a graphic run W + 1 wide), puts the runs in one row as
appending does (neighbours of one format merge unless the first ends a line), and reflows that
row at the width: the splitToFit step of a styled run, wrapToWidth and reflowRows. It takes
from the tool only the character widths (twscene text --widths, one line per run of the row
before wrapping) and then compares the tool's rows (--rows: start, length, top, height, text
with X for a graphic) with its own.

  wrap_ref.py --width W --markup M --tool-output FILE
      FILE holds `twscene text --markup M --wrap W --widths --rows`.
  wrap_ref.py --body --width W --markup M --tool-output FILE
      the same for a text body: FILE holds `twscene text --markup M --body W,H --widths --rows`.
      The markup's line ends split it into rows first (one row a paragraph); the body reflows
      every row of its list, pass after pass, and the rows it makes go at its end. Row starts
      count one separator position between rows.
  wrap_ref.py --aligned --width W --markup M --tool-output FILE [--halign N] [--valign N]
      the same for the aligned body: FILE holds `twscene text --aligned --markup M --body W,2000
      --widths --rows` ({t} is a tab run). Each paragraph's runs are taken as one list, equal
      neighbours merged, and wrapped in three modes (normal, carry, back-up); there are no
      separator positions and a body that ends with a line end has an empty last row.
  wrap_ref.py --tool TWSCENE --random N [--seed S] [--body | --aligned]
      N seeded styled texts at widths 40 to 400 (1 to 400 aligned, with runs of spaces, long
      words and tabs), each run through the tool and compared (the seed is printed;
      TW_TEST_SEED replays it).
"""
import argparse
import os
import random
import struct
import subprocess
import sys

DELIMITERS = set(" ,.?!~`@#$%^&*()+={}[]|\\:;\"<>/" + "\u201c\u201d]^\u2014\u00a1\u00bf")
MARGIN = 8


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def f32_sum(values):
    total = 0.0
    for v in values:
        total = f32(total + v)
    return total


def is_break(ch):
    return ch in DELIMITERS


class Run:
    def __init__(self, text, fmt, newline=False, graphic=None, tab=None):
        self.text = text
        self.fmt = fmt
        self.newline = newline
        self.graphic = graphic  # (width, height) or None
        self.tab = tab  # the number of tabs of a tab run, else None
        self.widths = []

    def mergeable(self):
        return self.graphic is None

    def length(self):
        return 1 if self.graphic else len(self.text)

    def width(self):
        if self.graphic:
            return int(self.graphic[0]) + 1
        return int(f32_sum(self.widths))

    def display(self):
        return "X" if self.graphic else self.text

    def copy_with(self, text, widths):
        run = Run(text, self.fmt, self.newline, self.graphic)
        run.widths = list(widths)
        return run


def parse_markup(markup):
    """The runs of the markup, in order, before they meet in a row."""
    plain = (0, "000000", None, 14, "Arial")
    flags, colour, bg, pt, face = plain
    items = []
    pending = ""

    def fmt():
        return (flags, colour, bg, pt, face)

    def flush(newline):
        nonlocal pending
        if pending or newline:
            items.append(Run(pending, fmt(), newline))
        pending = ""

    i = 0
    while i < len(markup):
        c = markup[i]
        if c == "\\" and i + 1 < len(markup) and markup[i + 1] == "n":
            flush(True)
            i += 2
            continue
        if c != "{":
            pending += c
            i += 1
            continue
        close = markup.index("}", i)
        command = markup[i + 1:close]
        flush(False)
        i = close + 1
        name, _, value = command.partition("=")
        if command == "":
            flags, colour, bg, pt, face = plain
        elif command in ("b", "i", "u", "s"):
            flags ^= {"b": 1, "i": 2, "u": 4, "s": 8}[command]
        elif name == "c":
            colour = value.upper()
        elif name == "bg":
            bg = value.upper()
        elif name == "pt":
            pt = int(value)
        elif name == "face":
            face = value
        elif name == "g":
            w, h, _ = value.split(",")
            items.append(Run("", fmt(), False, (int(w), int(h))))
        elif command == "t":
            items.append(Run("", fmt(), False, tab=1))
        else:
            raise ValueError("unknown markup {%s}" % command)
    flush(False)
    return items


def append_run(row, run):
    if run.mergeable() and row:
        last = row[-1]
        if last.mergeable() and not last.newline and (last.fmt == run.fmt or (run.newline and not run.text)):
            last.text += run.text
            last.widths += run.widths
            last.newline = run.newline
            return
    row.append(run)


def prepend_run(row, run):
    if row:
        first = row[0]
        if first.mergeable() and run.mergeable() and not run.newline and first.fmt == run.fmt:
            first.text = run.text + first.text
            first.widths = run.widths + first.widths
            return
    row.insert(0, run)


def split_to_fit(run, x0, right, line_width):
    """The tail of a styled run that does not fit from x0 to right, or None."""
    room = f32(right - x0)
    total = 0.0
    fitting = 0
    last_break = -1
    for w in run.widths:
        total = f32(total + w)
        if not total < room:
            break
        fitting += 1
        if is_break(run.text[fitting - 1]):
            last_break = fitting
    if fitting == len(run.text):
        return None
    at = last_break
    if at < 0:
        if f32(line_width) != room:
            return None  # not at the row start: the row moves the whole run on
        at = fitting
    if at <= 0 or at >= len(run.text):
        return None
    tail = run.copy_with(run.text[at:], run.widths[at:])
    run.text, run.widths = run.text[:at], run.widths[:at]
    run.newline = False
    return tail


def wrap_to_width(row, width):
    w = int(width)
    total = 0
    p = 0
    count = len(row)
    while p < count:
        run = row[p]
        if total + run.width() > w:
            break
        if run.newline and p + 1 != count:
            break
        total += run.width()
        p += 1
    if p == count:
        return []
    overflow = []
    start = p
    x0 = f32(float(total))
    tail = None
    if width > x0 and row[p].graphic is None:
        tail = split_to_fit(row[p], x0, width, width)
    if tail is not None:
        overflow.append(tail)
        start = p + 1
    elif width > x0 and row[p].newline and p + 1 != count:
        start = p + 1
    if start == 0:
        start = 1  # the first run stays: the row is never emptied
    overflow += row[start:]
    del row[start:]
    return overflow


def word_count(row):
    text = "".join(r.display() for r in row)
    count = 0
    i = 0
    skip = DELIMITERS | {"-"}
    while True:
        while i < len(text) and text[i] in skip:
            i += 1
        if i >= len(text):
            return count
        count += 1
        while i < len(text) and text[i] not in DELIMITERS:
            i += 1


def content_width(row):
    return sum(r.width() for r in row), any(r.newline for r in row)


def reflow_rows(rows, width, removed=None):
    """One reflowRows pass over the working list; answers (the rows it made, whether runs moved down).
    The rows it made are back at the front of the list afterwards."""
    made = []
    pushed = False
    descend = True
    while descend and rows:
        descend = False
        r = rows[0]
        while True:
            w, ends_line = content_width(r)
            if w > width or ends_line:
                overflow = wrap_to_width(r, width)
                if not overflow:
                    break
                rows.pop(0)
                new = not rows
                if new:
                    rows.insert(0, [])
                nxt = rows[0]
                for run in reversed(overflow):
                    prepend_run(nxt, run)
                made.append(nxt if new else None)
                pushed = True
                descend = True
                break
            if len(rows) < 2:
                rows.pop(0)
                break
            s = rows[1]
            room = width - w
            c, _ = content_width(s)
            k = word_count(s)
            if (s and not s[0].mergeable() and s[0].width() > room) or room < c // (k + 1):
                rows.pop(0)
                break
            for run in s:
                append_run(r, run)
            if removed is not None:
                removed.append(s)
            rows.pop(1)
    made = [row for row in made if row is not None]
    for row in reversed(made):
        if not any(row is there for there in rows):
            rows.insert(0, row)  # a made row the pass left in the list is there once
    return made, pushed


def body_layout(paragraphs, width):
    """The body's layout: passes over the list of all rows until it is empty."""
    work = list(paragraphs)
    made_all = []
    removed = []
    while work:
        front = work[0]
        made, pushed = reflow_rows(work, width, removed)
        made_all += made
        if not pushed and work and work[0] is front:
            work.pop(0)
    kept = [row for row in paragraphs + made_all if not any(row is gone for gone in removed)]
    return kept


def reference_rows(markup, width, width_lines, body=False):
    row = []
    for run in parse_markup(markup):
        append_run(row, run)
    if len(width_lines) < len(row):
        raise ValueError("the tool gave widths for %d runs, the row has %d" % (len(width_lines), len(row)))
    for run, line in zip(row, width_lines):
        values = [float(v) for v in line.split()]
        if run.graphic:
            if values != [run.graphic[0] + 1]:
                raise ValueError("graphic width %s, expected %d" % (line, run.graphic[0] + 1))
        else:
            if len(values) != len(run.text):
                raise ValueError("%d widths for the run %r" % (len(values), run.text))
            run.widths = values
    count = len(row)
    if not body:
        made, _ = reflow_rows([row], float(width))
        return [row] + made, count
    # One row a paragraph: the runs after each line end start a row of their own.
    paragraphs = [[]]
    for run in row:
        paragraphs[-1].append(run)
        if run.newline:
            paragraphs.append([])
    if not paragraphs[-1]:
        paragraphs.pop()
    return body_layout(paragraphs, float(width)), count


def compare(markup, width, lines, body=False):
    """The problems found, empty when the tool agrees."""
    runs = len([r for r in parse_markup(markup)])
    try:
        rows, count = reference_rows(markup, width, lines[:runs], body)
    except ValueError as e:
        return [str(e)]
    tool_rows = [line for line in lines[count:]]
    problems = []
    expected = []
    start = 0
    for row in rows:
        text = "".join(r.display() for r in row)
        expected.append((start, len(text), text, max([r.graphic[1] for r in row if r.graphic] or [0])))
        start += len(text) + (1 if body else 0)
    if len(tool_rows) != len(expected):
        problems.append("%d rows, the reference has %d" % (len(tool_rows), len(expected)))
    top_expected = MARGIN
    for i, (line, (start, length, text, graphic_height)) in enumerate(zip(tool_rows, expected)):
        parts = line.split(" ", 4)
        got_start, got_length, top, height = int(parts[0]), int(parts[1]), float(parts[2]), int(parts[3])
        got_text = parts[4] if len(parts) > 4 else ""
        if (got_start, got_length, got_text) != (start, length, text):
            problems.append("row %d: tool %d %d %r, reference %d %d %r" %
                            (i, got_start, got_length, got_text, start, length, text))
        if top != top_expected:
            problems.append("row %d: top %g, expected %g" % (i, top, top_expected))
        if height < graphic_height or height <= 0:
            problems.append("row %d: height %d below its graphic's %d" % (i, height, graphic_height))
        top_expected = top + height
    return problems


# --- The aligned body.

TAB_STOP = 50  # the tab unit 5, a stop every 50


class Piece:
    """A run of the aligned model as the wrapper sees it."""

    def __init__(self, kind, fmt, newline, text="", widths=None, count=0, size=None):
        self.kind = kind  # "text", "tab" or "graphic"
        self.fmt = fmt
        self.newline = newline
        self.text = text
        self.widths = list(widths or [])
        self.count = count  # tabs of a tab run
        self.size = size  # (width, height) of a graphic
        self.tab_widths = []

    def length(self):
        own = {"text": len(self.text), "tab": self.count, "graphic": 1}[self.kind]
        return own + (1 if self.newline else 0)

    def display(self):
        return {"text": self.text, "tab": "\t" * self.count, "graphic": "X"}[self.kind]

    def width_at(self, x, left):
        if self.kind == "text":
            return int(f32_sum(self.widths))
        if self.kind == "graphic":
            return self.size[0]
        if self.count == 0:
            return 0
        b = int(x - left)
        self.tab_widths = [(b // TAB_STOP + 1) * TAB_STOP - b] + [TAB_STOP] * (self.count - 1)
        return sum(self.tab_widths)

    def fitting(self, room):
        """The characters that fit the room (after width_at at the same place)."""
        if self.kind == "graphic":
            return 1 if room >= self.size[0] else 0
        if self.kind == "tab":
            w, taken, running = int(room), 0, 0
            while taken < self.count and running < w:
                running += self.tab_widths[taken] if taken < len(self.tab_widths) else TAB_STOP
                taken += 1
            return taken
        total, n = 0.0, 0
        for w in self.widths:
            total = f32(total + w)
            if not total < room:
                break
            n += 1
        return n

    def split(self, at):
        """Cuts the piece at `at`: it keeps the head and loses its line end; the tail, or None."""
        if self.kind == "graphic":
            return None
        if self.kind == "text":
            if at <= 0 or at >= self.length():
                return None
            tail = Piece("text", self.fmt, self.newline, self.text[at:], self.widths[at:])
            self.text, self.widths = self.text[:at], self.widths[:at]
        else:
            if at < 0 or at >= self.length():
                return None
            tail = Piece("tab", self.fmt, self.newline, count=max(self.count - at, 0))
            self.count = at
        self.newline = False
        return tail

    def merges(self, other):
        """Whether the other piece joins this one when appended."""
        if self.kind == "tab":
            return other.kind == "tab"
        if self.kind != "text" or other.kind != "text" or self.newline:
            return False
        return self.fmt == other.fmt or self.length() == 0 or other.length() == 0 or \
            (other.length() == 1 and other.newline)

    def absorb(self, other):
        if self.kind == "tab":
            self.count += other.count
        else:
            self.text += other.text
            self.widths += other.widths
        self.newline = self.newline or other.newline


def wrap_aligned_paragraph(pieces, left, right):
    """The rows (lists of pieces) of one paragraph: the three modes of the wrapper."""
    queue = []
    for p in pieces:
        if queue and queue[-1].merges(p):
            queue[-1].absorb(p)
        else:
            queue.append(p)
    rows = []
    state = {"x": left, "breakable": False, "mode": "normal"}

    def start_row():
        state["x"] = left
        state["breakable"] = False
        if rows and not rows[-1]:
            return
        rows.append([])

    def move_front():
        p = queue.pop(0)
        state["x"] = f32(state["x"] + p.width_at(state["x"], left))
        rows[-1].append(p)

    def cut_front(at):
        tail = queue[0].split(at)
        move_front()
        if tail is not None:
            queue.insert(0, tail)
        start_row()

    start_row()
    while queue:
        p = queue[0]
        if state["mode"] == "normal":
            room = f32(right - state["x"])
            if p.width_at(state["x"], left) <= room:
                move_front()
                if p.newline:
                    start_row()
                elif p.kind == "text" and " " in p.text:
                    state["breakable"] = True
                continue
            n = p.fitting(room)
            if p.kind == "text" and n < len(p.text) and p.text[n] == " ":
                after = next((i for i in range(n, len(p.text)) if p.text[i] != " "), None)
                if after is not None:
                    cut_front(after)
                elif not p.newline:
                    move_front()
                    state["mode"] = "carry"
                else:
                    cut_front(len(p.text))
            elif p.kind == "text" and n > 0 and " " in p.text[:n]:
                cut_front(p.text[:n].rindex(" ") + 1)
            elif state["breakable"]:
                state["mode"] = "backup"
            elif n <= 0:
                if not rows[-1]:
                    move_front()
                start_row()
            else:
                cut_front(n)
        elif state["mode"] == "carry":
            if p.kind == "text" and p.text.strip(" ") == "":
                move_front()
                if p.newline:
                    start_row()
                    state["mode"] = "normal"
                continue
            state["mode"] = "normal"
            if p.kind == "text" and p.text.startswith(" "):
                cut_front(len(p.text) - len(p.text.lstrip(" ")))
            else:
                start_row()
        else:
            row = rows[-1]
            while row:
                last = row[-1]
                space = last.text.rfind(" ") if last.kind == "text" else -1
                if space < 0:
                    queue.insert(0, row.pop())
                    continue
                if space + 1 < len(last.text):
                    queue.insert(0, last.split(space + 1))
                break
            state["mode"] = "normal"
            start_row()
    if rows and not rows[-1]:
        rows.pop()
    return rows


def aligned_pieces(markup, width_lines):
    items = parse_markup(markup)
    if len(width_lines) < len(items):
        raise ValueError("the tool gave widths for %d runs, the markup has %d" % (len(width_lines), len(items)))
    pieces = []
    for run, line in zip(items, width_lines):
        if run.tab is not None:
            if line != "tab 1":
                raise ValueError("tab run widths %r" % line)
            pieces.append(Piece("tab", run.fmt, run.newline, count=1))
        elif run.graphic:
            if line.split() != [str(run.graphic[0] + 1)]:
                raise ValueError("graphic width %s, expected %d" % (line, run.graphic[0] + 1))
            pieces.append(Piece("graphic", run.fmt, run.newline, size=(run.graphic[0] + 1, run.graphic[1])))
        else:
            values = [float(v) for v in line.split()]
            if len(values) != len(run.text):
                raise ValueError("%d widths for the run %r" % (len(values), run.text))
            pieces.append(Piece("text", run.fmt, run.newline, run.text, values))
    return pieces, len(items)


def aligned_reference(pieces, width):
    left = float(MARGIN)
    right = f32(MARGIN + width)
    paragraphs = [[]]
    for p in pieces:
        paragraphs[-1].append(p)
        if p.newline:
            paragraphs.append([])
    rows = []
    for paragraph in paragraphs:
        if paragraph:
            rows += wrap_aligned_paragraph(paragraph, left, right)
    if rows and rows[-1] and rows[-1][-1].newline:
        rows.append([])
    return rows


def compare_aligned(markup, width, lines, valign=0, height=2000):
    try:
        pieces, count = aligned_pieces(markup, lines)
        rows = aligned_reference(pieces, width)
    except ValueError as e:
        return [str(e)]
    tool_rows = lines[count:]
    problems = []
    if len(tool_rows) != len(rows):
        problems.append("%d rows, the reference has %d" % (len(tool_rows), len(rows)))
    start = 0
    parsed = []
    for i, (line, row) in enumerate(zip(tool_rows, rows)):
        parts = line.split(" ", 4)
        got = (int(parts[0]), int(parts[1]), parts[4] if len(parts) > 4 else "")
        length = sum(p.length() for p in row)
        text = "".join(p.display() for p in row)
        if got != (start, length, text):
            problems.append("row %d: tool %d %d %r, reference %d %d %r" % ((i,) + got + (start, length, text)))
        start += length
        parsed.append((float(parts[2]), int(parts[3]), max([p.size[1] for p in row if p.kind == "graphic"] or [0])))
    if problems or not parsed:
        return problems
    total = sum(h for _, h, _ in parsed)
    offset = {1: int(height) // 2 - total // 2, 2: int(height) - total}.get(valign, 0)
    top_expected = MARGIN + offset
    for i, (top, h, graphic_height) in enumerate(parsed):
        if top != top_expected:
            problems.append("row %d: top %g, expected %g" % (i, top, top_expected))
        if h < graphic_height or (h <= 0 and rows[i]):
            problems.append("row %d: height %d below its graphic's %d" % (i, h, graphic_height))
        top_expected = top + h
    return problems


def random_aligned_markup(rng):
    words = ["a", "to", "the", "fox", "quick", "brown", "jumps", "over", "lazy", "dog", "x", "end.",
             "extraordinarily", "incomprehensibilities", "W", "well-known", "mmmmmmmmmmmmmmmmmmmmmmmm"]
    parts = []
    for _ in range(rng.randint(1, 30)):
        roll = rng.random()
        if roll < 0.1:
            # A new format often starts with spaces: the leading spaces a full row carries.
            parts.append(rng.choice(["{b}", "{i}", "{}", "{c=C02020}", "{pt=20}", "{u}", "{pt=9}"]) +
                         " " * rng.choice([0, 0, 1, 3, 8]))
        elif roll < 0.13:
            parts.append("{g=%d,%d,20A040}" % (rng.randint(5, 120), rng.randint(5, 40)))
        elif roll < 0.2:
            parts.append("{t}")
        elif roll < 0.24:
            parts.append("\\n")
        elif roll < 0.32:
            parts.append(" " * rng.randint(1, 12))
        else:
            parts.append(rng.choice(words) + rng.choice([" ", " ", "", ", ", "  ", "    "]))
    return "".join(parts)


def random_markup(rng):
    words = ["a", "to", "the", "fox", "quick", "brown", "jumps", "over", "lazy", "dog", "again",
             "wrapping", "extraordinarily", "x", "of", "a,b", "end.", "(yes)", "well-known", "W"]
    parts = []
    for _ in range(rng.randint(1, 30)):
        roll = rng.random()
        if roll < 0.08:
            parts.append(rng.choice(["{b}", "{i}", "{}", "{c=C02020}", "{pt=20}", "{u}"]))
        elif roll < 0.12:
            parts.append("{g=%d,%d,20A040}" % (rng.randint(5, 120), rng.randint(5, 40)))
        elif roll < 0.15:
            parts.append("\\n")
        else:
            parts.append(rng.choice(words) + rng.choice([" ", " ", " ", "", ", ", "  "]))
    return "".join(parts)


def run_tool(tool, markup, width, body=False, aligned=None):
    layout = ["--body", "%d,2000" % width] if body or aligned else ["--wrap", str(width)]
    if aligned:
        layout += ["--aligned", "--halign", str(aligned[0]), "--valign", str(aligned[1])]
    result = subprocess.run([tool, "text", "--markup", markup] + layout + ["--widths", "--rows"],
                            capture_output=True, text=True, timeout=30)
    if result.returncode != 0:
        raise RuntimeError("twscene failed (%d): %s" % (result.returncode, result.stderr))
    return result.stdout.splitlines()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--width", type=int)
    parser.add_argument("--markup")
    parser.add_argument("--tool-output")
    parser.add_argument("--tool")
    parser.add_argument("--random", type=int, default=0)
    parser.add_argument("--seed", type=int)
    parser.add_argument("--body", action="store_true")
    parser.add_argument("--aligned", action="store_true")
    parser.add_argument("--halign", type=int, default=0)
    parser.add_argument("--valign", type=int, default=0)
    args = parser.parse_args()
    if args.random:
        seed = args.seed if args.seed is not None else int(os.environ.get("TW_TEST_SEED", random.randrange(1 << 30)))
        print("seed %d (TW_TEST_SEED=%d replays)" % (seed, seed))
        rng = random.Random(seed)
        for n in range(args.random):
            if args.aligned:
                markup = random_aligned_markup(rng)
                width = rng.randint(1, 400)
                align = (rng.randint(0, 2), rng.randint(0, 2))
                problems = compare_aligned(markup, width, run_tool(args.tool, markup, width, aligned=align), align[1])
                if problems:
                    print("FAIL case %d: width %d halign %d valign %d markup %r" % ((n, width) + align + (markup,)))
                    for p in problems:
                        print("  " + p)
                    return 1
                continue
            markup = random_markup(rng)
            width = rng.randint(40, 400)
            problems = compare(markup, width, run_tool(args.tool, markup, width, args.body), args.body)
            if problems:
                print("FAIL case %d: width %d markup %r" % (n, width, markup))
                for p in problems:
                    print("  " + p)
                return 1
        print("PASS: %d texts" % args.random)
        return 0
    with open(args.tool_output, encoding="utf-8") as f:
        lines = f.read().splitlines()
    if args.aligned:
        problems = compare_aligned(args.markup, args.width, lines, args.valign)
    else:
        problems = compare(args.markup, args.width, lines, args.body)
    for p in problems:
        print("FAIL: " + p)
    if not problems:
        print("PASS: the rows agree")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
