#!/usr/bin/env bash
# The group and actor-transition edit scripts through tw-ovorun on their scenes:
#   scene_edit_test.sh TOOL CLASSES groups|poses
set -euo pipefail
tool=$1 classes=$2 what=$3
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
case $what in
groups)
  python3 "$here/native_scenes.py" groups "$work/store"
  out=$(timeout -s KILL 60 "$tool" --data "$work/data" --store "$work/store" --scene Tests.Groups --classes "$classes" \
    GroupEdit G 2>"$work/err")
  want='C 3 B,C,A B,C,A B,C 0'
  # Inserting a child that has a parent is refused and logged.
  grep -qF "The node you are trying to insert is already in the Scene." "$work/data/Tarnwick.log" ||
    { echo "refusal not logged"; exit 1; }
  # pause and resume walk the group and are logged.
  paused=$(timeout -s KILL 60 "$tool" --data "$work/paused" --store "$work/store" --scene Tests.Groups \
    --classes "$classes" GroupPause G 2>>"$work/err")
  test "$paused" = 3 || { echo "GroupPause: $paused"; exit 1; }
  for line in 'From (NI::s): Group_pause' 'From (NI::s): Group_resume'; do
    grep -qF "$line" "$work/paused/Tarnwick.log" || { echo "not logged: $line"; exit 1; }
  done
  ;;
poses)
  python3 "$here/../visuals/timeline_scenes.py" poses "$work/store"
  out=$(timeout -s KILL 60 "$tool" --data "$work/data" --store "$work/store" --scene Tests.Poses --classes "$classes" \
    PosesEdit Poses 2>"$work/err")
  want='500 2500 3 2005 3 2005 2 2000 2 2300 0 2300'
  ;;
*)
  echo "unknown check $what"
  exit 2
  ;;
esac
if [ "$out" != "$want" ]; then
  echo "got:  $out"
  echo "want: $want"
  cat "$work/err"
  exit 1
fi
echo ok
