#!/usr/bin/env bash
# A local peer group of three members on one bridge, A (10.77.0.1), B (10.77.0.2) and
# D (10.77.0.3), attacked by a stranger S (10.77.0.9) of the same network. The members'
# timers run six times as fast (one clock for all), so a presence period is 10 s (three
# times, 20 s, for keepalive). Modes:
#   joinme     S asks B every 2 s to join it ("joinMe"), naming itself where it never answers;
#   leave      S sends "leaveGroup" datagrams from a raw socket, each with one member's address
#              as its source and naming that member, to the other two;
#   keepalive  B is killed; S keeps sending A B's keep-alive with B's address as its source, five a second;
#   joins      S sends A a "joinYou" listing 3,000 members, then 1,000 joins under fresh ids,
#              and B's own id comes from another port of B's computer: the list and that join
#              are refused, and A's memory grows by less than 32 MB.
# The group is whole (one server listing every live member, each of them naming it) within
# two presence periods of the attack's start and stays whole while the attack lasts (joins:
# whole within two periods of its end). Skipped (exit 77) where namespaces are not permitted.
# Usage: peer_group_healing.sh TW_PEER PEERS_DIR joinme|leave|keepalive|joins
set -u
tw_peer=$1 peers=$2 mode=$3
. "$(dirname "$0")/../support/skip.sh"
need_netns
need_command python3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cat > "$dir/inside.sh" <<'INSIDE'
set -u
tw_peer=$1 peers=$2 dir=$3 mode=$4
rate=6 period=10
# The server waits 8 s of its clock for its members' answers: at a third of the speed a
# member's answer comes in time on a busy machine, so only the spoofed keep-alive can keep
# the dead member listed.
[ "$mode" = keepalive ] && rate=3 period=20
fail() {
  echo "FAIL: $*"
  for x in a b d; do echo "$x: $(tr '\n' ' ' < "$dir/$x.state" 2>/dev/null)"; done
  tail -5 "$dir/attack.out" 2>/dev/null
  [ -n "${TW_KEEP_DIR:-}" ] && cp "$dir"/*.err "$TW_KEEP_DIR/"
  exit 1
}
pids=''
# Whatever is left (members, attackers, holders) ends with this process group.
trap 'kill -KILL 0' EXIT
. "$(dirname "$0")/netns_group.sh"
epoch=$(date +%s)
# member NAME: starts one member in its namespace and waits for its port file.
member() {
  timeout -s KILL 600 $(in_ns "$1") "$tw_peer" --local school --udp 12499 --listen "$(address "$1"):14100" \
    --port-file "$dir/$1.port" --state-file "$dir/$1.state" --lifetime 380 --clock-rate "$rate@$epoch" \
    >/dev/null 2>"$dir/$1.err" &
  eval "pid_$1=\$!"
  pids="$pids $!"
  for i in $(seq 600); do [ -s "$dir/$1.port" ] && break; sleep 0.1; done
  [ -s "$dir/$1.port" ] || fail "$1 did not start: $(tail -3 "$dir/$1.err")"
}
field() { sed -n "s/^$2 //p" "$dir/$1.state" 2>/dev/null; }
# whole MEMBER...: one of them serves and lists the others alone; each other one names it.
whole() {
  local s='' x
  for x in "$@"; do
    if [ "$(field "$x" role)" = server ]; then [ -z "$s" ] || return 1; s=$x; fi
  done
  [ -n "$s" ] && [ "$(field "$s" members)" = $(($# - 1)) ] || return 1
  for x in "$@"; do
    [ "$x" = "$s" ] && continue
    case "$(field "$x" role)" in backup | peer) ;; *) return 1 ;; esac
    [ "$(field "$x" server)" = "$(address "$s"):14100" ] || return 1
  done
}
# until_true SECONDS CONDITION: polled every 0.2 s.
until_true() {
  local i
  for i in $(seq $(($1 * 5))); do eval "$2" && return 0; sleep 0.2; done
  return 1
}
# stays_whole PID MEMBER...: whole at every look until the process ends.
stays_whole() {
  local attacker=$1
  shift
  while kill -0 "$attacker" 2>/dev/null; do
    whole "$@" || fail "the group split while attacked"
    sleep 0.2
  done
}
id_of() { echo $(( ($(numeric "$(address "$1")") << 16 & 0xffffffff) + 14100 )); }
# The member that serves, and one that does not.
serving() { local x; for x in a b d; do [ "$(field "$x" role)" = server ] && echo "$x" && return; done; }
other_than() { local x; for x in a b d; do [ "$x" != "$1" ] && echo "$x" && return; done; }
pid_of() { local p; eval "p=\$pid_$1"; echo $(cat "/proc/$p/task/$p/children"); }
attack() { $(in_ns s) python3 "$peers/group_attacker.py" "$@" >>"$dir/attack.out" 2>&1; }

member a
member b
member d
until_true 60 "whole a b d" || fail "A, B and D did not form one group"
server=$(serving)
member=$(other_than "$server")
rest=$(for x in a b d; do [ "$x" != "$member" ] && printf '%s ' "$x"; done)
case "$mode" in
joinme)
  $(in_ns s) python3 "$peers/group_attacker.py" silent --host 10.77.0.9 --port-file "$dir/silent.port" --lifetime 380 &
  pids="$pids $!"
  until_true 60 "[ -s '$dir/silent.port' ]" || fail "the stranger's listener did not start"
  attack joinme --group school --to "$(address "$member"):14100" --as "10.77.0.9:$(cat "$dir/silent.port")" \
    --every 2 --for $((3 * period)) &
  attacker=$!
  until_true $((2 * period)) "whole a b d" || fail "not whole within two periods"
  stays_whole $attacker a b d
  grep -q 'joinMe answered' "$dir/attack.out" || fail "no joinMe was answered"
  ;;
leave)
  for x in a b d; do
    for y in a b d; do
      [ "$x" = "$y" ] && continue
      attack spoof --group school --source "$(address "$x")" --to "$(address "$y")" --port 12499 \
        --command leaveGroup --id "$(id_of "$x")" --location "$(address "$x"):14100" --every 2 --for $((3 * period)) &
      attackers="${attackers:-} $!"
    done
  done
  until_true $((2 * period)) "whole a b d" || fail "not whole within two periods"
  for attacker in $attackers; do stays_whole "$attacker" a b d; done
  [ "$(grep -c '^spoofed' "$dir/attack.out")" = 6 ] || fail "the stranger could not spoof"
  grep -q 'which still answers as a member' "$dir/a.err" "$dir/b.err" "$dir/d.err" || fail "no leave was checked"
  ;;
keepalive)
  # The spoofing has begun before the member ends: from then on its keep-alive keeps coming.
  attack spoof --group school --source "$(address "$member")" --to "$(address "$server")" --port 12499 \
    --command keepAlive --id "$(id_of "$member")" --location "$(address "$member"):14100" --every 0.2 \
    --for $((4 * period)) &
  attacker=$!
  until_true 60 "grep -q '^spoofing keepAlive' '$dir/attack.out'" || fail "the stranger did not begin"
  kill -KILL "$(pid_of "$member")"
  until_true $((2 * period)) "whole $rest" || fail "the others were not whole within two periods of $member's end"
  stays_whole $attacker $rest
  ;;
joins)
  process=$(pid_of "$server")
  [ -n "$process" ] || fail "no process under the server's timeout"
  rss() { sed -n 's/^VmRSS:[^0-9]*\([0-9]*\).*/\1/p' "/proc/$process/status"; }
  before=$(rss)
  ( while :; do rss; sleep 0.2; done ) >"$dir/rss" &
  sampler=$!
  pids="$pids $sampler"
  attack join --group school --to "$(address "$server"):14100" --as 10.77.0.9:30000 --id 0x40000000 --ghosts 3000
  grep -q '^joinYou refused 4$' "$dir/attack.out" || fail "the list of 3,000 members was not refused as full"
  attack join --group school --to "$(address "$server"):14100" --as 10.77.0.9:30000 --id 0x40000001 --count 1000
  grep -q '^accepted ' "$dir/attack.out" || fail "the 1,000 joins were not made"
  $(in_ns "$member") python3 "$peers/group_attacker.py" join --group school --to "$(address "$server"):14100" \
    --as "$(address "$member"):14200" --id "$(id_of "$member")" >>"$dir/attack.out" 2>&1
  tail -2 "$dir/attack.out" | grep -q '^joinYou refused 5$' || fail "a member's id from another port was not refused"
  kill "$sampler"
  most=$(sort -n "$dir/rss" | tail -1)
  [ $((most - before)) -lt 32768 ] || fail "A grew from $before kB to $most kB"
  until_true $((2 * period)) "whole a b d" || fail "not whole within two periods of the joins' end"
  ;;
esac
kill $pids 2>/dev/null
netns_release
wait 2>/dev/null
trap - EXIT
echo ok
INSIDE
cp "$(dirname "$0")/netns_group.sh" "$dir/"
timeout -s KILL 400 unshare -rn bash "$dir/inside.sh" "$tw_peer" "$peers" "$dir" "$mode"
