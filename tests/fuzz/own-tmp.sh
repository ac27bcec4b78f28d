#!/usr/bin/env bash
# Runs a replay program (and the listing of its cases) with a temporary folder of its own
# ($TMPDIR, which the targets' folders are made in) and fails when the program left anything
# there: a fuzz target removes what it makes, also when it ends with a skip.
#   own-tmp.sh PROGRAM [ARG...]
set -u
tmp=$(mktemp -d)
TMPDIR=$tmp "$@"
rc=$?
left=$(ls -A "$tmp")
rm -rf "$tmp"
if [ -n "$left" ]; then
  echo "FAIL: $(basename "$1") left in its temporary folder: $left"
  exit 1
fi
exit $rc
