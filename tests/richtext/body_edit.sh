#!/usr/bin/env bash
# twscene text --body --edit in a real window under Xvfb: a click puts the caret
# before the first character, typed text goes in there, Return breaks the line,
# and Escape ends with the text printed with its line breaks.
#   body_edit.sh TWSCENE      (run under xvfb-run)
set -uo pipefail
twscene=$1
source "$(dirname "$0")/../support/find-window.sh"
dir=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
"$twscene" text --markup 'one two three four' --body 120,200 --size 200x240 --window --edit --seconds 60 \
  >"$dir/out.txt" &
pid=$!
find_window --name '^twscene$' || fail "no window"
xdotool windowfocus --sync "$win"
xdotool mousemove --window "$win" 9 14 click 1
xdotool type --delay 50 'Hi '
xdotool key Return Escape
wait "$pid"
rc=$?
pid=
[ "$rc" -eq 0 ] || fail "exit code $rc"
[ "$(cat "$dir/out.txt")" = "$(printf 'Hi \none two three four')" ] || fail "printed: $(cat "$dir/out.txt")"
echo "PASS: body edit"
