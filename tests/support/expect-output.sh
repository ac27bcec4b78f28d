#!/usr/bin/env bash
# Runs a command and passes when it ends with 0 and its standard output is exactly the text
# given; a command that ends with 77 (could not run here) ends so too. Whatever it wrote to
# the standard error is shown, never judged.
#   expect-output.sh EXPECTED COMMAND [ARG...]
set -u
[ $# -ge 2 ] || { echo "usage: expect-output.sh EXPECTED COMMAND [ARG...]" >&2; exit 2; }
expected=$1
shift
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$@" >"$dir/out"
rc=$?
cat "$dir/out"
[ $rc = 77 ] && exit 77
[ $rc = 0 ] || { echo "FAIL: $1 ended with $rc"; exit 1; }
printf '%s' "$expected" >"$dir/expected"
cmp -s "$dir/expected" "$dir/out" || { echo "FAIL: the output is not:"; cat "$dir/expected"; exit 1; }
echo ok
