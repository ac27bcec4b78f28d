#!/usr/bin/env bash
# The program's window under Xvfb: its size and class, a screenshot of it, and
# Alt+F4 taking the close path to an orderly shutdown.
#   window.sh TARNWICK DEMO_DATA
set -uo pipefail
program=$1
demo_data=$2
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT

fail() {
  echo "FAIL: $*"
  [ -e "$D/Tarnwick.log" ] && tail -n 40 "$D/Tarnwick.log"
  exit 1
}

"$demo_data" "$D" >/dev/null || fail "demo-data"
ALSOFT_DRIVERS=null SDL_VIDEODRIVER=x11 timeout -s KILL 60 "$program" -d "$D" &
pid=$!
for _ in $(seq 1 200); do
  # The login scene runs once the splash (also named Tarnwick) is gone.
  grep -q 'Scene:TarnwickLogin OnStart Completed' "$D/Tarnwick.log" 2>/dev/null && break
  sleep 0.1
done
sleep 1
xwininfo -name Tarnwick >"$D/win.txt" || { kill -KILL $pid; fail "no window named Tarnwick"; }
xprop -name Tarnwick WM_CLASS >"$D/class.txt" 2>&1
if [ -n "${TW_SCREENSHOT:-}" ]; then import -window root "$TW_SCREENSHOT" || true; fi
xdotool search --name '^Tarnwick$' windowfocus --sync key alt+F4
wait $pid
rc=$?
[ $rc -eq 0 ] || fail "exit code $rc"
grep -q 'Width: 1024' "$D/win.txt" && grep -q 'Height: 768' "$D/win.txt" || fail "$(cat "$D/win.txt")"
# Centred on the 1280 x 1024 screen.
grep -q 'Absolute upper-left X:  128' "$D/win.txt" && grep -q 'Absolute upper-left Y:  128' "$D/win.txt" ||
  fail "not centred: $(cat "$D/win.txt")"
grep -q '"TarnwickWinClass"' "$D/class.txt" || fail "class: $(cat "$D/class.txt")"
grep -q 'WM_ACTIVATE  bActive=true' "$D/Tarnwick.log" || fail "no activation line"
grep -q 'Runtime Shutdown Completed' "$D/Tarnwick.log" || fail "no shutdown line"
echo "PASS: window"
