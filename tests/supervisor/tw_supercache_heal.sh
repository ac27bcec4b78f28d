#!/usr/bin/env bash
# tw-supercache heal against tw-standin (curriculum and projects) and tw-serve (files),
# with the super cache in SQLite: the definitions come again, Main's assets are
# downloaded; first from a server that lacks Shared's only asset, so the run stops in
# the projects stage and keeps the request for the next start. A second heal resumes
# there against the whole fixture and ends the work. Prints "ok".
# Usage: tw_supercache_heal.sh TW_SUPERCACHE TW_STANDIN TW_SERVE DATA_DIR
set -u
tool=$1 standin=$2 serve=$3 data=$4
fail() { echo "FAIL: $*"; exit 1; }
T=$(mktemp -d)
N=0 S=0 W=0
trap '[ "$N" != 0 ] && kill "$N" 2>/dev/null; [ "$S" != 0 ] && kill "$S" 2>/dev/null;
  [ "$W" != 0 ] && kill "$W" 2>/dev/null; rm -rf "$T"' EXIT
# The served fixture without Shared's bag, and the whole of it.
cp -r "$data/distribution/served" "$T/partial" && rm -r "$T/partial/TW/Shared" || fail "partial copy"
timeout -s KILL 120 "$standin" --config "$data/standin/users.ini" --config "$data/standin/supervisor.ini" \
  --config "$data/standin/curriculum.ini" --listen 127.0.0.1:0 --port-file "$T/ns" --lifetime 110 2>"$T/n.err" & N=$!
timeout -s KILL 120 "$serve" --root "$T/partial" --version 1 --listen 127.0.0.1:0 \
  --port-file "$T/dl" --lifetime 110 2>"$T/d.err" & S=$!
timeout -s KILL 120 "$serve" --root "$data/distribution/served" --version 1 --listen 127.0.0.1:0 \
  --port-file "$T/whole" --lifetime 110 2>"$T/w.err" & W=$!
timeout 10 sh -c "until test -s $T/ns -a -s $T/dl -a -s $T/whole; do sleep 0.1; done" || fail "stand-ins did not start"
sed "s|@DL@|$(cat "$T/dl")|;s|@OUT@|$T/local|" "$data/distribution/fetch.ini" > "$T/f.ini"
sed "s|@DL@|$(cat "$T/whole")|;s|@OUT@|$T/local|" "$data/distribution/fetch.ini" > "$T/whole.ini"
C="timeout -s KILL 100 $tool --root $T --ns 127.0.0.1:$(cat "$T/ns") --config $T/f.ini --sql $T/super.db"
$C load-user 4242 > /dev/null || fail "load-user"
(cd "$T" && $C heal) > "$T/out"; rc=$?
[ "$(cat "$T/out")" = "no work" ] && [ $rc = 1 ] || fail "without a request: $(cat "$T/out")"
printf '[Control]\nStart = true\n' > "$T/SelfHealing.ini"
(cd "$T" && $C heal) > "$T/out"; rc=$?
[ "$(cat "$T/out")" = "stage 5" ] && [ $rc = 1 ] || fail "first run: $(cat "$T/out") $rc"
v() { python3 -c 'import configparser,sys;c=configparser.ConfigParser();c.optionxform=str;c.read_string(open(sys.argv[1]).read().replace("[ ","[").replace(" ]","]"));print(c.get(sys.argv[2],sys.argv[3],fallback=""))' "$T/SelfHealing.ini" "$1" "$2"; }
[ "$(v Control Stage)" = 3 ] || fail "Stage $(v Control Stage)"
[ "$(v Definitions 20)" = true ] || fail "definition 20: $(v Definitions 20)"
[ "$(v Projects Main)" = 2 ] && [ "$(v Projects Shared)" = 1 ] || fail "projects: $(cat "$T/SelfHealing.ini")"
diff -r -x idx "$T/partial" "$T/local" || fail "files"
[ "$(sqlite3 "$T/super.db" 'select count(*) from definition_info where id = 20 and data is not null')" = 1 ] ||
  fail "definition 20 not in the database"
(cd "$T" && $C heal) > "$T/out"
[ "$(cat "$T/out")" = "stage 5" ] && [ "$(v Projects Main)" = 2 ] || fail "second run: $(cat "$T/out")"
# With every file served the next run finishes: nothing is left to ask for.
(cd "$T" && ${C/f.ini/whole.ini} heal) > "$T/out"; rc=$?
[ "$(cat "$T/out")" = "stage 4" ] && [ $rc = 0 ] || fail "whole run: $(cat "$T/out") $rc"
[ "$(grep -c '^\s*\[' "$T/SelfHealing.ini")" = 0 ] || fail "sections left: $(cat "$T/SelfHealing.ini")"
diff -r -x idx "$data/distribution/served" "$T/local" || fail "files after the whole run"
echo ok
