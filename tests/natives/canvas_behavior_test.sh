#!/usr/bin/env bash
# Canvas flag natives and the button and drop behaviour natives through tw-ovorun
# beside the Shapes scene (tests/visuals/shape_scenes.py), on nodes the script makes:
# the printed "LABEL VALUE" lines must be the table below, and the button's state
# change is logged.
#   canvas_behavior_test.sh TOOL CLASSES canvas|behavior
set -euo pipefail
tool=$1 classes=$2 what=$3
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/../visuals/shape_scenes.py" shapes "$work/store"
timeout -s KILL 120 "$tool" --data "$work/data" --store "$work/store" --scene Tests.Shapes --classes "$classes" \
  CanvasBehaviorChecks >"$work/out" 2>"$work/err" || { cat "$work/err"; exit 1; }
case $what in
canvas)
  head -8 "$work/out" | diff -u - <(cat <<'TABLE'
static false
setStatic true
clearStatic false
optimise true
setOptimiseFalse false
setOptimiseTrue true
optimiseAfterOthers true
staticAfterOthers false
TABLE
) || { cat "$work/err"; exit 1; }
  ;;
behavior)
  tail -n +9 "$work/out" | diff -u - <(cat <<'TABLE'
accept Palette
insets 1,2,3.5,4
TABLE
) || { cat "$work/err"; exit 1; }
  grep -qF "===> ButtonBehavior SetState=2" "$work/data/Tarnwick.log" || { echo "SetState not logged"; exit 1; }
  ;;
esac
