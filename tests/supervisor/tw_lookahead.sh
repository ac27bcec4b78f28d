#!/usr/bin/env bash
# tw-lookahead on the lesson fixture: the default activity's scene fetched through
# tw-standin's "Supervisor" projects and tw-serve, its progress printed and the served
# files local; offline, a prediction's groups and the ranges' messages; bad usage exits 2.
set -uo pipefail
standin=$1
serve=$2
tool=$3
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
lesson=(--ini "$data/supervisor/lookahead.ini" --section Lesson)

# Offline: each case is "expected output" then the command.
check() {
    local want=$1
    shift
    local got
    got=$(timeout -s KILL 60 "$tool" "${lesson[@]}" "$@" 2>"$T/err") || fail "$* exited $?: $(cat "$T/err")"
    [ "$got" = "$want" ] || fail "$*: got '$got', want '$want'"
}
check "group Definition: A1 0 Offline" predict --at start
check "" predict --at Lesson.Start
check "DownloadRangeComplete Start=Lesson.Nowhere Stop=Lesson.A3 Before=false" range Lesson.Nowhere Lesson.A3
check "DownloadRangeComplete Start=Lesson.A1 Stop= Before=false" range Lesson.A1 ""
check "$(printf 'ActivityReady\nDownloadRangeComplete Start=Lesson.A1 Stop=Lesson.A2 Before=true')" \
    range Lesson.A1 Lesson.A2 --before
check "$(printf 'DownloadProgress 0/1\nDownloadProgress 1/1\nActivityReady')" prefetch-default
check "ActivityReady" prefetch-next Lesson.Start
timeout -s KILL 60 "$tool" "${lesson[@]}" predict --at Lesson.Nowhere >/dev/null 2>&1
[ $? = 1 ] || fail "an unresolved path should exit 1"
for bad in "bogus" "range Lesson.A1" "predict" "prefetch-default extra"; do
    # shellcheck disable=SC2086
    timeout -s KILL 60 "$tool" "${lesson[@]}" $bad >/dev/null 2>&1
    [ $? = 2 ] || fail "usage '$bad' should exit 2"
done
timeout -s KILL 60 "$tool" range A B >/dev/null 2>&1
[ $? = 2 ] || fail "no --ini should exit 2"

# Online: the servers live as long as the test may (its TIMEOUT).
timeout -s KILL 290 "$standin" --config "$data/standin/users.ini" --config "$data/standin/supervisor.ini" \
    --listen 127.0.0.1:0 --port-file "$T/ns" --lifetime 280 2>"$T/ns.log" &
N=$!
timeout -s KILL 290 "$serve" --root "$data/distribution/served" --version 1 --listen 127.0.0.1:0 \
    --port-file "$T/dl" --lifetime 280 2>"$T/dl.log" &
S=$!
timeout 30 sh -c "until test -s '$T/ns' -a -s '$T/dl'; do sleep 0.1; done" || fail "servers did not start"
sed "s|@DL@|$(cat "$T/dl")|;s|@OUT@|$T/local|" "$data/distribution/fetch.ini" >"$T/f.ini"
timeout -s KILL 120 "$tool" --ns "127.0.0.1:$(cat "$T/ns")" --cache "$T" --config "$T/f.ini" "${lesson[@]}" \
    prefetch-default >"$T/out" 2>"$T/err" || fail "online prefetch-default exited $?: $(cat "$T/err")"
printf 'DownloadProgress 0/1\nDownloadProgress 1/1\nActivityReady\n' | diff - "$T/out" || fail "online output"
diff -r -x idx "$data/distribution/served" "$T/local" || fail "served files not local"
# Online a prediction queues the group at priority 0 (whether its check ran yet is the group's).
timeout -s KILL 120 "$tool" --ns "127.0.0.1:$(cat "$T/ns")" --cache "$T" --config "$T/f.ini" "${lesson[@]}" \
    predict --at start >"$T/out" 2>"$T/err" || fail "online predict exited $?: $(cat "$T/err")"
grep -Eq '^group Definition: A1 0 (Pending|Downloaded)$' "$T/out" || fail "online predict: $(cat "$T/out")"
echo ok
