#!/usr/bin/env bash
# tw-standin as the README runs it by hand, on a fixed port: a learner's activity data
# (an "AGData" cached object, through tw-cco) is kept while it runs; SIGUSR1 starts
# every learner over (the data is gone for the client that had it, whose copy is
# emptied too, and for a new one); stopped while a client is still connected, it
# starts again on the same port at once (the old connection's side still holds the port).
# Usage: tw_standin_restart.sh TW_STANDIN TW_CCO DATA_DIR
set -u
standin=$1
cco=$2
data=$3
dir=$(mktemp -d)
pid=
cleanup() {
  exec 5>&- 2>/dev/null
  [ -n "$pid" ] && { kill -KILL "$pid"; wait "$pid"; } 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  tail -n 5 "$dir/err" 2>/dev/null
  exit 1
}
# Starts the stand-in on 127.0.0.1:$1 (its pid in $pid); false when it wrote no port file.
launch() {
  rm -f "$dir/p"
  "$standin" --config "$data/standin/users.ini" --listen "127.0.0.1:$1" --port-file "$dir/p" --log "$dir/s.log" \
    --lifetime 600 2>"$dir/err" &
  pid=$!
  for _ in $(seq 1200); do
    [ -s "$dir/p" ] && return 0
    kill -0 "$pid" 2>/dev/null || { wait "$pid"; pid=; return 1; }
    sleep 0.05
  done
  return 1
}
# tw-cco with a cache of its own ($1).
cco_in() {
  timeout -s KILL 60 "$cco" --ns "127.0.0.1:$port" --cache "$dir/$1" --key "$data/standin/server-pub.der" \
    "${@:2}" 2>"$dir/cco.err"
}
# The names of the learner's AGData as the client with that cache reads them.
names() { cco_in "$1" get AGData 1001 | grep -v '^status '; }

# A fixed port outside the range the system hands out, tried until one is free.
port=
for _ in $(seq 20); do
  q=$((20000 + RANDOM % 10000))
  launch "$q" && { port=$q; break; }
done
[ -n "$port" ] || fail "no free port for tw-standin"
[ "$(cat "$dir/p")" = "$port" ] || fail "bound $(cat "$dir/p"), not $port"

cco_in learner set AGData 1001 Progress "at the logoff" >/dev/null || fail "set: $(cat "$dir/cco.err")"
[ "$(names learner)" = Progress ] || fail "the progress was not kept"
[ "$(names other)" = Progress ] || fail "another client does not see the progress"

# Start over: the next load finds nothing, and the learner's own copy is emptied.
kill -USR1 "$pid"
for _ in $(seq 1200); do grep -q 'every learner starts over' "$dir/err" && break; sleep 0.05; done
grep -q 'every learner starts over (1 cached objects forgotten)' "$dir/err" || fail "no start over"
kill -0 "$pid" || fail "SIGUSR1 ended the stand-in"
[ -z "$(names learner)" ] || fail "the learner's copy kept the progress"
[ -z "$(names fresh)" ] || fail "the stand-in kept the progress"

# A client holds a connection the stand-in accepted while the stand-in stops: the stand-in's
# end of it outlives the stand-in and holds the port. The kernel completes a connection
# before the stand-in accepts it, and one still in the listener's queue goes with the
# listener: accepted means established with the listener's queue (its Recv-Q) empty again.
exec 5<>"/dev/tcp/127.0.0.1/$port" || fail "cannot connect"
accepted() {
  ss -tnH state established "( sport = :$port )" | grep -q . &&
    [ "$(ss -tlnH "( sport = :$port )" | awk '{ print $2 }')" = 0 ]
}
for _ in $(seq 600); do
  accepted && break
  sleep 0.1
done
accepted || fail "the stand-in did not accept the connection: $(ss -tanH "( sport = :$port )")"
kill -TERM "$pid"
wait "$pid"
rc=$?
pid=
[ $rc = 0 ] || fail "SIGTERM ended the stand-in with $rc"
ss -tanH "( sport = :$port )" | grep -q . || fail "nothing holds the port: the restart proves nothing"
launch "$port" || fail "no restart on port $port: $(cat "$dir/err")"
[ "$(cat "$dir/p")" = "$port" ] || fail "the restart bound $(cat "$dir/p"), not $port"
cco_in again set AGData 1001 Progress again >/dev/null && [ "$(names again)" = Progress ] ||
  fail "the restarted stand-in does not serve: $(cat "$dir/cco.err")"
exec 5>&-
echo ok
