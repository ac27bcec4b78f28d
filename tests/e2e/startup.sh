#!/usr/bin/env bash
# Starts that end early, as a new user meets them: each case of the table runs a
# copy of the program (headless) and checks its exit code and the line it leaves
# on the standard error or in the data folder's log.
#   startup.sh CASE TARNWICK DEMO_DATA
#
# case            code  where   text
table='
unknown_option    11    stderr  Unknown option .-x.
help              0     stdout  Usage: tarnwick
missing_value     11    stderr  Option .-d. needs a value
folder_unmakable  8     stderr  cannot be used: it cannot be made
empty_folder      6     log     Unable to download login scene.
truncated_scene   6     log     Unable to download login scene.
damaged_scene     6     log     login scene .Main.TarnwickLogin. could not be loaded
corrupt_store     6     log     Unable to download login scene.
read_only_folder  8     stderr  cannot be used: it cannot be written
sighup            0     log     Runtime Shutdown Completed
sigquit           0     log     Runtime Shutdown Completed
corrupt_ini       6     log     is kept as
'
set -uo pipefail
case_name=$1
program=$2
demo_data=$3
source "$(dirname "$0")/lib.sh"
# An unreadable TW.Ini leaves the program with the built-in settings, which listen and
# look for peers on the network: that case runs in a network namespace of its own.
if [ "$case_name" = corrupt_ini ] && [ -z "${TW_STARTUP_INSIDE:-}" ]; then
  source "$(dirname "$0")/../support/skip.sh"
  need_netns
  exec env TW_STARTUP_INSIDE=1 unshare -rn bash -c 'ip link set lo up && exec bash "$@"' _ "$0" "$@"
fi

read -r _ code where text < <(grep "^$case_name " <<<"$table") || { echo "FAIL: no case $case_name"; exit 1; }

work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill -KILL $pid 2>/dev/null; rm -rf "$work"' EXIT
# Another user must reach the program and the folders.
chmod 755 "$work"
mkdir "$work/bin" "$work/data"
cp "$program" "$work/bin/tarnwick"
tw="$work/bin/tarnwick"
data="$work/data"
args=(-d "$data")
as=()
export SDL_VIDEODRIVER=dummy ALSOFT_DRIVERS=null

# The bytes of the stored login scene, changed by a python expression on b.
change_scene() {
  python3 - "$data/cache/localstore.db" "$1" <<'EOF'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
oid, b = db.execute("select b.oid, b.data from as_resource_blob b join as_file f on f.oid = b.oid"
                    " where f.name = 'TarnwickLogin.irt'").fetchone()
b = eval(sys.argv[2])
db.execute("update as_resource_blob set data = ? where oid = ?", (b, oid))
db.commit()
EOF
}

case "$case_name" in
unknown_option) args=(-x -d "$data") ;;
help) args=(--help) ;;
missing_value) args=(-l -d) ;;
folder_unmakable) args=(-d /proc/self/no/such/folder) ;;
# No store, only the settings that keep the program off the network.
empty_folder) quiet_ini "$data/TW.Ini" ;;
truncated_scene)
  "$demo_data" "$data" >/dev/null || fail "demo-data"
  change_scene 'b[:len(b) * 2 // 3]'
  ;;
damaged_scene)
  "$demo_data" "$data" >/dev/null || fail "demo-data"
  # 16 bytes of its node records, two thirds in, made 0xFF: the file reads whole (its parts
  # are in place), the scene in it does not.
  change_scene 'b[:len(b) * 2 // 3] + bytes([0xFF]) * 16 + b[len(b) * 2 // 3 + 16:]'
  ;;
corrupt_store)
  "$demo_data" "$data" >/dev/null || fail "demo-data"
  head -c 8192 /dev/urandom >"$data/cache/localstore.db"
  ;;
read_only_folder)
  # Root writes anywhere: the program runs as another user on root's folder.
  if [ "$(id -u)" != 0 ] || ! setpriv --reuid=nobody --regid=nogroup --clear-groups true 2>/dev/null; then
    source "$(dirname "$0")/../support/skip.sh"
    skip "needs root and setpriv"
  fi
  chmod 755 "$work/bin" "$data"
  as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  ;;
sighup | sigquit) "$demo_data" "$data" >/dev/null || fail "demo-data" ;;
corrupt_ini) printf '\x01\x02[ l\x00\xff' >"$data/TW.Ini" ;;
*) fail "unknown case $case_name" ;;
esac
[ -e "$data/TW.Ini" ] && cp "$data/TW.Ini" "$work/TW.Ini.before"

if [ "$case_name" = sighup ] || [ "$case_name" = sigquit ]; then
  # A job started with '&' ignores SIGQUIT (and SIGINT); python gives the program the default handling back.
  python3 -c 'import os, signal, sys; signal.signal(signal.SIGQUIT, signal.SIG_DFL); os.execv(sys.argv[1], sys.argv[1:])' \
    "$tw" "${args[@]}" >"$work/stdout" 2>"$work/stderr" &
  pid=$!
  wait_for_log 'Scene:TarnwickLogin OnStart Completed' 60 || fail "did not start"
  kill -"${case_name#sig}" $pid
  wait_for_end 60 || fail "SIG${case_name#sig} did not end the program"
  wait $pid
  rc=$?
  pid=
  grep -q 'AppRunning' "$data/TW.Ini" && fail "the crash marker was left set"
else
  timeout -s KILL "$life" "${as[@]}" "$tw" "${args[@]}" >"$work/stdout" 2>"$work/stderr"
  rc=$?
fi

[ $rc -eq "$code" ] || fail "exit code $rc, not $code; stderr: $(tail -n 5 "$work/stderr")"
case "$where" in
stdout | stderr) file="$work/$where" ;;
log) file="$data/Tarnwick.log" ;;
esac
grep -q -- "$text" "$file" || fail "no '$text' in $where: $(tail -n 20 "$file" 2>/dev/null)"
# No control byte reaches the terminal.
! grep -qP '[\x00-\x08\x0B-\x1F\x7F]' "$work/stderr" || fail "control bytes on stderr"
# A start that ends early leaves nothing in the program's folder.
[ "$(ls "$work/bin")" = tarnwick ] || fail "files beside the program: $(ls "$work/bin")"
case "$case_name" in
unknown_option | missing_value | help)
  [ -z "$(ls "$data")" ] || fail "the data folder was used: $(ls "$data")"
  ;;
corrupt_ini)
  kept=$(ls "$data" | grep '^TW.Ini.unreadable-') || fail "the unreadable TW.Ini was not kept: $(ls "$data")"
  cmp "$work/TW.Ini.before" "$data/$kept" || fail "the kept TW.Ini is not the original"
  grep -q '\\x01\\x02\[ l' "$work/stderr" || fail "the bad line is not shown escaped on stderr"
  ;;
esac
echo "PASS: $case_name"
