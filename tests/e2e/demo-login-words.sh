#!/usr/bin/env bash
# The demo login scene's button and result words in the program's window, on the
# demo data folder as demo-data makes it (offline): the pointer over "Log in" lights
# the button up (its hilited face), a press darkens it (its down face), and the
# release signs in; offline, the status line says in words that there is no
# connection, on the grid of the card's other parts (login_card_grid.py), and the log
# keeps the code ("Login result 4: No connection ...").
# Then a name, Tab, a password and Enter in the password field sign in the same way.
# The terminal the program was started from shows warnings and errors alone, and no
# error for being offline; the log file keeps every line (the trace channels' too).
# Shots of the window go to WORK/shots. Prints "ok".
#   demo-login-words.sh BUILD WORK      (inside xvfb-run -s '-screen 0 1280x1024x24')
set -uo pipefail
build=$(cd "${1:?usage: demo-login-words.sh BUILD WORK}" && pwd)
mkdir -p "${2:?usage: demo-login-words.sh BUILD WORK}" || exit 2
work=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
data=$work/demo
shots=$work/shots
pid=
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null' EXIT
rm -rf "$data" "$shots"
mkdir -p "$shots"
"$build/tools/demo-data" "$data" >/dev/null || fail "demo-data"

# The button and the status line, in stage pixels
# (tools/demo-data/LoginTexts.h); the button's faces (its up face, a shade darker
# with a gold rim when hilited, darker still when down: DemoButtons.cpp); the status
# line's words, light on the card.
button=(288 529 736 565)
status_text=(288 498 736 521)
words=F0F0F5
up=2E7D5B
rim=FFD040
down=123224

start_at_login "$build/tarnwick" 2>"$work/terminal"
eval "$(xdotool getwindowgeometry --shell "$win")"
# The button shows a face: at least 1000 of its pixels in the face's colour.
face() { shot_until "$shots/$1.png" 1000 "$2" "${button[@]}"; }

xdotool mousemove --window "$win" "$(wx 300)" "$(wy 600)"
face 1-up "$up" || fail "the button does not show its up face"
# The status line says nothing before a login.
[ "$(pixels_near "$shots/1-up.png" 0 0 "${status_text[@]}" "$words")" = 0 ] || fail "the status line shows before a login"
xdotool mousemove --window "$win" "$(wx 512)" "$(wy 547)"
# The lit face is close to the up face: its gold rim tells them apart.
shot_until "$shots/2-hover.png" 200 "$rim" "${button[@]}" || fail "the pointer over the button does not light it up"
xdotool mousedown 1
face 3-pressed "$down" || fail "a press does not darken the button"
xdotool mouseup 1
wait_for_log 'Login result 4: No connection to the server' 60 || fail "no words for the refused login: $(grep 'Login result' "$data/Tarnwick.log")"
shot_until "$shots/4-refused.png" 100 "$words" "${status_text[@]}" || fail "no words in the status line"
# The status line on the grid of the labels, the boxes and the button.
convert "$shots/4-refused.png" ppm:- | python3 "$here/login_card_grid.py" $((WIDTH / 2 - 512)) $((HEIGHT / 2 - 384)) --status ||
  fail "the card's parts are not on one grid"

# Enter in the password field signs in.
xdotool mousemove --window "$win" "$(wx 512)" "$(wy 390)" click 1
xdotool type --delay 60 someone
xdotool key Tab
xdotool type --delay 60 pw-7d1e
xdotool key Return
wait_for_log_count 'Login result 4: ' 2 60 || fail "Enter in the password field did not sign in"
shot "$shots/5-enter.png"

close_with_alt_f4
! grep -rqaF -- pw-7d1e "$data" || fail "the password is written down"
# The demo folder has no domain (it stays off the network): that warning is all.
[ "$(cat "$work/terminal")" = "WARNING:Could not auto discover domain. Defaulting to demo." ] ||
  fail "the terminal showed: $(cat "$work/terminal")"
for line in 'Runtime Started: ' 'v-- Audio Engine Initializing...' 'Login result 4: No connection' \
  'NOTIFY: RT: '; do
  grep -qF -- "$line" "$data/Tarnwick.log" || fail "the log file lacks '$line'"
done
echo ok
