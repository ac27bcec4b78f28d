#!/usr/bin/env bash
# The demo login scene in a real window under Xvfb, laid out as a product's login: a
# card alone in the middle of the backdrop, at its top the logo and the wordmark, under
# them one column: each field's label over its box, then the "Log in" button, as wide
# as the boxes, all on one left and one right edge (login_card_grid.py), each part clear
# of the next and as much card under the button as over the logo; the blinking lamp left
# of the card and the light right of it, each named under it, where a left press shows
# the light's next colour; Alt+F4 ends the program with 0.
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

shot_until "$work/first.png" 262 230 1E2A3A "the card"
near "$work/first.png" 912 384 D02020 "light before the press" || fail "light before the press"
# The logo's disc left of its T and the white wordmark right of it at the card's top, the
# light labels over the two fields (empty, their box colour right of the grey directions),
# and the button under them.
near "$work/first.png" 360 274 2E7D5B "logo" || fail "logo"
xwd -silent -root | convert xwd:- "png:$work/screen.png" || fail "no screen shot"
count_near "$work/screen.png" 452 244 692 304 FFFFFF 600 "wordmark"
count_near "$work/screen.png" 452 244 692 304 1E2A3A 6000 "the card around the wordmark"
count_near "$work/screen.png" 288 344 736 367 DCDCE6 100 "user name label"
count_near "$work/screen.png" 288 423 736 446 DCDCE6 100 "password label"
near "$work/first.png" 672 390 F4F4F8 "user name field" || fail "user name field"
near "$work/first.png" 672 469 F4F4F8 "password field" || fail "password field"
count_near "$work/screen.png" 292 533 732 561 2E7D5B 6000 "the button"
# Nothing of the face reaches into the fields: their boxes hold the field colour all round them.
count_near "$work/screen.png" 292 373 732 375 F4F4F8 500 "the box around the user name field"
count_near "$work/screen.png" 292 484 732 486 F4F4F8 500 "the box around the password field"
# Each part stands clear of the next: only the card between the wordmark and the first label,
# between the fields and the button (where the status line shows), and under the button.
count_near "$work/screen.png" 290 324 734 342 1E2A3A 7500 "the card between the wordmark and the fields"
count_near "$work/screen.png" 290 490 734 527 1E2A3A 15000 "the card between the fields and the button"
count_near "$work/screen.png" 290 567 734 589 1E2A3A 9000 "the card under the button"
# One grid for the labels, the boxes and the button, and no band under the button.
convert "$work/first.png" ppm:- | python3 "$root/tests/e2e/login_card_grid.py" $((WIDTH / 2 - 512)) $((HEIGHT / 2 - 384)) ||
  fail "the card's parts are not on one grid"
# The card stands alone on the backdrop: the light and the lamp beside it, nothing under it;
# their names under them, dark on the backdrop.
for spot in "222 384" "802 384" "512 190" "512 601" "222 210" "802 581"; do
  # shellcheck disable=SC2086
  near "$work/first.png" $spot E8ECF4 "the backdrop round the card at $spot" || fail "something beside the card at $spot"
done
count_near "$work/screen.png" 32 452 212 475 28283C 60 "the lamp's name"
count_near "$work/screen.png" 832 472 992 495 28283C 60 "the light's name"
lamp=$(colour_at "$work/first.png" 122 384)
colours_within 24 "$lamp" FFE040 || colours_within 24 "$lamp" 505050 || fail "the lamp shows $lamp"

xdotool mousemove --window "$win" "$(wx 912)" "$(wy 384)" click 1
shot_until "$work/pressed.png" 912 384 F0C000 "light after a left press"

close_with_alt_f4
echo "ok"
