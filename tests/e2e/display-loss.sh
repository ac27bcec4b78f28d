#!/usr/bin/env bash
# The X display going away under the running program (the X server ends, a learner's
# desktop session closes): the program ends by its orderly quit, as a SIGTERM ends it,
# within a bounded time. Each case runs the program on an X server of its own, kills the
# server at a point of the run and checks the end: the exit code of the quit path, the
# cause logged once ("The display :N went away: shutting down."), "Shutting Down", the
# runtime's and the network's shutdown in the log, the crash marker AppRunning gone from
# TW.Ini (a start that failed keeps it, as it does with its display), and no line of
# Xlib's own exit or of an abort on the standard error.
#   display-loss.sh CASE BUILD_DIR     (under tests/support/xvfb-run.sh, whose server it kills)
# CASE: login_scene  the demo folder, the server killed once the login scene runs
#       starting     the demo folder, the server killed while the splash is up
#       failure_box  a folder without a login scene, killed while its box asks (ends with 6)
#       session      the user logged in against tw-standin; the logoff reaches the stand-in
set -uo pipefail
case_name=$1
build=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$here/lib.sh"
D=$(mktemp -d)
data=$D/data
pid=
spid=
stop_all() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  [ -n "$spid" ] && { kill -TERM "$spid" 2>/dev/null; wait "$spid" 2>/dev/null; }
  rm -rf "$D"
}
trap stop_all EXIT

# The X server of this case alone, which xvfb-run.sh started and names.
[ -n "${DISPLAY:-}" ] && [ -n "${TW_XVFB_PID:-}" ] || fail "run under tests/support/xvfb-run.sh"

# Starts the program on $data, its pid in $pid, its standard error in $D/stderr.
start_program() {
  ALSOFT_DRIVERS=null SDL_VIDEODRIVER=x11 timeout -s KILL "$life" "$build/tarnwick" -d "$data" >/dev/null 2>"$D/stderr" &
  pid=$!
}

# Ends the X server and waits (at most 60 s) for the program to end; its exit code in $rc.
kill_display() {
  kill -TERM "$TW_XVFB_PID"
  wait_for_end 60 || { kill -KILL "$pid"; fail "the program went on for 60 s without its display"; }
  wait "$pid"
  rc=$?
  pid=
}

expected=0
case "$case_name" in
login_scene)
  "$build/tools/demo-data" "$data" >/dev/null || fail "demo-data"
  quiet_ini "$D/quiet" && cat "$D/quiet" >>"$data/TW.Ini"
  start_program
  wait_for_log 'Scene:TarnwickLogin OnStart Completed' 60 || fail "the login scene did not start"
  wait_for_window 1024 60 || fail "no main window"
  kill_display
  ;;
starting)
  "$build/tools/demo-data" "$data" >/dev/null || fail "demo-data"
  quiet_ini "$D/quiet" && cat "$D/quiet" >>"$data/TW.Ini"
  start_program
  # The splash shows from the start's eighth step on, the network's line comes after it.
  wait_for_log 'UniqueInstance=' 60 || fail "the start did not reach the network"
  kill_display
  ;;
failure_box)
  mkdir -p "$data"
  quiet_ini "$data/TW.Ini"
  start_program
  find_window 60 --onlyvisible --name '^Error displaying login scene.$' || fail "no box"
  kill_display
  # The box answers as a quit does (its negative button): the start ends, and keeps the
  # crash marker as a failed start does.
  expected=6
  ;;
session)
  token=tok-alice-7f3e
  start_standin_with_data "$root/tests/data/standin/users.ini"
  start_program
  wait_for_log 'Scene:TarnwickLogin OnStart Completed' 60 || fail "the login scene did not start"
  sso_login
  kill_display
  grep -q 'Finished network logoff...' "$data/Tarnwick.log" || fail "no network logoff"
  grep -q '^Security::logoff' "$D/standin.log" || fail "no logoff at the stand-in: $(cat "$D/standin.log")"
  ;;
*) fail "no case $case_name" ;;
esac

[ "$rc" = "$expected" ] || fail "the program ended with $rc, not $expected: $(tail -n 5 "$D/stderr")"
[ "$(grep -c "The display $DISPLAY went away: shutting down." "$data/Tarnwick.log")" = 1 ] ||
  fail "the cause is not logged once"
grep -q '================== Shutting Down ==================' "$data/Tarnwick.log" || fail "no orderly shutdown"
grep -q 'Runtime Shutdown Completed' "$data/Tarnwick.log" || fail "the runtime did not shut down"
grep -q 'Leaving INetwork::Shutdown.' "$data/Tarnwick.log" || fail "the network did not shut down"
[ "$expected" != 0 ] || ! grep -q 'AppRunning' "$data/TW.Ini" || fail "the crash marker is still set: $(cat "$data/TW.Ini")"
! grep -Eq 'X connection to|XIO: |malloc|Aborted|double free' "$D/stderr" || fail "$(cat "$D/stderr")"
echo ok
