#!/usr/bin/env bash
# tw-supercache from the command line: storing and reading items (the version rule, the
# "version" byte, a damaged file removed with its keys, --decode), then loading from
# tw-standin's curriculum, from the cache once it is killed, and from nothing; last a
# sign-in (tw-login --session) whose Supervisor loads alice's entry points through the
# super cache. Prints "ok".
# Usage: tw_supercache_cli.sh TW_SUPERCACHE TW_STANDIN DATA_DIR SOURCE_DIR TW_LOGIN
set -u
tool=$1 standin=$2 data=$3 here=$4 login=$5
fail() { echo "FAIL: $*"; exit 1; }
T=$(mktemp -d)
trap '[ "$S" != 0 ] && kill "$S" 2>/dev/null; rm -rf "$T"' EXIT
S=0
run() { timeout -s KILL 30 "$tool" --root "$T/r" --ns 127.0.0.1:1 "$@"; }
F=$T/r/super/127.0.0.1_1
head -c 3000 /dev/urandom | gzip > "$T/m.gz"
[ "$(run put-def 7 "$T/m.gz" --version 3 --deps 8,9)" = stored ] || fail "put-def"
out=$(run put-def 7 "$T/m.gz" --version 3); rc=$?
[ "$out" = kept ] && [ $rc = 1 ] || fail "same version: $out $rc"
[ "$(od -An -tx1 "$F/version" | tr -d ' \n')" = 17 ] || fail "version byte"
cmp -s "$T/m.gz" "$F/ag_7.bin" || fail "data file"
timeout -s KILL 20 python3 "$here/check_crc.py" "$F" >/dev/null || fail "check_crc"
crc=$(python3 -c 'import sys,zlib;print(zlib.crc32(open(sys.argv[1],"rb").read()))' "$T/m.gz")
[ "$(run get-def 7 --out "$T/back")" = "7 $crc 3 8,9" ] || fail "get-def"
cmp -s "$T/m.gz" "$T/back" || fail "get-def --out"
run get-def 7 --decode >/dev/null 2>&1 && fail "random bytes decoded"
printf x >> "$F/ag_7.bin"
run get-def 7 >/dev/null 2>&1 && fail "damaged file read"
[ ! -e "$F/ag_7.bin" ] || fail "damaged file kept"
grep -qE '^\s*7\s*=' "$F/defs.dat" && fail "damaged keys kept"
run frobnicate >/dev/null 2>&1; [ $? = 2 ] || fail "unknown command"
"$tool" --ns 127.0.0.1:1 get-def 7 >/dev/null 2>&1; [ $? = 2 ] || fail "no root"

timeout -s KILL 60 "$standin" --config "$data/standin/users.ini" --config "$data/standin/curriculum.ini" \
  --listen 127.0.0.1:0 --port-file "$T/p" --log "$T/s.log" --lifetime 50 2>"$T/s.err" & S=$!
for i in $(seq 200); do [ -s "$T/p" ] && break; sleep 0.05; done
[ -s "$T/p" ] || fail "tw-standin: $(tail -3 "$T/s.err")"
C="timeout -s KILL 30 $tool --root $T/c --ns 127.0.0.1:$(cat "$T/p")"
$C load-user 4242 > "$T/1"
$C load-user 4243 > "$T/2"
$C load-def 20 > "$T/3"
[ "$($C get-ep 7 --decode | tail -1)" = "decoded Seven" ] || fail "entry point 7 decoded"
[ "$($C get-def 20 --decode | tail -1)" = "decoded Deferred" ] || fail "definition 20 decoded"
kill $S; wait $S 2>/dev/null; S=0
$C load-user 4242 > "$T/4"
rm -rf "$T/c"
$C load-user 4242 > "$T/5"
head -1 "$T/1" | grep -qx 'code 5' || fail "1: $(cat "$T/1")"
[ "$(grep -c '^ep ' "$T/1")" = 2 ] || fail "two entry points"
head -1 "$T/2" | grep -qx 'code 4' || fail "2: $(cat "$T/2")"
grep -qx loaded "$T/3" || fail "3: $(cat "$T/3")"
head -1 "$T/4" | grep -qx 'code 5' || fail "4: $(cat "$T/4")"
head -1 "$T/5" | grep -qx 'code 6' || fail "5: $(cat "$T/5")"
grep -q '^Supervisor::getUserEntryPoints' "$T/s.log" || fail "request log"

printf '[SupervisorUsers]\nalice = 5; 500: 7, 8\n' > "$T/alice.ini"
rm -f "$T/p"
timeout -s KILL 60 "$standin" --config "$data/standin/users.ini" --config "$data/standin/curriculum.ini" \
  --config "$T/alice.ini" --listen 127.0.0.1:0 --port-file "$T/p" --log "$T/l.log" --lifetime 50 2>"$T/s.err" & S=$!
for i in $(seq 200); do [ -s "$T/p" ] && break; sleep 0.05; done
out=$(timeout -s KILL 60 "$login" --session -d "$T/data" --ns "127.0.0.1:$(cat "$T/p")" \
  --key "$data/standin/server-pub.der" alice pw-secret school 2>/dev/null)
echo "$out" | grep -qx 'LoadDef 0' || fail "session: $out"
grep -qx 'Supervisor::getStartPoints 7 8' "$T/l.log" || fail "no start points asked: $(cat "$T/l.log")"
ls "$T/data/cache/super/127.0.0.1_$(cat "$T/p")/ep_7.bin" >/dev/null 2>&1 || fail "entry point 7 not cached"
echo ok
