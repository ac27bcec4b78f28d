# Helpers the end-to-end scripts share (sourced). They read $data, the data
# folder whose Tarnwick.log the program writes.

# Prints the failure and the end of the log, and ends the script with 1.
fail() {
  echo "FAIL: $*"
  [ -e "$data/Tarnwick.log" ] && tail -n 40 "$data/Tarnwick.log"
  exit 1
}

# Waits until the log holds the text, at most the seconds given; false when it never did.
wait_for_log() {
  for _ in $(seq 1 $(($2 * 10))); do
    grep -q "$1" "$data/Tarnwick.log" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# Waits until the log holds the text at least N times, at most the seconds given.
wait_for_log_count() {
  for _ in $(seq 1 $(($3 * 10))); do
    [ "$(grep -c "$1" "$data/Tarnwick.log" 2>/dev/null)" -ge "$2" ] && return 0
    sleep 0.1
  done
  return 1
}

# Waits until the program $pid (or the one that $pid, a timeout, runs) has a viewable
# window at least WIDTH wide, at most the seconds given; its id in $win.
wait_for_window() {
  local id program
  program=$(pgrep -P "$pid" | head -n 1)
  program=${program:-$pid}
  for _ in $(seq 1 $(($2 * 10))); do
    for id in $(xdotool search --onlyvisible --pid "$program" 2>/dev/null); do
      xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' || continue
      [ "$(xwininfo -id "$id" | sed -n 's/^ *Width: //p')" -ge "$1" ] && { win=$id; return 0; }
    done
    sleep 0.1
  done
  return 1
}

# Starts the program on $data in an X window (killed after 60 s) with its pid in
# $pid, gives it up to 20 s to start the login scene (it runs once the splash,
# also named Tarnwick, is gone) and to show its main window, and writes xwininfo
# of that window to $data/win.txt; fails when there is none.
start_at_login() {
  ALSOFT_DRIVERS=null SDL_VIDEODRIVER=x11 timeout -s KILL 60 "$1" -d "$data" &
  pid=$!
  wait_for_log 'Scene:TarnwickLogin OnStart Completed' 20 || { kill -KILL $pid; fail "the login scene did not start"; }
  wait_for_window 1024 20 || { kill -KILL $pid; fail "no main window"; }
  xwininfo -id "$win" >"$data/win.txt" || { kill -KILL $pid; fail "no window named Tarnwick"; }
}
