#!/usr/bin/env bash
# Every step of the build that generates files (its custom commands: the SOAP binding, the
# demo's sounds) says nothing when it works: each is run as the build runs it, with its
# outputs sent to a folder of this test's instead of the build's, and must end with 0
# and print nothing.
# Usage: generator_steps_quiet.sh BUILD_DIR
set -u
build=$(cd "$1" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
# The files the build's custom commands make, one command for each group of them.
outputs=$(ninja -C "$build" -t targets rule CUSTOM_COMMAND | grep "^$build/") || fail "the build has no generated files"
commands=$(for out in $outputs; do ninja -C "$build" -t commands -s "$out"; done | sort -u)
[ -n "$commands" ] || fail "no commands for: $outputs"
n=0
while IFS= read -r command; do
  n=$((n + 1))
  moved=${command//$build/$dir/build}
  [ "$moved" != "$command" ] || fail "a step that writes outside the build folder: $command"
  # The folder each step starts in, as the build has it.
  for folder in $(grep -o "cd $dir/build[^ ]*" <<<"$moved" | cut -c4-); do mkdir -p "$folder"; done
  said=$(sh -c "$moved" 2>&1)
  rc=$?
  [ $rc = 0 ] || fail "the step ended with $rc: $command: $said"
  [ -z "$said" ] || fail "the step printed: $command: $said"
done <<<"$commands"
echo "ok: $n steps"
