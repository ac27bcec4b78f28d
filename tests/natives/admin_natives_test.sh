#!/usr/bin/env bash
# The administration natives on the scene Tests.Admin (native_scenes.py admin) against
# tw-standin's "Security" on 127.0.0.1: an authentication's completion, the domain list
# and two log uploads reach the scene's script; the object's session, permissions and
# the skew after them. Then, signed in by --login: session id, login count and avatar.
#   admin_natives_test.sh OVORUN STANDIN CLASSES STANDIN-DATA
set -euo pipefail
tool=$1 standin=$2 classes=$3 data=$4
here=$(dirname "$0")
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/up" "$work/data/logs"
timeout -s KILL 100 "$standin" --config "$data/users.ini" --listen 127.0.0.1:0 --port-file "$work/port" \
  --log "$work/standin.log" --upload-dir "$work/up" --lifetime 90 &
pid=$!
timeout 20 sh -c "until test -s '$work/port'; do sleep 0.1; done"
printf '[AppConfig]\nNSHost=127.0.0.1\nNSPort=%s\nServerPublicKey=%s\nUdpPort=0\n[UserConfig]\nDefaultDomain=school\n' \
  "$(cat "$work/port")" "$(base64 -w0 "$data/server-pub.der")" > "$work/data/TW.Ini"
echo "older-log-marker-3" > "$work/data/logs/Tarnwick.3.log"
python3 "$here/native_scenes.py" admin "$work/store"
timeout -s KILL 60 "$tool" --data "$work/data" --store "$work/store" --scene Tests.Admin --classes "$classes" \
  --seconds 40 AdminChecks auth alice pw-secret school >"$work/out" 2>"$work/err" || { cat "$work/err"; exit 1; }
diff -u - "$work/out" <<'TABLE' || { cat "$work/err"; exit 1; }
sessionBefore 
handle 1
loggedInBefore 0
tokens 1
uploadsNumbered 1
complete 1
domains  school=The test school
upload current retval true oid
upload older retval true oid
loggedIn 1
qa 1
dev 0
skew -3600
hourBack 1
fields 6
TABLE
grep -q '^Security::auth alice school' "$work/standin.log"
grep -q '^Security::getDomains' "$work/standin.log"
# The completion refreshed the permissions of the user it signed in.
grep -q '^Security::permissions 1001' "$work/standin.log"
# Both uploads name the configured domain; the older one is logs/Tarnwick.3.log.
grep -q '^Security::recordLog .* school current log$' "$work/standin.log"
grep -q '^Security::recordLog .* school older log$' "$work/standin.log"
test "$(ls "$work/up" | wc -l)" = 2
older=0 current=0
first=$(head -n 1 "$work/data/Tarnwick.log")
for f in "$work"/up/upload-*.gz; do
  gunzip -c "$f" > "$f.txt"
  if grep -qx 'older-log-marker-3' "$f.txt"; then older=$((older + 1)); fi
  if grep -qxF -- "$first" "$f.txt"; then current=$((current + 1)); fi
done
test "$older" = 1 && test "$current" = 1 || { echo "uploads: older $older current $current"; exit 1; }
# The password reached neither the data folder nor an upload.
! grep -rqF pw-secret "$work/data" "$work/up"

# Signed in by --login: the session of the process-wide client, its login count and
# avatar from the service; an avatar set goes to the service.
mkdir -p "$work/login"
cp "$work/data/TW.Ini" "$work/login/"
timeout -s KILL 60 "$tool" --data "$work/login" --classes "$classes" --login alice pw-secret school \
  AdminChecks session >"$work/out" 2>"$work/err" || { cat "$work/err"; exit 1; }
diff -u - "$work/out" <<'TABLE' || { cat "$work/err"; exit 1; }
ownLoggedIn 0
sessionLength 36
loginCount 7
avatar 3 1 4 1 5 9 2 120
short 8 7 6
TABLE
grep -q '^Security::setAvatarInfo 1001' "$work/standin.log"
echo ok
