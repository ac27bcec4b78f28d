#!/usr/bin/env bash
# The application and login natives through tw-ovorun, whose application side
# starts the network on the data folder's TW.Ini against tw-standin on 127.0.0.1.
#   app_login_test.sh OVORUN STANDIN CLASSES STANDIN-DATA session|config
set -euo pipefail
tool=$1 standin=$2 classes=$3 data=$4 what=$5
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
timeout -s KILL 100 "$standin" --config "$data/users.ini" --listen 127.0.0.1:0 --port-file "$work/port" \
  --log "$work/standin.log" --lifetime 90 &
pid=$!
timeout 20 sh -c "until test -s '$work/port'; do sleep 0.1; done"

folder() { # DIR [EXTRA INI LINES]: a data folder whose TW.Ini names the stand-in
  mkdir -p "$1"
  printf '[AppConfig]\nNSHost=127.0.0.1\nNSPort=%s\nServerPublicKey=%s\nAllowListeners=true\nUdpPort=0\n%s\n[UserConfig]\nDefaultDomain=school\n' \
    "$(cat "$work/port")" "$(base64 -w0 "$data/server-pub.der")" "${2:-}" > "$1/TW.Ini"
}
run() { # DIR ARGS...
  local dir=$1
  shift
  timeout -s KILL 60 "$tool" --data "$dir" --classes "$classes" "$@" >"$dir/out" 2>"$dir/err"
}
table() { # DIR: the output is the table on stdin
  diff -u - "$1/out" || { cat "$1/err"; exit 1; }
}

case $what in
session)
  folder "$work/login"
  run "$work/login" --seconds 20 AppLogin login alice pw-secret school
  table "$work/login" <<'TABLE'
waiting
sameHandle 1
loggedInBefore 0
started 0
loginId alice
domain school
passwordKept 1
autoLogin 0
sharing 0
token 
name alice
newHandle 1
loggedInAfter 0
TABLE
  grep -q '^Security::login alice' "$work/standin.log"
  # The password is nowhere in the data folder.
  ! grep -rqF pw-secret "$work/login"
  # Listeners stay off whatever TW.Ini says: nothing listens for this process.
  ! grep -q 'No listener on port' "$work/login/Tarnwick.log"

  # Signed in by --login; after logOut the old handle names nothing.
  folder "$work/stale"
  set +e
  run "$work/stale" --login alice pw-secret school AppLogin stale
  status=$?
  set -e
  test $status = 1 || { echo "stale handle: exit $status"; cat "$work/stale/out" "$work/stale/err"; exit 1; }
  grep -qF 'Native method failed: com.tarnwick.IUserLogin.isLoggedIn' "$work/stale/err"

  # A wrong password: --login fails before the class runs.
  folder "$work/wrong"
  set +e
  run "$work/wrong" --login alice not-her-password school AppLogin config x
  status=$?
  set -e
  test $status = 1 || { echo "wrong password: exit $status"; exit 1; }
  grep -q 'the login of alice failed' "$work/wrong/err"
  test ! -s "$work/wrong/out"

  # A token login answers false at once; the login itself runs on a work item.
  folder "$work/sso"
  run "$work/sso" AppLogin sso token-1
  table "$work/sso" <<'TABLE'
sameHandle 1
sso 0
TABLE
  ;;
config)
  folder "$work/config" 'NeedsConfiguration=1'
  run "$work/config" AppLogin config other
  table "$work/config" <<'TABLE'
sameHandle 1
needs 1
needsAgain 0
domain school
domainSet other
postLogin 1
TABLE
  ! grep -q NeedsConfiguration "$work/config/TW.Ini"
  grep -q 'DefaultDomain.*= other' "$work/config/TW.Ini"
  # Read again from the file: still answered once.
  run "$work/config" AppLogin config "$(printf 'two\nlines')"
  sed -n 2,4p "$work/config/out" | diff -u - <(printf 'needs 0\nneedsAgain 0\ndomain other\n')
  # A domain with a line break stays one line of TW.Ini, with no key of its own.
  test "$(grep -c 'DefaultDomain' "$work/config/TW.Ini")" = 1
  ! grep -q '^lines' "$work/config/TW.Ini"
  ! grep -q '^[[:space:]]*lines' "$work/config/TW.Ini"
  ;;
esac
echo ok
