#!/usr/bin/env bash
# tw-net serve --security-key with tw-req --secure through tap.py, a thread per
# connection with a 512-bit key and pooled with a 2048-bit one: the echo comes back, the
# negotiation travels readable and the request's text does not; a client with another
# server key is refused (3115); a key file that does not read ends the server (70).
# Usage: tw_net_secure.sh TW_NET TW_REQ PEERS_DIR
set -u
tw_net=$1
tw_req=$2
peers=$3
dir=$(mktemp -d)
pids=()
# Each pid is a timeout's: TERM reaches its server through it (KILL would leave the server
# running, holding the test's output open until its lifetime ends).
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
wait_for() { timeout 60 sh -c "until test -s '$1'; do sleep 0.05; done" || fail "no $1"; }

for bits in 512 2048; do
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:$bits -out "$dir/k$bits.pem" 2>/dev/null || fail genpkey
  openssl pkey -in "$dir/k$bits.pem" -pubout -outform DER -out "$dir/k$bits.der" || fail pkey
done
for run in 512:-1 2048:4; do
  bits=${run%:*}
  threads=${run#*:}
  {
    rm -f "$dir/port" "$dir/tap" "$dir/dump"
    timeout -s KILL 120 "$tw_net" serve --security-key "$dir/k$bits.pem" --max-threads $threads \
      --port-file "$dir/port" --lifetime 100 2> "$dir/log" &
    pids+=($!)
    wait_for "$dir/port"
    timeout -s KILL 120 python3 "$peers/tap.py" --forward "127.0.0.1:$(cat "$dir/port")" --port-file "$dir/tap" \
      --dump "$dir/dump" --lifetime 100 &
    pids+=($!)
    wait_for "$dir/tap"
    out=$(timeout -s KILL 10 "$tw_req" --secure --key "$dir/k$bits.der" "127.0.0.1:$(cat "$dir/tap")" Echo echo s:pw-secret-42)
    [ "$out" = "string:pw-secret-42" ] || fail "$bits/$threads: secure echo gave '$out'"
    grep -q negotiate "$dir/dump" || fail "$bits/$threads: no negotiation passed"
    grep -q pw-secret-42 "$dir/dump" && fail "$bits/$threads: the text travelled readable"
    other=512
    [ $bits = 512 ] && other=2048
    out=$(timeout -s KILL 10 "$tw_req" --secure --key "$dir/k$other.der" "127.0.0.1:$(cat "$dir/port")" Echo echo s:x 2>&1)
    [ $? = 3 ] && [ "$out" = "Key negotiation failure" ] || fail "$bits/$threads: another key gave '$out'"
    kill -TERM "${pids[-2]}"
    wait "${pids[-2]}" || fail "$bits/$threads: the server ended with $?"
  }
done
printf 'not a key\n' > "$dir/bad.pem"
timeout -s KILL 20 "$tw_net" serve --security-key "$dir/bad.pem" --port-file "$dir/port2" --lifetime 10 2> "$dir/log"
[ $? = 70 ] || fail "a key that does not read: $(cat "$dir/log")"
echo ok
