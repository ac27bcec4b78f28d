#!/usr/bin/env bash
# Shape natives through tw-ovorun on the Shapes scene (tests/visuals/shape_scenes.py):
# the rectangle "Box", the line "Plain", and a polygon, a pen and an image the script
# makes. The printed "LABEL VALUE" lines must be the table below; a polygon index
# outside the points is the native failure.
#   shape_natives_test.sh TOOL CLASSES
set -euo pipefail
tool=$1 classes=$2
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/../visuals/shape_scenes.py" shapes "$work/store"
run() {
  timeout -s KILL 120 "$tool" --data "$work/data" --store "$work/store" --scene Tests.Shapes --classes "$classes" \
    ShapeChecks "$@" >"$work/out" 2>"$work/err"
}
run shapes @Box @Plain || { cat "$work/err"; exit 1; }
diff -u - "$work/out" <<'TABLE' || { cat "$work/err"; exit 1; }
location -60,-70
xy -60,-70
rect -90,-90,-30,-50
moved 70,40,130,80
sized 85,50,115,70
setRect 1,2,11,22
sizeOps 0,0
setSizeOps 0,1
pt1 -90,30
pt2 90,30
setPt1.pt1 15,125
setPt1.pt2 90,30
setPt2.pt1 15,125
setPt2.pt2 -5,7.5
polyEmpty none
inserted 0,0 1,1 9,9 2,2 3,3
setXY 0,0 5,-5 9,9 2,2 3,3
removed 5,-5 9,9 2,2
removeAll 0
pen 3
penReset 0
corner4 0,0,0,0,0
cornerMinus1 0,0,0,0,0
imageSizeOps 1,1
corner 0 0,0,0,0,0
corner 1 100,0,0,1,0
corner 2 100,50,0,1,1
corner 3 0,50,0,0,1
warped1 120,-10,0.5,1,0
warped2 90,70,0,0.25,0.75
reset 0 0,-10,0,0,0
reset 1 120,-10,0,1,0
reset 2 120,70,0,1,1
reset 3 0,70,0,0,1
imageLocation 10,20
TABLE
run badindex 1 || { cat "$work/err"; exit 1; }
[ "$(cat "$work/out")" = 2 ] || { echo "getX(1) of the 2-point polygon: $(cat "$work/out")"; exit 1; }
for index in 2 -1; do
  rc=0
  run badindex $index || rc=$?
  [ "$rc" = 1 ] && grep -qF "Native method failed: com.tarnwick.VisualPoly.getX" "$work/err" ||
    { echo "getX($index) of a 2-point polygon did not fail (exit $rc)"; cat "$work/err"; exit 1; }
done
