#!/usr/bin/env bash
# Timeline2 natives through tw-ovorun on the TlLinear scene of tests/visuals/timeline_scenes.py
# (the timeline "TL" running 0 to 1000 ms): total time and marker answers, across a pause.
#   timeline_test.sh TOOL CLASSES
set -euo pipefail
tool=$1 classes=$2
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/../visuals/timeline_scenes.py" linear "$work/store"
timeout -s KILL 120 "$tool" --data "$work/data" --store "$work/store" --scene Tests.TlLinear --classes "$classes" \
  TimelineChecks @TL >"$work/out" 2>"$work/err" || { cat "$work/err"; exit 1; }
diff -u - "$work/out" <<'TABLE' || { cat "$work/err"; exit 1; }
total 1000
marker 1
markers 0
setMarker 0
addMarker 0
timeMarkers 0
totalAfterResume 1000
TABLE
