#!/usr/bin/env bash
# tw-serve --root serves the folder where it lies: in a mount namespace of the test's
# own, with a private /tmp and the folder mounted read-only, it serves a file whole and,
# killed with SIGKILL, leaves nothing behind in /tmp. Skipped where no such namespace
# may be made.
set -uo pipefail
serve=$1
fetch=$2
source "$(dirname "$0")/../support/skip.sh"
timeout -s KILL 60 unshare -rm sh -c 'mount -t tmpfs none /tmp' 2>/dev/null || skip "mount namespaces are not permitted here"
exec timeout -s KILL 600 unshare -rm bash -s "$serve" "$fetch" <<'INNER'
set -uo pipefail
serve=$1
fetch=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
mount -t tmpfs none /tmp || fail "no private /tmp"
mkdir -p /tmp/src/Main
head -c 300000 /dev/urandom >/tmp/src/Main/a.irt
mount --bind /tmp/src /tmp/src && mount -o remount,bind,ro /tmp/src || fail "cannot make the folder read-only"
"$serve" --root /tmp/src --version 2 --listen 127.0.0.1:0 --port-file /tmp/port --lifetime 90 2>/tmp/serve.log &
S=$!
for _ in $(seq 600); do test -s /tmp/port && break; kill -0 "$S" 2>/dev/null || break; sleep 0.1; done
test -s /tmp/port || fail "tw-serve did not start: $(cat /tmp/serve.log)"
timeout -s KILL 60 "$fetch" --from "127.0.0.1:$(cat /tmp/port)" --out /tmp/out 'Main\a.irt:2' || fail "fetch exit $?"
cmp /tmp/src/Main/a.irt /tmp/out/Main/a.irt || fail "a.irt differs"
kill -KILL "$S"
wait "$S" 2>/dev/null
left=$(ls -A /tmp | sort | tr '\n' ' ')
[ "$left" = "out port serve.log src " ] || fail "left in /tmp: $left"
echo ok
INNER
