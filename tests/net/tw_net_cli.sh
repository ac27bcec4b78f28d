#!/usr/bin/env bash
# tw-net from the command line: base64 writes what base64 -w 72 writes; decode prints what twwire.py describe prints, in both
# byte orders (a frame of typed values is refused by both with one code); a refused message and a refused connection exit 1
# and 3 with their texts; a connection to a python peer on loopback prints "connected".
# Usage: tw_net_cli.sh TW_NET PEERS_DIR
set -u
tw_net=$1
peers=$2
dir=$(mktemp -d)
peer=""
cleanup() {
  if [ -n "$peer" ]; then { kill -KILL "$peer"; wait "$peer"; } 2>/dev/null; fi
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

for frame in generic records; do
  for order in le be; do
    python3 "$peers/twwire.py" frame "$frame" --order "$order" > "$dir/f.bin" || fail "frame $frame"
    timeout -s KILL 10 "$tw_net" decode "$dir/f.bin" > "$dir/c.txt" 2>&1
    c=$?
    python3 "$peers/twwire.py" describe "$dir/f.bin" > "$dir/p.txt" 2>&1
    p=$?
    [ "$c" = "$p" ] || fail "$frame $order: tw-net exit $c, twwire.py exit $p"
    # Frames with typed values are refused by both, with the same code.
    if [ "$c" = 0 ]; then
      diff "$dir/c.txt" "$dir/p.txt" || fail "$frame $order described differently"
    else
      code=$(sed -n 's/.*code(0x\([0-9a-f]*\)).*/\1/p' "$dir/c.txt")
      grep -q "code $((16#$code)):" "$dir/p.txt" || fail "$frame $order refused differently: $(cat "$dir/c.txt" "$dir/p.txt")"
    fi
  done
done
python3 "$peers/twwire.py" frame generic > "$dir/g.bin"
timeout -s KILL 10 "$tw_net" decode - < "$dir/g.bin" > "$dir/stdin.txt" || fail "decode of standard input"
python3 "$peers/twwire.py" describe - < "$dir/g.bin" > "$dir/p.txt"
diff "$dir/stdin.txt" "$dir/p.txt" || fail "standard input described differently"

out=$(timeout -s KILL 10 "$tw_net" decode --hex 545701001900000000000000000000000affffffff0f454e44 2>&1)
[ $? = 1 ] || fail "a refused message exits 1"
echo "$out" | grep -qF 'MemStorage::Read past end' || fail "refused message text: $out"

# base64 in lines of 72, as the base64 tool writes them.
for size in 1 54 55 1000; do
  head -c "$size" /dev/urandom > "$dir/b.bin"
  [ "$("$tw_net" base64 "$dir/b.bin")" = "$(base64 -w 72 "$dir/b.bin")" ] || fail "base64 of $size bytes"
done
"$tw_net" base64 "$dir/missing.bin" 2>/dev/null
[ $? = 66 ] || fail "base64 of a missing file exits 66"

# A port that was just free has no listener.
free=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
out=$(timeout -s KILL 10 "$tw_net" connect "127.0.0.1:$free" 2>&1)
[ $? = 3 ] || fail "a refused connection exits 3"
echo "$out" | grep -qF 'Connection: errno (10061): Connection refused' || fail "refused connection text: $out"

python3 "$peers/tcp_peer.py" --port-file "$dir/port" --lifetime 30 --mode hold &
peer=$!
for _ in $(seq 3000); do
  [ -s "$dir/port" ] && break
  kill -0 "$peer" 2>/dev/null || fail "the peer ended before it listened"
  sleep 0.01
done
[ -s "$dir/port" ] || fail "the peer wrote no port file"
out=$(timeout -s KILL 10 "$tw_net" connect "127.0.0.1:$(cat "$dir/port")" --timeout 5 2>&1)
[ $? = 0 ] && [ "$out" = connected ] || fail "connection to the peer: $out"
out=$(timeout -s KILL 10 "$tw_net" connect "localhost:$(cat "$dir/port")" 2>&1)
[ $? = 0 ] && [ "$out" = connected ] || fail "connection to the peer by name: $out"
echo ok
