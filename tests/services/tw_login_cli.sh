#!/usr/bin/env bash
# tw-login against tw-standin from the command line: a login through the service, the
# same user from the login cache once the service is gone, a wrong password refused
# by the cache, no clear text in the cache folder or in what the program writes to
# sockets and files (strace, when installed); then the user session on a data folder:
# "LoadDef 0", the oid saved, the remembered password only enciphered.
# Usage: tw_login_cli.sh TW_STANDIN TW_LOGIN DATA_DIR
set -u
standin=$1
login=$2
data=$3
dir=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && { kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
start() {
  rm -f "$dir/p"
  timeout -s KILL 120 "$standin" --config "$data/standin/users.ini" --listen 127.0.0.1:0 --port-file "$dir/p" \
    --log "$dir/s.log" --lifetime 100 2>/dev/null &
  pid=$!
  timeout 60 sh -c "until test -s '$dir/p'; do sleep 0.05; done" || fail "tw-standin wrote no port file"
}
stop() { kill -TERM "$pid"; wait "$pid" 2>/dev/null; pid=; }

start
key="$data/standin/server-pub.der"
run() { timeout -s KILL 60 "$login" --ns "127.0.0.1:$(cat "$dir/p")" --key "$key" "$@" 2>/dev/null; }
[ "$(run --cache "$dir/c" alice pw-secret school)" = loginOk ] || fail "login through the service"
grep -q '^Security::login alice school$' "$dir/s.log" || fail "request log: $(cat "$dir/s.log")"
if command -v strace > /dev/null; then
  timeout -s KILL 60 strace -f -qq -s 65536 -e trace=write,sendto,sendmsg -o "$dir/st" \
    "$login" --ns "127.0.0.1:$(cat "$dir/p")" --cache "$dir/c2" --key "$key" alice pw-secret school > "$dir/out" 2>/dev/null
  [ "$(cat "$dir/out")" = loginOk ] || fail "login under strace: $(cat "$dir/out")"
  ! grep -q pw-secret "$dir/st" || fail "the password was written in clear"
fi
out=$(run --session --remember -d "$dir/data" alice pw-secret school)
echo "$out" | grep -qx 'LoadDef 0' || fail "session: $out"
[ "$(echo "$out" | grep -c '^Status ')" = 5 ] || fail "session statuses: $out"
grep -Eq '^\s*LastOid\s*=\s*1001$' "$dir/data/TW.Ini" || fail "LastOid: $(cat "$dir/data/TW.Ini")"
bytes=$(sed -nE 's/^\s*UserPassword\s*=\s*//p' "$dir/data/TW.Ini" | base64 -d | wc -c)
[ "$bytes" -gt 0 ] && [ $((bytes % 8)) = 0 ] || fail "UserPassword holds $bytes bytes"
stop
out=$(run --cache "$dir/c" alice pw-secret school)
[ "$out" = "loginOk (cache)" ] || fail "from the cache: $out"
[ "$(run --cache "$dir/c" alice wrong school)" = netFailure ] || fail "a wrong password against the cache"
test -s "$dir/c/cache/login.xcf" || fail "no login cache"
! grep -raq -e pw-secret -e PASSWORD -e alice "$dir/c" "$dir/data/cache" || fail "clear text in a login cache"
! grep -raq pw-secret "$dir/data" || fail "the password in clear in the data folder"
echo ok
