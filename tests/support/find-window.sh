# Sourced by the scripts that look windows up on an X server (DISPLAY).
#   find_window [SECONDS] SEARCH...
# Waits until xdotool finds a window by the search arguments (e.g. --onlyvisible --name
# '^Tarnwick$') that is still there when found, at most the seconds given (a minute when
# none are given); its id in $win, false when none came. A window that goes while xdotool
# walks the tree or reads its name (BadWindow, as a splash or a program's earlier window
# does) ends that search with an X error: the search is made again. Never pass --sync:
# xdotool would then wait, and die, on its own.
find_window() {
  local seconds=60
  if [[ ${1:-} =~ ^[0-9]+$ ]]; then
    seconds=$1
    shift
  fi
  local end=$((SECONDS + seconds))
  while :; do
    win=$(timeout -s KILL 60 xdotool search "$@" 2>/dev/null | head -n 1)
    [ -n "$win" ] && xwininfo -id "$win" >/dev/null 2>&1 && return 0
    [ $SECONDS -lt $end ] || {
      win=
      return 1
    }
    sleep 0.1
  done
}
