#!/usr/bin/env bash
# Clients that come to the X server DISPLAY names while others leave it, as a test's tools and
# its program do: each opens the display, reads a property of the root window and leaves.
# Every one must be served; the failures are counted.
#   x-clients.sh [LOOPS [EACH]]     (LOOPS clients at once, EACH in turn)
set -u
loops=${1:-6}
each=${2:-150}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
client_loop() {
  local failed=0 i
  for ((i = 0; i < each; i++)); do
    xprop -root -len 0 WM_NAME >/dev/null 2>>"$dir/errors" || failed=$((failed + 1))
  done
  echo "$failed" >"$dir/failed.$1"
}
pids=()
for ((k = 0; k < loops; k++)); do
  client_loop "$k" &
  pids+=($!)
done
wait "${pids[@]}"
failed=0
for f in "$dir"/failed.*; do
  failed=$((failed + $(cat "$f")))
done
if [ "$failed" != 0 ]; then
  echo "$failed of $((loops * each)) clients were not served: $(sort "$dir/errors" | uniq -c | head -n 3)" >&2
  exit 1
fi
echo "all $((loops * each)) clients served"
