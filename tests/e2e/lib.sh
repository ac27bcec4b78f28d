# Helpers the end-to-end scripts share (sourced). They read $data, the data
# folder whose Tarnwick.log the program writes.
#
# No step has a time of its own: each waits for a condition (a log line, a window, a
# pixel) at most a minute, far more than a machine ten times slower than a quiet one
# needs, and the children a script starts live as long as the test may ($life, the
# suite's time-out: TW_TEST_TIMEOUT of cmake/TwTargets.cmake); the script ends them
# itself, so the bound only ends one that a killed script left behind.
life=600

# Prints the failure and the end of the log, and ends the script with 1.
fail() {
  echo "FAIL: $*"
  [ -e "$data/Tarnwick.log" ] && tail -n 40 "$data/Tarnwick.log"
  exit 1
}

# Ends the script with 2 before it starts anything unless the build folder holds each
# program (tarnwick, tools/NAME), saying which are missing and how to build them.
#   need_built BUILD_DIR PROGRAM...
need_built() {
  local build=$1 program missing=()
  shift
  for program in "$@"; do
    [ -x "$build/$program" ] || missing+=("$program")
  done
  [ ${#missing[@]} = 0 ] && return 0
  echo "$(basename "$0"): $build lacks ${missing[*]}; build with: ./scripts/configure ${missing[*]##*/}" >&2
  exit 2
}

# Writes a TW.Ini that keeps the program off the network: no listener, no UDP port (so
# no peer-group broadcast and no domain discovery), no request.
quiet_ini() {
  printf '[AppConfig]\nGoOnline = false\nAllowListeners = false\nUdpPort = 0\n' >"$1"
}

# Waits until the log holds the text, at most the seconds given; false when it never did.
wait_for_log() {
  for _ in $(seq 1 $(($2 * 10))); do
    grep -q "$1" "$data/Tarnwick.log" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# Waits until the log holds the text at least N times, at most the seconds given.
wait_for_log_count() {
  for _ in $(seq 1 $(($3 * 10))); do
    [ "$(grep -c "$1" "$data/Tarnwick.log" 2>/dev/null)" -ge "$2" ] && return 0
    sleep 0.1
  done
  return 1
}

# Waits until the program $pid (or the one that $pid, a timeout, runs) has a viewable
# window at least WIDTH wide, at most the seconds given; its id in $win.
wait_for_window() {
  local id program
  program=$(pgrep -P "$pid" | head -n 1)
  program=${program:-$pid}
  for _ in $(seq 1 $(($2 * 10))); do
    for id in $(xdotool search --onlyvisible --pid "$program" 2>/dev/null); do
      xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' || continue
      [ "$(xwininfo -id "$id" 2>/dev/null | sed -n 's/^ *Width: //p')" -ge "$1" ] 2>/dev/null && { win=$id; return 0; }
    done
    sleep 0.1
  done
  return 1
}

# find_window [SECONDS] SEARCH...: the window xdotool finds, its id in $win.
source "$(dirname "${BASH_SOURCE[0]}")/../support/find-window.sh"

# Waits until the splash (a window named Tarnwick narrower than the main window) is
# gone, at most the seconds given: it stays until the main window's first frame is on
# the screen, so a search by name right after the login scene started may meet it.
wait_for_splash_gone() {
  local end=$((SECONDS + $1))
  while python3 "$(dirname "${BASH_SOURCE[0]}")/xtree.py" stack |
    awk 'NF == 4 && $4 == "Tarnwick" && $2 < 1024 {found = 1} END {exit !found}'; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.05
  done
}

# Starts the program on $data in an X window with its pid in $pid, waits for it to
# start the login scene and to show its main window (the splash, also named Tarnwick,
# gone after its first frame), and writes xwininfo of that window to $data/win.txt;
# fails when there is none.
start_at_login() {
  ALSOFT_DRIVERS=null SDL_VIDEODRIVER=x11 timeout -s KILL "$life" "$1" -d "$data" &
  pid=$!
  wait_for_log 'Scene:TarnwickLogin OnStart Completed' 60 || { kill -KILL $pid; fail "the login scene did not start"; }
  wait_for_window 1024 60 || { kill -KILL $pid; fail "no main window"; }
  wait_for_splash_gone 60 || { kill -KILL $pid; fail "the splash stayed"; }
  xwininfo -id "$win" >"$data/win.txt" || { kill -KILL $pid; fail "no window named Tarnwick"; }
}

# Starts tw-standin on 127.0.0.1 with the configuration (its pid in $spid, its request
# log $D/standin.log) and makes the demo data folder $data pointed at it: the name
# server, the server key, the listen proxy "always", listeners off.
start_standin_with_data() {
  timeout -s KILL "$life" "$build/tools/tw-standin" --config "$1" --listen 127.0.0.1:0 \
    --port-file "$D/port" --log "$D/standin.log" --lifetime "$life" 2>"$D/standin.err" &
  spid=$!
  timeout 60 sh -c "until test -s '$D/port'; do sleep 0.05; done" || fail "tw-standin wrote no port file"
  "$build/tools/demo-data" "$data" >/dev/null || fail "demo-data"
  printf '\n[AppConfig]\nGoOnline = true\nAllowListeners = false\nUdpPort = 0\nNSHost = 127.0.0.1\nNSPort = %s\nServerPublicKey = %s\nUseListenProxy = always\n' \
    "$(cat "$D/port")" "$(base64 -w0 "$root/tests/data/standin/server-pub.der")" >>"$data/TW.Ini"
}

# Hands the running program 'tarnwick://doSSO/?token=$token' from a second start (which
# ends with 2) and waits until the user is logged in.
sso_login() {
  ALSOFT_DRIVERS=null timeout -s KILL "$life" "$build/tarnwick" -d "$data" -o "tarnwick://doSSO/?token=$token" \
    >/dev/null 2>&1
  local rc2=$?
  [ $rc2 = 2 ] || fail "the second start ended with $rc2"
  wait_for_log 'IAdmin::login returned loginOk.' 60 || fail "no login: $(cat "$D/standin.log")"
  wait_for_log 'finished doRealLogin' 60 || fail "the login did not finish"
}

# Stage pixels of the demo's 1024 x 768 stage to pixels of the window $win (its size in
# $WIDTH and $HEIGHT, from xdotool getwindowgeometry --shell): the stage's middle is the window's.
wx() { echo $(($1 - 512 + WIDTH / 2)); }
wy() { echo $(($1 - 384 + HEIGHT / 2)); }

# Whether two colours (RRGGBB) are within the tolerance of each other on each channel.
# Shell arithmetic: a check that runs in loops starts no interpreter.
#   colours_within TOLERANCE RRGGBB RRGGBB
colours_within() {
  local tolerance=$1 a=$2 b=$3 i d
  [[ $a =~ ^[0-9A-Fa-f]{6}$ && $b =~ ^[0-9A-Fa-f]{6}$ ]] || return 1
  for i in 0 2 4; do
    d=$((16#${a:i:2} - 16#${b:i:2}))
    ((d <= tolerance && -d <= tolerance)) || return 1
  done
}

# The colour (RRGGBB) of a stage pixel of a PNG shot of the window.
colour_at() { convert "$1" -format "%[hex:u.p{$(wx "$2"),$(wy "$3")}]" info: | cut -c1-6; }

# An xwd shot of the window $win as a PNG file; fails the script when none can be taken.
shot() { xwd -silent -id "$win" | convert xwd:- "png:$1" || fail "no shot"; }

# How many pixels of a stage rectangle (left top right bottom) of the PNG are within 40 of the
# colour (RRGGBB) on each channel; the window sits at (DX, DY) in the PNG (0 0 for a shot of it).
pixels_near() {
  local png=$1 dx=$2 dy=$3 l=$4 t=$5 r=$6 b=$7 want=$8
  # od and awk: a check that runs in loops starts no interpreter.
  convert "$png" +repage -crop "$((r - l))x$((b - t))+$((dx + $(wx "$l")))+$((dy + $(wy "$t")))" -depth 8 rgb:- |
    od -An -v -tu1 -w3 |
    awk -v r=$((16#${want:0:2})) -v g=$((16#${want:2:2})) -v b=$((16#${want:4:2})) '
      function near(a, w) { return a - w <= 40 && w - a <= 40 }
      near($1, r) && near($2, g) && near($3, b) { n++ }
      END { print n + 0 }'
}

# Shoots the window into the PNG until at least LEAST pixels of the stage rectangle
# (left top right bottom) show the colour (RRGGBB); false when they do not within 60 s.
#   shot_until PNG LEAST COLOUR LEFT TOP RIGHT BOTTOM
shot_until() {
  local png=$1 least=$2 colour=$3 end=$((SECONDS + 60))
  shift 3
  while :; do
    shot "$png"
    [ "$(pixels_near "$png" 0 0 "$@" "$colour")" -ge "$least" ] && return 0
    [ $SECONDS -lt $end ] || return 1
    sleep 0.2
  done
}

# Closes the window $win with Alt+F4 and waits for the program $pid to end (at most
# 60 s); fails unless it ended with 0. $pid is emptied.
close_with_alt_f4() {
  xdotool key --window "$win" alt+F4
  wait_for_end 60 || fail "the program did not end within 60 s of Alt+F4"
  wait "$pid"
  local rc=$?
  pid=
  [ $rc -eq 0 ] || fail "Alt+F4 ended the program with $rc"
}

# Waits until the program $pid has ended, at most the seconds given; false when it has not.
wait_for_end() {
  local end=$((SECONDS + $1))
  while kill -0 "$pid" 2>/dev/null; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.1
  done
}
