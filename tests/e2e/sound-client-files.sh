#!/usr/bin/env bash
# The sound library's client leaves nothing in /tmp or the home folder, and a sound server
# that runs is still found. The program starts on a demo folder with OpenAL Soft choosing
# its back-end itself (no ALSOFT_DRIVERS) in a mount namespace whose /tmp is its own and
# with a home folder of this test's:
#   no_server        no variable names a runtime folder and none is linked in
#                    ~/.config/pulse: PulseAudio's client would make one in /tmp and link
#                    it there; nothing is left in /tmp, the home folder or the data folder
#                    (each case leaves nothing in /tmp or the data folder)
#   linked_server    a server's runtime folder linked in ~/.config/pulse, as a server
#                    started without XDG_RUNTIME_DIR links it: the program asks it
#   session_server   a server in $XDG_RUNTIME_DIR/pulse: the program asks it
# A server here is a listening socket that notes each connection and closes it, so the
# start goes on without sound (or with the machine's own) and the script ends it.
#   sound-client-files.sh CASE BUILD
set -uo pipefail
case_name=$1
build=$(cd "${2:?usage: sound-client-files.sh CASE BUILD}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$here/lib.sh"
source "$root/tests/support/skip.sh"
if [ -z "${TW_SOUND_INSIDE:-}" ]; then
  source "$root/tests/support/private-tmp.sh"
  private_tmp_exec "$root" "$build" -- env TW_SOUND_INSIDE=1 bash "$0" "$@"
fi

work=$(mktemp -d)
pid=
server=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  [ -n "$server" ] && kill -KILL "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
data=$work/demo
home=$work/home
mkdir -p "$home"
"$build/tools/demo-data" "$data" >/dev/null || fail "demo-data"
in_tmp=$(ls -A /tmp)
unset ALSOFT_DRIVERS XDG_RUNTIME_DIR XDG_CONFIG_HOME PULSE_RUNTIME_PATH PULSE_SERVER
export HOME=$home

# A server's socket in the folder: each connection is noted in $work/asked and closed.
serve_in() {
  mkdir -p "$1" && chmod 700 "$1"
  python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.bind(sys.argv[1] + "/native")
s.listen(8)
while True:
    c, _ = s.accept()
    open(sys.argv[2], "a").write("asked\n")
    c.close()' "$1" "$work/asked" &
  server=$!
  # Killed at the end without the shell's notice.
  disown "$server"
  timeout 60 sh -c "until [ -S '$1/native' ]; do sleep 0.05; done" || fail "the server's socket is not there"
}

case "$case_name" in
no_server) ;;
linked_server)
  # The client's name for this machine's link (its machine id, else the host's name).
  id=$(cat /etc/machine-id 2>/dev/null || cat /var/lib/dbus/machine-id 2>/dev/null || hostname)
  serve_in "$work/server-run"
  mkdir -p "$home/.config/pulse"
  ln -s "$work/server-run" "$home/.config/pulse/$id-runtime"
  ;;
session_server)
  mkdir -p "$work/xdg" && chmod 700 "$work/xdg"
  serve_in "$work/xdg/pulse"
  export XDG_RUNTIME_DIR=$work/xdg
  ;;
*) fail "unknown case $case_name" ;;
esac
before_home=$(cd "$home" && find . | sort)

SDL_VIDEODRIVER=dummy "$build/tarnwick" -d "$data" >"$work/stdout" 2>"$work/stderr" &
pid=$!
# The start ends by itself without a sound device (4), or reaches the login scene with one.
end=$((SECONDS + 60))
while kill -0 "$pid" 2>/dev/null && ! grep -q 'Scene:TarnwickLogin OnStart Completed' "$data/Tarnwick.log" 2>/dev/null; do
  [ $SECONDS -lt $end ] || fail "the program neither ended nor started its login scene"
  sleep 0.1
done
kill -TERM "$pid" 2>/dev/null
wait_for_end 60 || fail "the program did not end"
wait "$pid"
rc=$?
pid=
[ $rc = 0 ] || [ $rc = 4 ] || fail "the program ended with $rc: $(cat "$work/stderr")"

if [ "$case_name" != no_server ]; then
  [ -s "$work/asked" ] || fail "the running server was not asked: $(cat "$work/stderr")"
fi
[ "$(ls -A /tmp)" = "$in_tmp" ] || fail "left in /tmp: $(ls -A /tmp | grep -vxF "$in_tmp")"
# With no server to talk to, nothing of the client's goes into the home folder either (a
# server asked has the client keep its cookie there, as every client of it does).
if [ "$case_name" = no_server ]; then
  [ "$(cd "$home" && find . | sort)" = "$before_home" ] || fail "left in the home folder: $(cd "$home" && find .)"
fi
[ -z "$(find "$data" -name 'pulse*')" ] || fail "left in the data folder: $(find "$data" -name 'pulse*')"
echo "ok $case_name"
