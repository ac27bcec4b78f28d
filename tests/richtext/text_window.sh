#!/usr/bin/env bash
# twscene text in a real window under Xvfb: the window titled "twscene" shows what
# the offscreen PNG shows (the selection's fill at its top-left corner), and
# Escape closes it.
#   text_window.sh TWSCENE      (run under xvfb-run)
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

"$twscene" text --markup 'Plain {b}bold{} {c=C02020}red' --select 0,5 --size 320x48 --png "$dir/off.png" \
  --window --seconds 60 &
pid=$!
find_window --name '^twscene$' || fail "no window"
# Waits for the picture to be presented: the selection's fill at (9, 9).
shown=
for _ in $(seq 1 600); do
  if xwd -silent -id "$win" 2>/dev/null | convert xwd:- "$dir/win.png" 2>/dev/null &&
    [ "$(convert "$dir/win.png" -format '%[hex:u.p{9,9}]' info:)" = 3060C0 ]; then
    shown=1
    break
  fi
  sleep 0.1
done
[ -n "$shown" ] || fail "the window never showed the selection"
[ -f "$dir/off.png" ] || fail "no offscreen picture"
[ "$(identify -format '%wx%h' "$dir/win.png")" = 320x48 ] || fail "window size $(identify -format '%wx%h' "$dir/win.png")"
n=$(compare -metric AE -fuzz 5% "$dir/win.png" "$dir/off.png" null: 2>&1)
[ "${n%%.*}" -lt 20 ] || fail "$n pixels differ from the offscreen picture"
if [ -n "${TW_SCREENSHOT:-}" ]; then cp "$dir/win.png" "$TW_SCREENSHOT"; fi
xdotool windowfocus --sync "$win" key Escape
wait "$pid"
rc=$?
pid=
[ "$rc" -eq 0 ] || fail "exit code $rc"
echo "PASS: text window"
