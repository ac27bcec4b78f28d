#!/usr/bin/env bash
# The display modes and the screen capture of the program under Xvfb, on a
# folder made by demo-data:
#   doubled: a 1024 x 768 window on a 2560 x 1600 screen is doubled to 2048 x 1536;
#   capture: Shift+F11 writes the capture named after the scene beside the program.
#   display.sh CASE TARNWICK DEMO_DATA
set -uo pipefail
case_name=$1
program=$2
demo_data=$3
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT

fail() {
  echo "FAIL: $*"
  [ -e "$D/Tarnwick.log" ] && tail -n 40 "$D/Tarnwick.log"
  exit 1
}

"$demo_data" "$D" >/dev/null || fail "demo-data"
# The program runs from a copy in its own folder: captures go beside it.
mkdir -p "$D/bin"
cp "$program" "$D/bin/tarnwick" || fail "copy"
ALSOFT_DRIVERS=null SDL_VIDEODRIVER=x11 timeout -s KILL 60 "$D/bin/tarnwick" -d "$D" &
pid=$!
for _ in $(seq 1 200); do
  grep -q 'Scene:TarnwickLogin OnStart Completed' "$D/Tarnwick.log" 2>/dev/null && break
  sleep 0.1
done
sleep 1
xwininfo -name Tarnwick >"$D/win.txt" || { kill -KILL $pid; fail "no window named Tarnwick"; }

case "$case_name" in
doubled)
  if [ -n "${TW_SCREENSHOT:-}" ]; then import -window root "$TW_SCREENSHOT" || true; fi
  xdotool search --name '^Tarnwick$' windowfocus --sync key alt+F4
  wait $pid || fail "exit code $?"
  grep -q 'Width: 2048' "$D/win.txt" && grep -q 'Height: 1536' "$D/win.txt" || fail "$(cat "$D/win.txt")"
  grep -q 'doubled\|Changing to desktop WINDOW mode' "$D/Tarnwick.log" || fail "no window mode line"
  ;;
capture)
  xdotool search --name '^Tarnwick$' windowfocus --sync key shift+F11
  for _ in $(seq 1 50); do
    grep -q 'Screen Capture saved to file' "$D/Tarnwick.log" 2>/dev/null && break
    sleep 0.1
  done
  xdotool search --name '^Tarnwick$' windowfocus --sync key shift+F11
  sleep 1
  xdotool search --name '^Tarnwick$' windowfocus --sync key alt+F4
  wait $pid || fail "exit code $?"
  first=$(ls "$D/bin" | grep -E '^TarnwickLogin0\.(png|bmp)$') || fail "no capture: $(ls "$D/bin")"
  ls "$D/bin" | grep -qE '^TarnwickLogin1\.(png|bmp)$' || fail "the second capture did not get a new number: $(ls "$D/bin")"
  file "$D/bin/$first" | grep -qE 'PNG image data, 1024 x 768|PC bitmap' || fail "$(file "$D/bin/$first")"
  if [ -n "${TW_SCREENSHOT:-}" ]; then cp "$D/bin/$first" "$TW_SCREENSHOT"; fi
  ;;
*)
  fail "unknown case $case_name"
  ;;
esac
echo "PASS: $case_name"
