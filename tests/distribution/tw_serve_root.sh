#!/usr/bin/env bash
# tw-serve --root serves the folder where it lies: in a mount namespace of the test's
# own, with a private /tmp and the folder mounted read-only, it serves a file whole and,
# killed with SIGKILL, leaves nothing behind in /tmp (the tools' folders are bound back in
# when they lie there). Skipped where no such namespace may be made.
set -uo pipefail
serve=$1
fetch=$2
source "$(dirname "$0")/../support/skip.sh"
source "$(dirname "$0")/../support/private-tmp.sh"
private_tmp_exec "$(dirname "$serve")" "$(dirname "$fetch")" -- \
  timeout -s KILL 600 bash -s "$serve" "$fetch" <<'INNER'
set -uo pipefail
serve=$1
fetch=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
# What /tmp holds at the start: nothing, or the places of the tools when they lie there.
before=$(ls -A /tmp)
w=$(mktemp -d /tmp/served.XXXXXX)
mkdir -p "$w/src/Main"
head -c 300000 /dev/urandom >"$w/src/Main/a.irt"
mount --bind "$w/src" "$w/src" && mount -o remount,bind,ro "$w/src" || fail "cannot make the folder read-only"
"$serve" --root "$w/src" --version 2 --listen 127.0.0.1:0 --port-file "$w/port" --lifetime 90 2>"$w/serve.log" &
S=$!
for _ in $(seq 600); do test -s "$w/port" && break; kill -0 "$S" 2>/dev/null || break; sleep 0.1; done
test -s "$w/port" || fail "tw-serve did not start: $(cat "$w/serve.log")"
timeout -s KILL 60 "$fetch" --from "127.0.0.1:$(cat "$w/port")" --out "$w/out" 'Main\a.irt:2' || fail "fetch exit $?"
cmp "$w/src/Main/a.irt" "$w/out/Main/a.irt" || fail "a.irt differs"
# The shell's own notice of a child killed by a signal ("... Killed ...") goes to its
# standard error whenever it reaps the child: kept out of the output with both commands.
{ kill -KILL "$S"; wait "$S"; } 2>/dev/null
in_tmp=$(ls -A /tmp | sort | tr '\n' ' ')
made=$(printf '%s\n' $before "${w#/tmp/}" | sort | tr '\n' ' ')
[ "$in_tmp" = "$made" ] || fail "left in /tmp: $in_tmp (the test made $made)"
left=$(ls -A "$w" | sort | tr '\n' ' ')
[ "$left" = "out port serve.log src " ] || fail "left in its folder: $left"
echo ok
INNER
