#!/usr/bin/env bash
# The session by hand that the README shows, run as a user runs it: the demo data
# folder (WORK/demo standing for build/demo) with its stand-in configuration, then
#   1. tw-standin --config DEMO/standin/demo.ini --listen 127.0.0.1:12500 ...
#   2. tarnwick -d DEMO/session
#   3. in the login window: "learner", Tab, "tarnwick", Enter
# Activity One must start: its ball rolls along the floor and the speaker's mouth
# moves while it speaks (pictures of both in WORK/shots/). Alt+F4 ends the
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
  mkdir -p "$work/screen"
  exec env TW_BY_HAND_INSIDE=1 unshare -rn bash -c 'ip link set lo up && exec "$0" -s "$1" bash "${@:2}"' \
    "$here/../support/xvfb-run.sh" "-screen 0 1280x1024x24 -fbdir $work/screen" "$0" "$build" "$work"
fi
demo=$work/demo
data=$demo/session
shots=$work/shots
pid=
spid=
watchers=()
stop_all() {
  touch "$work/stop"
  for w in "${watchers[@]}"; do wait "$w" 2>/dev/null; done
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  [ -n "$spid" ] && { kill -TERM "$spid" 2>/dev/null; wait "$spid" 2>/dev/null; }
  rm -f "$work/stop"
}
trap stop_all EXIT
rm -rf "$demo" "$shots" "$work/stop"
mkdir -p "$shots/ball" "$shots/mouth"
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

# The ball and the speaker's mouth, watched in the server's screen file from now on (a
# python3 started later may take seconds on a busy machine, the sentence as long): each
# picture of each that differs from the one before, in the order drawn.
ball=(430 450 910 525)
mouth=(220 370 280 415)
screen=$work/screen/Xvfb_screen0
[ -s "$screen" ] || fail "no screen file"
left=$(xwininfo -id "$win" | sed -n 's/^ *Absolute upper-left X: *//p')
top=$(xwininfo -id "$win" | sed -n 's/^ *Absolute upper-left Y: *//p')
watch_part() {
  python3 "$here/fbwatch.py" "$screen" $((left + $(wx "$2"))) $((top + $(wy "$3"))) $(($4 - $2)) $(($5 - $3)) \
    "$shots/$1" "$work/stop" &
  watchers+=($!)
}
watch_part ball "${ball[@]}"
watch_part mouth "${mouth[@]}"
for part in ball mouth; do
  for _ in $(seq 1200); do [ -e "$shots/$part/00000.ppm" ] && break; sleep 0.05; done
  [ -e "$shots/$part/00000.ppm" ] || fail "the $part is not watched"
done

# 3. Name, Tab, password, Enter: the first field has the focus when the scene starts.
xdotool windowfocus --sync "$win"
xdotool type --delay 60 learner
xdotool key Tab
xdotool type --delay 60 tarnwick
xdotool key Return
wait_for_log 'Login result 0: ' 60 || fail "the login failed: $(grep 'Login result' "$data/Tarnwick.log")"
wait_for_log 'Scene:Activity1 OnStart Completed' 60 || fail "Activity One did not start"

# The ball rolls and the speaker's mouth moves: each shows at least three pictures of the
# activity (told from the login scene's by a colour where the ball never comes: the floor's
# right end; the face beside the mouth), so the first of them and two changes. Each
# picture is looked at once, as it comes, with od (no interpreter in a loop).
#   shown PART LEFT TOP RIGHT BOTTOM X Y RRGGBB
# counts PART's new pictures (of the stage rectangle) with the colour at the stage pixel (X, Y).
declare -A looked=([ball]=0 [mouth]=0) activity=([ball]=0 [mouth]=0)
shown() {
  local part=$1 l=$2 t=$3 r=$4 b=$5 x=$6 y=$7 colour=$8 file at
  # Behind the header "P6\n", "W H\n", "255\n", three bytes a pixel.
  local size="$((r - l)) $((b - t))"
  at=$((3 + ${#size} + 1 + 4 + ((y - t) * (r - l) + x - l) * 3))
  while file=$(printf '%s/%s/%05d.ppm' "$shots" "$part" "${looked[$part]}") && [ -e "$file" ]; do
    colours_within 8 "$colour" "$(od -An -tx1 -v -j $at -N 3 "$file" | tr -d ' \n')" &&
      activity[$part]=$((activity[$part] + 1))
    looked[$part]=$((looked[$part] + 1))
  done
}
looked_enough() {
  shown ball "${ball[@]}" 905 522 0E4E30
  shown mouth "${mouth[@]}" 221 371 F2C9A0
  [ "${activity[ball]}" -ge 3 ] && [ "${activity[mouth]}" -ge 3 ]
}
for _ in $(seq 600); do
  looked_enough && break
  sleep 0.1
done
touch "$work/stop"
for w in "${watchers[@]}"; do wait "$w"; done
watchers=()
looked_enough
shot "$shots/2-activity1.png"
[ "${activity[ball]}" -ge 3 ] || fail "the ball does not roll (${activity[ball]} pictures of it)"
[ "${activity[mouth]}" -ge 3 ] || fail "the speaker's mouth does not move (${activity[mouth]} pictures of it)"

close_with_alt_f4
echo ok
