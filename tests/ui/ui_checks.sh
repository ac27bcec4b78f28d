#!/usr/bin/env bash
# Scenes written by ui_scenes.py, drawn by twscene offscreen.
#   ui_checks.sh TWSCENE panels   the default panels of "Panels" as panel_ref.py works them out: P1's
#                                 button frame and fill, P2's with its caption centred
#   ui_checks.sh TWSCENE fields-versions
#                                 "Fields" written at each stored form of the single-line edit reads
#                                 back the texts, limits, flags and directions ui_scenes.py expects
set -euo pipefail
twscene=$1
here=$(dirname "$0")
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
case $2 in
panels)
  python3 "$here/ui_scenes.py" panels "$T"
  "$twscene" render --store "$T" Panels --size 400x300 --png "$T/p.png"
  python3 "$here/panel_ref.py" check "$T/p.png" 20,30,80,70 4
  python3 "$here/panel_ref.py" check "$T/p.png" 120,30,280,90 4 --caption
  ;;
fields-versions)
  for v in $(python3 "$here/ui_scenes.py" field-versions); do
    python3 "$here/ui_scenes.py" fields-at "$v" "$T/$v" >"$T/$v.want"
    trace=$(cut -d= -f1 "$T/$v.want" | paste -sd,)
    "$twscene" run --store "$T/$v" Fields --size 400x300 --frames 1 --trace "$trace" | sed 's/^[0-9]* //' >"$T/$v.got"
    diff -u "$T/$v.want" "$T/$v.got" || { echo "version $v reads back otherwise" >&2; exit 1; }
  done
  ;;
*)
  echo "unknown check $2" >&2
  exit 2
  ;;
esac
