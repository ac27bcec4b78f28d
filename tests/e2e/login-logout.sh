#!/usr/bin/env bash
# A whole login and logout of the program against tw-standin on 127.0.0.1: the demo
# data folder points at the stand-in (name server, server key, the listen proxy
# "always"); the program shows its login scene; a second start hands over
# 'tarnwick://doSSO/?token=…' (and ends with 2); the first signs the user in over the
# request protocol ("IAdmin::login returned loginOk.", "Security::ssoLogin", the
# proxy's ping answered); Alt+F4 ends it with 0 after the network logoff
# ("Finished network logoff...", "Security::logoff"); the token is nowhere in the
# data folder. Listeners stay off (AllowListeners false); only loopback is used.
#   login-logout.sh BUILD_DIR        (inside xvfb-run)
set -uo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$here/lib.sh"
D=$(mktemp -d)
data=$D/data
pid=
spid=
stop_all() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  # TERM reaches the stand-in through timeout, which ends quietly then.
  [ -n "$spid" ] && { kill -TERM "$spid" 2>/dev/null; wait "$spid" 2>/dev/null; }
  rm -rf "$D"
}
trap stop_all EXIT
token=tok-alice-7f3e

start_standin_with_data "$root/tests/data/standin/users.ini"

start_at_login "$build/tarnwick"
sso_login
! grep -q 'Post login initialization failed' "$data/Tarnwick.log" || fail "the post-login steps failed"
grep -q '^Security::ssoLogin alice' "$D/standin.log" || fail "no ssoLogin at the stand-in: $(cat "$D/standin.log")"
timeout 60 sh -c "until grep -q 'Proxy ping answered' '$D/standin.log'; do sleep 0.1; done" ||
  fail "the proxy was not answered: $(cat "$D/standin.log")"

xdotool windowfocus --sync "$win" key alt+F4
wait_for_end 60 || fail "the program did not end within 60 s of Alt+F4"
wait $pid
rc=$?
pid=
[ $rc = 0 ] || fail "the program ended with $rc"
grep -q 'Finished network logoff...' "$data/Tarnwick.log" || fail "no network logoff"
grep -q '^Security::logoff' "$D/standin.log" || fail "no logoff at the stand-in: $(cat "$D/standin.log")"
! grep -rq "$token" "$data" || fail "the token is stored in the data folder: $(grep -rl "$token" "$data")"
echo ok
