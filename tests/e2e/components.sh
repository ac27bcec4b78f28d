#!/usr/bin/env bash
# Screen components in a real window under Xvfb: the login scene is the scene of
# tests/ui/component_scenes.py in a folder store on the search path. A shot shows
# the blend of the half-transparent ghost and the clipped child of the box; xdotool
# drags the card 200 pixels to the right; a second shot shows it red at its new
# place up to its edge and white at the old one. Then the chip, which is free to go
# anywhere, is dragged to the left and dropped on the table twice, and the table's
# drop area keeps it each time (a refused drop would slide it back); Alt+F4 ends the
# program with 0.
#
#   components.sh TARNWICK DEMO_DATA
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
program=$1
demo=$2

work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
data="$work/demo"
source "$root/tests/e2e/lib.sh"

"$demo" "$data" >/dev/null || fail "demo-data"
python3 "$root/tests/ui/component_scenes.py" components "$work/scenes" || fail "component_scenes.py"
# The folder store first on the search path; the login scene is its Components.
python3 - "$data/TW.Ini" "$work/scenes" <<'PY' || fail "TW.Ini"
import sys
path, scenes = sys.argv[1], sys.argv[2]
text = open(path).read()
text = text.replace("[ AppConfig ]\n", "[ AppConfig ]\n\tLoginScene\t= Tests.Components\n", 1)
text = text.replace("assetSearchPath\t= localStore", "assetSearchPath\t= sceneFolder localStore", 1)
text += "\n[ sceneFolder ]\n\ttype\t= fs\n\tpath\t= %s\n" % scenes
open(path, "w").write(text)
PY
grep -q "sceneFolder localStore" "$data/TW.Ini" || fail "the search path was not set"

SDL_VIDEODRIVER=x11 ALSOFT_DRIVERS=null timeout -s KILL "$life" "$program" -d "$data" &
pid=$!
wait_for_log 'Scene:Components OnStart Completed' 60 || fail "the components scene did not start"
wait_for_splash_gone 60 || fail "the splash stayed"
find_window 60 --onlyvisible --name "^Tarnwick$" || fail "no window"
eval "$(xdotool getwindowgeometry --shell "$win")"

# The scene's 320 x 240 view has its middle in the window's middle.
left=$((WIDTH / 2 - 160))
top=$((HEIGHT / 2 - 120))
view() { xwd -silent -id "$win" | convert xwd:- -crop "320x240+$left+$top" +repage "png:$1" || fail "no shot"; }

# The first picture with everything in place (the window may take a few frames to show it).
for _ in $(seq 1 10); do
  view "$work/first.png"
  python3 "$root/tests/ui/component_scenes.py" spots "$work/first.png" >"$work/first.txt" && break
  sleep 0.2
done
cat "$work/first.txt"
python3 "$root/tests/ui/component_scenes.py" spots "$work/first.png" >/dev/null || fail "the first picture"

# Drags the item under (X, Y) by DX pixels along x, in steps: the drag starts once the
# pointer has moved a few pixels, and the item follows it from the press on.
drag() {
  local x=$1 y=$2 dx=$3 sign=1 step
  [ "$dx" -lt 0 ] && sign=-1
  xdotool mousemove --window "$win" "$x" "$y"
  xdotool mousedown 1
  for step in 4 8 12 16 $(seq 20 20 $((dx * sign))); do
    xdotool mousemove --window "$win" $((x + sign * step)) "$y"
  done
  xdotool mouseup 1
}

# The card by its middle, 200 pixels to the right.
drag $((left + 70)) $((top + 60)) 200

for _ in $(seq 1 10); do
  view "$work/dragged.png"
  python3 "$root/tests/ui/component_scenes.py" spots "$work/dragged.png" 200 >"$work/dragged.txt" && break
  sleep 0.2
done
cat "$work/dragged.txt"
python3 "$root/tests/ui/component_scenes.py" spots "$work/dragged.png" 200 >/dev/null || fail "the card after the drag"

# The chip by its middle, 60 pixels to the left onto the table, and from there 60 more: only
# a chip that the table kept is there to be picked up again (a refused drop slides it back
# and takes no press while it slides), so the end picture shows both drops accepted.
drag $((left + 270)) $((top + 135)) -60
drag $((left + 210)) $((top + 135)) -60
for _ in $(seq 1 10); do
  view "$work/dropped.png"
  python3 "$root/tests/ui/component_scenes.py" spots "$work/dropped.png" 200 -120 >"$work/dropped.txt" && break
  sleep 0.2
done
cat "$work/dropped.txt"
python3 "$root/tests/ui/component_scenes.py" spots "$work/dropped.png" 200 -120 >/dev/null ||
  fail "the chip after its drops on the table"

close_with_alt_f4
echo "ok"
