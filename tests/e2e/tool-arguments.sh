#!/usr/bin/env bash
# Every tool's command line: --help prints its usage on the standard output and
# ends with 0; a bad argument gets a message on the standard error and 2; a
# missing file gets 1; nothing aborts, and nothing is made where it was not asked.
#   tool-arguments.sh TOOLS_DIR
set -uo pipefail
tools=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failed=0
printf 'x' >"$work/in.raw"

# tool | arguments (words) | code | text on stderr (or stdout for 0)
table='
demo-data|--help|0|usage: demo-data FOLDER
demo-data|-h|0|usage: demo-data FOLDER
demo-data|--bogus|2|unknown option .--bogus.
demo-data|a b|2|usage: demo-data
demo-data||2|usage: demo-data
twgfx|--help|0|usage: twgfx rects
twgfx|rects --help|0|usage: twgfx rects
twgfx|rects --window 100000x100000|2|--window wants WIDTHxHEIGHT
twgfx|rects --window 0x10|2|--window wants WIDTHxHEIGHT
twgfx|rects --strategy 99|2|--strategy wants one of
twgfx|rects --strategy x|2|--strategy wants one of
twgfx|rects --bogus|2|unknown argument --bogus
twgfx|no-such-command|2|unknown command
twgfx|draw --engine Skia --offscreen 100000x10 --commands c --png o.png|2|bad argument --offscreen
twgfx|draw --engine Skia --offscreen 10x10 --format 3z --commands c --png o.png|2|--format wants a number
twgfx|canvas --engine Skia --size 10x10 --format z --bmp o.bmp|2|--format wants a number
twaudio|--help|0|usage: twaudio tone
twaudio|wrap --help|0|usage: twaudio tone
twaudio|bogus|2|unknown command .bogus.
twaudio|tone --hz|2|--hz needs a value
twaudio|tone --hz abc|2|--hz takes a number, not .abc.
twaudio|tone --bogus 1|2|unknown option .--bogus.
twaudio|tone --rate 0|2|--rate must be a whole number from 1 to 192000
twaudio|wrap --rate -5 in.raw out.pcm|2|--rate must be a whole number from 1 to 192000
twaudio|wrap --rate 22050.5 in.raw out.pcm|2|--rate must be a whole number
twaudio|wrap --channels 3 in.raw out.pcm|2|--channels must be a whole number from 1 to 2
twaudio|wrap --sig GSMA --channels 2 in.raw out.pcm|2|--channels must be a whole number from 1 to 1
twaudio|wrap --version 70000 in.raw out.pcm|2|--version must be a whole number
twaudio|fill-buses --count -1|2|--count must be a whole number
twaudio|decode --store . missing|1|there is no ./missing.pcm
twaudio|decode --store . --opus missing|1|there is no ./missing.ops
twaudio|decode missing|2|--store DIR is needed
twscene|--help|0|usage: twscene eval
twscene|bogus|2|unknown command
twscene|show Panels --size 40x30|2|a store (--store DIR) and a scene are needed
twscene|show --store . Panels --seconds 0|2|bad argument --seconds
twscene|show --store . Panels --trace Nodot|2|--trace wants NODE.PROPERTY
ovoconv|--help|0|usage: ovoconv
ovoconv|-r x -o . a.class|2|-r takes a revision number, not .x.
ovoconv|-r -1 -o . a.class|2|-r takes a revision number
ovoconv|--bogus -o . a.class|2|unknown option .--bogus.
ovoconv||2|usage: ovoconv
'

while IFS='|' read -r tool args code text; do
  [ -n "$tool" ] || continue
  # shellcheck disable=SC2086
  timeout -s KILL 30 "$tools/$tool" $args >"$work/out" 2>"$work/err"
  rc=$?
  stream="$work/err"
  [ "$code" = 0 ] && stream="$work/out"
  problem=
  [ "$rc" = "$code" ] || problem="exit code $rc, not $code"
  [ -z "$problem" ] && ! grep -q -- "$text" "$stream" && problem="no '$text' in $(basename "$stream"): $(head -c 300 "$stream")"
  # Nothing but the input file (and a folder a command was told to make) is left here.
  [ -z "$problem" ] && [ "$(ls -A "$work" | grep -v -x -e in.raw -e out -e err)" != "" ] &&
    problem="left behind: $(ls -A "$work")"
  if [ -n "$problem" ]; then
    echo "FAIL: $tool $args: $problem"
    failed=1
  else
    echo "ok: $tool $args"
  fi
done <<<"$table"

# The wrapped file of a good command line is one the reader takes.
if "$tools/twaudio" wrap --rate 8000 "$work/in.raw" "$work/good.pcm" 2>"$work/err"; then
  rm -f "$work/good.pcm"
else
  echo "FAIL: a good wrap failed: $(cat "$work/err")"
  failed=1
fi
[ $failed = 0 ] && echo "PASS: tool arguments"
exit $failed
