#!/usr/bin/env bash
# The session by hand that the README shows, run as a user runs it: the demo data
# folder (WORK/demo standing for build/demo) with its stand-in configuration, then
#   1. tw-standin --config DEMO/standin/demo.ini --listen 127.0.0.1:12500 ...
#   2. tarnwick -d DEMO/session
#   3. in the login window: "learner", Tab, "tarnwick", Enter
# Activity One must start: its ball rolls along the floor and the speaker's mouth
# moves while it speaks (shots of the window WORK/shots/*.png). Alt+F4 ends the
# program with 0 and the stand-in sees the logoff. The fixed port is the namespace's
# own: the script runs in a network namespace of its own, with its own X server
# (skipped where namespaces are not permitted). Prints "ok".
#   by-hand-session.sh BUILD WORK
set -uo pipefail
build=$(cd "${1:?usage: by-hand-session.sh BUILD WORK}" && pwd)
mkdir -p "${2:?usage: by-hand-session.sh BUILD WORK}" || exit 2
work=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
need_built "$build" tarnwick tools/demo-data tools/tw-standin
if [ -z "${TW_BY_HAND_INSIDE:-}" ]; then
  source "$here/../support/skip.sh"
  need_netns
  exec env TW_BY_HAND_INSIDE=1 unshare -rn bash -c 'ip link set lo up && exec "$0" -s "-screen 0 1280x1024x24" bash "$@"' \
    "$here/../support/xvfb-run.sh" "$0" "$build" "$work"
fi
demo=$work/demo
data=$demo/session
shots=$work/shots
pid=
spid=
stop_all() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  [ -n "$spid" ] && { kill -TERM "$spid" 2>/dev/null; wait "$spid" 2>/dev/null; }
}
trap stop_all EXIT
rm -rf "$demo" "$shots"
mkdir -p "$shots"
# What ./scripts/run makes as build/demo.
"$build/tools/demo-data" "$demo" >/dev/null || fail "demo-data"

# 1. The stand-in of the maker's services.
"$build/tools/tw-standin" --config "$demo/standin/demo.ini" --listen 127.0.0.1:12500 \
  --port-file "$demo/standin/port" --lifetime "$life" 2>"$work/standin.err" &
spid=$!
timeout 60 sh -c "until test -s '$demo/standin/port'; do sleep 0.05; done" ||
  fail "tw-standin wrote no port file: $(cat "$work/standin.err")"

# 2. The program on the demo's session folder (./scripts/run -d build/demo/session).
ALSOFT_DRIVERS=null SDL_VIDEODRIVER=x11 timeout -s KILL "$life" "$build/tarnwick" -d "$data" &
pid=$!
wait_for_log 'Scene:TarnwickLogin OnStart Completed' 60 || fail "the login scene did not start"
wait_for_window 1024 60 || fail "no main window"
eval "$(xdotool getwindowgeometry --shell "$win")"
shot "$shots/1-login.png"

# 3. Name, Tab, password, Enter: the first field has the focus when the scene starts.
xdotool windowfocus --sync "$win"
xdotool type --delay 60 learner
xdotool key Tab
xdotool type --delay 60 tarnwick
xdotool key Return
wait_for_log 'Login result 0: ' 60 || fail "the login failed: $(grep 'Login result' "$data/Tarnwick.log")"
wait_for_log 'Scene:Activity1 OnStart Completed' 60 || fail "Activity One did not start"

# The ball rolls and the speaker's mouth moves: shots a third of a second apart while
# the sentence is spoken, each part of the window compared with the first shot's. The
# shots are taken as the server's own dumps and made PNGs only afterwards: on a busy
# machine a conversion takes seconds, and shots that far apart missed the sentence.
ball=(430 450 910 525)
mouth=(220 370 280 415)
for i in $(seq 0 14); do
  xwd -silent -id "$win" >"$work/dump-$i.xwd" || fail "no shot"
  sleep 0.3
done
for i in $(seq 0 14); do
  convert "xwd:$work/dump-$i.xwd" "png:$shots/2-activity1-$i.png" || fail "no shot"
  rm -f "$work/dump-$i.xwd"
done
changed() {
  local l=$1 t=$2 r=$3 b=$4 n=0 i crop
  crop="$((r - l))x$((b - t))+$(wx "$l")+$(wy "$t")"
  for i in $(seq 0 14); do
    convert "$shots/2-activity1-$i.png" +repage -crop "$crop" +repage "$work/part-$i.png"
  done
  for i in $(seq 1 14); do
    [ "$(compare -metric AE "$work/part-0.png" "$work/part-$i.png" null: 2>&1)" != 0 ] && n=$((n + 1))
  done
  echo "$n"
}
[ "$(changed "${ball[@]}")" -ge 3 ] || fail "the ball does not roll"
[ "$(changed "${mouth[@]}")" -ge 2 ] || fail "the speaker's mouth does not move"

close_with_alt_f4
echo ok
