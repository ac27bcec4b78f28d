#!/usr/bin/env bash
# Two local peer group members in two network namespaces of one /26, A (10.77.0.1) and
# B (10.77.0.2), find each other by broadcast: A, started first, becomes the server and
# B its backup. Skipped (exit 77) where namespaces are not permitted.
# Usage: local_peer_group_netns.sh TW_PEER
set -u
tw_peer=$1
. "$(dirname "$0")/../support/skip.sh"
need_netns
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cat > "$dir/inside.sh" <<'INSIDE'
set -u
tw_peer=$1 dir=$2
fail() { echo "FAIL: $*"; exit 1; }
. "$(dirname "$0")/netns_pair.sh"
timeout -s KILL 60 "$tw_peer" --local school --udp 12499 --listen 10.77.0.1:14100 --port-file "$dir/a.port" \
  --state-file "$dir/a.state" --lifetime 45 >/dev/null 2>"$dir/a.err" & a=$!
for i in $(seq 200); do [ -s "$dir/a.port" ] && break; sleep 0.05; done
[ -s "$dir/a.port" ] || fail "A did not start: $(tail -3 "$dir/a.err")"
timeout -s KILL 60 nsenter -t "$holder" -n "$tw_peer" --local school --udp 12499 --listen 10.77.0.2:14100 \
  --state-file "$dir/b.state" --lifetime 45 >/dev/null 2>"$dir/b.err" & b=$!
for i in $(seq 300); do
  grep -q '^role server$' "$dir/a.state" 2>/dev/null && grep -q '^role backup$' "$dir/b.state" 2>/dev/null && break
  sleep 0.1
done
grep -q '^role server$' "$dir/a.state" && grep -q '^role backup$' "$dir/b.state"; r=$?
kill "$a" "$b" 2>/dev/null; wait "$a" "$b" 2>/dev/null
exec 3>&-
wait "$holder" 2>/dev/null
[ $r -eq 0 ] || fail "A: $(cat "$dir/a.state" | head -1) B: $(cat "$dir/b.state" | head -1) $(tail -3 "$dir/b.err")"
grep -q 'and joining.' "$dir/b.err" || fail "B did not join by announce"
echo ok
INSIDE
cp "$(dirname "$0")/netns_pair.sh" "$dir/"
timeout -s KILL 90 unshare -rn bash "$dir/inside.sh" "$tw_peer" "$dir"
