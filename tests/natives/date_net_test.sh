#!/usr/bin/env bash
# The Date and Net natives through tw-ovorun's programs against standard tools.
#   date_net_test.sh TOOL CLASSES facts|encrypt
#   facts: DateFacts (week day and seconds of a midnight, days of a month) for a
#          table of dates in two time zones, against date(1).
#   encrypt: NetEncrypt under a key openssl made ([AppConfig] ServerPublicKey),
#          deciphered again by openssl; no key: a script error.
set -euo pipefail
tool=$1 classes=$2 mode=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
case $mode in
facts)
  while read -r zone y m d y2 m2; do
    day=$(printf '%04d-%02d-%02d' $((y + 1900)) $((m + 1)) "$d")
    next=$(printf '%04d-%02d-01' $((y2 + 1900)) $((m2 + 1)))
    want="$(TZ=$zone date -d "$day" +%w) $(TZ=$zone date -d "$day" +%s) $(date -d "$next +1 month -1 day" +%d)"
    got=$(TZ=$zone timeout -s KILL 60 "$tool" --classes "$classes" DateFacts "$y" "$m" "$d" "$y2" "$m2")
    if [ "$got" != "$want" ]; then
      echo "DateFacts $zone $y $m $d $y2 $m2: got '$got', want '$want'"
      fail=1
    fi
  done <<'TABLE'
UTC 117 0 1 200 1
UTC 100 1 29 100 1
UTC 70 0 1 117 3
Europe/Berlin 117 2 26 116 1
Europe/Berlin 117 6 15 117 11
America/New_York 124 10 3 124 1
TABLE
  ;;
encrypt)
  openssl genrsa -out "$work/k.pem" 2048 2>/dev/null
  openssl rsa -in "$work/k.pem" -pubout -outform DER -out "$work/pub.der" 2>/dev/null
  mkdir "$work/data" "$work/none"
  printf '[AppConfig]\nServerPublicKey=%s\n' "$(base64 -w0 "$work/pub.der")" > "$work/data/TW.Ini"
  for text in 'hello there' 'a+b/c=d & more'; do
    timeout -s KILL 60 "$tool" --data "$work/data" --classes "$classes" NetEncrypt "$text" > "$work/b64"
    base64 -d "$work/b64" > "$work/c"
    got=$(openssl pkeyutl -decrypt -inkey "$work/k.pem" -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1 \
      -in "$work/c")
    if [ "$got" != "$text" ]; then
      echo "NetEncrypt '$text': deciphered '$got'"
      fail=1
    fi
  done
  # Without a key the encryption fails, and so does the script.
  if timeout -s KILL 60 "$tool" --data "$work/none" --classes "$classes" NetEncrypt 'no key' > "$work/out" 2>&1; then
    echo "NetEncrypt without a key succeeded: $(cat "$work/out")"
    fail=1
  fi
  ;;
*)
  echo "unknown mode $mode"
  exit 2
  ;;
esac
exit $fail
