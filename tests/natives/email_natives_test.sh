#!/usr/bin/env bash
# The e-mail natives through tw-ovorun signed in as alice against tw-standin's
# "Email" (tests/data/standin/email.ini):
#   scene    beside the scene Tests.Mail: a batch send moves the message from box 1
#            to box 3 and its result and the new headers' reach the scene's script
#   mailout  MailOut's sendMessageAsync reaches the service as a sendMail request
#            carrying the text (tw-standin's dump), and the password no file; SIGTERM
#            then ends the tool's frames and the tool with 0, as it ends the program
#   email_natives_test.sh OVORUN STANDIN CLASSES STANDIN-DATA scene|mailout
set -euo pipefail
tool=$1 standin=$2 classes=$3 data=$4 what=$5
here=$(dirname "$0")
work=$(mktemp -d)
pid= run=
trap '[ -n "$run" ] && kill -KILL "$run" 2>/dev/null; [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
timeout -s KILL 100 "$standin" --config "$data/users.ini" --config "$data/email.ini" --dump-dir "$work/dump" \
  --listen 127.0.0.1:0 --port-file "$work/port" --log "$work/standin.log" --lifetime 90 2>"$work/standin.err" &
pid=$!
timeout 20 sh -c "until test -s '$work/port'; do sleep 0.1; done"
mkdir -p "$work/data"
printf '[AppConfig]\nNSHost=127.0.0.1\nNSPort=%s\nServerPublicKey=%s\nAllowListeners=false\nUdpPort=0\n[UserConfig]\nDefaultDomain=school\n' \
  "$(cat "$work/port")" "$(base64 -w0 "$data/server-pub.der")" > "$work/data/TW.Ini"

case $what in
scene)
  python3 "$here/native_scenes.py" mail "$work/store"
  timeout -s KILL 60 "$tool" --data "$work/data" --store "$work/store" --scene Tests.Mail --seconds 30 \
    --login alice pw-secret school --classes "$classes" MailChecks >"$work/out" 2>"$work/err" ||
    { cat "$work/err"; exit 1; }
  diff -u - "$work/out" <<'TABLE' || { cat "$work/err"; exit 1; }
self 1001 
drafts 1 sent
drafts 0
queued 1 sent
sceneSent 1
sceneHeaders 2
queued 0
sent 1 sent
inbox 2 other other
unread 1
TABLE
  test "$(grep -c '^Email::batchSendMail 1 1002' "$work/standin.log")" = 1
  test ! -s "$work/err" || { cat "$work/err"; exit 1; }
  ;;
mailout)
  # Started without timeout, whose own exit would hide the tool's.
  "$tool" --data "$work/data" --login alice pw-secret school --seconds 40 --classes "$classes" \
    MailOut bob bob-b Hi 'See you' >"$work/out" 2>"$work/err" &
  run=$!
  timeout 40 sh -c "until ls '$work/dump' 2>/dev/null | grep -q '^Email\.sendMail'; do sleep 0.2; done"
  grep -aq 'See you' "$work/dump"/Email.sendMail.*
  grep -q '^Email::sendMail 1001 1002' "$work/standin.log"
  kill -TERM "$run"
  for _ in $(seq 200); do kill -0 "$run" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$run" 2>/dev/null && { echo "SIGTERM did not end the frames"; exit 1; }
  wait "$run" || { echo "SIGTERM ended the tool with $?"; cat "$work/err"; exit 1; }
  run=
  test "$(cat "$work/out")" = queued
  ! grep -rqF pw-secret "$work/data"
  ;;
esac
echo ok
