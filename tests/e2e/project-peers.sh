#!/usr/bin/env bash
# Projects and files shared between two members of a local peer group, each in its own
# network namespace (A 10.77.0.1, B 10.77.0.2; C, sharing nothing, beside B makes the
# group with A before B comes), both on the file project store. With
# tw-standin ("Supervisor") and tw-serve up, A loads "Main" and fetches two files; then
# both servers are killed and B gets the projects and the files from A alone (the files
# compared with the served ones, the cache folder checked on its own). Two announcements
# sent to B by a python client, one with a wrong CRC from a member's address and one
# from outside the group, leave B's store as it was.
# Skipped (exit 77) where namespaces are not permitted.
# Usage: project-peers.sh BUILD_DIR
set -u
build=$1
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$(dirname "$0")/../support/skip.sh"
need_netns
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$root/tests/net/netns_pair.sh" "$dir/"
cat > "$dir/inside.sh" <<'INSIDE'
set -u
build=$1 root=$2 dir=$3
pids=()
# The members by process id: each ends with 0 on TERM, whenever it comes.
declare -A member=()
fail() { echo "FAIL: $*"; for f in "$dir"/*.err "$dir"/*.out; do echo "== $f"; tail -${TW_E2E_TAIL:-15} "$f"; done; exit 1; }
# The second namespace's holder ends when fd 3 closes.
# One that outlives its TERM by a minute is named and killed, its own child first (the
# test would otherwise wait for its lifetime, the suite's time-out).
# A member that ended otherwise (a crash, on its way out too) fails the test, named
# with its log, while the log is still there.
stop() {
  local status=$? p code end=$((SECONDS + 60)) ended=()
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  exec 3>&-
  for p in "${pids[@]}"; do
    while kill -0 "$p" 2>/dev/null && [ $SECONDS -lt $end ]; do sleep 0.1; done
    kill -0 "$p" 2>/dev/null || continue
    echo "still running a minute after TERM: $(ps -o args= -p "$p")" >&2
    pkill -KILL -P "$p"
    kill -KILL "$p" 2>/dev/null
  done
  for p in "${!member[@]}"; do
    wait "$p" 2>/dev/null
    code=$?
    [ $code -eq 0 ] || ended+=("${member[$p]}:$code")
  done
  wait 2>/dev/null
  [ ${#ended[@]} -eq 0 ] && exit $status
  for p in "${ended[@]}"; do
    echo "FAIL: member ${p%%:*} (tw-peer) ended with ${p#*:}"
    echo "== $dir/${p%%:*}.err"
    tail -${TW_E2E_TAIL:-15} "$dir/${p%%:*}.err"
  done
  exit 1
}
trap stop EXIT
# The servers and members live as long as the test may (the suite's time-out); stop ends them.
life=600
. "$dir/netns_pair.sh"
# An address of this namespace that belongs to no member.
ip addr add 10.77.0.5/26 dev va || fail "stranger address"
wait_for() { # file pattern tries
  for _ in $(seq "$3"); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

mkdir -p "$dir/src/Main"
head -c 300000 /dev/urandom > "$dir/src/Main/a.irt"
echo hello > "$dir/src/Main/b.txt"
timeout -s KILL "$life" "$build/tools/tw-standin" --config "$root/tests/data/standin/users.ini" \
  --config "$root/tests/data/standin/supervisor.ini" --listen 127.0.0.1:0 --port-file "$dir/ns.port" \
  --lifetime "$life" 2>"$dir/standin.err" & standin=$!; pids+=($standin)
timeout -s KILL "$life" "$build/tools/tw-serve" --root "$dir/src" --version 2 --listen 127.0.0.1:0 \
  --port-file "$dir/serve.port" --lifetime "$life" 2>"$dir/serve.err" & serve=$!; pids+=($serve)
wait_for "$dir/ns.port" . 600 && wait_for "$dir/serve.port" . 600 || fail "servers did not start"
ns=127.0.0.1:$(cat "$dir/ns.port")

config() { # member
  printf '[Network]\nLocalPeerGroupName = school\n[AssetProject]\ntype = file\n[Download]\nassetSearchPath = localStore peerStore netStore\n[localStore]\ntype = fs\npath = %s/%s/fs\n[peerStore]\ntype = peer\ngroupKey = school/10.77.0.0\n[netStore]\ntype = net\nserverEP = 127.0.0.1:%s\n' \
    "$dir" "$1" "$(cat "$dir/serve.port")" > "$dir/$1.ini"
}
config a
config b
files=(--fetch 'Main\a.irt:2' --fetch 'Main\b.txt:2')

timeout -s KILL "$life" "$build/tools/tw-peer" --local school --udp 12499 --listen 10.77.0.1:14100 \
  --config "$dir/a.ini" --ns "$ns" --cache "$dir/a" --projects Main "${files[@]}" --state-file "$dir/a.state" \
  --lifetime "$life" >"$dir/a.out" 2>"$dir/a.err" & a=$!; pids+=($a); member[$a]=a
# A lone member waits for another: C, a member with nothing to share, makes the group.
printf '[Network]\nLocalPeerGroupName = school\n' > "$dir/c.ini"
wait_for "$dir/a.state" . 600 || fail "A did not start"
timeout -s KILL "$life" nsenter -t "$holder" -n "$build/tools/tw-peer" --local school --udp 12499 \
  --listen 10.77.0.2:14101 --config "$dir/c.ini" --lifetime "$life" >/dev/null 2>"$dir/c.err" & c=$!; pids+=($c); member[$c]=c
wait_for "$dir/a.out" '^fetched' 600 || fail "A did not fetch"
grep -q '^projects loaded$' "$dir/a.out" || fail "A: $(cat "$dir/a.out")"
grep -q '^fetched 2$' "$dir/a.out" || fail "A: $(grep fetched "$dir/a.out")"
kill "$standin" "$serve"; wait "$standin" "$serve" 2>/dev/null

timeout -s KILL "$life" nsenter -t "$holder" -n "$build/tools/tw-peer" --local school --udp 12499 \
  --listen 10.77.0.2:14100 --config "$dir/b.ini" --ns "$ns" --cache "$dir/b" --projects Main "${files[@]}" \
  --state-file "$dir/b.state" --lifetime "$life" >"$dir/b.out" 2>"$dir/b.err" & b=$!; pids+=($b); member[$b]=b
wait_for "$dir/b.out" '^fetched' 600 || fail "B did not fetch"
grep -q '^projects loaded$' "$dir/b.out" || fail "B: $(cat "$dir/b.out")"
grep -q '^fetched 2$' "$dir/b.out" || fail "B: $(grep fetched "$dir/b.out")"
store=$(echo "$dir"/b/cache/res/127.0.0.1_*)
python3 "$root/tests/distribution/project_files.py" "$store" / Main >"$dir/check" || fail "B's cache: $(cat "$dir/check")"

# The files B holds, copied out of its store and compared with the served ones.
printf '[Download]\nassetSearchPath = localStore\n[localStore]\ntype = fs\npath = %s/b/fs\n' "$dir" > "$dir/out.ini"
"$build/tools/tw-fetch" --config "$dir/out.ini" --out "$dir/out" 'Main\a.irt:2' 'Main\b.txt:2' >/dev/null ||
  fail "B's files are not in its store"
cmp "$dir/src/Main/a.irt" "$dir/out/Main/a.irt" && cmp "$dir/src/Main/b.txt" "$dir/out/Main/b.txt" ||
  fail "B's files differ"

# Announcements B must not store.
before=$(cd "$store" && cat projects.dat project_*.bin | md5sum)
group=$(sed -n 's/^group //p' "$dir/b.state")
printf 'planted' | gzip > "$dir/planted.gz"
data=$(od -An -tx1 -v "$dir/planted.gz" | tr -d ' \n')
crc=$(gzip -c "$dir/planted.gz" | tail -c8 | od -An -tu4 -N4 | tr -d ' ')
announce() { # source-address crc
  python3 "$root/tests/peers/client.py" --host 10.77.0.2 --port 14100 --bind "$1" --one-way \
    "$group" ProjectUpdateNotify l:7001 s:Main "l:$2" l:99 "x:$data" L:7002 || fail "client from $1"
}
announce 10.77.0.1 1234
wait_for "$dir/b.err" 'Dropped project 7001 from 10.77.0.1: its data does not match its CRC' 600 ||
  fail "wrong CRC not dropped"
announce 10.77.0.5 "$crc"
wait_for "$dir/b.err" 'Dropped ProjectUpdateNotify from 10.77.0.5, not a member' 600 || fail "stranger not dropped"
after=$(cd "$store" && cat projects.dat project_*.bin | md5sum)
[ "$before" = "$after" ] || fail "B's store changed"
echo ok
INSIDE
timeout -s KILL 600 unshare -rn bash "$dir/inside.sh" "$build" "$root" "$dir"
