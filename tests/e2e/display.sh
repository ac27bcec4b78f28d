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
source "$(dirname "$0")/lib.sh"
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT

"$demo_data" "$data" >/dev/null || fail "demo-data"
# The program runs from a copy in its own folder: captures go beside it.
mkdir -p "$data/bin"
cp "$program" "$data/bin/tarnwick" || fail "copy"
start_at_login "$data/bin/tarnwick"

case "$case_name" in
doubled)
  if [ -n "${TW_SCREENSHOT:-}" ]; then import -window root "$TW_SCREENSHOT" || true; fi
  xdotool windowfocus --sync "$win" key alt+F4
  wait_for_end 60 || fail "the program did not end within 60 s of Alt+F4"
  wait $pid || fail "exit code $?"
  grep -q 'Width: 2048' "$data/win.txt" && grep -q 'Height: 1536' "$data/win.txt" || fail "$(cat "$data/win.txt")"
  grep -q 'doubled\|Changing to desktop WINDOW mode' "$data/Tarnwick.log" || fail "no window mode line"
  ;;
capture)
  xdotool windowfocus --sync "$win" key shift+F11
  wait_for_log_count 'Screen Capture saved to file' 1 60 || fail "no first capture"
  xdotool windowfocus --sync "$win" key shift+F11
  wait_for_log_count 'Screen Capture saved to file' 2 60 || fail "no second capture"
  xdotool windowfocus --sync "$win" key alt+F4
  wait_for_end 60 || fail "the program did not end within 60 s of Alt+F4"
  wait $pid || fail "exit code $?"
  first=$(ls "$data/bin" | grep -E '^TarnwickLogin0\.(png|bmp)$') || fail "no capture: $(ls "$data/bin")"
  ls "$data/bin" | grep -qE '^TarnwickLogin1\.(png|bmp)$' || fail "the second capture did not get a new number: $(ls "$data/bin")"
  file "$data/bin/$first" | grep -qE 'PNG image data, 1024 x 768|PC bitmap' || fail "$(file "$data/bin/$first")"
  if [ -n "${TW_SCREENSHOT:-}" ]; then cp "$data/bin/$first" "$TW_SCREENSHOT"; fi
  ;;
*)
  fail "unknown case $case_name"
  ;;
esac
echo "PASS: $case_name"
