#!/usr/bin/env bash
# The first ./scripts/run of a new clone prints at most a screenful: a copy of the scripts
# runs a cold build of 95 steps (Ninja's own, CMake stood in for), one of them the SOAP
# generator through cmake/quiet-step.sh as the build runs it, then the program stood in
# for, which says the demo's one warning. In a pipe and in a terminal the steps take one
# line and the generator's banner none; a failing step and a failing generator show their
# errors and start nothing.
# Usage: first_run_output.sh SOURCE_DIR
set -u
src=$(cd "$1" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
screenful=24
proj=$dir/proj
mkdir -p "$proj/scripts" "$proj/cmake" "$proj/tools/demo-data/classes" "$dir/bin" "$dir/stubs"
cp "$src"/scripts/{configure,run,setup,build-progress} "$proj/scripts/"
cp "$src/cmake/quiet-step.sh" "$proj/cmake/"
cp "$src/src/net/soap/WSNet.gsoap.h" "$dir/WSNet.gsoap.h"
# Every package is installed.
cat >"$dir/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
for a in "$@"; do
  case "$a" in -*) ;; *) echo "$a install ok installed" ;; esac
done
STUB
# CMake: the configure step writes the build's Ninja file (95 steps: the generator, 92
# objects, the program and demo-data), the build step runs Ninja in the build folder as
# CMake does.
cat >"$dir/bin/cmake" <<'STUB'
#!/usr/bin/env bash
if [ "$1" = --build ]; then
  cd "$2" && exec ninja
fi
build=$4
mkdir -p "$build"
[ -e "$build/build.ninja" ] && exit 0
step='touch $out'
[ -n "${TW_FAIL_STEP:-}" ] && step="echo 'o7.cpp:3: error: no such thing' >&2 && false"
{
  printf 'rule step\n  command = %s\n  description = Building CXX object $out\n' "$step"
  printf 'rule gen\n  command = mkdir -p soap && sh %s -2 -j -x -L -c++17 -d soap %s && touch $out\n' \
    "$TW_TEST_QUIET_STEP soapcpp2" "$TW_TEST_HEADER"
  printf '  description = Generating the SOAP binding of the request tunnel\n'
  printf 'rule link\n  command = mkdir -p tools && cp $in $out\n  description = Linking CXX executable $out\n'
  printf 'build gen.stamp: gen\n'
  objects=
  for i in $(seq 92); do printf 'build o%d.o: step | gen.stamp\n' "$i"; objects="$objects o$i.o"; done
  printf 'build tarnwick: link %s |%s\n' "$TW_TEST_STUBS/tarnwick" "$objects"
  printf 'build tools/demo-data: link %s\n' "$TW_TEST_STUBS/demo-data"
} >"$build/build.ninja"
STUB
export TW_TEST_QUIET_STEP=$proj/cmake/quiet-step.sh TW_TEST_HEADER=$dir/WSNet.gsoap.h TW_TEST_STUBS=$dir/stubs
printf '#!/bin/sh\nmkdir -p "$1"\n' >"$dir/stubs/demo-data"
printf '#!/bin/sh\necho "WARNING:Could not auto discover domain. Defaulting to demo." >&2\necho "$*" >"%s/program"\n' \
  "$dir" >"$dir/stubs/tarnwick"
chmod +x "$dir/bin/"* "$dir/stubs/"*
export PATH="$dir/bin:$PATH"
unset TW_BUILD_DIR TW_SANITIZE TW_JOBS TW_FAIL_STEP

# A first run in a new clone, its output in FILE (through a pipe, or a terminal of script's).
first_run() {
  rm -rf "$proj/build" "$dir/program"
  if [ "$1" = terminal ]; then
    script -qec "'$proj/scripts/run'" /dev/null </dev/null >"$2" 2>&1
  else
    "$proj/scripts/run" </dev/null >"$2" 2>&1
  fi
}

for how in pipe terminal; do
  first_run "$how" "$dir/$how.out"
  rc=$?
  [ $rc = 0 ] || fail "the first run ($how) ended with $rc: $(cat "$dir/$how.out")"
  [ -e "$dir/program" ] || fail "the first run ($how) did not start the program: $(cat "$dir/$how.out")"
  n=$(grep -c '' "$dir/$how.out")
  [ "$n" -le $screenful ] || fail "the first run ($how) printed $n lines: $(cat "$dir/$how.out")"
  grep -q 'WARNING:Could not auto discover domain' "$dir/$how.out" || fail "the program's warning is lost ($how)"
  ! grep -qi 'license\|Saving\|gSOAP' "$dir/$how.out" || fail "the generator's banner shows ($how): $(cat "$dir/$how.out")"
  grep -q '95/95' "$dir/$how.out" || fail "no progress ($how): $(cat "$dir/$how.out")"
done
# Through a pipe each step would be a line of its own: here all of them are one.
[ "$(grep -c '^\[[0-9]*/95\]' "$dir/pipe.out")" = 1 ] || fail "the steps took more than a line: $(cat "$dir/pipe.out")"

# A step that fails shows its error and Ninja's words on it, and nothing starts.
TW_FAIL_STEP=1 first_run pipe "$dir/failed.out"
rc=$?
[ $rc != 0 ] || fail "a failed build ended the run with 0"
[ ! -e "$dir/program" ] || fail "the program started after a failed build"
grep -q 'o7.cpp:3: error: no such thing' "$dir/failed.out" || fail "the step's error is lost: $(cat "$dir/failed.out")"
grep -q '^FAILED: ' "$dir/failed.out" || fail "Ninja's words on the failed step are lost: $(cat "$dir/failed.out")"

# A generator that fails shows all it said.
printf 'int ns__op(int a, int &b\n' >"$dir/WSNet.gsoap.h"
first_run pipe "$dir/generator.out"
rc=$?
[ $rc != 0 ] || fail "a failed generator ended the run with 0"
grep -q 'Syntax error' "$dir/generator.out" || fail "the generator's error is lost: $(cat "$dir/generator.out")"
echo ok
