#!/usr/bin/env bash
# The program's network start with listeners, in a network namespace of its own: the
# demo data folder pointed at tw-standin on 127.0.0.1 (listener ports 14123 TCP and
# 14124 UDP, the domain "school", online), the program started headless, the user signed
# in by the single-sign-on hand-off of a second start over the request protocol; while
# logged in the listeners are bound; SIGTERM ends the program with the logoff at the
# stand-in. With --offline the namespace has no interface up: the network start fails,
# the program goes on offline with the alert, and the alert keeps the crash marker.
# Skipped where network namespaces are not permitted: outside one the program would
# listen on all addresses. Prints "ok".
#   network-login.sh BUILD_DIR [--offline]
set -u
build=$(cd "${1:-build}" && pwd)
mode=${2:-}
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ -z "${TW_NETWORK_LOGIN_INSIDE:-}" ]; then
  source "$root/tests/support/skip.sh"
  need_netns
  up='ip link set lo up &&'
  [ "$mode" = --offline ] && up=
  exec env TW_NETWORK_LOGIN_INSIDE=1 unshare -rn bash -c "$up"' exec bash "$@"' _ "$0" "$@"
fi
source "$root/tests/e2e/lib.sh"
T=$(mktemp -d)
data=$T/d
P=
N=
cleanup() {
  [ -n "$P" ] && kill -KILL "$P" 2>/dev/null
  [ -n "$N" ] && kill -TERM "$N" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT

"$build/tools/demo-data" "$data" >/dev/null || fail "demo-data"
if [ "$mode" = --offline ]; then
  printf "[ UserConfig ]\nDefaultDomain = school\n[ AppConfig ]\nGoOnline = true\nUdpPort = 0\n" >>"$data/TW.Ini"
  SDL_VIDEODRIVER=dummy ALSOFT_DRIVERS=null timeout -s KILL "$life" "$build/tarnwick" -d "$data" &
  P=$!
  wait_for_log 'Scene:TarnwickLogin OnStart Completed' 60 || fail "the login scene did not start"
  grep -q 'Disabling Network!!! Network init error: Caught ' "$data/Tarnwick.log" || fail "no alert"
  [ -z "$(ss -Htuln)" ] || fail "listening: $(ss -tuln)"
  kill -TERM "$P"
  wait "$P"
  rc=$?
  P=
  [ $rc = 0 ] || fail "the program ended with $rc"
  grep -q 'Leaving INetwork::Shutdown.' "$data/Tarnwick.log" || fail "the network was not shut down"
  grep -q 'AppRunning' "$data/TW.Ini" || fail "the alert did not keep the crash marker"
  echo ok
  exit 0
fi
timeout -s KILL "$life" "$build/tools/tw-standin" --config "$root/tests/data/standin/users.ini" --listen 127.0.0.1:0 \
  --port-file "$T/p" --log "$T/req" --lifetime "$life" 2>"$T/standin.err" &
N=$!
timeout 60 sh -c "until test -s '$T/p'; do sleep 0.1; done" || fail "tw-standin wrote no port file"
sed -i "/^\[ AppConfig \]/a NSHost = 127.0.0.1\nNSPort = $(cat "$T/p")\nListenPort = 14123\nUdpPort = 14124\nServerPublicKey = $(base64 -w0 "$root/tests/data/standin/server-pub.der")" "$data/TW.Ini"
# The demo data folder stays offline by itself; here, in the namespace, it goes online.
printf "[ UserConfig ]\nDefaultDomain = school\n[ AppConfig ]\nGoOnline = true\n" >>"$data/TW.Ini"

SDL_VIDEODRIVER=dummy ALSOFT_DRIVERS=null timeout -s KILL "$life" "$build/tarnwick" -d "$data" 2>"$T/program.err" &
P=$!
wait_for_log 'Scene:TarnwickLogin OnStart Completed' 60 || fail "the login scene did not start"
token=$(sed -n "s/^alice.token *= *//p" "$root/tests/data/standin/users.ini")
SDL_VIDEODRIVER=dummy ALSOFT_DRIVERS=null timeout -s KILL "$life" "$build/tarnwick" -d "$data" \
  -o "tarnwick://doSSO/?token=$token" >/dev/null 2>&1
timeout 60 sh -c "until grep -qsE 'Security::(login|ssoLogin)' '$T/req'; do sleep 0.2; done" ||
  fail "no login at the stand-in: $(cat "$T/req")"
wait_for_log 'IAdmin::login returned loginOk.' 60 || fail "the login failed"
ss -ltn | grep -q ":14123 " || fail "no TCP listener on 14123: $(ss -ltun)"
ss -lun | grep -q ":14124 " || fail "no UDP listener on 14124: $(ss -ltun)"
kill -TERM "$P"
wait "$P"
rc=$?
P=
[ $rc = 0 ] || fail "the program ended with $rc"
kill -TERM "$N"
wait "$N" 2>/dev/null
N=
grep -q '^Security::logoff' "$T/req" || fail "no logoff at the stand-in: $(cat "$T/req")"
grep -q 'Leaving INetwork::Shutdown.' "$data/Tarnwick.log" || fail "the network was not shut down"
# The orderly end closes the listeners without a word of error: no read of a shut
# socket, no refused empty message, and the crash marker goes.
! grep -E 'Got 0 bytes|not a valid message|INVALID_SOCKET|^ERROR: \(Error condition\): [^C]|CRITICAL' "$T/program.err" ||
  fail "errors at the orderly end: $(grep -E 'bytes|valid|SOCKET|ERROR|CRITICAL' "$T/program.err")"
! grep -q AppRunning "$data/TW.Ini" || fail "the crash marker stayed after a clean run: $(grep -A3 -i 'count' "$T/program.err")"
echo ok
