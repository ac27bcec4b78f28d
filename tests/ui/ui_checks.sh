#!/usr/bin/env bash
# Scenes written by ui_scenes.py, drawn by twscene offscreen.
#   ui_checks.sh TWSCENE panels   the default panels of "Panels" as panel_ref.py works them out: P1's
#                                 button frame and fill, P2's with its caption centred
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
*)
  echo "unknown check $2" >&2
  exit 2
  ;;
esac
