#!/usr/bin/env bash
# What the terminal shows when a start fails, or when the server goes away under a
# learner, case by case: the cause in the learner's words, once; never the count of the
# log's lines ("Count of logs by severity"), nor the lines that only repeat the cause (a
# sound library's, the video card's after the display's, the lock's warning beside its
# error, each try at a server that does not answer). The log file, where there is one,
# keeps the detail and the count, once.
#   failed-start-terminal.sh CASE BUILD
#
# case                code  cause on the standard error ($data: the data folder)
table='
empty_folder          6     no store of the data folder '\''$data'\'' holds its file
store_random_bytes    6     The store'\''s file '\''$data/cache/localstore.db'\'' is damaged, and trying again does not mend it: remove it (rm '\''$data/cache/localstore.db'\'')
store_cut_short       6     The store'\''s file '\''$data/cache/localstore.db'\'' is damaged, and trying again does not mend it
no_display            3     No display could be opened: DISPLAY is not set, WAYLAND_DISPLAY is not set.
no_sound              4     The audio device on this computer is missing or not configured. If you are using headphones, try plugging them in and restarting Tarnwick. To run Tarnwick without sound, start it with ALSOFT_DRIVERS=null set
other_users_folder    8     The data folder '\''$data'\'' cannot be used: it cannot be entered (Permission denied; owner root, mode 0700).
other_users_parent    8     The data folder '\''$data'\'' cannot be used: it cannot be made: '\''$work/private'\'' on its path cannot be entered (Permission denied; owner root, mode 0700).
lock_fifo             8     its lock file '\''$data/Tarnwick.lock'\'' is a FIFO, not a regular file (owner USER, mode 0600). It is yours, and it is no lock of Tarnwick'\''s: remove it (rm '\''$data/Tarnwick.lock'\'') and start Tarnwick again.
lock_socket           8     its lock file '\''$data/Tarnwick.lock'\'' is a socket, not a regular file (owner USER, mode 0600). It is yours, and it is no lock of Tarnwick'\''s: remove it (rm '\''$data/Tarnwick.lock'\'') and start Tarnwick again.
standin_down          0     cannot be reached. Tarnwick goes on with what this computer holds
offline_login         0     cannot be reached. Tarnwick goes on with what this computer holds
'
# Lines that must not reach the terminal: what the log file keeps.
never='Count of logs by severity|Failed to Create the Video Card object|Failed to Create the Audio Player|Audio Engine initialization failed|^ALSA lib|^AL lib|SQLitePreparedStatement|Unable to download login scene\.|ERROR: \(Error condition\): Exiting!|WARNING:The lock |Caught IException|assertConnection|Unable to connect to|Still trying to get endpoint|Try the peers|Should not happen|IAssetGroupDesc'
set -uo pipefail
case_name=$1
build=$(cd "${2:?usage: failed-start-terminal.sh CASE BUILD}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$here/lib.sh"
source "$root/tests/support/skip.sh"
read -r _ code cause < <(grep "^$case_name " <<<"$table") || { echo "FAIL: no case $case_name"; exit 1; }

work=$(mktemp -d)
chmod 755 "$work"
data=$work/data
mkdir "$data"
pid=
spid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  [ -n "$spid" ] && { kill -TERM "$spid" 2>/dev/null; wait "$spid" 2>/dev/null; }
  rm -rf "$work"
}
trap cleanup EXIT
tw=$build/tarnwick
err=$work/stderr
export SDL_VIDEODRIVER=dummy ALSOFT_DRIVERS=null
as=()
env_args=()

# The demo's session folder, pointed at a stand-in of its own (its port in the folder's settings).
session_folder() {
  "$build/tools/demo-data" "$work/demo" >/dev/null || fail "demo-data"
  timeout -s KILL "$life" "$build/tools/tw-standin" --config "$work/demo/standin/demo.ini" --listen 127.0.0.1:0 \
    --port-file "$work/port" --lifetime "$life" 2>"$work/standin.err" &
  spid=$!
  timeout 60 sh -c "until test -s '$work/port'; do sleep 0.05; done" || fail "tw-standin wrote no port file"
  data=$work/demo/session
  sed -i -E "s/^(\s*NSPort\s*=\s*).*/\1$(cat "$work/port")/" "$data/TW.Ini"
}
stop_standin() {
  kill -TERM "$spid"
  wait "$spid" 2>/dev/null
  spid=
}
# The program in an X window on $data, the learner's name and password typed; Activity One starts.
log_in_typed() {
  rm -f "$data/Tarnwick.log"
  SDL_VIDEODRIVER=x11 timeout -s KILL "$life" "$tw" -d "$data" 2>"$err" &
  pid=$!
  wait_for_log 'Scene:TarnwickLogin OnStart Completed' 60 || fail "the login scene did not start: $(cat "$err")"
  wait_for_window 1024 60 || fail "no main window: $(cat "$err")"
  wait_for_splash_gone 60 || fail "the splash stayed"
  xdotool windowfocus --sync "$win"
  xdotool key ctrl+a
  xdotool type --delay 60 learner
  xdotool key Tab
  xdotool type --delay 60 tarnwick
  xdotool key Return
  wait_for_log 'Scene:Activity1 OnStart Completed' 90 || fail "Activity One did not start: $(cat "$err")"
}
# SIGTERM ends the session through the program's orderly shutdown (its logoff at the server).
# (An Alt+F4 that xdotool sends may leave its keys down for the next window, which would
# take them for its own.)
end_session() {
  kill -TERM "$pid"
  wait_for_end 60 || fail "the program did not end within 60 s of SIGTERM"
  wait "$pid"
  rc=$?
  pid=
}

case "$case_name" in
empty_folder) quiet_ini "$data/TW.Ini" ;;
store_random_bytes | store_cut_short)
  "$build/tools/demo-data" "$data" >/dev/null || fail "demo-data"
  store=$data/cache/localstore.db
  if [ "$case_name" = store_random_bytes ]; then
    head -c 8192 /dev/urandom >"$store"
  else
    head -c 8192 "$store" >"$work/cut" && mv "$work/cut" "$store"
  fi
  ;;
no_display)
  "$build/tools/demo-data" "$data" >/dev/null || fail "demo-data"
  env_args=(-u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER)
  ;;
no_sound)
  # OpenAL Soft's ALSA back-end on a device no computer has: ALSA's library and OpenAL
  # Soft write their lines to the standard error, as on a computer without sound.
  quiet_ini "$data/TW.Ini"
  "$build/tools/demo-data" "$data" >/dev/null || fail "demo-data"
  printf '[alsa]\ndevice = tw-no-such-device\n' >"$work/alsoft.conf"
  env_args=(ALSOFT_DRIVERS=alsa "ALSOFT_CONF=$work/alsoft.conf")
  ;;
other_users_folder | other_users_parent)
  # Root's private folder (or a new one in it), the program run as another user.
  if [ "$(id -u)" != 0 ] || ! setpriv --reuid=nobody --regid=nogroup --clear-groups true 2>/dev/null; then
    skip "needs root and setpriv"
  fi
  if [ "$case_name" = other_users_folder ]; then
    quiet_ini "$data/TW.Ini"
    chmod 700 "$data"
  else
    mkdir -m 700 "$work/private"
    data=$work/private/data
  fi
  # The program where the other user reaches it, whatever the umask of the build.
  mkdir -m 755 "$work/bin"
  install -m 755 "$tw" "$work/bin/tarnwick"
  tw=$work/bin/tarnwick
  as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  ;;
lock_fifo | lock_socket)
  quiet_ini "$data/TW.Ini"
  if [ "$case_name" = lock_fifo ]; then
    mkfifo -m 600 "$data/Tarnwick.lock"
  else
    python3 -c 'import os, socket, sys; os.umask(0o177); socket.socket(socket.AF_UNIX).bind(sys.argv[1])' \
      "$data/Tarnwick.lock"
  fi
  cause=${cause//USER/$(id -un)}
  ;;
standin_down | offline_login)
  [ -n "${DISPLAY:-}" ] || skip "needs an X server (run under xvfb-run)"
  session_folder
  ;;
*) fail "unknown case $case_name" ;;
esac
cause=${cause//\$data/$data}
cause=${cause//\$work/$work}

case "$case_name" in
standin_down)
  log_in_typed
  stop_standin
  # The learner goes on; the end of the session tells the server (its logoff, the event records).
  end_session
  ;;
offline_login)
  # The first login, online, leaves the learner's login in the folder's cache.
  log_in_typed
  end_session
  stop_standin
  log_in_typed
  end_session
  ;;
*)
  timeout -s KILL "$life" env "${env_args[@]}" "${as[@]}" "$tw" -d "$data" >"$work/stdout" 2>"$err"
  rc=$?
  ;;
esac

[ "$rc" = "$code" ] || fail "exit code $rc, not $code: $(cat "$err")"
grep -qF -- "$cause" "$err" || fail "the cause is not on the standard error: $(cat "$err")"
! grep -qE -- "$never" "$err" || fail "more than the cause on the standard error: $(grep -E -- "$never" "$err")"
case "$case_name" in
lock_fifo | lock_socket)
  # The learner's own: theirs to remove, not someone else's to look after.
  ! grep -qi 'whoever looks after' "$err" || fail "sent to someone else: $(cat "$err")"
  ;;
standin_down | offline_login)
  [ "$(grep -c 'cannot be reached' "$err")" = 1 ] || fail "the server's absence is not said once: $(cat "$err")"
  grep -q 'NameService::assertConnection failed' "$data/Tarnwick.log" || fail "the log file lacks the detail"
  ;;
no_sound)
  # The library's lines went to the log file; the box says what runs the program without sound.
  grep -q 'The sound library wrote: ' "$data/Tarnwick.log" || fail "the sound library's lines are not in the log"
  sed -n "/Message box 'Audio Device Failure' could not be shown (answered 1): /,/\]\$/p" "$err" |
    grep -q 'To run Tarnwick without sound, start it with ALSOFT_DRIVERS=null' ||
    fail "the box does not say what runs Tarnwick without sound: $(cat "$err")"
  ;;
esac
# The count closes the log file once.
if [ -e "$data/Tarnwick.log" ]; then
  [ "$(grep -c 'Count of logs by severity' "$data/Tarnwick.log")" = 1 ] ||
    fail "the count is not in the log file once: $(grep -A3 'Count of logs' "$data/Tarnwick.log")"
fi
echo "ok $case_name"
