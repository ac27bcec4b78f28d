#!/usr/bin/env bash
# Sys.URL from a script through tw-ovorun: a recording xdg-open first in PATH gets
# the address as its one argument, shell characters and all.
#   sys_url_test.sh TOOL CLASSES
set -euo pipefail
tool=$1 classes=$2
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
printf '#!/bin/sh\nprintf "%%s\\n" "$#" "$@" > %s/argv.tmp && mv %s/argv.tmp %s/argv\n' "$D" "$D" "$D" > "$D/xdg-open"
chmod +x "$D/xdg-open"
url='http://127.0.0.1/a;b&c=$(id) `id` "q"'
out=$(PATH=$D:$PATH timeout -s KILL 60 "$tool" --data "$D/data" --classes "$classes" OpenUrl "$url")
test "$out" = opened
timeout 10 sh -c "until test -s '$D/argv'; do sleep 0.1; done"
test "$(cat "$D/argv")" = "$(printf '1\n%s' "$url")"
echo ok
