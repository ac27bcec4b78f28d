#!/usr/bin/env bash
# Hostile clients (tests/peers/hostile.py) against the serving limits, watching the
# server's memory, threads and answer times.
#   serve: tw-net serve in each serving mode under small limits (a cap of 64, a budget
#   of 1 MB): 64 idle connections served and 1000 more closed at once, 20 bodies
#   announced as 32 MB with 8 MB sent; an echo answered after each.
#   download: tw-serve over a folder: a "prepare" naming 1.2 million files refused, 60
#   pushes whose pages are never read held to the pushes of one host.
# Each answer is waited for at most a minute: the attacks check that the server answers
# and what it costs, not how fast (bench_overlapped_serving and bench_download time it).
# Usage: tw_net_hostile.sh serve TW_NET PEERS_DIR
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

if [ "$what" = serve ]; then
  printf '[AppConfig]\nMaxServedConnections = 64\nServedConnectionIdleSeconds = 120\nIncomingMessageBudget = 1048576\n' \
    > "$dir/limits.ini"
  for config in "-1" "4 --pool" "4" "4 --overlapped"; do
    threads=${config%% *}
    mode=
    [ "$config" != "$threads" ] && mode=${config#* }
    label="max-threads $threads $mode"
    rm -f "$dir/port"
    timeout -s KILL 600 "$program" serve --port-file "$dir/port" --config "$dir/limits.ini" \
      --max-threads "$threads" $mode --lifetime 600 --log-level 4 > /dev/null 2> "$dir/log" &
    server=$!
    wait_port
    attack idle --cap 64 --flood 1000 --within 60 --max-growth-mb 40
    attack bodies --conns 20 --announce 33554432 --send 8388608 --within 60 --max-growth-mb 40
    grep -q 'Refused a connection from 127.0.0.1' "$dir/log" || fail "$label: no refusal logged"
    [ "$(grep -c 'Refused a connection from' "$dir/log")" -le 3 ] || fail "$label: the refusals flood the log"
    kill -TERM "$server"
    wait "$server"
    status=$?
    server=
    [ $status -eq 0 ] || fail "$label: the server ended with $status"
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
  attack pushes --count 60 --file 'big.bin:1' --pushing 4 --within 60 --max-growth-mb 40
else
  fail "unknown test $what"
fi
[ -n "${TW_HOSTILE_VERBOSE:-}" ] && cat "$dir/results" >&2
echo ok
