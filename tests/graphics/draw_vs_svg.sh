#!/usr/bin/env bash
# The Skia-named renderer's drawing of shapes.py beside rsvg-convert's rendering of
# the same shapes as SVG; and a DIB-section canvas saved as BMP, read back by identify.
set -euo pipefail
twgfx=$1
here=$(dirname "$0")
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
python3 "$here/shapes.py" "$T/s.cmd" "$T/s.svg"
rsvg-convert -w 320 -h 240 "$T/s.svg" -o "$T/ref.png"
"$twgfx" draw --engine Skia --offscreen 320x240 --commands "$T/s.cmd" --png "$T/s.png"
n=$(compare -metric AE -fuzz 10% "$T/s.png" "$T/ref.png" null: 2>&1 || true)
echo "pixels apart: $n"
test "${n%%.*}" -lt 400
# The GDI+ set on a DIB section, anti-aliased on its own pixel grid: a wider margin.
python3 "$here/shapes.py" "$T/g.cmd" "$T/g.svg" stroked-paths
rsvg-convert -w 320 -h 240 -b black "$T/g.svg" -o "$T/gref.png"
"$twgfx" draw --engine GDIPlus --offscreen 320x240 --commands "$T/g.cmd" --bmp "$T/g.bmp"
convert "$T/g.bmp" -background black -alpha remove -alpha off "$T/g.png"
n=$(compare -metric AE -fuzz 15% "$T/g.png" "$T/gref.png" null: 2>&1 || true)
echo "GDI+ pixels apart: $n"
test "${n%%.*}" -lt 900
"$twgfx" canvas --engine GDIPlus --size 5x3 --format 8 --bmp "$T/c.bmp" --rect 0,0,5,3
test "$(stat -c %s "$T/c.bmp")" -eq 102
test "$(identify -format '%w %h' "$T/c.bmp")" = "5 3"
"$twgfx" canvas --engine GDIPlus --size 5x3 --format 8 --bmp "$T/w.bmp"
test "$(identify -format '%w %h' "$T/w.bmp")" = "8 3"
