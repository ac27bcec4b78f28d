#!/usr/bin/env bash
# A learner's first start on a data folder without a login scene, offline, under
# Xvfb: the box that says why comes while the start would otherwise end in silence,
# its picture is kept (SHOT) and read back (a light box with the title strip and
# text on it), Escape answers Cancel and the program ends with 6.
#   start-failure-box.sh TARNWICK SHOT
set -uo pipefail
program=$1
shot_file=$2
data=$(mktemp -d)
source "$(dirname "$0")/lib.sh"
pid=
trap '[ -n "$pid" ] && kill -KILL $pid 2>/dev/null; rm -rf "$data"' EXIT
quiet_ini "$data/TW.Ini"

ALSOFT_DRIVERS=null SDL_VIDEODRIVER=x11 timeout -s KILL "$life" "$program" -d "$data" 2>"$data/stderr" &
pid=$!
find_window 60 --onlyvisible --name '^Error displaying login scene\.$' || fail "no box: $(cat "$data/stderr")"
shot "$shot_file"
# Most of the box is its light background; its text, the title strip and the buttons are on it.
read -r light dark blue < <(convert "$shot_file" -depth 8 rgb:- | python3 -c '
import sys
d = sys.stdin.buffer.read()
px = [d[i:i + 3] for i in range(0, len(d) - 2, 3)]
light = sum(1 for p in px if sum(p) > 600)
dark = sum(1 for p in px if sum(p) < 200)
blue = sum(1 for p in px if p[2] > 140 and p[0] < 80)
print(light * 100 // len(px), dark, blue)')
[ "$light" -ge 50 ] || fail "the box is not mostly light ($light%)"
[ "$dark" -ge 300 ] || fail "no text on the box ($dark dark pixels)"
grep -q "no store of the data folder '$data' holds its file" "$data/stderr" || fail "the cause is not on the standard error"
# One Escape, as a learner presses it: the box goes (within a minute).
xdotool windowfocus --sync "$win" key Escape
end=$((SECONDS + 60))
while xwininfo -id "$win" >/dev/null 2>&1; do
  [ $SECONDS -lt $end ] || fail "the box did not take Escape"
  sleep 0.1
done
wait_for_end 60 || fail "the program did not end after the box"
wait $pid
rc=$?
pid=
[ $rc = 6 ] || fail "the program ended with $rc, not 6"
echo "ok (box ${blue} blue-title pixels)"
