#!/usr/bin/env bash
# Hostile clients (tests/peers/hostile.py) against the serving limits, watching the
# server's memory, threads and answer times.
#   serve: tw-net serve in each serving mode under small limits (a cap of 64, a budget
#   of 1 MB, a minimum rate of a byte a second): 64 connections served, each with a
#   message under way at that rate, and 1000 more closed at once, 20 bodies
#   announced as 32 MB with 8 MB sent; an echo answered after each.
#   Then under the shares and deadlines (a cap of 32, 8 a host, 3 s for a whole
#   message, a budget of 8 MB, 6 MB of it a host's): one host's 8 silent connections and 8 more refused while
#   another host's ping is answered within its wait, 6 connections trickling a header
#   byte a second closed at the deadline while another host's pings are answered, a
#   full server giving the longest waiting connection's place to a new host, and 40
#   whole requests of 4 MB, one right after another, held to the budget.
#   Then under a reply deadline of 3 s and a cap of 64: 4 connections that ask for an
#   echo larger than the system buffers and never read it, cut at the deadline (the
#   pool's 4 workers and the whole budget free again: another host's echo as large is
#   answered), 4 that take 64 KB of it every 25 s, behind the minimum rate, cut
#   within a minute while another host's ping is answered, and 4 hosts holding 16
#   connections each with one byte of a header while another host's pings are
#   answered (the messages furthest behind the rate give way).
#   Then under a reply deadline of 10 minutes: 8 connections that never read such a
#   reply, before 4 workers, while another host's ping and echo are answered.
#   memory: tw-net serve in each serving mode under the default limits: 2 holders read
#   echoes of 32 MB at 1.05 times the minimum rate beside 64 addresses each trickling a
#   message at the minimum rate after its first 64 KB, all coming again when cut, for 30 s;
#   the server's memory may grow by twice the incoming budget (what messages hold, and
#   what a servant copies out of them), the spare message buffers' bound, and 64 MB.
#   download: tw-serve over a folder: a "prepare" naming 1.2 million files refused, 60
#   pushes whose pages are never read held to the pushes of one host and its share of
#   connections.
# An answer the attacks wait for has a minute: they check that the server answers and
# what it costs, not how fast (bench_overlapped_serving and bench_download time it); the
# pings of other hosts under the shares and deadlines have 10 s, the first byte's deadline.
# Usage: tw_net_hostile.sh serve TW_NET PEERS_DIR
#        tw_net_hostile.sh memory TW_NET PEERS_DIR
#        tw_net_hostile.sh download TW_SERVE PEERS_DIR
set -u
what=$1
program=$2
peers=$3
dir=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ]; then kill -TERM "$server" 2>/dev/null; wait "$server" 2>/dev/null; fi
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$dir/log" ] && tail -20 "$dir/log"; exit 1; }
# The server's own process id (the program runs under timeout).
server_pid() { pgrep -P "$server" | head -n1; }
wait_port() {
  timeout 60 sh -c "until test -s '$dir/port'; do sleep 0.05; done" || fail "no port file"
  port=$(cat "$dir/port")
  pid=$(server_pid)
  [ -n "$pid" ] || fail "no server process"
}
# TW_HOSTILE_SCALE (the sanitizer builds): their shadow memory and slower code
# multiply the growth and the answer times a bound allows.
scale=${TW_HOSTILE_SCALE:-1}
attack() {
  local args=() value_of=
  for arg in "$@"; do
    if [ -n "$value_of" ]; then arg=$((arg * scale)); value_of=; fi
    case "$arg" in --within | --max-growth-mb) value_of=1 ;; esac
    args+=("$arg")
  done
  out=$(timeout -s KILL 600 python3 "$peers/hostile.py" "${args[@]}" --port "$port" --pid "$pid" 2>&1) || fail "$label: $out"
  echo "$label: $out" >> "$dir/results"
}

start_server() {
  rm -f "$dir/port"
  started=$(date +%s)
  timeout -s KILL 600 "$program" serve --port-file "$dir/port" --config "$1" \
    --max-threads "$threads" $mode --lifetime 600 --log-level 4 > /dev/null 2> "$dir/log" &
  server=$!
  wait_port
}
# The server's lines of the kinds of refusal matching the pattern: each kind one line
# every ten seconds at most, over however long the server ran.
limited_lines() {
  local pattern=$1 kinds=$2 what=$3
  local seconds=$(( $(date +%s) - started + 1 ))
  local most=$(( kinds * (seconds / 10 + 1) ))
  [ "$(grep -c "$pattern" "$dir/log")" -le "$most" ] || fail "$label: $what flood the log (more than $most lines in $seconds s)"
}
# The serving mode of one of "-1", "4 --pool", "4", "4 --overlapped": threads, mode, label.
serving_mode() {
  threads=${1%% *}
  mode=
  [ "$1" != "$threads" ] && mode=${1#* }
  label="max-threads $threads $mode"
}
stop_server() {
  kill -TERM "$server"
  wait "$server"
  status=$?
  server=
  [ $status -eq 0 ] || fail "$label: the server ended with $status"
}

if [ "$what" = serve ]; then
  printf '[AppConfig]\nMaxServedConnections = 64\nMaxServedConnectionsPerHost = 100000\nServedConnectionIdleSeconds = 120\nServedMessageSeconds = 120\nServedMessageMinBytesPerSecond = 1\nIncomingMessageBudget = 1048576\n' \
    > "$dir/limits.ini"
  printf '[AppConfig]\nMaxServedConnections = 32\nMaxServedConnectionsPerHost = 8\nServedFirstByteSeconds = 10\nServedMessageSeconds = 3\nIncomingMessageBudget = 8388608\nIncomingMessageBudgetPerHost = 6291456\n' \
    > "$dir/guards.ini"
  # A reply larger than the system buffers for a connection; room for four of them in all,
  # none of it kept back for addresses that hold none.
  reply=$(( $(awk '{print $3}' /proc/sys/net/ipv4/tcp_wmem) + 1048576 ))
  budget=$(( 4 * (reply + 4096) ))
  printf '[AppConfig]\nMaxServedConnections = 64\nServedReplySeconds = 3\nIncomingMessageBudget = %d\nIncomingMessageBudgetPerHost = %d\nIncomingMessageBudgetReserve = 0\n' \
    "$budget" "$budget" > "$dir/replies.ini"
  # Room for nine: eight waiting replies and another host's echo.
  waiting=$(( 9 * (reply + 4096) ))
  printf '[AppConfig]\nMaxServedConnections = 64\nServedReplySeconds = 600\nIncomingMessageBudget = %d\nIncomingMessageBudgetPerHost = %d\nIncomingMessageBudgetReserve = 0\n' \
    "$waiting" "$waiting" > "$dir/waiting.ini"
  for config in "-1" "4 --pool" "4" "4 --overlapped"; do
    serving_mode "$config"
    start_server "$dir/limits.ini"
    attack idle --cap 64 --flood 1000 --within 60 --max-growth-mb 40
    attack bodies --conns 20 --announce 33554432 --send 8388608 --within 60 --max-growth-mb 40
    grep -q 'Refused a connection from 127.0.0.1' "$dir/log" || fail "$label: no refusal logged"
    limited_lines 'Refused a connection from' 2 'the refusals'
    stop_server
    start_server "$dir/guards.ini"
    attack share --share 8 --within 10 --max-growth-mb 40
    attack trickle --conns 6 --every 1 --deadline 3 --within 10 --max-growth-mb 40
    attack shed --cap 32 --within 10 --max-growth-mb 40
    attack inflight --conns 40 --size 4194304 --sleep 5000 --budget 8 --max-growth-mb 40
    grep -q 'its message was not whole within its time (3 s' "$dir/log" || fail "$label: no deadline logged"
    limited_lines 'Closing the connection from' 6 'the closings'
    stop_server
    start_server "$dir/replies.ini"
    attack unread --conns 4 --size "$reply" --deadline 3 --within 60 --max-growth-mb 80
    attack slowread --conns 4 --size "$reply" --piece 65536 --every 25 --deadline 3 --within 60 --max-growth-mb 80
    attack addresses --hosts 4 --each 16 --pings 5 --within 60 --max-growth-mb 40
    grep -q 'its reply fell behind 4096 bytes a second' "$dir/log" || fail "$label: no reply deadline logged"
    grep -q 'whose message was furthest behind' "$dir/log" || fail "$label: no slow message's place given logged"
    limited_lines 'Closing the connection from' 6 'the closings'
    stop_server
    start_server "$dir/waiting.ini"
    attack unread --standing --conns 8 --size "$reply" --deadline 600 --within 10 --max-growth-mb 160
    stop_server
  done
elif [ "$what" = memory ]; then
  printf '[AppConfig]\n' > "$dir/defaults.ini"
  # The defaults, in MB: the incoming budget and what the spare buffers may hold.
  budget=64
  spares=128
  for config in "-1" "4 --pool" "4" "4 --overlapped"; do
    serving_mode "$config"
    start_server "$dir/defaults.ini"
    attack holders --holders 2 --size $((32 * 1048576 - 64)) --addresses 64 --seconds 30 \
      --max-growth-mb $((2 * budget + spares + 64))
    stop_server
  done
elif [ "$what" = download ]; then
  mkdir "$dir/root"
  head -c 16777216 /dev/urandom > "$dir/root/big.bin"
  label=download
  timeout -s KILL 600 "$program" --root "$dir/root" --version 1 --listen 127.0.0.1:0 --port-file "$dir/port" \
    --lifetime 600 2> "$dir/log" &
  server=$!
  wait_port
  attack prepare --names 1200000 --within 60 --max-growth-mb 100
  attack pushes --count 60 --file 'big.bin:1' --pushing 4 --share 16 --within 60 --max-growth-mb 40
else
  fail "unknown test $what"
fi
[ -n "${TW_HOSTILE_VERBOSE:-}" ] && cat "$dir/results" >&2
echo ok
