#!/usr/bin/env bash
# A learner's first starts, as they meet them, case by case:
#   learner-start.sh CASE BUILD
# no_display_unset, no_display_dead
#     no DISPLAY (or one where no X server answers) and no SDL_VIDEODRIVER: the start
#     ends with 3 at once and says which display it tried; no window, no copy left.
# folder_is_a_file, store_random_bytes, store_cut_short       (under Xvfb)
#     the box that says why: the -d path is a file; the store is not a database; the
#     store lost its end. Its picture is read back (a light box with dark text and the
#     title strip), Escape ends the start (8); for a damaged store trying again cannot
#     help, so the default button (Return) ends it (6); the standard error names the
#     cause (and the file when a -d path goes through one, and what mends a store).
# empty_folder, empty_folder_standin              (each in a network namespace of its own)
#     a folder with nothing in it (no TW.Ini): the words say so; the network is spoken
#     of when the server asked did not answer, not when the stand-in's answered.
# splash_to_window                                (under Xvfb, 1280 x 1024)
#     from the splash's first frame to the login scene's, the splash or the main
#     window is on the screen at every moment (each look at the X tree one moment's).
# no_black_screen                                 (under Xvfb, 1280 x 1024)
#     full screen, as an installation starts, the content stretched and not: with the
#     empty screen painted, no look at the whole screen (taken as fast as the machine
#     allows) from the exec to the login scene's first frame is all black.
# second_start                                    (under Xvfb, 1280 x 1024)
#     the lock in the data folder (not writable by others), nothing in $TMPDIR; a
#     second start ends with 2 and brings the first one's window above the window
#     that covered it; the lock is let go at the end.
# second_start_unanswered                         (under Xvfb, 1280 x 1024)
#     the first copy's channel is gone: a second start shows why in its box (read back
#     from the screen) and on the standard error (the folder, the copy's process and
#     user, what to do), and ends with 2; the first copy goes on.
# moved_demo
#     a demo folder moved away from where it was made (and its session folder) uses
#     its own store; nothing is made where the folder was.
# temporary_folder                     (in a mount namespace with a /tmp of its own)
#     nothing is left in $TMPDIR or /tmp by a run of the program, of tw-ovorun, or of
#     bench_startup.
set -uo pipefail
case_name=$1
build=$(cd "${2:?usage: learner-start.sh CASE BUILD}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$here/lib.sh"
source "$root/tests/support/skip.sh"

needs_netns() {
  if [ -z "${TW_LEARNER_INSIDE:-}" ]; then
    need_netns
    exec env TW_LEARNER_INSIDE=1 unshare -rn bash -c 'ip link set lo up && exec bash "$@"' _ "$0" "$@"
  fi
}
# A temporary folder of its own (/tmp empty but for the checkout and the build folder when
# they lie there), so that what a run leaves there, wherever it puts it, is seen.
needs_own_tmp() {
  if [ -z "${TW_LEARNER_INSIDE:-}" ]; then
    source "$root/tests/support/private-tmp.sh"
    private_tmp_exec "$root" "$build" -- env TW_LEARNER_INSIDE=1 bash "$0" "$@"
  fi
}
case "$case_name" in
empty_folder | empty_folder_standin) needs_netns "$@" ;;
temporary_folder) needs_own_tmp "$@" ;;
esac

work=$(mktemp -d)
chmod 755 "$work"
data=$work/data
mkdir "$data"
pid=
spid=
others=()
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  [ -n "$spid" ] && { kill -TERM "$spid" 2>/dev/null; wait "$spid" 2>/dev/null; }
  for p in "${others[@]}"; do kill -KILL "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
tw=$build/tarnwick
export ALSOFT_DRIVERS=null

# The program ended by itself within the seconds given; its code in $rc.
wait_end() {
  local n
  for n in $(seq $(($1 * 10))); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "the program still runs after $1 s"
  wait "$pid"
  rc=$?
  pid=
}

# A box of the caption on the screen: its picture (SHOT) a light box with dark text and
# the blue title strip; the key (Escape when none is given) answers it.
box_read_back() {
  local caption=$1 shot_file=$2 key=${3:-Escape}
  find_window --onlyvisible --name "^$caption\$" || fail "no box '$caption': $(cat "$work/stderr")"
  shot "$shot_file"
  read -r light dark blue < <(convert "$shot_file" -depth 8 rgb:- | python3 -c '
import sys
d = sys.stdin.buffer.read()
px = [d[i:i + 3] for i in range(0, len(d) - 2, 3)]
print(sum(1 for p in px if sum(p) > 600) * 100 // len(px), sum(1 for p in px if sum(p) < 200),
      sum(1 for p in px if p[2] > 140 and p[0] < 80))')
  [ "$light" -ge 50 ] || fail "the box is not mostly light ($light%)"
  [ "$dark" -ge 300 ] || fail "no text on the box ($dark dark pixels)"
  [ "$blue" -ge 1000 ] || fail "no title strip ($blue blue pixels)"
  xdotool windowfocus --sync "$win" key "$key"
}

case "$case_name" in
no_display_unset | no_display_dead)
  "$build/tools/demo-data" "$data" >/dev/null || fail "demo-data"
  if [ "$case_name" = no_display_unset ]; then
    shown='No display could be opened: DISPLAY is not set, WAYLAND_DISPLAY is not set.'
    env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$tw" -d "$data" >"$work/stdout" 2>"$work/stderr" &
  else
    # A display number no X server of this machine has.
    n=4000
    while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
    shown="No display could be opened: DISPLAY=:$n, WAYLAND_DISPLAY is not set. No X server answered on :$n."
    env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY=":$n" "$tw" -d "$data" >"$work/stdout" 2>"$work/stderr" &
  fi
  pid=$!
  wait_end 60
  [ "$rc" = 3 ] || fail "exit code $rc, not 3: $(cat "$work/stderr")"
  grep -qF "$shown" "$work/stderr" || fail "no words for the display: $(cat "$work/stderr")"
  grep -q 'SDL_VIDEODRIVER=offscreen' "$work/stderr" || fail "no hint how to run without a window"
  # The start ended before anything of the network or the window: the folder is free again.
  [ ! -e "$data/Tarnwick.sock" ] || fail "the channel was left"
  ;;
folder_is_a_file)
  touch "$work/file"
  "$tw" -d "$work/file" >"$work/stdout" 2>"$work/stderr" &
  pid=$!
  box_read_back 'Tarnwick - Critical Error' "$build/tests/e2e/learner-start-folder.png"
  wait_end 60
  [ "$rc" = 8 ] || fail "exit code $rc, not 8"
  grep -qF "The data folder '$work/file' cannot be used: it is a file, not a folder." "$work/stderr" ||
    fail "the cause is not on the standard error: $(cat "$work/stderr")"
  # A file where a folder of the path should be is named (no box: no display for it).
  SDL_VIDEODRIVER=dummy timeout 60 "$tw" -d "$work/file/sub/deeper" >"$work/stdout" 2>"$work/stderr"
  rc=$?
  [ "$rc" = 8 ] || fail "a file on the path: exit code $rc, not 8"
  grep -qF "The data folder '$work/file/sub/deeper' cannot be used: '$work/file' on its path is a file, not a folder." \
    "$work/stderr" || fail "the file on the path is not named: $(cat "$work/stderr")"
  ;;
store_random_bytes | store_cut_short)
  "$build/tools/demo-data" "$data" >/dev/null || fail "demo-data"
  store=$data/cache/localstore.db
  if [ "$case_name" = store_random_bytes ]; then
    head -c 8192 /dev/urandom >"$store"
    why='file is not a database'
  else
    head -c 8192 "$store" >"$work/cut" && mv "$work/cut" "$store"
    why='database disk image is malformed'
  fi
  "$tw" -d "$data" >"$work/stdout" 2>"$work/stderr" &
  pid=$!
  # Return presses the default button, which ends the start: trying again reads the same bytes.
  box_read_back 'Error displaying login scene.' "$build/tests/e2e/learner-start-$case_name.png" Return
  wait_end 60
  [ "$rc" = 6 ] || fail "exit code $rc, not 6"
  grep -qF "the store localStore of the data folder '$data' could not be read (cache/localstore.db: $why)" \
    "$work/stderr" || fail "the store is not named with why: $(grep 'could not be found' "$work/stderr")"
  mend="The store's file '$store' is damaged, and trying again does not mend it: remove it (rm '$store') and make"
  grep -qF "$mend the data folder '$data' again as it was made" "$work/stderr" ||
    fail "what mends it is not said: $(cat "$work/stderr")"
  ! grep -q 'no store of the data folder' "$work/stderr" || fail "told as a store without the file"
  grep -q 'Unable to download login scene.' "$data/Tarnwick.log" || fail "the log file lacks the detail"
  ;;
empty_folder | empty_folder_standin)
  # No TW.Ini: the program's own settings, the name server on localhost (12500).
  if [ "$case_name" = empty_folder_standin ]; then
    "$build/tools/demo-data" "$work/demo" >/dev/null || fail "demo-data"
    "$build/tools/tw-standin" --config "$work/demo/standin/demo.ini" --listen 127.0.0.1:12500 \
      --port-file "$work/port" --lifetime 100 2>"$work/standin.err" &
    spid=$!
    timeout 60 sh -c "until test -s '$work/port'; do sleep 0.05; done" || fail "tw-standin wrote no port file"
  fi
  SDL_VIDEODRIVER=dummy "$tw" -d "$data" >"$work/stdout" 2>"$work/stderr" &
  pid=$!
  wait_end 90
  [ "$rc" = 6 ] || fail "exit code $rc, not 6"
  # The box's text, as the log keeps it (headless): from its caption to its choice.
  box=$(sed -n "/Message box 'Error displaying login scene.' could not be shown/,/Hit OK/p" "$work/stderr")
  [ -n "$box" ] || fail "no box: $(cat "$work/stderr")"
  grep -qF "no store of the data folder '$data' holds its file TW\\Main\\TarnwickLogin.irt" <<<"$box" ||
    fail "what is missing, and where: $box"
  grep -qF 'the folder has no TW.Ini, and its store localStore was empty, made by this start' <<<"$box" ||
    fail "the empty folder is not told: $box"
  if [ "$case_name" = empty_folder ]; then
    grep -qF 'and the Supervisor service did not answer (' <<<"$box" || fail "the server that did not answer: $box"
    grep -qF 'Check your network connection' <<<"$box" || fail "no word of the network: $box"
  else
    grep -qF 'and the Supervisor service knows it, but no store delivered it' <<<"$box" || fail "$box"
    ! grep -q 'network' <<<"$box" || fail "the network is spoken of, though the server answered: $box"
  fi
  ;;
splash_to_window)
  "$build/tools/demo-data" "$data" >/dev/null || fail "demo-data"
  python3 "$here/xtree.py" watch Tarnwick 1024 "$work/stop" >"$work/watch.txt" 2>"$work/watch.err" &
  others+=($!)
  watcher=$!
  # The watcher looks before the program starts.
  for _ in $(seq 1200); do grep -q . "$work/watch.txt" && break; sleep 0.05; done
  grep -q . "$work/watch.txt" || fail "the watcher did not look: $(cat "$work/watch.err")"
  SDL_VIDEODRIVER=x11 timeout -s KILL "$life" "$tw" -d "$data" >/dev/null 2>&1 &
  pid=$!
  wait_for_log 'First frame of the login scene drawn' 60 || fail "no first frame of the login scene"
  # Until the main window alone is seen (the splash gone after the frame).
  for _ in $(seq 1200); do [ "$(tail -n 1 "$work/watch.txt")" = M ] && break; sleep 0.05; done
  touch "$work/stop"
  wait "$watcher"
  seen=$(grep -v '^looks' "$work/watch.txt" | tr '\n' ' ')
  # After the splash first shows: never neither of them.
  after=$(sed -n '/^S/,$p' "$work/watch.txt" | grep -v '^looks')
  [ -n "$after" ] || fail "the splash was never seen: $seen"
  ! grep -qx -- - <<<"$after" || fail "no window of the program on the screen for a moment: $seen"
  [ "$(tail -n 1 <<<"$after")" = M ] || fail "the main window is not the last one seen: $seen"
  echo "seen: $seen($(grep '^looks' "$work/watch.txt"))"
  kill -TERM "$pid"
  wait_end 60
  ;;
no_black_screen)
  "$build/tools/demo-data" "$data" >/dev/null || fail "demo-data"
  # The main window takes the whole screen: an empty one on it would be all that is seen.
  sed -i '/RunInWindow/d' "$data/TW.Ini"
  printf '[Graphics]\nStretchContentToWindow = true\n' >>"$data/TW.Ini"
  for stretch in true false; do
    sed -i -E "s/^(\s*StretchContentToWindow\s*=\s*).*/\1$stretch/" "$data/TW.Ini"
    rm -f "$work/stop" "$data/Tarnwick.log"
    python3 "$here/screenwatch.py" 336699 "$work/stop" >"$work/looks.txt" 2>"$work/looks.err" &
    others+=($!)
    # The screen is painted and looked at before the program starts.
    for _ in $(seq 1200); do grep -q . "$work/looks.txt" && break; sleep 0.05; done
    [ "$(head -n 1 "$work/looks.txt")" = E ] || fail "the watcher did not look: $(cat "$work/looks.txt" "$work/looks.err")"
    SDL_VIDEODRIVER=x11 timeout -s KILL "$life" "$tw" -d "$data" >/dev/null 2>&1 &
    pid=$!
    wait_for_log 'First frame of the login scene drawn' 60 || fail "no first frame of the login scene"
    touch "$work/stop"
    wait "${others[-1]}"
    seen=$(grep -v '^looks' "$work/looks.txt" | tr '\n' ' ')
    ! grep -qx B "$work/looks.txt" || fail "the screen was all black (stretched: $stretch): $seen"
    [ "$(grep -v '^looks' "$work/looks.txt" | tail -n 1)" = P ] || fail "the login frame was not seen: $seen"
    echo "stretched: $stretch; seen: $seen($(grep '^looks' "$work/looks.txt"))"
    kill -TERM "$pid"
    wait_end 60
  done
  ;;
second_start)
  "$build/tools/demo-data" "$data" >/dev/null || fail "demo-data"
  mkdir "$work/tmp"
  export TMPDIR=$work/tmp
  start_at_login "$tw"
  # The lock: in the data folder, not for others to write.
  [ -f "$data/Tarnwick.lock" ] || fail "no lock in the data folder: $(ls "$data")"
  mode=$(stat -c %a "$data/Tarnwick.lock")
  [ $((8#$mode & 8#022)) = 0 ] || fail "the lock's mode is $mode"
  [ -S "$data/Tarnwick.sock" ] || fail "no hand-off channel in the data folder"
  [ "$(stat -c %a "$data/Tarnwick.sock")" = 600 ] || fail "the channel's mode is $(stat -c %a "$data/Tarnwick.sock")"
  flock -n "$data/Tarnwick.lock" true && fail "the lock is not held"
  # A window over the program's; the second start brings the program's back to the top.
  xlogo -geometry 1280x1024+0+0 >/dev/null 2>&1 &
  others+=($!)
  top() { python3 "$here/xtree.py" stack | tail -n 1; }
  for _ in $(seq 1200); do top | grep -q ' xlogo$' && break; sleep 0.05; done
  top | grep -q ' xlogo$' || fail "the cover is not on top: $(top)"
  SDL_VIDEODRIVER=x11 timeout -s KILL "$life" "$tw" -d "$data" >"$work/second.out" 2>&1
  rc2=$?
  [ "$rc2" = 2 ] || fail "the second start ended with $rc2: $(cat "$work/second.out")"
  for _ in $(seq 1200); do top | grep -q ' Tarnwick$' && break; sleep 0.05; done
  top | grep -qE "^$((win)) .* Tarnwick\$" || fail "the first one's window did not come to the front: $(top) (its window $((win)))"
  close_with_alt_f4
  flock -n "$data/Tarnwick.lock" true || fail "the lock was not let go"
  [ ! -e "$data/Tarnwick.sock" ] || fail "the channel's socket was left"
  [ -z "$(ls -A "$TMPDIR")" ] || fail "left in \$TMPDIR: $(ls -A "$TMPDIR")"
  ;;
second_start_unanswered)
  "$build/tools/demo-data" "$data" >/dev/null || fail "demo-data"
  start_at_login "$tw"
  first=$pid main=$win program=$(pgrep -P "$pid")
  rm "$data/Tarnwick.sock"
  SDL_VIDEODRIVER=x11 timeout -s KILL "$life" "$tw" -d "$data" >"$work/stdout" 2>"$work/stderr" &
  pid=$!
  box_read_back 'Tarnwick - Critical Error' "$build/tests/e2e/learner-start-unanswered.png"
  wait_end 60
  [ "$rc" = 2 ] || fail "exit code $rc, not 2: $(cat "$work/stderr")"
  grep -qF "Tarnwick already runs on the data folder '$data', in another copy (process $program of user $(id -un)), \
which did not answer this start: its channel Tarnwick.sock could not be reached (No such file or directory)." \
    "$work/stderr" || fail "the words: $(cat "$work/stderr")"
  grep -qF 'start it with a data folder of your own: tarnwick -d FOLDER.' "$work/stderr" || fail "no way out told"
  pid=$first win=$main
  close_with_alt_f4
  ;;
moved_demo)
  "$build/tools/demo-data" "$work/made" >/dev/null || fail "demo-data"
  # As an installation writes it: the default log level, its settings in [AppConfig].
  ! grep -q 'LogLevel' "$work/made/TW.Ini" "$work/made/session/TW.Ini" || fail "a log level is set"
  ! grep -q '^\[ *Proxy *\]' "$work/made/session/TW.Ini" || fail "the session's settings use [Proxy]"
  mv "$work/made" "$work/moved"
  data=$work/moved
  SDL_VIDEODRIVER=dummy "$tw" -d "$data" >"$work/stdout" 2>"$work/stderr" &
  pid=$!
  wait_for_log 'Scene:TarnwickLogin OnStart Completed' 60 || fail "the moved folder does not start"
  kill -TERM "$pid"
  wait_end 60
  [ "$rc" = 0 ] || fail "exit code $rc"
  [ ! -e "$work/made" ] || fail "something was made where the folder was: $(find "$work/made")"
  # The session folder too (its store named from there); offline, its login scene is the store's.
  printf '[AppConfig]\nGoOnline = false\n' >>"$data/session/TW.Ini"
  data=$work/moved/session
  SDL_VIDEODRIVER=dummy "$tw" -d "$data" >"$work/stdout" 2>"$work/stderr" &
  pid=$!
  wait_for_log 'Scene:TarnwickLogin OnStart Completed' 60 || fail "the moved session folder does not start"
  kill -TERM "$pid"
  wait_end 60
  [ ! -e "$work/made" ] || fail "something was made where the folder was: $(find "$work/made")"
  ! grep -q 'deprecated' "$work/stderr" || fail "the program warns about the demo's own file: $(grep deprecated "$work/stderr")"
  ;;
temporary_folder)
  # /tmp is this test's own: the work folder and $TMPDIR in it, nothing else (besides the
  # checkout's and the build folder's places when they lie there).
  mkdir "$work/tmp"
  export TMPDIR=$work/tmp
  in_tmp=$(ls -A /tmp)
  left() {
    [ -z "$(ls -A "$TMPDIR")" ] || fail "$1 left in \$TMPDIR: $(ls -A "$TMPDIR")"
    [ "$(ls -A /tmp)" = "$in_tmp" ] || fail "$1 left in /tmp: $(ls -A /tmp)"
  }
  "$build/tools/demo-data" "$data" >/dev/null || fail "demo-data"
  left demo-data
  SDL_VIDEODRIVER=dummy "$tw" -d "$data" >/dev/null 2>&1 &
  pid=$!
  wait_for_log 'Scene:TarnwickLogin OnStart Completed' 60 || fail "did not start"
  kill -TERM "$pid"
  wait_end 60
  left "the program"
  out=$(SDL_VIDEODRIVER=dummy timeout -s KILL 60 "$build/tools/tw-ovorun" --classes "$root/tests/data/natives" \
    DictKeys b a 2>&1)
  [ "$out" = a,b ] || fail "tw-ovorun: $out"
  left tw-ovorun
  # Starts to the login scene's first frame on the benchmark's own X server, each ended by
  # the benchmark itself.
  timeout -s KILL 280 "$build/bench/bench_startup" --benchmark_filter='^BM_ExecToTheFirstSplashFrame/' \
    >"$work/bench.out" 2>&1 || fail "bench_startup: $(tail -n 5 "$work/bench.out")"
  grep -q 'median .*first_splash_ms=' "$work/bench.out" || fail "bench_startup timed no start: $(cat "$work/bench.out")"
  rm "$work/bench.out"
  left bench_startup
  ;;
*)
  fail "unknown case $case_name"
  ;;
esac
echo "ok $case_name"
