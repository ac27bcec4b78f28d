#!/usr/bin/env bash
# The text and list control scripts through tw-ovorun on the "Natives" scene:
#   natives_scene_test.sh TOOL CLASSES grid|list|mle|sle|text
set -euo pipefail
tool=$1 classes=$2 what=$3
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/../ui/ui_scenes.py" natives "$work/store"
run() { timeout -s KILL 60 "$tool" --data "$work/data" --store "$work/store" --scene Tests.Natives --classes "$classes" "$@" 2>>"$work/err"; }
check() {
  if [ "$1" != "$2" ]; then
    echo "got:  $1"
    echo "want: $2"
    cat "$work/err"
    exit 1
  fi
}
case $what in
grid)
  run GridCopy Grid >"$work/out"
  printf 'a\tb\r\nc\td\n' | cmp - "$work/out" || { od -c "$work/out"; exit 1; }
  ;;
list)
  check "$(run ListScroll List)" '2 a -1'
  # Appends (the third piece dropped), a refused removal, selections, widths (one too few ignored),
  # menu mode, the spring column, clearing, and a list without columns appending nothing.
  check "$(run ListChecks List)" '0 1 F 2/2 -1 90,90/90,90 60,120 0,1/T - 1 -1 T/p/ T 1 0/0 -1/0'
  ;;
mle)
  # Version 2 undoes setText in one step; version 1 keeps no history.
  check "$(run MleUndo Notes2 'new text')" 'old|new text|old'
  check "$(run MleUndo Notes1 'new text')" 'old|new text|new text'
  # Formatting undone and redone one setter at a time; a character replaced with its sequence left open
  # and a bold change joined to it, undone in one step; none of it undone on version 1.
  check "$(run MleChecks Notes2)" '2 10 old/2/2 old/2/0 old/2/2 Old/0/2 old/2/2 3 more 0 0 3'
  check "$(run MleChecks Notes1)" '1 0 old/2/2 old/2/2 old/2/2 Old/0/2 Old/0/2 3 more 0 0 3'
  # Three runs (plain, bold, 20 points): the formatted text, the run queries into new arrays and into
  # holders of size 2, the range's font, the font properties (bit 0 given, IsBold false: not bold), the
  # range rectangles, the row alignments, the vertical alignment and a range's font applied to another.
  fonts='aaa bbb ccc|bbb|3/4 3/4 4|0:4:-:10,4:8:B:10,8:11:-:20|2/2 2/2 0:4:-:10,4:8:B:10|3/4 T|F T B'
  fonts="$fonts|DejaVu Sans 15 4 - U 44 7|0|1 wide|1 2 1/2|1|20|"
  check "$(run MleFonts Notes2)" "$fonts"
  check "$(run MleFonts Notes1)" "$fonts"
  # Every formatting setter, then undo, then redo: version 2 goes back and forth, version 1 keeps its change.
  check "$(run MleFormats Notes2)" '2/0/2 2/0/2 2/0/2 33/10/33 7/0/7 4/5/4 90/0/90 80/255/80 2/0/2 2/0/2 27/33/27 1/0/1 44/27/44 2/0/2'
  check "$(run MleFormats Notes1)" '2/2/2 2/2/2 2/2/2 33/33/33 7/7/7 4/4/4 90/90/90 80/80/80 2/2/2 2/2/2 27/27/27 1/1/1 44/44/44 2/2/2'
  ;;
sle)
  # The last field: the multi-line edit's text through the same natives.
  check "$(run SleChecks Line)" 'hello world 11 40 T 3 2 5 wide old'
  # The edit's own font record (one id, changes reach the control; the multi-line edit's is a kept
  # copy, so the control's size stays), the font properties, and the highlight colours through the
  # script object's "m_resource" (red given as 263: kept modulo 256).
  check "$(run SleFonts Line)" 'same 9 21 I 255,0,0,128 7,10 1 2'
  check "$(run SleFonts Notes2)" 'same 0 21 I 255,0,0,128 7,10 1 2'
  ;;
text)
  # The red channel was given as 511: kept modulo 256.
  check "$(run VisualTextChecks Words)" 'Hello Goodbye 1 4 wide 12 -7 255 7 128'
  # The visual's own font and style records (one id; a bigger font measures taller and wider),
  # the font properties (the background's red given as 300), a style set back, the highlight's alpha.
  check "$(run VisualTextFonts Words)" 'same taller wider 1 17 -30 44 2 4'
  ;;
*)
  echo "unknown check $what"
  exit 2
  ;;
esac
echo ok
