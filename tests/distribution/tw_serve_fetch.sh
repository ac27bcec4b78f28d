#!/usr/bin/env bash
# tw-serve over a folder and tw-fetch from it on loopback: pulled and pushed files
# come out whole (a size-0 one too); names that would leave the output folder count
# as missing with nothing written, and so does a file swapped for a link after the
# start; an older client gets the runtime mismatch (exit 3);
# a transfer cut in the middle (exit 3) leaves no partial file under its final name;
# tw-serve over a configuration's store chain serves the same way, and listens again on
# its port at once after a crash that left a client connected.
set -uo pipefail
serve=$1
fetch=$2
peers=$3
T=$(mktemp -d)
S=
R=
cleanup() {
    for p in $S $R; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$T"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# Starts tw-serve with the arguments and waits for its port file; false when it ended
# first. The last "--listen ADDR" given wins over the default 127.0.0.1:0.
launch() {
    rm -f "$T/port"
    timeout -s KILL 100 "$serve" --listen 127.0.0.1:0 "$@" --port-file "$T/port" --lifetime 90 2>"$T/serve.log" &
    S=$!
    for _ in $(seq 300); do test -s "$T/port" && return 0; kill -0 "$S" 2>/dev/null || break; sleep 0.1; done
    wait "$S" 2>/dev/null
    S=
    return 1
}
start() { launch "$@" || fail "tw-serve did not start: $(cat "$T/serve.log")"; }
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
timeout -s KILL 30 "$fetch" --from "$P" --runtime-version 3 --out "$T/o2" 'Main\p.bin:2' >"$T/res" 2>"$T/err"
rc=$?
[ $rc -eq 3 ] || fail "old client: exit $rc"
printf 'Main\\p.bin\n' | diff - "$T/res" || fail "old client names"
grep -q 'Runtime Version Mismatch.  Server: 5  Client 3' "$T/err" || fail "mismatch text: $(cat "$T/err")"

# Through a relay that passes the prepare's answer and a few pages, then drops the
# connection and every later one: the network failure is exit 3, the file that had
# begun is gone and named with the rest that did not come.
rm -f "$T/tap"
timeout -s KILL 60 python3 "$peers/tap.py" --forward "$P" --cut-after 20000 --port-file "$T/tap" --lifetime 50 &
R=$!
for _ in $(seq 300); do test -s "$T/tap" && break; sleep 0.1; done
test -s "$T/tap" || fail "tap.py did not start"
timeout -s KILL 60 "$fetch" --from "127.0.0.1:$(cat "$T/tap")" --page 4096 --runtime-version 5 --out "$T/cut" \
    'Main\a.irt:2' >"$T/res" 2>"$T/err"
rc=$?
[ $rc -eq 3 ] || fail "cut transfer: exit $rc: $(cat "$T/err")"
[ ! -e "$T/cut/Main/a.irt" ] || fail "cut transfer left $(stat -c %s "$T/cut/Main/a.irt") bytes of a.irt"
printf 'Main\\a.irt\n' | diff - "$T/res" || fail "cut transfer names"
kill "$R"
wait "$R" 2>/dev/null
R=

# A served file swapped for a link to a file outside the folder counts as missing;
# nothing of the outside file is written.
head -c 4096 /dev/urandom >"$T/secret"
ln -sf "$T/secret" "$T/src/Main/p.bin"
timeout -s KILL 30 "$fetch" --from "$P" --runtime-version 5 --out "$T/o3" 'Main\p.bin:2' >"$T/res"
rc=$?
[ $rc -eq 1 ] || fail "swapped link: exit $rc"
printf 'Main\\p.bin\n' | diff - "$T/res" || fail "swapped link names"
[ ! -e "$T/o3/Main/p.bin" ] || fail "swapped link wrote p.bin"
stop

printf '[Download]\nassetSearchPath=localStore\n[localStore]\ntype=fs\npath=%s/fs\n' "$T" >"$T/tw.ini"
mkdir -p "$T/fs/Main"
cp "$T/src/Main/p.bin" "$T/fs/Main/p.bin"
start --config "$T/tw.ini"
timeout -s KILL 30 "$fetch" --from "127.0.0.1:$(cat "$T/port")" --out "$T/o3" 'Main\p.bin:0' || fail "config exit $?"
cmp "$T/src/Main/p.bin" "$T/o3/Main/p.bin" || fail "config p.bin"
stop

# Killed while a client it accepted is still connected: its side of that connection
# stays bound to the port, and a restart on the same port must still listen. The port
# is a fixed one outside the range the system hands out, tried until one is free.
Q=
for _ in $(seq 20); do
    Q=$((20000 + RANDOM % 10000))
    launch --config "$T/tw.ini" --listen "127.0.0.1:$Q" && break
    Q=
done
[ -n "$Q" ] || fail "no free port for tw-serve: $(cat "$T/serve.log")"
exec 5<>"/dev/tcp/127.0.0.1/$Q" || fail "cannot connect to tw-serve"
# The accepted socket, once tw-serve holds it, names the process.
pid=
for _ in $(seq 300); do
    pid=$(ss -tnpH state established "( sport = :$Q )" | sed -n 's/.*,pid=\([0-9]*\),.*/\1/p')
    [ -n "$pid" ] && break
    sleep 0.1
done
[ -n "$pid" ] || fail "tw-serve did not accept the connection"
kill -KILL "$pid"
wait "$S" 2>/dev/null
S=
start --config "$T/tw.ini" --listen "127.0.0.1:$Q"
[ "$(cat "$T/port")" = "$Q" ] || fail "restart bound port $(cat "$T/port"), not $Q"
timeout -s KILL 30 "$fetch" --from "127.0.0.1:$Q" --out "$T/o4" 'Main\p.bin:0' || fail "restarted exit $?"
cmp "$T/src/Main/p.bin" "$T/o4/Main/p.bin" || fail "restarted p.bin"
exec 5>&-
stop
echo ok
