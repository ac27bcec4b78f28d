#!/usr/bin/env bash
# Scenes written by shape_scenes.py, run by twscene offscreen.
#   scene_checks.sh TWSCENE shapes      the rendered shapes match their SVG twin (fewer than 300 pixels apart)
#   scene_checks.sh TWSCENE seq-holds   the sequence steps at 100, 250 and 200 ms and then finishes
#   scene_checks.sh TWSCENE tl-linear   a timeline turns a joint from 0 to 100 degrees over its 1000 ms
#   scene_checks.sh TWSCENE poses       actor transitions show B at 600 ms and C at 1600 ms, finishing at 2600
#   scene_checks.sh TWSCENE syncpoint   a sync point waits for two switch children that end apart
set -euo pipefail
twscene=$1
here=$(dirname "$0")
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
case $2 in
shapes)
  python3 "$here/shape_scenes.py" shapes "$T"
  rsvg-convert -w 200 -h 200 "$T/shapes.svg" -o "$T/ref.png"
  "$twscene" render --store "$T" Shapes --size 200x200 --png "$T/s.png"
  n=$(compare -metric AE -fuzz 10% "$T/s.png" "$T/ref.png" null: 2>&1 || true)
  echo "pixels apart: $n"
  test "${n%%.*}" -lt 300
  ;;
seq-holds)
  python3 "$here/shape_scenes.py" seq-holds "$T"
  got=$("$twscene" run --store "$T" SeqHolds --frame-ms 50 --frames 14 --trace Seq.ActiveIndex,Seq.Finished --changes-only)
  want=$(printf '50 Seq.ActiveIndex=0\n50 Seq.Finished=0\n150 Seq.ActiveIndex=1\n400 Seq.ActiveIndex=2\n600 Seq.Finished=1')
  echo "$got"
  test "$got" = "$want"
  ;;
tl-linear)
  python3 "$here/timeline_scenes.py" linear "$T"
  got=$("$twscene" run --store "$T" TlLinear --frame-ms 250 --frames 6 --trace J.Angle,TL.Completed --changes-only)
  want=$(printf '250 J.Angle=0\n250 TL.Completed=0\n500 J.Angle=25\n750 J.Angle=50\n1000 J.Angle=75\n1250 J.Angle=100\n1500 TL.Completed=1')
  echo "$got"
  test "$got" = "$want"
  ;;
poses)
  python3 "$here/timeline_scenes.py" poses "$T"
  got=$("$twscene" run --store "$T" Poses --frame-ms 100 --frames 30 --trace Sw.ActiveIndex,Poses.Finished --changes-only)
  want=$(printf '100 Sw.ActiveIndex=0\n100 Poses.Finished=0\n600 Sw.ActiveIndex=1\n1600 Sw.ActiveIndex=2\n2600 Poses.Finished=1')
  echo "$got"
  test "$got" = "$want"
  ;;
syncpoint)
  python3 "$here/timeline_scenes.py" syncpoint "$T"
  got=$("$twscene" run --store "$T" SyncPt --frame-ms 100 --frames 40 --trace Sync.SyncCtRemaining --changes-only)
  echo "$got"
  test "$(echo "$got" | cut -d= -f2 | paste -sd' ')" = "2 1 0"
  ;;
*)
  exit 2
  ;;
esac
