#!/usr/bin/env bash
# One instance per data folder, with real copies of the program under Xvfb:
#   instance.sh hand_off TARNWICK DEMO_DATA
#     a second start on the same data folder hands its -o URL to the first and
#     ends with code 2; the first logs the hand-off and the token is nowhere in
#     the data folder;
#   instance.sh side_by_side TARNWICK DEMO_DATA
#     a start on another data folder runs beside the first (the time-out ends it)
#     and shows its login scene.
# Runs inside xvfb-run.
set -uo pipefail
case_name=$1
program=$2
demo_data=$3

fail() {
  echo "FAIL: $*"
  exit 1
}

case "$case_name" in
hand_off)
  D=$(mktemp -d)
  trap 'rm -rf "$D"' EXIT
  "$demo_data" "$D" >/dev/null || fail "demo-data"
  ALSOFT_DRIVERS=null sh -c "timeout -s KILL 60 '$program' -d '$D' & sleep 6; '$program' -d '$D' -o 'tarnwick://doSSO/?token=s3cret'; echo \$? >'$D/rc2'; sleep 2; xdotool search --name '^Tarnwick\$' windowfocus --sync key alt+F4; wait"
  [ "$(cat "$D/rc2")" = 2 ] || { tail -n 40 "$D/Tarnwick.log"; fail "second start ended with $(cat "$D/rc2")"; }
  grep -q 'Handling Open URL' "$D/Tarnwick.log" || { tail -n 40 "$D/Tarnwick.log"; fail "no hand-off in the log"; }
  ! grep -rq s3cret "$D" || fail "the token is stored in the data folder: $(grep -rl s3cret "$D")"
  ;;
side_by_side)
  D1=$(mktemp -d)
  D2=$(mktemp -d)
  trap 'rm -rf "$D1" "$D2"' EXIT
  "$demo_data" "$D1" >/dev/null || fail "demo-data"
  "$demo_data" "$D2" >/dev/null || fail "demo-data"
  ALSOFT_DRIVERS=null sh -c "timeout -s KILL 60 '$program' -d '$D1' & p=\$!; sleep 6; timeout -k 5 8 '$program' -d '$D2'; echo \$? >'$D1/rc2'; kill \$p; wait"
  [ "$(cat "$D1/rc2")" = 124 ] || { tail -n 40 "$D2/Tarnwick.log"; fail "second data folder ended with $(cat "$D1/rc2")"; }
  grep -q 'Scene:TarnwickLogin OnStart Completed' "$D2/Tarnwick.log" ||
    { tail -n 40 "$D2/Tarnwick.log"; fail "no login scene in the second data folder"; }
  ;;
*)
  fail "unknown case $case_name"
  ;;
esac
echo "PASS $case_name"
