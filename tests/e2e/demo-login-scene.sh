#!/usr/bin/env bash
# The demo login scene in a real window under Xvfb: its shapes' fill colours where
# the scene puts them (in an xwd shot of the window), the logo, the title and the
# field labels beside the fields in their boxes, none over another, a left press on
# the light shows the light's next colour, and Alt+F4 ends the program with 0.
#
#   demo-login-scene.sh [BUILD_DIR]      (default: build beside this checkout)
#
# The places and colours are those of tools/demo-data/DemoShapes.h and LoginTexts.h, in stage pixels
# of the 1024 x 768 stage whose middle is the middle of the window.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)

if [ -z "${TW_DEMO_SCENE_DISPLAY:-}" ]; then
  exec env TW_DEMO_SCENE_DISPLAY=1 "$root/tests/support/xvfb-run.sh" -s "-screen 0 1280x1024x24" bash "$0" "$build"
fi

work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
data="$work/demo"
source "$root/tests/e2e/lib.sh"

"$build/tools/demo-data" "$data" >/dev/null || fail "demo-data"
SDL_VIDEODRIVER=x11 ALSOFT_DRIVERS=null "$build/tarnwick" -d "$data" &
pid=$!
wait_for_log 'Scene:TarnwickLogin OnStart Completed' 60 || fail "the login scene did not start"
wait_for_splash_gone 60 || fail "the splash stayed"
find_window 60 --onlyvisible --pid "$pid" || fail "no window"
eval "$(xdotool getwindowgeometry --shell "$win")"

# The colour at a stage pixel of a shot, within 24 of the one wanted on each channel.
near() {
  local png=$1 x=$2 y=$3 want=$4 what=$5 got
  got=$(colour_at "$png" "$x" "$y")
  if colours_within 24 "$got" "$want"; then
    echo "$what: $got (want $want) ok"
  else
    echo "$what: $got (want $want) WRONG"
    return 1
  fi
}

# How many pixels of a stage rectangle (left top right bottom) are within 40 of the
# colour on each channel, in a shot of the whole screen (where the window's
# undrawn pixels are black, as the user sees them); fails below the least count.
count_near() {
  local png=$1 l=$2 t=$3 r=$4 b=$5 want=$6 least=$7 what=$8 n
  n=$(pixels_near "$png" "$X" "$Y" "$l" "$t" "$r" "$b" "$want")
  if [ "${n:-0}" -ge "$least" ]; then
    echo "$what: $n pixels near $want (want $least or more) ok"
  else
    echo "$what: ${n:-0} pixels near $want (want $least or more) WRONG"
    fail "$what"
  fi
}

# Takes shots until the stage pixel has the colour (a frame may not be drawn yet), at most 60 s.
shot_until() {
  local png=$1 end=$((SECONDS + 60))
  shift
  while :; do
    shot "$png"
    near "$png" "$@" >/dev/null && break
    [ $SECONDS -lt $end ] || break
    sleep 0.2
  done
  near "$png" "$@" || fail "$5"
}

shot_until "$work/first.png" 170 130 3060C0 "panel"
near "$work/first.png" 462 134 30A050 "oval" || fail "oval"
near "$work/first.png" 762 134 F09020 "rounded rectangle" || fail "rounded rectangle"
near "$work/first.png" 792 524 D02020 "light before the press" || fail "light before the press"
# The logo's disc left of its T (right of the fields), the white title under the fields (left
# of the login button), the light labels left of them and the two fields (empty, their box
# colour right of the grey directions).
near "$work/first.png" 698 314 2E7D5B "logo" || fail "logo"
xwd -silent -root | convert xwd:- "png:$work/screen.png" || fail "no screen shot"
count_near "$work/screen.png" 218 366 450 426 FFFFFF 600 "title text"
count_near "$work/screen.png" 218 366 450 426 1E2A3A 6000 "the card around the title"
count_near "$work/screen.png" 218 279 354 301 DCDCE6 120 "user name label"
count_near "$work/screen.png" 218 329 354 351 DCDCE6 100 "password label"
near "$work/first.png" 600 290 F4F4F8 "user name field" || fail "user name field"
near "$work/first.png" 600 340 F4F4F8 "password field" || fail "password field"
# Nothing of the face reaches into the fields: their boxes hold the field colour all round them.
count_near "$work/screen.png" 360 273 664 275 F4F4F8 500 "the user name box around its field"
count_near "$work/screen.png" 360 355 664 357 F4F4F8 500 "the password box around its field"

xdotool mousemove --window "$win" "$(wx 792)" "$(wy 524)" click 1
shot_until "$work/pressed.png" 792 524 F0C000 "light after a left press"

close_with_alt_f4
echo "ok"
