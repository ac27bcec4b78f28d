#!/usr/bin/env bash
# Scenes written by path_scenes.py, run by twscene offscreen.
#   path_checks.sh TWSCENE custom   custom shapes and a polygon match their SVG twin (fewer than 300 pixels apart)
#   path_checks.sh TWSCENE motion   a path factory passes its points at 0, 3 and 4 s and then finishes
set -euo pipefail
twscene=$1
here=$(dirname "$0")
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
case $2 in
custom)
  python3 "$here/path_scenes.py" custom "$T"
  rsvg-convert -w 200 -h 200 "$T/custom.svg" -o "$T/ref.png"
  "$twscene" render --store "$T" Custom --size 200x200 --png "$T/p.png"
  n=$(compare -metric AE -fuzz 10% "$T/p.png" "$T/ref.png" null: 2>&1 || true)
  echo "pixels apart: $n"
  test "${n%%.*}" -lt 300
  ;;
motion)
  python3 "$here/path_scenes.py" motion "$T"
  o=$("$twscene" run --store "$T" Motion --frame-ms 250 --frames 24 --trace Mover.KeyIndex,Mover.Finished --changes-only)
  echo "$o"
  test "$(cut -d' ' -f2 <<<"$o" | paste -sd' ')" = \
    "Mover.KeyIndex=0 Mover.Finished=0 Mover.KeyIndex=1 Mover.KeyIndex=2 Mover.Finished=1"
  test $(( $(grep 'Finished=1' <<<"$o" | cut -d' ' -f1) - $(grep 'KeyIndex=1' <<<"$o" | cut -d' ' -f1) )) -eq 1000
  ;;
*)
  exit 2
  ;;
esac
