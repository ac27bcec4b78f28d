#!/usr/bin/env bash
# The logoff scene in the program against tw-standin on 127.0.0.1: a user logged in
# by the single-sign-on hand-off; the key shortcut "RunLogoff" (Ctrl+L, from the data
# folder's [KeyShortcuts]) asks for the logoff as a script does; the scene takes the
# screen and its text reads "Logging Off...", "Getting initial scene..." and "Running
# initial scene..." in that order (pictures of the box from the X server's screen
# file; the stand-in holds the logoff's reply 2 s); "Security::logoff" reaches the
# stand-in and the login scene runs again. With [UserConfig] AutoLogin on, the program
# quits (0) instead. TW_KEEP_SHOTS=DIR keeps the pictures.
#   TW_FBDIR=DIR logoff-scene.sh BUILD_DIR [login_again|auto_login]
#   (inside xvfb-run -s '-screen 0 1280x1024x24 -fbdir DIR')
set -uo pipefail
build=$(cd "${1:-build}" && pwd)
mode=${2:-login_again}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$here/lib.sh"
D=$(mktemp -d)
data=$D/data
pid=
spid=
shooter=
stop_all() {
  [ -n "$shooter" ] && { touch "$D/stop"; wait "$shooter" 2>/dev/null; }
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  [ -n "$spid" ] && { kill -TERM "$spid" 2>/dev/null; wait "$spid" 2>/dev/null; }
  [ -n "${TW_KEEP_SHOTS:-}" ] && cp -r "$D/shots" "$TW_KEEP_SHOTS" 2>/dev/null
  rm -rf "$D"
}
trap stop_all EXIT
token=tok-alice-7f3e

mkdir "$D/standin" "$D/shots"
cp "$root/tests/data/standin/users.ini" "$root/tests/data/standin/server-key.pem" "$D/standin/"
printf '\n[Fault.Security.logoff]\nDelay = 2\n' >>"$D/standin/users.ini"
start_standin_with_data "$D/standin/users.ini"
printf '\n[KeyShortcuts]\n<Ctrl-l>  RunLogoff = \n' >>"$data/TW.Ini"
[ "$mode" = auto_login ] && printf '\n[UserConfig]\nAutoLogin = 1\n' >>"$data/TW.Ini"

start_at_login "$build/tarnwick"
sso_login

# The pointer out of the box: the server draws it into the screen file, and its shape
# follows what lies under it (the login scene's password field lies there), so a change
# of shape alone would make one more picture.
xdotool mousemove --sync --window "$win" 10 10
# Every picture of the scene's box (the middle 480 x 240 of the window) as it changes,
# read from the X server's screen file.
screen=${TW_FBDIR:-}/Xvfb_screen0
[ -s "$screen" ] || fail "no screen file: run under xvfb-run -s '-fbdir DIR' with TW_FBDIR=DIR"
wx=$(sed -n 's/^ *Absolute upper-left X: *//p' "$data/win.txt")
wy=$(sed -n 's/^ *Absolute upper-left Y: *//p' "$data/win.txt")
python3 "$here/fbwatch.py" "$screen" $((wx + 272)) $((wy + 264)) 480 240 "$D/shots" "$D/stop" &
shooter=$!
timeout 60 sh -c "until test -s '$D/shots/00000.ppm'; do sleep 0.05; done" || fail "the screen is not watched"
xdotool windowfocus --sync "$win" key ctrl+l
wait_for_log 'Running Logoff.' 60 || fail "the key asked for no logoff"
wait_for_log 'Running initial scene...' 60 || fail "the logoff scene did not reach the login scene"
if [ "$mode" = auto_login ]; then
  wait_for_end 60 || fail "the program did not quit after the logoff"
  wait $pid
  rc=$?
  pid=
  [ $rc = 0 ] || fail "the program ended with $rc"
else
  wait_for_log_count 'Scene:TarnwickLogin OnStart Completed' 2 60 || fail "the login scene did not run again"
fi
touch "$D/stop"
wait "$shooter"
shooter=

grep -q '^Security::logoff' "$D/standin.log" || fail "no logoff at the stand-in: $(cat "$D/standin.log")"
texts=$(sed -n 's/.*updateMessage.*\(Logging Off\.\.\.\|Getting initial scene\.\.\.\|Running initial scene\.\.\.\)$/\1/p' \
  "$data/Tarnwick.log" | tr '\n' '|')
[ "$texts" = 'Logging Off...|Getting initial scene...|Running initial scene...|' ] || fail "the texts were: $texts"

# The logoff scene's pictures (its white box) in the order they came, told apart by
# what is inside the box (what lies around it may change too): a text each. fbwatch.py
# writes only pictures the server had drawn whole (one left as it was by a round trip
# to the server), never one read while a text was being drawn. They are kept with
# TW_KEEP_SHOTS=DIR to be looked at.
n=0
last=
for shot in "$D"/shots/*.ppm; do
  [ "$(convert "$shot" -format '%[pixel:p{30,120}]' info:)" = 'srgb(255,255,255)' ] || continue
  inside=$(convert "$shot" -crop 420x180+30+30 +repage rgb:- | md5sum)
  [ "$inside" = "$last" ] && continue
  last=$inside
  convert "$shot" "$D/shots/box-$(printf %03d $n).png"
  n=$((n + 1))
done
# "Getting initial scene..." may stand for one frame only, too short to be read twice
# on a busy machine; with the quit posted first the program may end before the last
# text is drawn. Never more pictures than texts.
least=2
[ "$mode" = auto_login ] && least=1
[ $n -ge $least ] && [ $n -le 3 ] || fail "$n pictures of the logoff scene's box"
echo ok
