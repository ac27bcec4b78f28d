#!/usr/bin/env bash
# tw-fetch through store chains of the network, replica and HTTP stores: files pulled
# from tw-serve into a replica store are hard-linked under their replica names, and a
# web server over that replica folder (busybox httpd, Range honoured) serves them to
# the HTTP store; a name the server lacks is listed as missing.
set -uo pipefail
serve=$1
fetch=$2
T=$(mktemp -d)
S=
B=
cleanup() {
    [ -n "$S" ] && kill "$S" 2>/dev/null
    [ -n "$B" ] && kill "$B" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$T"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$T/src/Main"
head -c 500000 /dev/urandom >"$T/src/Main/a.irt"
echo hi >"$T/src/Main/b.txt"
timeout -s KILL 100 "$serve" --root "$T/src" --version 2 --listen 127.0.0.1:0 --port-file "$T/port" \
    --lifetime 90 2>"$T/serve.log" &
S=$!
for _ in $(seq 100); do test -s "$T/port" && break; kill -0 "$S" 2>/dev/null || break; sleep 0.1; done
test -s "$T/port" || fail "tw-serve did not start: $(cat "$T/serve.log")"

printf '[Download]\nassetSearchPath=localStore netStore\n[netStore]\ntype=net\nserverEP=127.0.0.1:%s\n[localStore]\ntype=replica\nfileStore=fs\nreplicaPath=%%b/%%f/%%v.ver\nreplicaBase=%s/www/c\n[fs]\ntype=fs\npath=%s/fs\n' \
    "$(cat "$T/port")" "$T" "$T" >"$T/a.ini"
timeout -s KILL 30 "$fetch" --config "$T/a.ini" --out "$T/o1" 'Main\a.irt:2' 'Main\b.txt:2' || fail "net exit $?"
cmp "$T/src/Main/a.irt" "$T/o1/Main/a.irt" || fail "net a.irt"
[ "$(find "$T/www" -type f -links 2 | wc -l)" = 2 ] || fail "replicas: $(find "$T/www" -ls)"

H=$(python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])')
timeout -s KILL 60 busybox httpd -f -p "127.0.0.1:$H" -h "$T/www" &
B=$!
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$H") 2>/dev/null && break; sleep 0.1; done
printf '[Download]\nassetSearchPath=localStore netStore\n[netStore]\ntype=http\nurl=http://127.0.0.1:%s/c\n[localStore]\ntype=fs\npath=%s/got\n' \
    "$H" "$T" >"$T/b.ini"
# The local store the files come into is there before (a missing one is an error).
mkdir "$T/got"
timeout -s KILL 30 "$fetch" --config "$T/b.ini" --out "$T/o2" 'Main\a.irt:2' 'Main\b.txt:2' 'Main\none:2' >"$T/res"
rc=$?
[ $rc -eq 1 ] && [ "$(cat "$T/res")" = 'Main\none' ] || fail "http exit $rc: $(cat "$T/res")"
cmp "$T/src/Main/a.irt" "$T/o2/Main/a.irt" || fail "http a.irt"
cmp "$T/src/Main/b.txt" "$T/o2/Main/b.txt" || fail "http b.txt"
echo ok
