#!/usr/bin/env bash
# tw-req from the command line against servant.py and udp_peer.py: every argument type
# comes back as twwire.py prints it, a reply's exception exits 1, a silent servant and a
# refused port exit 3 with their texts, datagrams above 512 bytes are refused and
# smaller ones arrive whole; through nameserver.py a service is found by name. A reply it
# cannot read without --reply (crafted) gets the hint only where a vector of untagged
# elements can be the cause; one that reads in more than one way is not printed, and a
# hostile one is read in time in proportion to its size.
# Usage: tw_req_cli.sh TW_REQ PEERS_DIR
set -u
tw_req=$1
peers=$2
dir=$(mktemp -d)
pids=()
cleanup() {
  # TERM reaches the peer through timeout, which KILL would not.
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
start() { # NAME SCRIPT ARGS...: starts a peer; its port is then in $port
  local name=$1 script=$2
  shift 2
  # A peer outlives the test only when the test is killed: it lives as long as ctest lets the
  # test run (600 s), so that a busy machine never finds it gone.
  timeout -s KILL 660 python3 "$peers/$script" --port-file "$dir/$name.port" --lifetime 600 "$@" > /dev/null 2>&1 &
  pids+=($!)
  timeout 60 sh -c "until test -s '$dir/$name.port'; do sleep 0.05; done" || fail "$script wrote no port file"
  port=$(cat "$dir/$name.port")
}

start answer servant.py
out=$(timeout -s KILL 10 "$tw_req" "127.0.0.1:$port" Echo echo s:hello l:258 q:-7 h:-3 c:65 b:1 d:0.5 x:00ff e:h:5)
expected=$(printf 'string:hello\nlong:258\nlonglong:-7\nshort:-3\nchar:65\nchar:1\ndouble:0.5\nblob:00ff\nstring:h\nshort:5')
[ "$out" = "$expected" ] || fail "echo printed: $out"
out=$(timeout -s KILL 10 "$tw_req" "127.0.0.1:$port" Echo fail l:3074 s:nope)
[ $? = 1 ] && [ "$out" = "exception 3074: nope" ] || fail "fail printed: $out"
timeout -s KILL 10 "$tw_req" "127.0.0.1:$port" Echo echo q:notanumber > /dev/null 2>&1
[ $? = 2 ] || fail "a malformed argument was accepted"

# Replies without --reply, crafted by twwire.py (servant.py's raw answers them as they are):
# a vector of untagged elements gets the hint, what no such vector explains (a hostile or
# damaged reply) gets none, a reply that reads in more than one way is not printed, and
# one that reads one way is.
crafted() { # NAME=EXPR...: sets each NAME to the hex of a whole reply to Echo::raw, EXPR (python) being
  # of(VALUES) (little-endian, made by twwire.py) or holding(BODY[, big]) (those bytes as its values)
  eval "$(PYTHONPATH="$peers" python3 -c 'import struct, sys, twwire
def holding(body, big=False):
    total = 16 + 4 + 3 + len(body) + 4
    order = b"\x00" if big else b"\x01"
    return (b"TW" + order + b"\x01" + struct.pack(">III" if big else "<III", total, 4, 3) + b"Echo" + b"raw" + body +
            b"\x0fEND")
def of(values):
    return twwire.encode_message(b"Echo", b"raw", values, "little")
for arg in sys.argv[1:]:
    name, expr = arg.split("=", 1)
    print(name + "=" + eval(expr).hex())' "$@")"
}
reply_of() { # VALUES: the hex of a whole little-endian reply to Echo::raw with those values
  crafted "r=of($1)"
  echo "$r"
}
reply_holding() { # BODY_HEX [TIMES]: the hex of a reply to Echo::raw whose values are those bytes (TIMES over)
  crafted "r=holding(bytes.fromhex('$1') * ${2:-1})"
  echo "$r"
}
hint='tw-req: a vector of shorts, longs, chars or endpoints is read with --reply (tw-req --help)'
# Exit 4, nothing printed, the first line of the standard error beginning with SAID, and
# the hint (its second line) or nothing more.
unread() { # NAME HEX SAID hint|none
  local out rc
  out=$(timeout -s KILL 10 "$tw_req" "127.0.0.1:$port" Echo raw "x:$2" 2>"$dir/raw.err")
  rc=$?
  [ $rc = 4 ] && [ -z "$out" ] || fail "$1: exit $rc, printed: $out $(cat "$dir/raw.err")"
  case "$(head -n 1 "$dir/raw.err")" in "tw-req: $3"*) ;; *) fail "$1 said: $(cat "$dir/raw.err")" ;; esac
  if [ "$4" = hint ]; then
    [ "$(sed -n 2p "$dir/raw.err")" = "$hint" ] || fail "$1: no hint: $(cat "$dir/raw.err")"
  else
    [ "$(wc -l <"$dir/raw.err")" = 1 ] || fail "$1: a hint where no such vector is the cause: $(cat "$dir/raw.err")"
  fi
}
unread "endpoints and names" "$(reply_of '[(("vector", "endpoint"), [(b"127.0.0.1", 0x3039)]), (("vector", "string"), [b"n"])]')" \
  "value 2 of the reply cannot be read" hint
unread "endpoints that read two ways" "$(reply_of '[(("vector", "endpoint"), [(b"127.0.0.1", 0xbb04)]), (("vector", "string"), [])]')" \
  "the reply reads in more than one way: value 1 may be a vector" hint
unread "two tagged chars" "$(reply_of '[("variant", ("array", [("char", 65), ("char", 66)]))]')" \
  "the reply reads in more than one way: value 1 may be a vector" hint
unread "vectors nested 65 deep" "$(reply_holding 0a01000000 65)" \
  "value 1 of the reply cannot be read: Request values nested more than 64 levels deep" hint
unread "a string cut short" "$(reply_holding 0710000000616263)" \
  "value 1 of the reply cannot be read: MemStorage::Read past end" none
unread "an unknown tag" "$(reply_holding 02010000001b)" "value 2 of the reply cannot be read" none
out=$(timeout -s KILL 10 "$tw_req" "127.0.0.1:$port" Echo raw \
  "x:$(reply_of '[("variant", ("array", [("int", 1), ("int", 2)])), ("string", b"x")]')")
[ $? = 0 ] && [ "$out" = "$(printf 'vector(2) [long 1, long 2]\nstring:x')" ] || fail "tagged longs printed: $out"
out=$(timeout -s KILL 10 "$tw_req" --reply va "127.0.0.1:$port" Echo raw \
  "x:$(reply_of '[("variant", ("array", [("char", 65), ("char", 66)]))]')")
[ $? = 0 ] && [ "$out" = "vector(2) [char 65, char 66]" ] || fail "--reply va printed: $out"

# Replies that read one way or more than one, by a servant of their own (each python start
# costs: the replies are made at once).
start readings servant.py
crafted deep65='holding(bytes.fromhex("0a01000000") * 65)' \
  deep65be='holding(bytes.fromhex("0a00000001") * 65, True)' \
  deep64='holding(bytes.fromhex("0a01000000") * 64 + b"A")' \
  vve='of([(("vector", ("vector", "endpoint")), [[(b"h", 0xbb04)]])])' \
  long14='of([("variant", ("array", [("int", 14)]))])' long15='of([("variant", ("array", [("int", 15)]))])'
# Vectors of one nested 65 deep (above): a vector of one char nested 63 deep, then a longlong
# over the last header and a half, as the least significant byte of each count, next to its
# tag, makes them read. In the other byte order nothing explains them.
out=$(timeout -s KILL 10 "$tw_req" --reply "$(printf 'v%.0s' $(seq 63))c,q" "127.0.0.1:$port" Echo raw \
  "x:$deep65" 2>&1)
[ $? = 0 ] && [ "$(printf '%s\n' "$out" | sed -n 2p)" = longlong:4462739456 ] || fail "65 deep with --reply printed: $out"
unread "vectors nested 65 deep, most significant byte first" "$deep65be" \
  "value 1 of the reply cannot be read: Request values nested more than 64 levels deep" none
# As deep as --reply nests vectors: 64, around a char.
out=$(timeout -s KILL 10 "$tw_req" --reply "$(printf 'v%.0s' $(seq 64))c" "127.0.0.1:$port" Echo raw "x:$deep64" 2>&1)
[ $? = 0 ] && case "$out" in *"[char:65]"*) true ;; *) false ;; esac || fail "64 deep with --reply printed: $out"
# Vectors of vectors of endpoints [[("h", 0xbb04)]] whose bytes also read by their tags, as a
# vector of a vector of the text and then the char 0xbb: not printed as those.
unread "vectors of vectors of endpoints that read two ways" "$vve" \
  "the reply reads in more than one way: value 1 may be a vector" hint
out=$(timeout -s KILL 10 "$tw_req" --reply vve "127.0.0.1:$port" Echo raw "x:$vve" 2>&1)
[ $? = 0 ] && [ "$out" = "vector(1) [vector(1) [endpoint:h:47876]]" ] || fail "--reply vve printed: $out"
out=$(timeout -s KILL 10 "$tw_req" --reading-steps 1 "127.0.0.1:$port" Echo raw "x:$vve" 2>&1)
[ $? = 4 ] && [ "$(printf '%s\n' "$out" | head -n 1)" = \
  "tw-req: the reply reads in too many ways to tell them apart within --reading-steps 1" ] ||
  fail "--reading-steps 1: $out"
# A vector holding a long reads one way whatever the long: 15 read as a char vector's
# leftover is the end tag's byte, not the reply's end marker.
for n in 14 15; do
  eval "reply=\$long$n"
  out=$(timeout -s KILL 10 "$tw_req" "127.0.0.1:$port" Echo raw "x:$reply" 2>&1)
  [ $? = 0 ] && [ "$out" = "vector(1) [long $n]" ] || fail "a vector holding the long $n: $out"
done

# A million vectors of one, each in the one before (5 MB): too deep by their tags, and what
# typed vectors make of them is found in the processor time of a reply of a million empty
# vectors of its size (at most four times it and a second more).
cpu_of() { # NAME COMMAND...: runs it, its exit in $rc, its output in $dir/NAME.out and .err, its processor seconds in $cpu
  local name=$1
  shift
  local TIMEFORMAT=%3U+%3S
  { time "$@" > "$dir/$name.out" 2> "$dir/$name.err"; } 2> "$dir/$name.time"
  rc=$?
  cpu=$(awk -F+ '{ print $1 + $2 }' "$dir/$name.time")
}
cpu_of flat timeout -s KILL 120 "$tw_req" "127.0.0.1:$port" Echo repeat x:0a00000000 l:1000000
flat=$cpu
[ $rc = 0 ] && [ "$(wc -l < "$dir/flat.out")" = 1000000 ] ||
  fail "a million empty vectors: exit $rc: $(head -c 300 "$dir/flat.out" "$dir/flat.err")"
cpu_of deep timeout -s KILL 120 "$tw_req" "127.0.0.1:$port" Echo repeat x:0a01000000 l:1000000
deep=$cpu
[ $rc = 4 ] && [ ! -s "$dir/deep.out" ] && [ "$(cat "$dir/deep.err")" = "$(printf '%s\n%s' \
  "tw-req: value 1 of the reply cannot be read: Request values nested more than 64 levels deep." "$hint")" ] ||
  fail "a million nested vectors: exit $rc: $(head -c 300 "$dir/deep.out" "$dir/deep.err")"
awk -v deep="$deep" -v flat="$flat" 'BEGIN { exit !(deep <= 4 * flat + 1) }' ||
  fail "a million nested vectors took $deep s of processor time, a million empty ones $flat s"

start silent servant.py --mode silent
out=$(timeout -s KILL 20 "$tw_req" --timeout 1 "127.0.0.1:$port" Echo echo s:x 2>&1)
[ $? = 3 ] && [ "$out" = "Connection: errno (10060): Connection timed out" ] || fail "silent servant: $out"

closed=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
out=$(timeout -s KILL 20 "$tw_req" "127.0.0.1:$closed" Echo echo 2>&1)
[ $? = 3 ] || fail "refused port: $out"
case "$out" in "HOST='127.0.0.1', PORT=($closed) : Connection: errno (10061): Connection refused") ;; *) fail "refused port: $out" ;; esac

start udp udp_peer.py --out "$dir/got" --count 1
timeout -s KILL 10 "$tw_req" --udp "127.0.0.1:$port" Peer big x:"$(printf '%01200d' 0)" 2> "$dir/err" && fail "a datagram above 512 bytes was sent"
grep -qx 'Maximum message size exceeded!!!' "$dir/err" || fail "big datagram: $(cat "$dir/err")"
timeout -s KILL 10 "$tw_req" --udp "127.0.0.1:$port" Peer small s:school l:3 || fail "small datagram"
wait "${pids[-1]}"
[ "$(cat "$dir/got")" = "Peer::small string:school long:3" ] || fail "udp_peer got: $(cat "$dir/got")"

# Through the name service: a known service is called, an unknown one is unreachable.
start echo servant.py
echo_port=$port
start ns nameserver.py --serve "Echo=127.0.0.1:$echo_port"
out=$(timeout -s KILL 10 "$tw_req" --ns "127.0.0.1:$port" Echo echo s:hi)
[ "$out" = "string:hi" ] || fail "--ns Echo printed: $out"
out=$(timeout -s KILL 10 "$tw_req" --ns "127.0.0.1:$port" Nope echo 2>&1)
[ $? = 3 ] && [ "$out" = "IClient::assertConnection failed for Nope" ] || fail "--ns Nope: $out"

# Secure: the servant with a key of its own; --key gives its public half.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out "$dir/k.pem" 2>/dev/null || fail "openssl genpkey"
openssl pkey -in "$dir/k.pem" -pubout -outform DER -out "$dir/k.der" || fail "openssl pkey"
start secure servant.py --security-key "$dir/k.pem" --log "$dir/secure.log"
out=$(timeout -s KILL 10 "$tw_req" --secure --key "$dir/k.der" "127.0.0.1:$port" Echo echo s:pw-77)
[ "$out" = "string:pw-77" ] || fail "--secure printed: $out"
[ "$(cut -d' ' -f1 "$dir/secure.log" | tr '\n' ' ')" = "negotiate secure " ] || fail "secure log: $(cat "$dir/secure.log")"
out=$(timeout -s KILL 10 "$tw_req" --secure "127.0.0.1:$port" Echo echo s:pw-77 2>&1)
[ $? = 3 ] && [ "$out" = "No ServerPublicKey configured" ] || fail "--secure without a key: $out"

# Through the web-service tunnel: plain requests pass, secure ones are refused over http.
start relay soap_relay.py --forward "127.0.0.1:$echo_port" --count-file "$dir/calls"
uri="http://127.0.0.1:$port/ws/"
out=$(timeout -s KILL 10 "$tw_req" --send-proxy always --send-proxy-uri "$uri" Echo echo s:hi)
[ "$out" = "string:hi" ] || fail "tunnel printed: $out"
out=$(timeout -s KILL 10 "$tw_req" --secure --send-proxy always --send-proxy-uri "$uri" Echo echo s:pw 2>&1)
[ $? = 3 ] && [ "$out" = "not a secure connection" ] || fail "secure through http: $out"
[ "$(cat "$dir/calls")" = 1 ] || fail "calls of the service: $(cat "$dir/calls")"
timeout -s KILL 10 "$tw_req" --send-proxy sometimes --send-proxy-uri "$uri" Echo echo > /dev/null 2>&1
[ $? = 2 ] || fail "an unknown send-proxy mode was accepted"
echo ok
