#!/usr/bin/env bash
# Three local peer group members on one bridge: C (10.77.0.100, another /26) starts first
# and so is the oldest, then A (10.77.0.1) and B (10.77.0.2). A and B form one group, A the
# server and B its backup; C, whose announces they drop by the mask and who drops theirs,
# stays alone. With "stop", A is then stopped (SIGSTOP): after more than two keep-alive
# periods without its server B starts over, and once A runs again the two rebuild one group.
# There the members' timers run ten times as fast (one clock for all three), so that the two
# minutes of silence pass in twelve seconds.
# Skipped (exit 77) where namespaces are not permitted.
# Usage: local_peer_group_trio.sh TW_PEER [stop]
set -u
tw_peer=$1 mode=${2:-}
. "$(dirname "$0")/../support/skip.sh"
need_netns
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cat > "$dir/inside.sh" <<'INSIDE'
set -u
tw_peer=$1 dir=$2 mode=$3
fail() {
  echo "FAIL: $*"
  for x in a b c; do echo "$x: $(tr '\n' ' ' < "$dir/$x.state" 2>/dev/null)"; done
  [ -n "${TW_KEEP_DIR:-}" ] && cp "$dir"/*.err "$TW_KEEP_DIR/"
  exit 1
}
pid_a='' pid_b='' pid_c=''
trap 'kill -KILL $pid_a $pid_b $pid_c 2>/dev/null' EXIT
. "$(dirname "$0")/netns_trio.sh"
lifetime=40 clock=
[ "$mode" = stop ] && lifetime=150 clock="--clock-rate 10@$(date +%s)"
# member NAME NSENTER-PREFIX ADDRESS: starts one member and waits for its port file.
member() {
  timeout -s KILL $((lifetime + 20)) $2 "$tw_peer" --local school --udp 12499 --listen "$3:14100" \
    --port-file "$dir/$1.port" --state-file "$dir/$1.state" --lifetime $lifetime $clock >/dev/null 2>"$dir/$1.err" &
  eval "pid_$1=\$!"
  for i in $(seq 200); do [ -s "$dir/$1.port" ] && break; sleep 0.05; done
  [ -s "$dir/$1.port" ] || fail "$1 did not start: $(tail -3 "$dir/$1.err")"
}
member c "nsenter -t $holder_c -n" 10.77.0.100
member a "" 10.77.0.1
member b "nsenter -t $holder_b -n" 10.77.0.2
# until COUNT SECONDS CONDITION: waits for the condition, polled every 0.2 s.
until_true() {
  local n=$(($1 * 5))
  for i in $(seq $n); do eval "$2" && return 0; sleep 0.2; done
  return 1
}
state() { grep -q "^$2\$" "$dir/$1.state" 2>/dev/null; }
pair_formed() { state a 'role server' && state b 'role backup' && state a 'members 1' && state b 'members 1'; }
pair_rebuilt() {
  { state a 'role server' && state b 'role backup'; } || { state b 'role server' && state a 'role backup'; }
}
until_true 30 pair_formed || fail "A and B did not form one group"
grep -q 'and joining.' "$dir/b.err" || fail "B did not join by announce"
grep -q 'Broadcast message for LocalPeer::school' "$dir/c.err" || fail "C did not announce"
state c 'role waiting' && state c 'members 0' || fail "C did not stay alone"
if [ "$mode" = stop ]; then
  # A's tw-peer is the child of its timeout.
  peer_a=$(cat /proc/$pid_a/task/$pid_a/children)
  [ -n "$peer_a" ] || fail "no process under A's timeout"
  kill -STOP $peer_a
  until_true 60 "grep -q 'secs since last keepalive.  Restoring order from chaos.' '$dir/b.err' && state b 'role waiting'" ||
    fail "B did not start over without its server"
  kill -CONT $peer_a
  until_true 60 pair_rebuilt || fail "A and B did not rebuild one group"
  state c 'role waiting' && state c 'members 0' || fail "C did not stay alone"
fi
kill "$pid_a" "$pid_b" "$pid_c" 2>/dev/null; wait "$pid_a" "$pid_b" "$pid_c" 2>/dev/null
exec 3>&- 4>&-
wait "$holder_b" "$holder_c" 2>/dev/null
echo ok
INSIDE
cp "$(dirname "$0")/netns_trio.sh" "$dir/"
limit=90
[ "$mode" = stop ] && limit=210
timeout -s KILL $limit unshare -rn bash "$dir/inside.sh" "$tw_peer" "$dir" "$mode"
