#!/usr/bin/env bash
# The program's window under Xvfb: its size and class, a screenshot of it, and
# Alt+F4 taking the close path to an orderly shutdown.
#   window.sh TARNWICK DEMO_DATA
set -uo pipefail
program=$1
demo_data=$2
source "$(dirname "$0")/lib.sh"
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT

"$demo_data" "$data" >/dev/null || fail "demo-data"
start_at_login "$program"
xprop -id "$win" WM_CLASS >"$data/class.txt" 2>&1
if [ -n "${TW_SCREENSHOT:-}" ]; then import -window root "$TW_SCREENSHOT" || true; fi
xdotool windowfocus --sync "$win" key alt+F4
wait_for_end 60 || fail "the program did not end within 60 s of Alt+F4"
wait $pid
rc=$?
[ $rc -eq 0 ] || fail "exit code $rc"
grep -q 'Width: 1024' "$data/win.txt" && grep -q 'Height: 768' "$data/win.txt" || fail "$(cat "$data/win.txt")"
# On the 1280 x 1024 screen: centred across, a third of the free height above it
# ((1024 - 768) / 3), whether SDL draws its surface through GL or in software.
grep -q 'Absolute upper-left X:  128' "$data/win.txt" && grep -q 'Absolute upper-left Y:  85' "$data/win.txt" ||
  fail "not placed: $(cat "$data/win.txt")"
grep -q '"TarnwickWinClass"' "$data/class.txt" || fail "class: $(cat "$data/class.txt")"
grep -q 'WM_ACTIVATE  bActive=true' "$data/Tarnwick.log" || fail "no activation line"
grep -q 'Runtime Shutdown Completed' "$data/Tarnwick.log" || fail "no shutdown line"
echo "PASS: window"
