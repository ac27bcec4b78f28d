#!/usr/bin/env bash
# twscene text's answers agree with each other: the caret at a position stands
# after the widths of the characters before it (a one-unit caret at the start),
# and a hit on either side of a character's middle lands on the nearer boundary.
#   tool_answers.sh TWSCENE
set -uo pipefail
twscene=$1
markup='ab {b}cd'
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# One line per run: "ab " and "cd".
widths=$("$twscene" text --markup "$markup" --widths) || fail "widths"
[ "$(echo "$widths" | wc -l)" -eq 2 ] || fail "runs: $widths"
read -r w1 w2 w3 <<<"$(echo "$widths" | sed -n 1p)"
read -r w4 w5 <<<"$(echo "$widths" | sed -n 2p)"
for w in "$w1" "$w2" "$w3" "$w4" "$w5"; do
  awk -v w="$w" 'BEGIN { exit !(w > 0) }' || fail "a width of $w"
done
check() { # expression with the values, message
  awk "BEGIN { exit !($1) }" || fail "$2"
}
read -r l t r b h <<<"$("$twscene" text --markup "$markup" --caret 0)"
check "$l == 8 && $r == 9 && $t == 8 && $b > $t && $h > 0" "caret 0: $l $t $r $b $h"
read -r l t r b h <<<"$("$twscene" text --markup "$markup" --caret 2)"
check "$r == 8 + $w1 + $w2 && $l == 8 + $w1" "caret 2: $l $r"
# Position 4 is inside the second run, which starts where the first ends.
read -r l t r b h <<<"$("$twscene" text --markup "$markup" --caret 4)"
check "$r == 8 + $w1 + $w2 + $w3 + $w4" "caret 4: $r"
middle=$(awk -v a="$w1" -v b="$w2" 'BEGIN { printf "%d", 8 + a + b / 2 }')
y=$((t + 4))
[ "$("$twscene" text --markup "$markup" --hit $((middle - 2)),$y)" = 1 ] || fail "hit before the middle of b"
[ "$("$twscene" text --markup "$markup" --hit $((middle + 2)),$y)" = 2 ] || fail "hit after the middle of b"
middle=$(awk -v a="$w1" -v b="$w2" -v c="$w3" -v d="$w4" 'BEGIN { printf "%d", 8 + a + b + c + d / 2 }')
[ "$("$twscene" text --markup "$markup" --hit $((middle + 2)),$y)" = 4 ] || fail "hit after the middle of c"
echo "PASS: tool answers"
