#!/usr/bin/env bash
# tw-agtool fetch against tw-standin's "Supervisor" and tw-serve: a link node carrying
# the served scene becomes ready with the served files local; one carrying an unknown
# scene is not ready and nothing is written; a parameter that names a scene of the
# served project as its bag is fetched the same way; with --activity the scenes go into
# an activity definition whose group is printed before the verdict; bad usage exits 2.
set -uo pipefail
standin=$1
serve=$2
agtool=$3
data=$4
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

# The servers live as long as the test may (its TIMEOUT), not a guess at how long it takes.
timeout -s KILL 290 "$standin" --config "$data/standin/users.ini" --config "$data/standin/supervisor.ini" \
    --listen 127.0.0.1:0 --port-file "$T/ns" --lifetime 280 2>"$T/ns.log" &
N=$!
timeout -s KILL 290 "$serve" --root "$data/distribution/served" --version 1 --listen 127.0.0.1:0 \
    --port-file "$T/dl" --lifetime 280 2>"$T/dl.log" &
S=$!
# Both port files are renamed into place once bound: wait for them while both servers run.
until [ -s "$T/ns" ] && [ -s "$T/dl" ]; do
    kill -0 "$N" 2>/dev/null || fail "tw-standin ended before it listened: $(cat "$T/ns.log")"
    kill -0 "$S" 2>/dev/null || fail "tw-serve ended before it listened: $(cat "$T/dl.log")"
    sleep 0.05
done

# run TAG ARGS...: exit code in $T/TAG.rc, output in $T/TAG.out
run() {
    local tag=$1
    shift
    sed "s|@DL@|$(cat "$T/dl")|;s|@OUT@|$T/$tag|" "$data/distribution/fetch.ini" >"$T/$tag.ini"
    timeout -s KILL 250 "$agtool" fetch --ns "127.0.0.1:$(cat "$T/ns")" --cache "$T/$tag.cache" --config "$T/$tag.ini" \
        "$@" >"$T/$tag.out" 2>"$T/$tag.err"
    echo $? >"$T/$tag.rc"
}

run login --asset Main.login
[ "$(cat "$T/login.rc")" = 0 ] || fail "login exit $(cat "$T/login.rc"): $(cat "$T/login.err")"
[ "$(cat "$T/login.out")" = "ready" ] || fail "login: $(cat "$T/login.out")"
diff -r -x idx "$data/distribution/served" "$T/login" >&2 || fail "login files"

run nowhere --asset Nowhere.scene
[ "$(cat "$T/nowhere.rc")" = 1 ] && [ "$(cat "$T/nowhere.out")" = "not ready" ] ||
    fail "nowhere: $(cat "$T/nowhere.rc") $(cat "$T/nowhere.out")"
[ -z "$(find "$T/nowhere" -type f 2>/dev/null)" ] || fail "nowhere fetched files"

run both --asset Main.login --asset Nowhere.scene
[ "$(cat "$T/both.rc")" = 1 ] && [ "$(cat "$T/both.out")" = "not ready" ] ||
    fail "both: $(cat "$T/both.rc") $(cat "$T/both.out")"

run none
[ "$(cat "$T/none.rc")" = 0 ] && [ "$(cat "$T/none.out")" = "ready" ] || fail "none: $(cat "$T/none.out")"
[ -z "$(find "$T/none" -type f 2>/dev/null)" ] || fail "a node without assets fetched files"

# --activity: the scenes go into the activity's definition, whose group is made and fetched.
run activity --activity Lesson1 --asset Main.login
[ "$(cat "$T/activity.rc")" = 0 ] || fail "activity exit $(cat "$T/activity.rc"): $(cat "$T/activity.err")"
[ "$(cat "$T/activity.out")" = "$(printf 'group Definition: Lesson1\nready')" ] || fail "activity: $(cat "$T/activity.out")"
diff -r -x idx "$data/distribution/served" "$T/activity" >&2 || fail "activity files"
run lost --activity Lesson2 --asset Nowhere.scene
[ "$(cat "$T/lost.rc")" = 1 ] && [ "$(cat "$T/lost.out")" = "$(printf 'group Definition: Lesson2\nnot ready')" ] ||
    fail "lost: $(cat "$T/lost.rc") $(cat "$T/lost.out")"
[ -z "$(find "$T/lost" -type f 2>/dev/null)" ] || fail "lost fetched files"
"$agtool" fetch --ns 127.0.0.1:1 --cache "$T" --config "$T/none.ini" --activity '' >/dev/null 2>&1
[ $? = 2 ] || fail "an empty --activity is not bad usage"

"$agtool" fetch --ns 127.0.0.1:1 --cache "$T" --config "$T/none.ini" --param 'Bag=Main' >/dev/null 2>&1
[ $? = 2 ] || fail "a malformed --param is not bad usage"
"$agtool" fetch --cache "$T" --config "$T/none.ini" >/dev/null 2>&1
[ $? = 2 ] || fail "fetch without --ns is not bad usage"
echo ok
