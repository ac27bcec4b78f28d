#!/usr/bin/env bash
# tw-fetch --asset against tw-standin's "Supervisor" and tw-serve: the scene of the
# served fixture with its files (at two priorities), an unknown project, a known
# asset whose key file nobody serves; and the fixture is what make-served writes.
set -uo pipefail
standin=$1
serve=$2
fetch=$3
make_served=$4
data=$5
T=$(mktemp -d)
N=
S=
cleanup() {
    [ -n "$N" ] && kill "$N" 2>/dev/null
    [ -n "$S" ] && kill "$S" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$T"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$make_served" "$T/made" || fail "make-served"
diff -r "$data/distribution/served" "$T/made" >&2 || fail "the served fixture is not what make-served writes"

timeout -s KILL 100 "$standin" --config "$data/standin/users.ini" --config "$data/standin/supervisor.ini" \
    --listen 127.0.0.1:0 --port-file "$T/ns" --lifetime 90 2>"$T/ns.log" &
N=$!
timeout -s KILL 100 "$serve" --root "$data/distribution/served" --version 1 --listen 127.0.0.1:0 \
    --port-file "$T/dl" --lifetime 90 2>"$T/dl.log" &
S=$!
for _ in $(seq 100); do [ -s "$T/ns" ] && [ -s "$T/dl" ] && break; sleep 0.1; done
[ -s "$T/ns" ] && [ -s "$T/dl" ] || fail "servers did not start"

# run NAME KIND PRIORITY TAG: exit code in $T/TAG.rc, output in $T/TAG.out
run() {
    sed "s|@DL@|$(cat "$T/dl")|;s|@OUT@|$T/$4|" "$data/distribution/fetch.ini" >"$T/$4.ini"
    mkdir -p "$T/$4"
    timeout -s KILL 60 "$fetch" --ns "127.0.0.1:$(cat "$T/ns")" --cache "$T/$4.cache" --config "$T/$4.ini" \
        --asset "$1" --kind "$2" --priority "$3" >"$T/$4.out" 2>"$T/$4.err"
    echo $? >"$T/$4.rc"
}

for p in 1 0; do
    run Main.login 1 "$p" "login$p"
    [ "$(cat "$T/login$p.rc")" = 0 ] || fail "login $p exit $(cat "$T/login$p.rc"): $(cat "$T/login$p.err")"
    [ "$(cat "$T/login$p.out")" = "state Downloaded" ] || fail "login $p: $(cat "$T/login$p.out")"
    diff -r -x idx "$data/distribution/served" "$T/login$p" >&2 || fail "login $p files"
done

run Nowhere.scene 1 1 nowhere
[ "$(cat "$T/nowhere.rc")" = 1 ] && [ "$(cat "$T/nowhere.out")" = "state Error" ] ||
    fail "nowhere: $(cat "$T/nowhere.rc") $(cat "$T/nowhere.out")"
# A failed fetch says why.
grep -qxF "tw-fetch: Nowhere.scene: the projects of Nowhere.scene could not be loaded" "$T/nowhere.err" ||
    fail "nowhere's reason: $(cat "$T/nowhere.err")"
[ -z "$(find "$T/nowhere" -type f 2>/dev/null)" ] || fail "nowhere fetched files"

# Main.Intro is listed by the project, but no server has its key file.
run Main.Intro 1 1 intro
[ "$(cat "$T/intro.rc")" = 1 ] && [ "$(cat "$T/intro.out")" = "state Error" ] ||
    fail "intro: $(cat "$T/intro.rc") $(cat "$T/intro.out")"
grep -q "^tw-fetch: Main.Intro: no store of its search path had " "$T/intro.err" ||
    fail "intro's reason: $(cat "$T/intro.err")"

# A local store that is not there is named, and nothing is made in its place.
sed "s|@DL@|$(cat "$T/dl")|;s|@OUT@|$T/gone|" "$data/distribution/fetch.ini" >"$T/gone.ini"
timeout -s KILL 60 "$fetch" --ns "127.0.0.1:$(cat "$T/ns")" --cache "$T/gone.cache" --config "$T/gone.ini" \
    --asset Main.login --kind 1 >"$T/gone.out" 2>"$T/gone.err"
rc=$?
[ $rc = 3 ] || fail "a missing store gave $rc"
grep -qxF "tw-fetch: the store localStore (folder $T/gone) is not there" "$T/gone.err" ||
    fail "missing store: $(cat "$T/gone.err")"
[ ! -e "$T/gone" ] || fail "a missing store was made"

"$fetch" --ns 127.0.0.1:1 --cache "$T" --config "$T/intro.ini" --asset Main.login >/dev/null 2>&1
[ $? = 2 ] || fail "--asset without --kind is not bad usage"
echo ok
