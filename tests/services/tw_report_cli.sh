#!/usr/bin/env bash
# tw-report against tw-standin from the command line: a 10 MiB log of text arrives as
# gzip with its middle cut out twice ("skipped 3584 kbytes") and the oid comes back;
# an empty or missing log gives 7168 and nothing reaches the service; the report of
# this computer goes secure and the service's wish comes back.
# Usage: tw_report_cli.sh TW_STANDIN TW_REPORT DATA_DIR
set -u
standin=$1
report=$2
data=$3
dir=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && { kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
printf '[Standin]\nWantLog = 1\n' > "$dir/wish.ini"
timeout -s KILL 120 "$standin" --config "$data/standin/users.ini" --config "$dir/wish.ini" --listen 127.0.0.1:0 \
  --port-file "$dir/p" --log "$dir/s.log" --upload-dir "$dir/up" --lifetime 100 2>/dev/null &
pid=$!
timeout 60 sh -c "until test -s '$dir/p'; do sleep 0.05; done" || fail "tw-standin wrote no port file"
run() { timeout -s KILL 60 "$report" --ns "127.0.0.1:$(cat "$dir/p")" --key "$data/standin/server-pub.der" "$@" 2>/dev/null; }

: > "$dir/empty.log"
for log in "$dir/empty.log" "$dir/missing.log"; do
  run upload "$log" > "$dir/out" && fail "a failed upload exits 0"
  grep -qx 'retval false' "$dir/out" && grep -qx 'errcode 7168' "$dir/out" || fail "$log: $(cat "$dir/out")"
done
[ -z "$(ls -A "$dir/up")" ] || fail "an upload without a log file: $(ls "$dir/up")"
grep -q '^Security::recordLog' "$dir/s.log" && fail "a request was sent for no log"

head -c 7864320 /dev/urandom | base64 -w 76 | head -c 10485760 > "$dir/big.log"
run upload "$dir/big.log" --domain school > "$dir/out" || fail "upload: $(cat "$dir/out")"
grep -qx 'retval true' "$dir/out" && grep -qx 'oid 1' "$dir/out" && grep -qx 'handle 0' "$dir/out" ||
  fail "upload result: $(cat "$dir/out")"
gzip -dc "$dir/up/upload-0.gz" > "$dir/sent" || fail "the upload is not gzip"
[ "$(grep -c 'skipped 3584 kbytes' "$dir/sent")" = 2 ] || fail "markers: $(grep -c skipped "$dir/sent")"
# The first, middle and last MiB of the file, in that order.
cmp -s <(head -c 1048576 "$dir/sent") <(head -c 1048576 "$dir/big.log") || fail "the first MiB"
cmp -s <(tail -c 1048576 "$dir/sent") <(tail -c 1048576 "$dir/big.log") || fail "the last MiB"
[ "$(wc -c < "$dir/sent")" -lt 3146000 ] || fail "sent $(wc -c < "$dir/sent") bytes"
grep -q "^Security::recordLog .* school tw-report upload of $dir/big.log\$" "$dir/s.log" || fail "$(cat "$dir/s.log")"

[ "$(run request-log --crashed)" = "wants log true" ] || fail "request-log"
line=$(grep '^Security::requestLog ' "$dir/s.log")
case "$line" in
  "Security::requestLog secure	7=demo	"*) ;;
  *) fail "report: $line" ;;
esac
echo ok
