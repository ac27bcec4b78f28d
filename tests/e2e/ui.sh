#!/usr/bin/env bash
# The user-interface batch's scenes in a real window: twscene show under Xvfb, driven by xdotool.
#   ui.sh TWSCENE hover   "Panels": the pointer at x = 79 is over P1, at x = 80 (P1's right edge,
#                         which the half-open hit test leaves out) it is not
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
twscene=$1
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/out" ] && sed 's/^/  out: /' "$work/out" >&2
  [ -f "$work/err" ] && sed 's/^/  err: /' "$work/err" >&2
  exit 1
}

# Starts twscene show with the arguments and waits for its first frame and its window.
show() {
  "$twscene" show --store "$work" "$@" >"$work/out" 2>"$work/err" &
  pid=$!
  for _ in $(seq 1 150); do
    grep -q '^ready' "$work/out" && break
    kill -0 "$pid" 2>/dev/null || fail "twscene show ended early"
    sleep 0.2
  done
  grep -q '^ready' "$work/out" || fail "no first frame"
  win=$(timeout 20 xdotool search --sync --name '^twscene$' 2>/dev/null | head -n 1)
  [ -n "$win" ] || fail "no window"
}

# Waits until the output holds a line matching the pattern.
wait_for() {
  for _ in $(seq 1 100); do
    grep -qx "$1" "$work/out" && return 0
    sleep 0.1
  done
  return 1
}

case $2 in
hover)
  python3 "$root/tests/ui/ui_scenes.py" panels "$work" || fail "ui_scenes.py"
  show Panels --size 400x300 --seconds 60 --hover
  xdotool mousemove --window "$win" 79 50
  wait_for 'hover P1' || fail "the pointer at (79, 50) is not over P1"
  xdotool mousemove --window "$win" 80 50
  for _ in $(seq 1 100); do
    last=$(grep '^hover' "$work/out" | tail -n 1)
    [ "$last" != "hover P1" ] && break
    sleep 0.1
  done
  cat "$work/out"
  [ "$last" != "hover P1" ] || fail "the pointer at (80, 50) is still over P1"
  ;;
*)
  fail "unknown case $2"
  ;;
esac
kill "$pid" 2>/dev/null
wait "$pid"
pid=
