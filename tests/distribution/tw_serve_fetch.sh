#!/usr/bin/env bash
# tw-serve over a folder and tw-fetch from it on loopback: pulled and pushed files
# come out whole (a size-0 one too); names that would leave the output folder count
# as missing with nothing written; an older client gets the runtime mismatch (exit 3);
# tw-serve over a configuration's store chain serves the same way.
set -uo pipefail
serve=$1
fetch=$2
T=$(mktemp -d)
S=
cleanup() { [ -n "$S" ] && kill "$S" 2>/dev/null; wait 2>/dev/null; rm -rf "$T"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# Starts tw-serve with the arguments and waits for its port file.
start() {
    rm -f "$T/port"
    timeout -s KILL 100 "$serve" "$@" --listen 127.0.0.1:0 --port-file "$T/port" --lifetime 90 2>"$T/serve.log" &
    S=$!
    for _ in $(seq 100); do test -s "$T/port" && return 0; kill -0 "$S" 2>/dev/null || break; sleep 0.1; done
    fail "tw-serve did not start: $(cat "$T/serve.log")"
}
stop() { kill "$S"; wait "$S" 2>/dev/null; S=; }

mkdir -p "$T/src/Main"
head -c 300000 /dev/urandom >"$T/src/Main/a.irt"
head -c 4096 /dev/urandom >"$T/src/Main/p.bin"
: >"$T/src/Main/e.txt"

start --root "$T/src" --version 2 --runtime-version 5
P=127.0.0.1:$(cat "$T/port")
for m in pull push; do
    timeout -s KILL 60 "$fetch" --from "$P" --page 4096 --$m --runtime-version 5 --out "$T/$m" \
        'Main\a.irt:2' 'Main\p.bin:2' 'Main\e.txt:2' || fail "$m exit $?"
    cmp "$T/src/Main/a.irt" "$T/$m/Main/a.irt" || fail "$m a.irt"
    cmp "$T/src/Main/p.bin" "$T/$m/Main/p.bin" || fail "$m p.bin"
    [ -f "$T/$m/Main/e.txt" ] && [ ! -s "$T/$m/Main/e.txt" ] || fail "$m e.txt"
done
timeout -s KILL 30 "$fetch" --from "$P" --out "$T/o1" '..\..\x.txt:1' '/etc/passwd:1' 'Main\none:1' >"$T/res"
rc=$?
[ $rc -eq 1 ] || fail "unsafe names: exit $rc"
printf '..\\..\\x.txt\n/etc/passwd\nMain\\none\n' | sort | diff - <(sort "$T/res") || fail "missing names"
[ -z "$(ls -A "$T/o1" 2>/dev/null)" ] || fail "unsafe names wrote files"
timeout -s KILL 30 "$fetch" --from "$P" --runtime-version 3 --out "$T/o2" 'Main\p.bin:2' 2>"$T/err"
rc=$?
[ $rc -eq 3 ] || fail "old client: exit $rc"
grep -q 'Runtime Version Mismatch.  Server: 5  Client 3' "$T/err" || fail "mismatch text: $(cat "$T/err")"
stop

printf '[Download]\nassetSearchPath=localStore\n[localStore]\ntype=fs\npath=%s/fs\n' "$T" >"$T/tw.ini"
mkdir -p "$T/fs/Main"
cp "$T/src/Main/p.bin" "$T/fs/Main/p.bin"
start --config "$T/tw.ini"
timeout -s KILL 30 "$fetch" --from "127.0.0.1:$(cat "$T/port")" --out "$T/o3" 'Main\p.bin:0' || fail "config exit $?"
cmp "$T/src/Main/p.bin" "$T/o3/Main/p.bin" || fail "config p.bin"
stop
echo ok
