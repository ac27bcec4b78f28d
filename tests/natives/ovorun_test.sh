#!/usr/bin/env bash
# tw-ovorun end to end: a dictionary's keys come back sorted, a forged handle ends
# the run as a script error logged and on stderr, and the bound names are the table's.
set -euo pipefail
tool=$1 classes=$2 table=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

out=$(timeout -s KILL 60 "$tool" --data "$work" --classes "$classes" DictKeys b a B _ zz)
test "$out" = "B,_,a,b,zz" || { echo "DictKeys printed '$out'"; exit 1; }
test "$(timeout -s KILL 60 "$tool" --data "$work" --classes "$classes" DictKeys)" = "" || { echo "no keys"; exit 1; }

set +e
timeout -s KILL 60 "$tool" --data "$work" --classes "$classes" ForgedHandle 2>"$work/err" >"$work/out"
status=$?
set -e
test $status = 1 || { echo "ForgedHandle exited $status"; exit 1; }
grep -q 'Native method failed: com.tarnwick.Variant.toInt' "$work/err"
grep -q 'Native method failed' "$work/Tarnwick.log"
test ! -s "$work/out"

set +e
timeout -s KILL 60 "$tool" --data "$work" --classes "$classes" NoSuchClass 2>/dev/null
test $? = 2 || { echo "a missing class is not exit 2"; exit 1; }
set -e

timeout -s KILL 60 "$tool" --list-natives | LC_ALL=C sort > "$work/bound"
LC_ALL=C sort "$table" > "$work/all"
test -z "$(LC_ALL=C comm -23 "$work/bound" "$work/all")"
test "$(grep -c '^com\.tarnwick\.Variant\.' "$work/bound")" = 21
echo ok
