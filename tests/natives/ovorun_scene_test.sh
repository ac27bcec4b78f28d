#!/usr/bin/env bash
# tw-ovorun beside a scene run headless: the scene starts, its node handle comes
# first among the arguments, poll's first answer ends the frames, and a missing
# scene or a script error gives the tool's exit codes.
set -euo pipefail
tool=$1 classes=$2
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/../visuals/shape_scenes.py" shapes "$work/store"

run() { # DATA EXPECTED-STATUS ARGS...
  local data=$1 want=$2
  shift 2
  mkdir -p "$data"
  set +e
  timeout -s KILL 120 "$tool" --data "$data" --classes "$classes" "$@" >"$data/out" 2>"$data/err"
  local status=$?
  set -e
  test $status = "$want" || { echo "$* exited $status, not $want"; cat "$data/err"; exit 1; }
}
started() { grep -q 'Scene:Shapes calling OnStart' "$1/Tarnwick.log" || { echo "no scene start in $1"; exit 1; }; }

# Poll answers at its fourth call; the answer is printed once and the frames stop.
run "$work/polls" 0 --store "$work/store" --scene Tests.Shapes --seconds 60 ScenePolls xxxx
started "$work/polls"
grep -Eq '^scene [1-9][0-9]*$' <(sed -n 1p "$work/polls/out")
test "$(sed -n '2,$p' "$work/polls/out")" = "polled 4" || { cat "$work/polls/out"; exit 1; }

# No answer from poll: the frames run out; a TW.Ini with a broken line is read past.
mkdir -p "$work/quiet"
printf '[Download]\nthis line is broken\n[Other]\nkey=1\n' > "$work/quiet/TW.Ini"
run "$work/quiet" 0 --store "$work/store" --scene Shapes --seconds 0.5 ScenePolls
started "$work/quiet"
test "$(wc -l < "$work/quiet/out")" = 1

run "$work/missing" 2 --store "$work/store" --scene Tests.NoSuchScene ScenePolls
run "$work/half" 2 --store "$work/store" ScenePolls
run "$work/forged" 1 --store "$work/store" --scene Shapes ForgedHandle
grep -q 'Native method failed: com.tarnwick.Variant.toInt' "$work/forged/err"
echo ok
