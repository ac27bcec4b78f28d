#!/usr/bin/env bash
# Runs a command on an X server of its own, as `xvfb-run -a -s ARGS COMMAND` does, but the
# server picks its display number itself (-displayfd): xvfb-run -a looks for a free number
# and starts the server on it in two steps, so two tests starting at once could take the
# same display (and see each other's windows and clipboard). The server never resets: Xvfb
# resets when its last client leaves and drops every connection being set up at that moment,
# so a program starting while a test's tool left found no display. TW_XVFB_PID names the
# server to a command that ends it itself. The command's exit status is this script's.
#   xvfb-run.sh [-s "SERVER ARGS"] COMMAND [ARG...]
set -u
server_args=
if [ "${1:-}" = -s ]; then
  server_args=$2
  shift 2
fi
[ $# -gt 0 ] || { echo "usage: xvfb-run.sh [-s \"SERVER ARGS\"] COMMAND [ARG...]" >&2; exit 2; }
dir=$(mktemp -d)
server=
stop_server() {
  if [ -n "$server" ]; then
    kill -TERM "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap stop_server EXIT
# The server writes its display number to the file once it accepts clients.
# shellcheck disable=SC2086
Xvfb $server_args -noreset -nolisten tcp -displayfd 3 3>"$dir/display" 2>"$dir/server.log" &
server=$!
for _ in $(seq 600); do
  grep -q '^[0-9][0-9]*$' "$dir/display" 2>/dev/null && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.05
done
display=$(head -n 1 "$dir/display" 2>/dev/null)
case "$display" in
'' | *[!0-9]*)
  echo "xvfb-run.sh: Xvfb did not start: $(tail -n 5 "$dir/server.log")" >&2
  exit 1
  ;;
esac
DISPLAY=:$display TW_XVFB_PID=$server "$@"
exit $?
