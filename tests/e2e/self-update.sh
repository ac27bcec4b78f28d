#!/usr/bin/env bash
# The program updates itself: an installation of version 1 (tests/data/update/make_update.py),
# tw-standin naming version 2 and tw-serve serving it on 127.0.0.1. Without --hostile the
# first run stages version 2 (the old files in "backup") and starts it again, and the new
# run finds its version current. With --hostile the served manifest lists a file at "..":
# the update is refused whole, nothing is written outside the installation, nothing is
# replaced and no backup is made. Runs in a network namespace of its own where that is
# permitted, else on the loopback only (the installation keeps its listeners off).
# Prints "ok".
# Usage: self-update.sh BUILD_DIR [--hostile]
set -u
build=$(cd "$1" && pwd)
mode=${2:-}
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ -z "${TW_SELF_UPDATE_INSIDE:-}" ] && timeout -s KILL 10 unshare -rn true 2>/dev/null; then
  exec env TW_SELF_UPDATE_INSIDE=1 unshare -rn bash -c 'ip link set lo up && exec bash "$@"' _ "$0" "$@"
fi
T=$(mktemp -d)
data=$T/install
pids=()
cleanup() { exec 2>/dev/null; for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done; wait 2>/dev/null; [ -n "${TW_E2E_KEEP:-}" ] && echo "kept $T" >&3 || rm -rf "$T"; }
trap cleanup EXIT
source "$root/tests/e2e/lib.sh"

python3 "$root/tests/data/update/make_update.py" "$T" "$build/tarnwick" $mode || fail "make_update.py"
timeout -s KILL "$life" "$build/tools/tw-standin" --config "$root/tests/data/standin/users.ini" \
  --config "$T/standin-update.ini" --listen 127.0.0.1:0 --port-file "$T/ns" --lifetime "$life" 2>"$T/standin.err" &
pids+=($!)
timeout -s KILL "$life" "$build/tools/tw-serve" --root "$T/served" --version 2 --listen 127.0.0.1:0 \
  --port-file "$T/dl" --lifetime "$life" 2>"$T/serve.err" &
pids+=($!)
timeout 60 sh -c "until [ -s '$T/ns' ] && [ -s '$T/dl' ]; do sleep 0.1; done" || fail "the servers did not start"
sed -i "s/@NS@/$(cat "$T/ns")/;s/@DL@/$(cat "$T/dl")/" "$data/TW.Ini"

SDL_VIDEODRIVER=dummy ALSOFT_DRIVERS=null timeout -s KILL "$life" "$data/tarnwick" >"$T/program.out" 2>&1 &
pids+=($!)
if [ "$mode" = --hostile ]; then
  wait_for_log "The update process encountered errors." 60 || fail "the update did not end in errors"
  grep -q "leads outside its folder: the update is refused" "$data/Tarnwick.log" || fail "no refusal logged"
  [ ! -e "$T/escape.txt" ] || fail "a file was written outside the installation"
  cmp -s "$data/readme.txt" "$T/v1/readme.txt" || fail "readme.txt changed"
  cmp -s "$data/tarnwick.man" "$T/v1/tarnwick.man" || fail "the manifest changed"
  [ ! -e "$data/backup" ] || fail "a backup was made"
else
  wait_for_log "Current.version.OK" 60 || fail "the new version did not start"
  grep -q "IAppUpdate is complete. Running updater." "$data/logs/Tarnwick.0.log" || fail "no restart logged"
  cmp -s "$data/readme.txt" "$T/served/readme.txt" || fail "readme.txt is not version 2"
  cmp -s "$data/backup/readme.txt" "$T/v1/readme.txt" || fail "no backup of readme.txt"
  cmp -s "$data/tarnwick" "$build/tarnwick" || fail "the program differs"
  [ -x "$data/tarnwick" ] || fail "the program is not executable"
fi
echo ok
