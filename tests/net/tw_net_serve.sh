#!/usr/bin/env bash
# tw-net serve from the command line, a thread per connection and pooled (the second
# time with a pooled listener too), then through the completion-port listener with
# either dispatch (each worker ends on its own empty completion): tw-req gets its echo, its servant exception and 3074
# for an unknown interface; burst.py's connections all get their echoes; an HTTP
# request is disconnected with its log line; AppControl writes a log file into the
# data folder and refuses a path outside it; a datagram reaches the UDP listener;
# SIGINT ends the server cleanly.
# Usage: tw_net_serve.sh TW_NET TW_REQ PEERS_DIR
set -u
tw_net=$1
tw_req=$2
peers=$3
dir=$(mktemp -d)
server=
cleanup() {
  # TERM reaches the server through timeout, which KILL would not.
  if [ -n "$server" ]; then kill -TERM "$server" 2>/dev/null; wait "$server" 2>/dev/null; fi
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

for config in "-1" "4 --pool" "-1 --overlapped" "4 --overlapped"; do
  threads=${config%% *}
  pool=
  [ "$config" != "$threads" ] && pool=${config#* }
  rm -rf "$dir/port" "$dir/udp" "$dir/log" "$dir/data"
  mkdir "$dir/data"
  timeout -s KILL 120 "$tw_net" serve --port-file "$dir/port" --udp-port-file "$dir/udp" --max-threads "$threads" \
    $pool --data "$dir/data" --lifetime 100 --log-level 7 > "$dir/out" 2> "$dir/log" &
  server=$!
  timeout 60 sh -c "until test -s '$dir/port' && test -s '$dir/udp'; do sleep 0.05; done" || fail "no port files"
  port=$(cat "$dir/port")
  udp=$(cat "$dir/udp")
  out=$(timeout -s KILL 10 "$tw_req" "127.0.0.1:$port" Echo echo s:hello l:258)
  [ "$out" = "$(printf 'string:hello\nlong:258')" ] || fail "$threads: echo gave '$out'"
  out=$(timeout -s KILL 10 "$tw_req" "127.0.0.1:$port" Echo fail l:77 s:bad)
  [ $? -eq 1 ] && [ "$out" = "exception 77: bad" ] || fail "$threads: fail gave '$out'"
  out=$(timeout -s KILL 10 "$tw_req" "127.0.0.1:$port" Nope x)
  [ "$out" = "exception 3074: Nope::x not found" ] || fail "$threads: unknown interface gave '$out'"
  out=$(timeout -s KILL 60 python3 "$peers/burst.py" --port "$port" --conns 20 --requests 10 --deadline 50)
  [ "$out" = "ok 200" ] || fail "$threads: burst gave '$out'"
  out=$(timeout -s KILL 60 python3 "$peers/client.py" --port "$port" --raw 474554202f20485454502f312e300d0a0d0a 2>&1)
  [ "$out" = "closed" ] || fail "$threads: raw bytes gave '$out'"
  timeout -s KILL 10 "$tw_req" "127.0.0.1:$port" AppControl addLogFile s:app.log l:511 > /dev/null ||
    fail "$threads: addLogFile failed"
  timeout -s KILL 10 "$tw_req" "127.0.0.1:$port" AppControl ping > /dev/null
  grep -q 'Called AppControl ping.' "$dir/data/logs/app.log" || fail "$threads: no AppControl log file"
  out=$(timeout -s KILL 10 "$tw_req" "127.0.0.1:$port" AppControl addLogFile s:../escape.log l:511)
  [ "$out" = "exception 4: AppControl_i::addLogFile - Not Authorized" ] || fail "$threads: escape gave '$out'"
  [ ! -e "$dir/escape.log" ] || fail "$threads: a file outside the logs folder"
  timeout -s KILL 10 "$tw_req" --udp "127.0.0.1:$udp" AppControl ping s:by-datagram || fail "$threads: no datagram sent"
  timeout 10 sh -c "until grep -q 'Called AppControl ping.' '$dir/data/logs/app.log' && [ \$(grep -c 'Called AppControl ping.' '$dir/data/logs/app.log') -ge 2 ]; do sleep 0.05; done" ||
    fail "$threads: the datagram was not dispatched"
  kill -INT "$server"
  wait "$server"
  status=$?
  server=
  [ $status -eq 0 ] || fail "$threads: the server ended with $status"
  if [ "$pool" = --overlapped ]; then
    workers=$(sed -n 's/^workers: //p' "$dir/out")
    [ "$workers" -ge 1 ] && [ "$(grep -c 'Received completion status indicating shutdown!' "$dir/log")" -eq "$workers" ] ||
      fail "$threads: not one shutdown line per worker ($workers)"
  else
    grep -q 'Disconnecting socket!' "$dir/log" || fail "$threads: no disconnect line"
  fi
done
echo ok
