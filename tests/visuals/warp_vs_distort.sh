#!/usr/bin/env bash
# A warped image visual rendered by twscene beside ImageMagick's perspective
# distortion of the same picture: under 8% of the pixels may differ by more than 15%.
set -euo pipefail
twgfx=$1 twscene=$2
here=$(cd "$(dirname "$0")" && pwd)
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
convert -size 48x48 gradient:red-blue -fill white -draw 'rectangle 10,10 20,20' "$T/src.png"
"$twgfx" cach-from-png --rgba32 "$T/src.png" "$T/src.cmp"
python3 "$here/image_scenes.py" warp "$T"
"$twscene" render --store "$T" Warp --size 48x48 --png "$T/w.png"
convert "$T/src.png" -virtual-pixel black -distort Perspective '0,0 8,4 47,0 40,0 47,47 47,47 0,47 0,40' "$T/ref.png"
n=$(compare -metric AE -fuzz 15% "$T/w.png" "$T/ref.png" null: 2>&1 || true)
echo "differing pixels: $n"
test "${n%%.*}" -lt 180
