#!/usr/bin/env bash
# The tools as the README and docs/tools.md write them, on a demo folder and its stand-in:
# - demo-data writes the stand-in's public key (standin/server-pub.der) beside its private
#   one: the public half of that key, the one session/TW.Ini holds;
# - the stand-in started as the README starts it (its process id kept from $!) takes
#   SIGUSR1 from another shell, and every learner starts over;
# - tw-cco with that key writes and reads the demo learner's object;
# - tw-req reads NameServer's GetServerList with --reply ve,vs, and without it prints
#   nothing, ends with 4, names a value and gives the hint about --reply, on the port the
#   system gave the stand-in and on 19 chosen ones;
# - tw-agtool walk of the demo curriculum leaves nothing in the folder it is started from,
#   nor in the temporary folder;
# - tw-fetch --projects, tw-cco and tw-agtool data leave their databases without -wal and
#   -shm files;
# - twgfx fonts without an option says what it wants; twscene classes lists the classes
#   eval --new makes.
#   tools_by_the_docs.sh BUILD
set -uo pipefail
build=$(cd "$1" && pwd)
tools=$build/tools
W=$(mktemp -d)
S=
P=
cleanup() {
  [ -n "$S" ] && { kill -TERM "$S"; wait "$S"; } 2>/dev/null
  [ -n "$P" ] && { kill -TERM "$P"; wait "$P"; } 2>/dev/null
  rm -rf "$W"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
demo=$W/demo

"$tools/demo-data" "$demo" >/dev/null || fail "demo-data"
pub=$demo/standin/server-pub.der
[ -s "$pub" ] || fail "no $pub"
openssl pkey -in "$demo/standin/server-key.pem" -pubout -outform DER -out "$W/derived.der" || fail "openssl pkey"
cmp -s "$pub" "$W/derived.der" || fail "server-pub.der is not the public half of server-key.pem"
[ "$(sed -n 's/^[[:space:]]*ServerPublicKey[[:space:]]*=[[:space:]]*//p' "$demo/session/TW.Ini" | tr -d '\r')" = "$(base64 -w0 "$pub")" ] ||
  fail "session/TW.Ini holds another key"
# Made again, an existing key and its public half are kept.
cp "$pub" "$W/pub.before"
"$tools/demo-data" "$demo" >/dev/null || fail "demo-data again"
cmp -s "$pub" "$W/pub.before" || fail "the public key changed"

# The stand-in as the README starts it (on a port of its own here).
"$tools/tw-standin" --config "$demo/standin/demo.ini" --listen 127.0.0.1:0 \
  --port-file "$demo/standin/port" --lifetime 600 2>"$W/standin.err" & echo $! >"$demo/standin/pid"
S=$(cat "$demo/standin/pid")
timeout 60 sh -c "until test -s '$demo/standin/port'; do sleep 0.05; done" ||
  fail "tw-standin wrote no port file: $(cat "$W/standin.err")"
port=$(cat "$demo/standin/port")

cco() { timeout -s KILL 60 "$tools/tw-cco" --ns "127.0.0.1:$port" --cache "$W/cco" --key "$pub" "$@"; }
# Its status events are lines of their own ("status TYPE WHO N").
names() { grep -v '^status ' || true; }
cco set AGData 1001 Progress level-3 >"$W/set.out" 2>"$W/set.err" || fail "tw-cco set: $(cat "$W/set.err")"
out=$(cco get AGData 1001 2>"$W/get.err") || fail "tw-cco get: $(cat "$W/get.err")"
[ "$(names <<<"$out")" = Progress ] || fail "tw-cco get printed: $out"
# From another shell, by the pid file.
bash -c 'kill -USR1 "$(cat "$1")"' _ "$demo/standin/pid" || fail "kill -USR1 by the pid file"
timeout 60 sh -c "until grep -q 'every learner starts over (1 cached objects forgotten)' '$W/standin.err'; do sleep 0.05; done" ||
  fail "the stand-in did not start the learners over: $(cat "$W/standin.err")"
rm -rf "$W/cco"
out=$(cco get AGData 1001 2>"$W/get.err") || fail "tw-cco get after SIGUSR1: $(cat "$W/get.err")"
[ -z "$(names <<<"$out")" ] || fail "the learner's object was kept: $out"
timeout -s KILL 60 "$tools/tw-agtool" data --ns "127.0.0.1:$port" --cache "$W/agdata" --key "$pub" --user 1001 \
  --set 'Progress.level@K=3' --get 'Progress.level@K' --save >"$W/agdata.out" 2>"$W/agdata.err" ||
  fail "tw-agtool data: $(cat "$W/agdata.err")"

# tw-req reads GetServerList with --reply ve,vs; without it, it prints nothing, ends with 4,
# names a value and gives the hint, whatever the port: the endpoint's port goes untagged,
# and its first byte, read as a tag without --reply, decides what comes next.
hint='tw-req: a vector of shorts, longs, chars or endpoints is read with --reply (tw-req --help)'
req_on() { # HOST PORT
  local host=$1 at=$2 out rc
  out=$(timeout -s KILL 60 "$tools/tw-req" --reply ve,vs "$host:$at" NameServer GetServerList s:Security) ||
    fail "tw-req --reply ve,vs on port $at: exit $?"
  [ "$out" = "$(printf 'vector(1) [endpoint:%s:%s]\nvector(0) []' "$host" "$at")" ] ||
    fail "tw-req --reply on port $at printed: $out"
  out=$(timeout -s KILL 60 "$tools/tw-req" "$host:$at" NameServer GetServerList s:Security 2>"$W/req.err")
  rc=$?
  [ $rc = 4 ] && [ -z "$out" ] || fail "tw-req without --reply on port $at: exit $rc, printed: $out"
  case "$(head -n 1 "$W/req.err")" in
  "tw-req: value "[0-9]*" of the reply cannot be read: "* | \
    "tw-req: the reply reads in more than one way: value 1 may be a vector of"*) ;;
  *) fail "tw-req without --reply on port $at said: $(cat "$W/req.err")" ;;
  esac
  [ "$(sed -n 2p "$W/req.err")" = "$hint" ] || fail "no hint on port $at: $(cat "$W/req.err")"
}
req_on 127.0.0.1 "$port"
timeout -s KILL 60 "$tools/tw-req" --reply ve 127.0.0.1:$port NameServer GetServerList s:Security >/dev/null 2>"$W/req.err"
[ $? = 4 ] && grep -q 'more values follow than --reply names' "$W/req.err" || fail "--reply ve: $(cat "$W/req.err")"
# Nineteen more ports: 0xbb00 and 0xbbff, and between them each first byte that is a value's
# tag (0xbb03 is 47875). Each stand-in listens on a loopback address of this run's, so
# that the fixed ports are free; an address where one is taken gives way to another.
for low in 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 255; do
  at=$((0xbb00 + low))
  started=
  for _ in 1 2 3 4 5; do
    host=127.$((RANDOM % 250 + 1)).$((RANDOM % 256)).$((RANDOM % 250 + 1))
    rm -f "$W/port.$at"
    "$tools/tw-standin" --config "$demo/standin/demo.ini" --listen "$host:$at" --port-file "$W/port.$at" \
      --lifetime 600 2>"$W/standin.$at.err" &
    P=$!
    end=$((SECONDS + 60))
    while kill -0 "$P" 2>/dev/null && ! [ -s "$W/port.$at" ] && [ $SECONDS -lt $end ]; do sleep 0.05; done
    if [ -s "$W/port.$at" ]; then
      started=1
      break
    fi
    kill -TERM "$P" 2>/dev/null
    wait "$P"
    P=
  done
  [ -n "$started" ] || fail "no stand-in on port $at: $(cat "$W/standin.$at.err")"
  req_on "$host" "$at"
  kill -TERM "$P"
  wait "$P"
  P=
done

# Started in a folder of its own: it stays empty, and the temporary folder has nothing more.
mkdir "$W/here" "$W/tmp"
( cd "$W/here" && TMPDIR="$W/tmp" timeout -s KILL 60 "$tools/tw-agtool" walk "$demo/curriculum/demo.ini" Activity1 \
  --steps 3 >"$W/walk.out" 2>"$W/walk.err" ) || fail "tw-agtool walk: $(cat "$W/walk.err")"
[ "$(tr '\n' ' ' <"$W/walk.out")" = "Activity1 Activity2 Logoff Activity1 " ] || fail "the walk went $(cat "$W/walk.out")"
[ -z "$(ls -A "$W/here")" ] || fail "tw-agtool walk left $(ls -A "$W/here") where it was started"
[ -z "$(ls -A "$W/tmp")" ] || fail "tw-agtool walk left $(ls -A "$W/tmp") in the temporary folder"

timeout -s KILL 60 "$tools/tw-fetch" --ns "127.0.0.1:$port" --cache "$W/projects" --projects Main >"$W/fetch.out" \
  2>"$W/fetch.err" || fail "tw-fetch --projects: $(cat "$W/fetch.err")"
[ -s "$W/projects/cache/project.db" ] || fail "tw-fetch made no project.db"
left=$(find "$W/projects" "$W/cco" "$W/agdata" -name '*-wal' -o -name '*-shm' -o -name '*-journal')
[ -z "$left" ] || fail "databases left open: $left"

out=$(timeout -s KILL 60 "$tools/twgfx" fonts 2>&1)
[ $? = 2 ] && grep -q 'fonts: give --install FOLDER, --family NAME or both' <<<"$out" || fail "twgfx fonts: $out"
classes=$(timeout -s KILL 60 "$tools/twscene" classes) || fail "twscene classes"
for class in MGroup IJointNode; do
  grep -qx "$class" <<<"$classes" || fail "twscene classes lacks $class: $classes"
done
made=()
while read -r class; do made+=(--new "$class"); done <<<"$classes"
out=$(timeout -s KILL 60 "$tools/twscene" eval "${made[@]}" 2>&1) || fail "twscene eval of every listed class: $out"
echo ok
