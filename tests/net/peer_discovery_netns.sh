#!/usr/bin/env bash
# Local discovery across two network namespaces joined by a veth pair: A (10.77.0.1)
# publishes the group "school/10.77.0.0" in the domain "school", B (10.77.0.2)
# broadcasts "discover" and must hear A's announce. Skipped (exit 77) where namespaces
# are not permitted.
# Usage: peer_discovery_netns.sh TW_PEER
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
timeout -s KILL 40 "$tw_peer" --publish school/10.77.0.0 --domain school --udp 12499 --listen 10.77.0.1:0 \
  --port-file "$dir/a.port" --lifetime 30 >"$dir/a.out" 2>"$dir/a.err" & a=$!
for i in $(seq 200); do [ -s "$dir/a.port" ] && break; sleep 0.05; done
[ -s "$dir/a.port" ] || fail "A did not start: $(cat "$dir/a.err")"
out=$(timeout -s KILL 30 nsenter -t "$holder" -n "$tw_peer" --discover --udp 12499 --listen 10.77.0.2:0 \
  --lifetime 20 2>"$dir/b.err")
kill "$a" 2>/dev/null; wait "$a" 2>/dev/null
exec 3>&-
wait "$holder" 2>/dev/null
[ "$out" = "discovered school/10.77.0.0 school" ] || fail "B heard: '$out' $(tail -5 "$dir/b.err")"
grep -q 'Announcing 1 group(s)' "$dir/a.err" || fail "A did not announce"
echo ok
INSIDE
cp "$(dirname "$0")/netns_pair.sh" "$dir/"
timeout -s KILL 90 unshare -rn bash "$dir/inside.sh" "$tw_peer" "$dir"
