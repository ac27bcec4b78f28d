#!/usr/bin/env bash
# PeerQuery.query broadcasts a "discover" only inside network namespaces of this test:
# tw-ovorun in A (10.77.0.1, its discovery listener on port 12499), a datagram
# listener in B (10.77.0.2) on the same port must receive it. Then tw-peer in B
# publishes the group "school/10.77.0.0" and its answer to a handler's discovery
# reaches the script of the scene Tests.Admin in A. Skipped (exit 77) where namespaces
# are not permitted.
#   peer_query_netns.sh OVORUN CLASSES PEERS NETNS-PAIR TW-PEER SCENES
set -u
tool=$1 classes=$2 peers=$3 pair=$4 twpeer=$5 scenes=$6
. "$(dirname "$0")/../support/skip.sh"
need_netns
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cat > "$dir/inside.sh" <<'INSIDE'
set -u
tool=$1 classes=$2 peers=$3 dir=$4 twpeer=$5 scenes=$6
fail() { echo "FAIL: $*"; exit 1; }
. "$dir/netns_pair.sh"
timeout -s KILL 40 nsenter -t "$holder" -n python3 "$peers/udp_peer.py" --host 0.0.0.0 --port 12499 \
  --port-file "$dir/b.port" --out "$dir/b.out" --count 1 --lifetime 30 2>"$dir/b.err" & b=$!
for i in $(seq 200); do [ -s "$dir/b.port" ] && break; sleep 0.05; done
[ -s "$dir/b.port" ] || fail "B did not start: $(cat "$dir/b.err")"
mkdir -p "$dir/data"
printf '[AppConfig]\nNSHost=127.0.0.1\nNSPort=1\n' > "$dir/data/TW.Ini"
timeout -s KILL 60 "$tool" --data "$dir/data" --classes "$classes" --udp 12499 PeerQueryChecks query \
  >"$dir/a.out" 2>"$dir/a.err" || fail "tw-ovorun: $(cat "$dir/a.err")"
[ "$(cat "$dir/a.out")" = "queried 1" ] || fail "tw-ovorun said: $(cat "$dir/a.out")"
for i in $(seq 200); do [ -s "$dir/b.out" ] && break; sleep 0.05; done
kill "$b" 2>/dev/null; wait "$b" 2>/dev/null
grep -q '^LocalPeerDiscovery::discover' "$dir/b.out" || fail "B heard: '$(cat "$dir/b.out" 2>/dev/null)'"

timeout -s KILL 50 nsenter -t "$holder" -n "$twpeer" --publish school/10.77.0.0 --domain school --udp 12499 \
  --listen 10.77.0.2:0 --port-file "$dir/p.port" --lifetime 40 >"$dir/p.out" 2>"$dir/p.err" & p=$!
for i in $(seq 200); do [ -s "$dir/p.port" ] && break; sleep 0.05; done
[ -s "$dir/p.port" ] || fail "tw-peer did not start: $(cat "$dir/p.err")"
python3 "$scenes" admin "$dir/store"
timeout -s KILL 60 "$tool" --data "$dir/data" --store "$dir/store" --scene Tests.Admin --classes "$classes" \
  --udp 12499 --seconds 20 PeerQueryChecks listen >"$dir/l.out" 2>"$dir/l.err"
kill "$p" 2>/dev/null; wait "$p" 2>/dev/null
exec 3>&-
wait "$holder" 2>/dev/null
[ "$(cat "$dir/l.out")" = "$(printf 'listening 1\ndiscovered school school/10.77.0.0')" ] ||
  fail "the script heard: '$(cat "$dir/l.out")' $(tail -3 "$dir/l.err")"
echo ok
INSIDE
cp "$pair" "$dir/netns_pair.sh"
timeout -s KILL 150 unshare -rn bash "$dir/inside.sh" "$tool" "$classes" "$peers" "$dir" "$twpeer" "$scenes"
