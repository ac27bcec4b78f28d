#!/usr/bin/env bash
# tw-agtool load, stream-in and walk on the curriculum fixtures: the dump is the same
# for the file, the file with CR LF line ends, the file rewritten by python3's
# configparser and the gzip-compressed stream; an include cycle ends with its problem,
# prints nothing and leaves the files as they were; the walk takes the decision by the
# level set. Prints "ok" when all hold.
set -uo pipefail
agtool=$1
data=$2
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
C=$data/activity/curriculum
A="timeout -s KILL 30 $agtool"
fail() { echo "FAIL: $*"; exit 1; }

$A load "$C/math.ini" Math --dump >"$T/plain" || fail "load"
diff "$C/math.dump" "$T/plain" >/dev/null || fail "the dump differs from math.dump"
cp -r "$C" "$T/crlf" && sed -i 's/$/\r/' $(find "$T/crlf" -name '*.ini')
$A load "$T/crlf/math.ini" Math --dump | diff "$T/plain" - >/dev/null || fail "CR LF"
cp -r "$C" "$T/cp"
timeout -s KILL 20 python3 -c 'import configparser,sys;c=configparser.ConfigParser(interpolation=None,delimiters=("=",));c.optionxform=str;c.read(sys.argv[1]);c.write(open(sys.argv[1],"w"))' "$T/cp/math.ini" || fail "configparser"
$A load "$T/cp/math.ini" Math --dump | diff "$T/plain" - >/dev/null || fail "configparser's rewrite"

cp -r "$data/activity/include_cycle" "$T/ic"
md5sum "$T"/ic/*.ini >"$T/sum"
$A load "$T/ic/a.ini" main --dump >"$T/out" 2>"$T/err"
[ $? = 1 ] || fail "the cycle's exit"
grep -q 'Unable to open include file' "$T/err" || fail "the cycle's problem"
[ ! -s "$T/out" ] || fail "the cycle printed"
md5sum -c --quiet "$T/sum" || fail "the cycle's files changed"

$A load "$C/math.ini" Math --stream-out "$T/m.bin" || fail "stream-out"
gzip -9c "$T/m.bin" >"$T/m.gz"
$A stream-in --gzip "$T/m.gz" --dump | diff "$C/math.dump" - >/dev/null || fail "stream-in"
$A load "$C/math.ini" Math --stream-out "$T/m2.gz" --gzip || fail "stream-out --gzip"
$A stream-in --gzip "$T/m2.gz" --dump | diff "$C/math.dump" - >/dev/null || fail "stream-in of --gzip"
$A walk "$C/walk.ini" Main --set 'Progress.level@K=3' --steps 3 >"$T/w3" || fail "walk 3"
$A walk "$C/walk.ini" Main --set 'Progress.level@K=1' --steps 3 >"$T/w1" || fail "walk 1"
printf 'Main.Intro\nMain.Hard\nMain.Quiz\nMain.Intro\n' | diff - "$T/w3" >/dev/null || fail "walk 3 paths"
printf 'Main.Intro\nMain.Easy\nMain.Quiz\nMain.Intro\n' | diff - "$T/w1" >/dev/null || fail "walk 1 paths"

$A load "$C/math.ini" >/dev/null 2>&1; [ $? = 2 ] || fail "bad usage"
$A stream-in "$T/m.gz" --dump >/dev/null 2>&1; [ $? = 1 ] || fail "a gzip stream read as plain"
echo ok
