#!/usr/bin/env bash
# One instance per data folder, with real copies of the program under Xvfb:
#   instance.sh hand_off TARNWICK DEMO_DATA
#     a second start on the same data folder hands its -o URL to the first and
#     ends with code 2; the first logs the hand-off and the token is nowhere in
#     the data folder;
#   instance.sh side_by_side TARNWICK DEMO_DATA
#     a start on another data folder runs beside the first and shows its login
#     scene; SIGTERM ends both.
# Runs inside xvfb-run.
set -uo pipefail
case_name=$1
program=$2
demo_data=$3

source "$(dirname "$0")/lib.sh"
pid=
pid2=

case "$case_name" in
hand_off)
  D=$(mktemp -d)
  data=$D
  trap 'kill -KILL $pid 2>/dev/null; rm -rf "$D"' EXIT
  "$demo_data" "$D" >/dev/null || fail "demo-data"
  start_at_login "$program"
  ALSOFT_DRIVERS=null timeout -s KILL "$life" "$program" -d "$D" -o 'tarnwick://doSSO/?token=s3cret'
  rc2=$?
  [ $rc2 = 2 ] || fail "second start ended with $rc2"
  wait_for_log 'Handling Open URL' 60 || fail "no hand-off in the log"
  xdotool windowfocus --sync "$win" key alt+F4
  wait_for_end 60 || fail "the program did not end within 60 s of Alt+F4"
  wait $pid
  ! grep -rq s3cret "$D" || fail "the token is stored in the data folder: $(grep -rl s3cret "$D")"
  ;;
side_by_side)
  D1=$(mktemp -d)
  D2=$(mktemp -d)
  data=$D1
  trap 'kill -KILL $pid $pid2 2>/dev/null; rm -rf "$D1" "$D2"' EXIT
  "$demo_data" "$D1" >/dev/null || fail "demo-data"
  "$demo_data" "$D2" >/dev/null || fail "demo-data"
  start_at_login "$program"
  ALSOFT_DRIVERS=null timeout -s KILL "$life" "$program" -d "$D2" &
  pid2=$!
  data=$D2
  wait_for_log 'Scene:TarnwickLogin OnStart Completed' 60 || fail "no login scene in the second data folder"
  kill -0 $pid || { data=$D1; fail "the first program ended"; }
  kill -TERM $pid2 $pid
  wait $pid2 || fail "the second program ended with $?"
  wait $pid
  ;;
*)
  fail "unknown case $case_name"
  ;;
esac
echo "PASS $case_name"
