#!/usr/bin/env bash
# tw-fetch --projects against tw-standin's "Supervisor": projects loaded into the
# project cache (its five schema objects, gzip data whose CRC-32 is stored), read from
# the cache once the service is gone, damaged data removed; unknown names and a service
# that answers fewer projects than asked for fail.
set -uo pipefail
standin=$1
fetch=$2
data=$3
T=$(mktemp -d)
S=
cleanup() { [ -n "$S" ] && kill "$S" 2>/dev/null; wait 2>/dev/null; rm -rf "$T"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
start() {
    rm -f "$T/port"
    timeout -s KILL 100 "$standin" --config "$data/users.ini" --config "$data/supervisor.ini" "$@" \
        --listen 127.0.0.1:0 --port-file "$T/port" --lifetime 90 2>"$T/standin.log" &
    S=$!
    for _ in $(seq 100); do test -s "$T/port" && return 0; kill -0 "$S" 2>/dev/null || break; sleep 0.1; done
    fail "tw-standin did not start: $(cat "$T/standin.log")"
}
stop() { kill "$S"; wait "$S" 2>/dev/null; S=; }
run() { timeout -s KILL 40 "$fetch" --ns "127.0.0.1:$(cat "$T/port")" --cache "$1" --projects "$2" 2>/dev/null; }
D=$T/a/cache/project.db

start
out=$(run "$T/a" Main,Shared) || fail "first load: $out"
[ "$out" = "$(printf 'loaded Main 7001 3\nloaded Shared 7002 1')" ] || fail "first load printed: $out"
[ "$(sqlite3 "$D" .schema | grep -c -i -E 'create table|create index')" = 5 ] || fail "schema"
sqlite3 "$D" "select writefile('$T/m.gz', data) from asset_project_res where name='Main'" >/dev/null
gzip -t "$T/m.gz" || fail "Main's data is no gzip stream"
python3 -c 'import sys,zlib; sys.exit(zlib.crc32(open(sys.argv[1],"rb").read()) != int(sys.argv[2]) & 0xffffffff)' \
    "$T/m.gz" "$(sqlite3 "$D" "select crc from asset_project_res where name='Main'")" || fail "CRC"
[ "$(sqlite3 "$D" "select dependid from dependency where epid=7001 and type='R'")" = 7002 ] || fail "dependencies"
out=$(run "$T/b" Main,Nowhere) && fail "an unknown name was loaded: $out"
[ "$out" = "$(printf 'loaded Main 7001 3\nfailed Nowhere')" ] || fail "unknown name printed: $out"
stop

# The service gone: the cache answers; damaged data is removed.
out=$(run "$T/a" Main) || fail "cache load: $out"
[ "$out" = "loaded Main 7001 3" ] || fail "cache load printed: $out"
sqlite3 "$D" "update asset_project_res set data=x'1f8b0800' where name='Main'"
out=$(run "$T/a" Main,Shared) && fail "damaged data loaded"
[ "$out" = "$(printf 'failed Main\nloaded Shared 7002 1')" ] || fail "damaged load printed: $out"
[ "$(sqlite3 "$D" "select count(*) from asset_project_res where name='Main'")" = 0 ] || fail "damaged row kept"

# A service that answers one project of each request: the second name is not loaded.
printf '[Fault.Supervisor.getAssetProjects]\nResult = 1\n' >"$T/fault.ini"
start --config "$T/fault.ini"
out=$(run "$T/c" Main,Shared) && fail "a missing answer counted as loaded"
[ "$out" = "$(printf 'loaded Main 7001 3\nfailed Shared')" ] || fail "fewer answers printed: $out"
echo ok
