#!/bin/sh
# Runs a build step that talks while it works (a code generator's banner, the files it
# saves) and passes on what it said only where it matters: all of it when the step
# failed, else the lines that warn or report an error. The step's exit status is this
# script's.
#   quiet-step.sh COMMAND [ARG...]
said=$("$@" 2>&1)
status=$?
if [ "$status" -ne 0 ]; then
  printf '%s\n' "$said" >&2
  echo "quiet-step.sh: $1 ended with $status" >&2
else
  printf '%s\n' "$said" | grep -i -E 'warning|error' >&2
fi
exit "$status"
