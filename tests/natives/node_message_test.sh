#!/usr/bin/env bash
# Node messages and commands reach the script handlers of the scene Tests.Messages
# (tests/natives/native_scenes.py) while the native that sent them runs: the
# handlers' log lines come between the steps, in order, and a value the caller held
# is intact after them.
set -euo pipefail
tool=$1 classes=$2
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/native_scenes.py" messages "$work/store"
timeout -s KILL 120 "$tool" --data "$work/data" --store "$work/store" --scene Tests.Messages --classes "$classes" \
  MessageChecks @Leaf @Inner @Outer @Other >"$work/out" 2>"$work/err" || { cat "$work/err"; exit 1; }
diff -u - "$work/out" <<'TABLE'
step sendMsg1 from Leaf
message Inner hello from Leaf 3
message Other nested from Inner 9
message Outer hello from Leaf 3
kept 4711
step sendMsg1 from Outer
step sendMsgTo Inner, going on
message Inner direct from Leaf 6
message Outer direct from Leaf 6
step sendMsgTo Inner, going no further
message Inner only from Leaf 8
step command
command Target.Do(1)
step toolCommand to no tool
kept 4711
TABLE
test ! -s "$work/err" || { cat "$work/err"; exit 1; }
echo ok
