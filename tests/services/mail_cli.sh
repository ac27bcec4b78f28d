#!/usr/bin/env bash
# tw-mail against tw-standin --dump-dir: what each command sends is decoded by mail_bytes.py (records untagged inside
# "batchSendMail", tagged alone in "sendMail"), the printed results and exit codes, and a failed login that reaches
# no "Email" command.
# Usage: mail_cli.sh TW_STANDIN TW_MAIL SOURCE_DIR
set -u
standin=$1
mail=$2
src=$3
dir=$(mktemp -d)
server=""
cleanup() {
  # TERM reaches tw-standin through timeout.
  if [ -n "$server" ]; then kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; fi
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

timeout -s KILL 100 "$standin" --config "$src/tests/data/standin/users.ini" --config "$src/tests/data/standin/email.ini" \
  --dump-dir "$dir/d" --listen 127.0.0.1:0 --port-file "$dir/p" --lifetime 90 > /dev/null 2> "$dir/standin.err" &
server=$!
timeout 10 sh -c "until test -s '$dir/p'; do sleep 0.05; done" || fail "no port file"
run() {
  timeout -s KILL 30 "$mail" --ns "127.0.0.1:$(cat "$dir/p")" --key "$src/tests/data/standin/server-pub.der" \
    --login alice "$@" > "$dir/out" 2>&1
}
decode() { python3 "$src/tests/services/mail_bytes.py" "$@" > "$dir/decoded" || { cat "$dir/decoded"; fail "decode $1"; }; }

run pw-secret school outbox bob bob-b Hi 'See you'; r=$?
[ $r = 0 ] && grep -qx 'BatchSend true' "$dir/out" || fail "outbox: exit $r, $(cat "$dir/out")"
decode "$dir/d/Email.batchSendMail.0" --expect "0: to 1002 'bob' 'bob-b' 'Bob B.' 1 0"
grep -qx "0: id 0 from 1001 subject 'Hi' flag 1 loaded 1 read 0 deleted 0 offline 0" "$dir/decoded" || fail "outbox record"
grep -qx "0: body 'See you'" "$dir/decoded" || fail "outbox body"
decode "$dir/d/Email.queryUserID.0" --expect "names 'bob' 'bob-b'"

run pw-secret school send bob bob-b Yo 'Later'; r=$?
[ $r = 0 ] && grep -qx 'Send true' "$dir/out" || fail "send: exit $r, $(cat "$dir/out")"
decode "$dir/d/Email.sendMail.0" --expect "to 1002 'bob' 'bob-b' 'Bob B.' 1 0"
grep -qx "body 'Later'" "$dir/decoded" || fail "send body"

run pw-secret school send no one Yo x; r=$?
[ $r = 1 ] || fail "send to nobody: exit $r"
[ -e "$dir/d/Email.sendMail.1" ] && fail "sent to nobody"

run pw-secret school headers; r=$?
[ $r = 0 ] && grep -qx 'NewHeaders 2' "$dir/out" || fail "headers: exit $r, $(cat "$dir/out")"
decode "$dir/d/Email.retrieveHeaders.0" --expect "owner 1001"

before=$(ls "$dir/d" | grep -c '^Email\.')
run wrong-pw school outbox bob bob-b Hi x; r=$?
[ $r = 3 ] && grep -q 'Not logged in' "$dir/out" || fail "wrong password: exit $r, $(cat "$dir/out")"
[ "$(ls "$dir/d" | grep -c '^Email\.')" = "$before" ] || fail "an Email request without a login"
# Secure requests (the logins) are never written out.
ls "$dir/d" | grep -q '^Security\.' && fail "a login was dumped"

# A hand-made message with a tag where the record has none is refused.
python3 - "$dir/d/Email.batchSendMail.0" "$dir/bad" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
at = data.index(b"Email") + len("Email") + len("batchSendMail") + 5
data[at:at] = b"\x02"
data[4:8] = (int.from_bytes(data[4:8], "little") + 1).to_bytes(4, "little")
open(sys.argv[2], "wb").write(bytes(data))
PY
python3 "$src/tests/services/mail_bytes.py" "$dir/bad" > "$dir/decoded" && fail "a tagged long inside the vector was taken"
echo ok
