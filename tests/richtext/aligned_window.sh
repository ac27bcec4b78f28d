#!/usr/bin/env bash
# twscene text --aligned in real windows under Xvfb:
# 1. a wrapped body: a click left of the second row puts the caret at that row's
#    start, Return there ends the row above (no new row), typing goes on there,
#    and Escape ends with the text printed with its line ends;
# 2. a centred row in a middle block: the window shows what the offscreen PNG
#    shows, with the text in the middle of the window.
#   aligned_window.sh TWSCENE      (run under xvfb-run)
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

markup='aaaa bbbb cccc'
"$twscene" text --aligned --markup "$markup" --body 120,200 --rows >"$dir/rows.txt" || fail "no rows"
[ "$(wc -l <"$dir/rows.txt")" -eq 2 ] || fail "rows: $(cat "$dir/rows.txt")"
y=$(awk 'NR == 2 {print int($3 + $4 / 2)}' "$dir/rows.txt")
"$twscene" text --aligned --markup "$markup" --body 120,200 --size 160x240 --window --edit --seconds 60 \
  >"$dir/out.txt" &
pid=$!
find_window --name '^twscene$' || fail "no window"
xdotool windowfocus --sync "$win"
xdotool mousemove --window "$win" 4 "$y" click 1
xdotool key Return
xdotool type --delay 50 'x'
xdotool key Escape
wait "$pid"
rc=$?
pid=
[ "$rc" -eq 0 ] || fail "exit code $rc"
[ "$(cat "$dir/out.txt")" = "$(printf 'aaaa bbbb \nxcccc')" ] || fail "printed: $(cat "$dir/out.txt")"
# The first window gone from the server, so that the next search cannot meet it.
for _ in $(seq 600); do xwininfo -id "$win" >/dev/null 2>&1 || break; sleep 0.1; done

"$twscene" text --aligned --halign 1 --valign 1 --markup 'centred' --body 200,120 --size 216x136 \
  --png "$dir/off.png" --window --seconds 60 &
pid=$!
find_window --name '^twscene$' || fail "no window"
# Waits for the picture to be presented: something other than white.
shown=
for _ in $(seq 1 600); do
  if xwd -silent -id "$win" 2>/dev/null | convert xwd:- "$dir/win.png" 2>/dev/null &&
    [ "$(convert "$dir/win.png" -trim -format '%w' info: 2>/dev/null)" -gt 10 ]; then
    shown=1
    break
  fi
  sleep 0.1
done
[ -n "$shown" ] || fail "the window never showed the text"
n=$(compare -metric AE -fuzz 5% "$dir/win.png" "$dir/off.png" null: 2>&1)
[ "${n%%.*}" -lt 20 ] || fail "$n pixels differ from the offscreen picture"
read -r x w top h < <(convert "$dir/win.png" -trim -format '%X %w %Y %h' info:)
python3 -c "import sys; x, w, y, h = map(int, sys.argv[1:]); sys.exit(abs(x + w / 2 - 108) > 3 or abs(y + h / 2 - 68) > 6)" \
  "${x#+}" "$w" "${top#+}" "$h" || fail "the text is at $x $top (${w}x$h), not in the middle"
xdotool windowfocus --sync "$win" key Escape
wait "$pid"
rc=$?
pid=
[ "$rc" -eq 0 ] || fail "exit code $rc"
echo "PASS: aligned windows"
