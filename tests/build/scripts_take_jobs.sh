#!/usr/bin/env bash
# TW_JOBS reaches the build of scripts/configure, scripts/run and scripts/test, and the
# test run of scripts/test; an explicit -j of scripts/configure wins. scripts/run builds
# what the README's steps by hand use; a second build in one build folder waits for the
# first. A copy of the scripts runs with cmake, ctest,
# dpkg-query and the built program stood in for. The end-to-end session script run on a
# build that lacks tools names them and how to build them, before it starts anything.
# Usage: scripts_take_jobs.sh SOURCE_DIR
set -u
src=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
proj=$dir/proj
mkdir -p "$proj/scripts" "$proj/tools/demo-data/classes" "$proj/build/tools" "$dir/bin"
cp "$src"/scripts/{configure,run,test,run-ctest,setup,build-progress} "$proj/scripts/"
# Every package is installed.
cat >"$dir/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
for a in "$@"; do
  case "$a" in -*) ;; *) echo "$a install ok installed" ;; esac
done
STUB
printf '#!/bin/sh\n[ "$1" = --build ] && echo "$*" >>"%s/builds"\nexit 0\n' "$dir" >"$dir/bin/cmake"
printf '#!/bin/sh\necho "$*" >>"%s/ctest"\n' "$dir" >"$dir/bin/ctest"
printf '#!/bin/sh\nmkdir -p "$1"\n' >"$proj/build/tools/demo-data"
printf '#!/bin/sh\necho "$*" >"%s/program"\n' "$dir" >"$proj/build/tarnwick"
chmod +x "$dir/bin/"* "$proj/build/tools/demo-data" "$proj/build/tarnwick"
export PATH="$dir/bin:$PATH"
unset TW_BUILD_DIR TW_SANITIZE TW_JOBS

last_build() { tail -n 1 "$dir/builds"; }

TW_JOBS=3 "$proj/scripts/configure" tw-cco >/dev/null 2>&1 || fail "configure"
[ "$(last_build)" = "--build build --target tw-cco -j 3" ] || fail "configure with TW_JOBS=3: $(last_build)"
TW_JOBS=3 "$proj/scripts/configure" -j5 tw-cco >/dev/null 2>&1 || fail "configure -j5"
[ "$(last_build)" = "--build build -j5 --target tw-cco" ] || fail "configure -j5 with TW_JOBS=3: $(last_build)"

TW_JOBS=2 "$proj/scripts/run" >/dev/null 2>&1 || fail "run"
[ "$(last_build)" = "--build build --target tarnwick --target demo-data --target tw-standin --target tw-cco -j 2" ] ||
  fail "run with TW_JOBS=2: $(last_build)"
[ "$(cat "$dir/program")" = "-d $proj/build/demo" ] || fail "the program got: $(cat "$dir/program")"

TW_JOBS=2 "$proj/scripts/test" -L build >/dev/null 2>&1 || fail "test"
[ "$(last_build)" = "--build build -j 2" ] || fail "test with TW_JOBS=2: $(last_build)"
grep -q -- '--timeout 600 -j2 -L build$' "$dir/ctest" || fail "ctest got: $(cat "$dir/ctest")"

# Two builds in one build folder (./scripts/run and ./scripts/test at once): the second
# waits, saying so, until the first has built.
mkdir -p "$dir/slow"
cat >"$dir/slow/cmake" <<STUB
#!/bin/sh
[ "\$1" = --build ] || exit 0
echo "start \$PPID" >>"$dir/order"
end=\$((\$(date +%s) + 60))
until [ -e "$dir/release" ] || [ \$(date +%s) -ge \$end ]; do sleep 0.05; done
echo "end \$PPID" >>"$dir/order"
STUB
chmod +x "$dir/slow/cmake"
PATH="$dir/slow:$PATH" "$proj/scripts/configure" tarnwick >/dev/null 2>"$dir/first.err" &
first=$!
timeout 60 sh -c "until grep -q start '$dir/order' 2>/dev/null; do sleep 0.05; done" || fail "the first build did not start"
PATH="$dir/slow:$PATH" "$proj/scripts/configure" tarnwick >/dev/null 2>"$dir/second.err" &
second=$!
timeout 60 sh -c "until grep -q waiting '$dir/second.err'; do sleep 0.05; done" ||
  fail "the second configure did not wait: $(cat "$dir/second.err")"
[ "$(grep -c start "$dir/order")" = 1 ] || fail "two builds at once: $(cat "$dir/order")"
touch "$dir/release"
wait "$first" || fail "the first configure failed: $(cat "$dir/first.err")"
wait "$second" || fail "the second configure failed: $(cat "$dir/second.err")"
[ "$(cut -d' ' -f1 "$dir/order" | tr '\n' ' ')" = "start end start end " ] || fail "the builds overlapped: $(cat "$dir/order")"
[ "$(cat "$dir/second.err")" = "configure: another build runs in build; waiting for it to end" ] ||
  fail "the second configure said: $(cat "$dir/second.err")"

# The stand-in build holds the program and demo-data only.
bash "$src/tests/e2e/session.sh" "$proj/build" "$dir/session" >"$dir/out" 2>"$dir/err"
rc=$?
[ $rc = 2 ] || fail "session.sh without its tools ended with $rc: $(cat "$dir/out" "$dir/err")"
[ "$(cat "$dir/err")" = "session.sh: $proj/build lacks tools/tw-standin tools/tw-cco; build with: ./scripts/configure tw-standin tw-cco" ] ||
  fail "session.sh said: $(cat "$dir/err")"
[ ! -e "$dir/session/demo" ] || fail "session.sh started before it named what it lacks"
echo ok
