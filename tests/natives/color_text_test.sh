#!/usr/bin/env bash
# Color.toString(Color.valueOf(text)) through tw-ovorun for a table of texts: any
# non-digits separate the numbers, a missing alpha is 255, channels wrap modulo 256.
#   color_text_test.sh TOOL CLASSES
set -euo pipefail
tool=$1 classes=$2
fail=0
while IFS='|' read -r text want; do
  got=$(timeout -s KILL 60 "$tool" --classes "$classes" ColorText "$text")
  if [ "$got" != "$want" ]; then
    echo "ColorText '$text': got '$got', want '$want'"
    fail=1
  fi
done <<'TABLE'
10 20 30|10,20,30,255
1;2;3;4|1,2,3,4
5,6,7|5,6,7,255
300 -1 256|44,1,0,255
7|7,0,0,255
|0,0,0,255
TABLE
exit $fail
