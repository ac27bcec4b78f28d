#!/usr/bin/env bash
# The peer query natives through tw-ovorun: the default group's name in TW.Ini, an
# empty name removing the key, a name with a line break staying one line, and handler
# handles (finalize(0) does nothing, a second finalize fails).
#   peer_query_test.sh OVORUN CLASSES
set -euo pipefail
tool=$1 classes=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data"
printf '[AppConfig]\nGoOnline=false\n[Network]\nLocalPeerGroupName=old\n' > "$work/data/TW.Ini"
run() { # ARGS...: exit status of tw-ovorun
  timeout -s KILL 60 "$tool" --data "$work/data" --classes "$classes" PeerQueryChecks "$@" >"$work/out" 2>"$work/err"
}
run group lab || { cat "$work/err"; exit 1; }
diff -u - "$work/out" <<'TABLE'
set lab
handle 1
TABLE
grep -q '^[[:space:]]*LocalPeerGroupName[[:space:]]*=[[:space:]]*lab$' "$work/data/TW.Ini"
run clear || { cat "$work/err"; exit 1; }
diff -u - "$work/out" <<'TABLE'
cleared 1
TABLE
! grep -q 'LocalPeerGroupName' "$work/data/TW.Ini"
# A name with a line break: one line, no key or section of its own.
run group "$(printf 'two\n[Evil]\nlines=1')" || { cat "$work/err"; exit 1; }
test "$(grep -c 'LocalPeerGroupName' "$work/data/TW.Ini")" = 1
test "$(grep -c '^\[' "$work/data/TW.Ini")" = 2
! grep -q '^[[:space:]]*lines' "$work/data/TW.Ini"
set +e
run stale
status=$?
set -e
test $status = 1 || { echo "stale handle: exit $status"; cat "$work/out" "$work/err"; exit 1; }
grep -qF 'Native method failed: com.tarnwick.PeerQuery.finalize' "$work/err"
echo ok
