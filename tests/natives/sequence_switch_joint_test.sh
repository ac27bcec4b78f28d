#!/usr/bin/env bash
# Sequence, switch and joint natives through tw-ovorun: the switch SwA of the SyncPt
# scene (tests/visuals/timeline_scenes.py) with its sequences "idle" (holding the
# pause "wait") and "anim", and the joint "Scaled" of the Shapes
# scene (tests/visuals/shape_scenes.py); "Box" is no joint. The printed "LABEL VALUE" lines must be the
# tables below.
#   sequence_switch_joint_test.sh TOOL CLASSES switch|joint
set -euo pipefail
tool=$1 classes=$2 what=$3
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() { # SCENE ARGS...
  local scene=$1
  shift
  timeout -s KILL 120 "$tool" --data "$work/data" --store "$work/store" --scene "$scene" --classes "$classes" \
    SequenceSwitchJoint "$@" >"$work/out" 2>"$work/err" || { cat "$work/err"; exit 1; }
}
same() {
  diff -u - "$work/out" || { cat "$work/err"; exit 1; }
}

case $what in
switch)
  python3 "$here/../visuals/timeline_scenes.py" syncpoint "$work/store"
  run Tests.SyncPt switch @SwA @idle @wait @SwB
  same <<'TABLE'
activeIndex 0
activeChild idle
setIndex anim
indexPastEnd 1
setChild idle
notAChild idle
trigger 1
loops 1
setLoops 3
remaining 3
hold 100000
holdNotChild 0
setHold 250
setHoldNotChild 250
holdChildEnd -1
finished false
aborted true
TABLE
  ;;
joint)
  python3 "$here/../visuals/shape_scenes.py" shapes "$work/store"
  run Tests.Shapes joint @Scaled
  same <<'TABLE'
location -90,-30
_location -2.7,3.9
x -2
y 3
setLocation 7,-8
scale 2.5,2.5
_scale 0.5,4
rotation 30
_rotation -45.5
TABLE
  # A shape is no joint: each native reports it (a script error, exit 1) and goes on.
  rc=0
  timeout -s KILL 120 "$tool" --data "$work/data" --store "$work/store" --scene Tests.Shapes --classes "$classes" \
    SequenceSwitchJoint notjoint @Box >"$work/out" 2>"$work/err" || rc=$?
  [ "$rc" = 1 ] || { echo "exit $rc for a node that is no joint"; cat "$work/err"; exit 1; }
  n=$(grep -c "Failed trying to cast node 'Box' from ISimpleShape2d to required type" "$work/err" || true)
  [ "$n" = 2 ] || { echo "$n reports of the node that is no joint, not 2"; cat "$work/err"; exit 1; }
  ;;
esac
