#!/usr/bin/env bash
# The thread sanitizer's suppressions of Mesa (cmake/TsanOptions.cpp) hide what lies wholly
# inside Mesa's software renderer, never a race of ours: frames drawn through its worker
# threads end without a report, and a race between a thread of ours and our callback that
# Mesa calls (its debug output) is reported, its stack through swrast_dri.so. Only the
# ThreadSanitizer build has the suppressions; the other builds skip.
#   mesa-race.sh MESA_RACE SANITIZERS     (on an X server: tests/support/xvfb-run.sh)
set -u
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/skip.sh"
program=$1
case ",$2," in
*,thread,*) ;;
*) skip "the thread sanitizer's suppressions are the ThreadSanitizer build's" ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

"$program" draw >"$work/draw.out" 2>"$work/draw.err"
rc=$?
[ $rc = 77 ] && skip "$(cat "$work/draw.out")"
[ $rc = 0 ] || fail "drawing through Mesa ended with $rc: $(cat "$work/draw.out" "$work/draw.err")"

"$program" race >"$work/race.out" 2>"$work/race.err"
rc=$?
[ $rc = 77 ] && skip "$(cat "$work/race.out")"
[ $rc = 66 ] || fail "the race through Mesa ended with $rc, not the sanitizer's 66: $(cat "$work/race.out" "$work/race.err")"
for want in 'WARNING: ThreadSanitizer: data race' countDebugMessage swrast_dri.so; do
  grep -qF -- "$want" "$work/race.err" || fail "the report lacks $want: $(cat "$work/race.err")"
done
echo ok
