#!/bin/sh
# Checks a printed Book6 (tests/graphics/book_scenes.py book6, twscene print --layout 2): every sheet
# is turned into a PNG at 36 pixels per inch by pdftoppm, and the centre of each cell must show the
# fill colour of the page the layout puts there (the empty cell after the last page stays white).
#
#   book-pages.sh BOOK.pdf
#
# Where a cell's centre lands follows the print rules: landscape Letter (11 x 8.5 in), the device's
# unprintable edge of 0.25 in, the book's margins 0.3 in wider at left and right, logical units of
# 1/1440 in from the margins, a 200-unit footer band, a 500-unit gap between the two cells, and the
# 40 x 30 pages fitted and centred in their cells.
set -eu
pdf=$1
here=$(dirname "$0")
out=$(mktemp -d "${TMPDIR:-/tmp}/book-pages.XXXXXX")
trap 'rm -rf "$out"' EXIT
pdftoppm -r 36 -png "$pdf" "$out/sheet"
python3 - "$out" "$here" <<'PY'
import glob, os, subprocess, sys
out, here = sys.argv[1], sys.argv[2]
colours = subprocess.run([sys.executable, os.path.join(here, "book_scenes.py"), "colours"], check=True,
                         capture_output=True, text=True).stdout.split()
edge = 250                                   # thousandths of an inch
left, top = (edge + 300) * 1440 // 1000, edge * 1440 // 1000
min_left = edge * 1440 // 1000
width = 11000 * 1440 // 1000 - 2 * left
height = 8500 * 1440 // 1000 - 2 * top
h = height - 200
gap = 500
cw = (width - gap) // 2
origin_x = 72 * (left - min_left) // 1440   # device pixels (points) from the printable corner
origin_y = 72 * (top - top) // 1440
sheets = sorted(glob.glob(os.path.join(out, "sheet-*.png")))
if len(sheets) != 3:
    sys.exit("expected 3 sheets, found %d" % len(sheets))
bad = 0
for s, path in enumerate(sheets):
    for cell in range(2):
        page = 2 * s + cell
        cx = (gap + cw if cell else 0) + cw / 2.0
        cy = h / 2.0
        px = (18 + origin_x + cx * 72 / 1440) / 2   # points to pixels at 36 per inch
        py = (18 + origin_y + cy * 72 / 1440) / 2
        want = colours[page] if page < len(colours) else "FFFFFF"
        got = subprocess.run(["convert", path, "-format", "%%[hex:p{%d,%d}]" % (int(px), int(py)), "info:"],
                             check=True, capture_output=True, text=True).stdout.strip()[:6].upper()
        ok = all(abs(int(got[i:i + 2], 16) - int(want[i:i + 2], 16)) <= 8 for i in (0, 2, 4))
        print("sheet %d cell %d page %d at (%d, %d): %s, want %s%s" % (s, cell, page, px, py, got, want,
                                                                       "" if ok else "  WRONG"))
        bad += not ok
sys.exit(1 if bad else 0)
PY
