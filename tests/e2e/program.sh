#!/usr/bin/env bash
# The program as a user starts it, run from a copy in a folder of its own:
#   program.sh CASE TARNWICK DEMO_DATA
set -uo pipefail
source "$(dirname "$0")/lib.sh"
case_name=$1
program=$2
demo_data=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/data"
cp "$program" "$work/bin/tarnwick"
tw="$work/bin/tarnwick"
data="$work/data"

case "$case_name" in
run_as_service)
  printf '[AppConfig]\nRunAsService=1\n' >"$data/TW.Ini"
  timeout "$life" "$tw" -d "$data" -a whatever
  rc=$?
  [ $rc -eq 0 ] || fail "exit code $rc"
  [ ! -e "$data/Tarnwick.log" ] || fail "a service start wrote a log"
  ;;
no_video_card)
  # No display: the start ends before the network starts (no log file yet), saying so.
  quiet_ini "$data/TW.Ini"
  SDL_VIDEODRIVER=none timeout "$life" "$tw" -d "$data" 2>"$work/stderr"
  rc=$?
  [ $rc -eq 3 ] || fail "exit code $rc"
  grep -q 'No display could be opened with SDL_VIDEODRIVER=none' "$work/stderr" || fail "$(cat "$work/stderr")"
  # The display's words say it; no line after them repeats it.
  ! grep -q 'Failed to Create the Video Card object.' "$work/stderr" || fail "the video card line on the terminal"
  ;;
no_audio_device)
  quiet_ini "$data/TW.Ini"
  SDL_VIDEODRIVER=dummy ALSOFT_DRIVERS=no-such-driver timeout "$life" "$tw" -d "$data" 2>"$work/stderr"
  rc=$?
  [ $rc -eq 4 ] || fail "exit code $rc"
  grep -q "Message box 'Audio Device Failure' could not be shown (answered 1)" "$data/Tarnwick.log" || fail "no box"
  # The standard error says what the box says, with what runs the program without sound.
  grep -q 'The audio device on this computer is missing.* start it with ALSOFT_DRIVERS=null' "$work/stderr" ||
    fail "$(cat "$work/stderr")"
  ;;
headless_run)
  # A new user's data folder, a headless run ended by SIGTERM through the quit path.
  "$demo_data" "$data/demo" >/dev/null || fail "demo-data"
  SDL_VIDEODRIVER=dummy ALSOFT_DRIVERS=null "$tw" -d "$data/demo" &
  pid=$!
  data="$data/demo"
  wait_for_log 'Scene:TarnwickLogin OnStart Completed' 60 || { kill -KILL $pid; fail "did not start"; }
  grep -q 'Determined we did not need to, or could not, open firewall.' "$data/Tarnwick.log" || fail "no firewall line"
  kill -TERM $pid
  wait $pid
  rc=$?
  [ $rc -eq 0 ] || fail "exit code $rc"
  grep -q 'Runtime Shutdown Completed' "$data/Tarnwick.log" || fail "no shutdown line"
  grep -q 'AppRunning' "$data/TW.Ini" && fail "a clean run left the crash marker"
  grep -q 'RenderEngine' "$data/TW.Ini" || fail "the settings were not saved"
  # The second start rotates the first run's log into logs/. A job started with
  # '&' ignores SIGINT; python gives the program the default handling back.
  SDL_VIDEODRIVER=dummy ALSOFT_DRIVERS=null python3 -c \
    'import os, signal, sys; signal.signal(signal.SIGINT, signal.SIG_DFL); os.execv(sys.argv[1], sys.argv[1:])' \
    "$tw" -d "$data" &
  pid=$!
  for _ in $(seq 1 100); do [ -e "$data/logs/Tarnwick.0.log" ] && break; sleep 0.1; done
  wait_for_log 'Runtime Initialization Completed' 60 || { kill -KILL $pid; fail "did not start again"; }
  kill -INT $pid
  wait $pid
  rc=$?
  [ $rc -eq 0 ] || fail "exit code $rc after SIGINT"
  grep -q 'Runtime Shutdown Completed' "$data/logs/Tarnwick.0.log" || fail "the first log was not kept"
  ;;
window_under_xvfb)
  "$demo_data" "$data/demo" >/dev/null || fail "demo-data"
  data="$data/demo"
  ALSOFT_DRIVERS=null SDL_VIDEODRIVER=x11 "$tw" -d "$data" &
  pid=$!
  # The splash (also named Tarnwick) goes once the login scene's first frame is on the screen.
  wait_for_log 'Scene:TarnwickLogin OnStart Completed' 60 || { kill -KILL $pid; fail "did not start"; }
  wait_for_splash_gone 60 || { kill -KILL $pid; fail "the splash stayed"; }
  find_window --name '^Tarnwick$' && info=$(xwininfo -id "$win") || { kill -KILL $pid; fail "no window named Tarnwick"; }
  grep -q 'Width: 1024' <<<"$info" && grep -q 'Height: 768' <<<"$info" || { kill -KILL $pid; fail "$info"; }
  kill -TERM $pid
  wait $pid
  rc=$?
  [ $rc -eq 0 ] || fail "exit code $rc"
  grep -q 'Runtime Shutdown Completed' "$data/Tarnwick.log" || fail "no shutdown line"
  ;;
*)
  fail "unknown case $case_name"
  ;;
esac
echo "PASS: $case_name"
