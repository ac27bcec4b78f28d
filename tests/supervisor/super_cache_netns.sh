#!/usr/bin/env bash
# Two tw-supercache members in two network namespaces of one /26, A (10.77.0.1) and B
# (10.77.0.2), finding each other by presence broadcasts: B, without a service, loads
# definition 7 from A, byte for byte; a notification from 10.77.0.3, not a member,
# changes nothing on A. Skipped (exit 77) where namespaces are not permitted.
# Usage: super_cache_netns.sh TW_SUPERCACHE PEERS_DIR
set -u
tool=$1 peers=$2
. "$(dirname "$0")/../support/skip.sh"
need_netns
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cat > "$dir/inside.sh" <<'INSIDE'
set -u
tool=$1 peers=$2 dir=$3
fail() { echo "FAIL: $*"; exit 1; }
. "$(dirname "$0")/netns_pair.sh"
C="--ns 127.0.0.1:1"
head -c 3000 /dev/urandom | gzip > "$dir/d.gz"
"$tool" --root "$dir/a" $C put-def 7 "$dir/d.gz" --version 3 --deps 8 >/dev/null || fail "put-def"
timeout -s KILL 60 "$tool" --root "$dir/a" $C --listen 10.77.0.1:14100 --port-file "$dir/a.port" --group school \
  --udp 12499 --log "$dir/a.log" serve --lifetime 45 >/dev/null 2>"$dir/a.err" & a=$!
for i in $(seq 200); do [ -s "$dir/a.port" ] && break; sleep 0.05; done
[ -s "$dir/a.port" ] || fail "A did not start: $(tail -3 "$dir/a.err")"
timeout -s KILL 60 nsenter -t "$holder" -n "$tool" --root "$dir/b" $C --listen 10.77.0.2:14100 --port-file "$dir/b.port" \
  --group school --udp 12499 --members 1 --log "$dir/b.log" load-def 7 --no-decode >"$dir/b.out" 2>"$dir/b.err"
grep -qx loaded "$dir/b.out" || fail "B: $(cat "$dir/b.out") $(tail -3 "$dir/b.err")"
"$tool" --root "$dir/b" $C get-def 7 --out "$dir/b7.bin" >/dev/null || fail "B has no definition 7"
cmp -s "$dir/d.gz" "$dir/b7.bin" || fail "B's copy differs"
nsenter -t "$holder" -n ip addr add 10.77.0.3/26 dev vb || fail "third address"
sent=$(timeout -s KILL 20 nsenter -t "$holder" -n python3 "$peers/supercache_notify.py" --from 10.77.0.3 \
  --to 10.77.0.1:14100 --interface LocalPeer::school def 7 3421780262 9 313233343536373839 2>&1)
[ "$sent" = sent ] || fail "notify: $sent"
for i in $(seq 200); do grep -q 'Dropped DefinitionUpdateNotify from 10.77.0.3, not a member' "$dir/a.log" && break; sleep 0.05; done
grep -q 'Dropped DefinitionUpdateNotify from 10.77.0.3, not a member' "$dir/a.log" || fail "A did not drop the stranger"
kill "$a" 2>/dev/null; wait "$a" 2>/dev/null
"$tool" --root "$dir/a" $C get-def 7 --out "$dir/a7.bin" | grep -q '^7 [0-9]* 3 8$' || fail "A's definition changed"
cmp -s "$dir/d.gz" "$dir/a7.bin" || fail "A's bytes changed"
exec 3>&-
wait "$holder" 2>/dev/null
echo ok
INSIDE
cp "$(dirname "$0")/../net/netns_pair.sh" "$dir/"
timeout -s KILL 120 unshare -rn bash "$dir/inside.sh" "$tool" "$peers" "$dir"
