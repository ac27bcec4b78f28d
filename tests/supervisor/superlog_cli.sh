#!/usr/bin/env bash
# tw-superlog: numbering after the files present, the enciphered file and its dump, another record key, forwarding to
# tw-standin (requests decoded by superlog_bytes.py), a refusing service that leaves every file, and bad usage.
# Usage: superlog_cli.sh TW_STANDIN TW_SUPERLOG SOURCE_DIR
set -u
standin=$1
superlog=$2
src=$3
data=$src/tests/data/standin
dir=$(mktemp -d)
server=""
stop_server() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; fi
  server=""
}
trap 'stop_server; rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
L() { timeout -s KILL 30 "$superlog" --cache "$dir/c" "$@" 2>> "$dir/superlog.err"; }
start_server() {
  rm -f "$dir/p"
  timeout -s KILL 60 "$standin" --config "$data/users.ini" "$@" --listen 127.0.0.1:0 --port-file "$dir/p" \
    --lifetime 50 > /dev/null 2> "$dir/standin.err" &
  server=$!
  timeout 10 sh -c "until test -s '$dir/p'; do sleep 0.05; done" || fail "no port file"
}

mkdir -p "$dir/c/superlog"
touch "$dir/c/superlog/00000003" "$dir/c/superlog/00000007"
f=$(L write --user 77 pupil01 --session 6f1c2e0a-1b2c-4d3e-8f40-000000000001 --activity Fractions --category Math \
  'ActivityBegin:Begin' 'AnswerCorrect:Q1:yes' 'ActivityComplete:Done') || fail "write"
[ "$f" = "$dir/c/superlog/00000008" ] || fail "numbered $f"
[ "$(grep -a -c -e pupil01 -e Fractions "$f")" = 0 ] || fail "clear text in the file"
L dump "$f" > "$dir/dump" || fail "dump"
grep -qx 'user 77 pupil01' "$dir/dump" || fail "user line"
grep -qx 'record Fractions|Math|0||[0-9]*|0' "$dir/dump" || fail "record line: $(cat "$dir/dump")"
grep -qx 'event 0 SupervisorContext Context Fractions' "$dir/dump" || fail "context event"
grep -qx 'event [0-9]* AnswerCorrect Q1 yes' "$dir/dump" || fail "answer event"
grep -qx 'session 6f1c2e0a-1b2c-4d3e-8f40-000000000001' "$dir/dump" || fail "session line"
printf '[AppConfig]\nSuperLogKeyText1 = otherpieces\n' > "$dir/other.ini"
L --config "$dir/other.ini" dump "$f" > /dev/null 2>&1 && fail "read with another key"
L dump "$dir/c/superlog/00000003" > /dev/null 2>&1 && fail "an empty file parsed"

rm -f "$dir/c/superlog/"*
L write --user 77 pupil01 --activity A1 'ActivityBegin:x' > /dev/null || fail "write A1"
L write --user 77 pupil01 --activity A2 'AnswerIncorrect:Q2' > /dev/null || fail "write A2"
start_server --config "$data/superlog-refuse.ini"
L forward --ns "127.0.0.1:$(cat "$dir/p")" --key "$data/server-pub.der" > "$dir/out" || fail "forward (refused)"
stop_server
grep -qx 'left 2' "$dir/out" || fail "refused: $(cat "$dir/out")"
[ "$(ls "$dir/c/superlog" | wc -l)" = 2 ] || fail "a refused file was removed"

start_server --dump-dir "$dir/d"
L forward --ns "127.0.0.1:$(cat "$dir/p")" --key "$data/server-pub.der" > "$dir/out" || fail "forward"
stop_server
grep -qx 'left 0' "$dir/out" || fail "forward: $(cat "$dir/out")"
[ -z "$(ls -A "$dir/c/superlog")" ] || fail "files left after forwarding"
timeout -s KILL 20 python3 "$src/tests/supervisor/superlog_bytes.py" "$dir/d/SuperLog.sendLogEx.0" \
  "$dir/d/SuperLog.sendLogEx.1" > "$dir/dec" || fail "decode: $(cat "$dir/dec")"
grep -qx 'user 77 pupil01' "$dir/dec" || fail "decoded user"
grep -qx 'A1|ActivityBegin|x' "$dir/dec" || fail "decoded A1"
grep -qx 'A2|AnswerIncorrect|Q2' "$dir/dec" || fail "decoded A2"
[ "$(python3 "$src/tests/supervisor/superlog_bytes.py" --user "$dir/d/SuperLog.sendLogEx.0")" = 77 ] || fail "--user"
# A changed byte inside the request's values is refused by the decoder.
python3 - "$dir/d/SuperLog.sendLogEx.0" "$dir/bad" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
at = data.index(b"pupil01") + len(b"pupil01")
data[at] = 0x63  # the time's tag
open(sys.argv[2], "wb").write(bytes(data))
PY
python3 "$src/tests/supervisor/superlog_bytes.py" "$dir/bad" > /dev/null && fail "a damaged request decoded"

L write --user 77 pupil01 --activity A 'NoSuchKind:x' > /dev/null 2>&1; r=$?
[ $r = 2 ] || fail "unknown kind: exit $r"
L write --activity A 'AnswerCorrect:x' > /dev/null 2>&1; r=$?
[ $r = 2 ] || fail "no user: exit $r"
echo ok
