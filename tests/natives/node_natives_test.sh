#!/usr/bin/env bash
# Node, scene-graph, scene and reference natives through tw-ovorun beside the Shapes
# scene (tests/visuals/shape_scenes.py): each check class prints "LABEL VALUE" lines
# that must be the table below; the misuse cases end the script with their error.
#   node_natives_test.sh TOOL CLASSES nodes|failures|graph|scene|refs
set -euo pipefail
tool=$1 classes=$2 what=$3
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/../visuals/shape_scenes.py" shapes "$work/store"

run() { # CLASS ARGS...: its output in $work/out, the log in $work/data
  rm -rf "$work/data"
  timeout -s KILL 120 "$tool" --data "$work/data" --store "$work/store" --scene Tests.Shapes --classes "$classes" "$@" \
    >"$work/out" 2>"$work/err"
}
same() { # EXPECTED-FILE
  diff -u "$1" "$work/out" || { cat "$work/err"; exit 1; }
}
logged() { grep -qF -- "$1" "$work/data/Tarnwick.log" || { echo "not logged: $1"; exit 1; }; }

case $what in
nodes)
  run NodeChecks @Box @Left @Scaled @Small @Contents
  same - <<'TABLE'
name Box
path /Left.Box
parentIsLeft 1
rootParent 0
order 0
rootOrder -1
orderAfterLast 2
orderBack 0
relative Left.Box
typeShape 16
typeGroup 5
typeJoint 47
ready 1
renamed Tiny
visible 1
hidden 0
input 1
inputOff 0
savable 1
unsaved 0
hasHold 0
hold 0
setHold 0
varNone 
varSet v
varOther 
varsCopied 1w
propUnknown null
pinUnknown 
jointX 12.5
jointXFlags 12.5
jointXProp 12.5
variantX 12.5
jointXSet -3
jointXInt 7
jointXText 9
jointXProp2 4
variantUnknownNull 1
exposesNone 0
exposes 1
exposesBad 0
local px|0|3|-|-|X|0
child cx|1|2|Scaled|-|X|0
dynamic dyn|2|1|Scaled|Left|X|0
missing null
lastByIndex px|0|3|-|-|X|0
pastEnd null
toCanvas 3,4
fromCanvas 3,4
ptNoOther null
ptSame 1,2
made Made
madeParent 0
clone Box
cloneParent 0
TABLE
  # setPinValueInt on node 0 is logged; setPinValue on node 0 does nothing.
  logged 'From (NativeInterface::setPinValue): NULL Passed!'
  test "$(grep -c 'NULL Passed!' "$work/data/Tarnwick.log")" = 1
  ;;
failures)
  fails() { # TEXT CLASS-ARGS...
    local text=$1
    shift
    set +e
    run NodeFails "$@"
    local status=$?
    set -e
    test $status = 1 || { echo "NodeFails $* exited $status"; cat "$work/out"; exit 1; }
    grep -qF -- "$text" "$work/err" || { echo "NodeFails $*: no '$text'"; cat "$work/err"; exit 1; }
    test ! -s "$work/out"
  }
  # activate on the 0 of a failed lookup names the reference it looked for.
  fails 'activate failed on: NoSuchReference' activate
  fails 'Native method failed: com.tarnwick.Node.name(I)Lovo.lang.String;, getNode(GoneMissing)?' deadNode
  # A node of another kind is no proto reference and no scene graph.
  fails 'Native method failed: com.tarnwick.ProtoRef.getKey' wrongKind @Box
  fails 'Native method failed: com.tarnwick.SceneGraph.getProjectName' sceneOfNode @Box
  ;;
graph | scene)
  run SceneChecks @Box @Left @Scaled @Contents
  if [ "$what" = graph ]; then
    sed -n '1,/^outsideScene/p' "$work/out" > "$work/part"
    diff -u - "$work/part" <<'TABLE'
contentsRef 1
unknownRef 0
refBox 1
refRepointed 1
refRemoved 0
refByName 1
shortcuts 1
shortcut 0
project Tests
demo 0
demoOn 1
killedById 100
killedByOwner 50
killedInPlace 7
outsideScene 0
TABLE
    logged 'From (RT::removeDeletedSceneGraphs): =====> Ovo Changed Time Scaling to 2.5'
  else
    sed -n '/^content /,$p' "$work/out" > "$work/part"
    diff -u - "$work/part" <<'TABLE'
content 1
mode 0
modeSet 3
inactivity 0
remainingNone 0
inactivitySet 5000
remaining 5000
remainingOff 0
time 1
inputOff 0
inputOn 1
TABLE
    logged 'From (NI::s): Scene_pause'
    logged 'From (NI::s): Scene.Resume'
  fi
  ;;
refs)
  run RefChecks
  same - <<'TABLE'
fresh |||
set2 Proj|Bag|Key|
setKeepsBag Proj|Bag|Key2|
setKeepsKey Proj|Bag3|Key2|
subkey Proj|Bag3|Key2|Sub
extRef 0
reacquire 0
holder Holder
TABLE
  ;;
*)
  echo "unknown check $what"
  exit 2
  ;;
esac
echo ok
