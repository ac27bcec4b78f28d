#!/bin/sh
# Both GDI renderer sets draw the same picture on 24-bit and 8-bit palette bitmaps
# as on 32-bit ones: exactly on 24 bits, through the nearest web-palette colours
# on 8. usage: gdi-formats.sh TWGFX SHAPES_SCRIPT
set -eu
twgfx=$1
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
python3 "$2" "$T/g.cmd"
for set in GDI GDIPlus; do
    for format in 16 8 1; do
        "$twgfx" draw --engine GDIPlus --renderer-set $set --offscreen 320x240 --format $format \
            --commands "$T/g.cmd" --bmp "$T/$set$format.bmp"
    done
    # The 32-bit bitmap's colours are premultiplied: without alpha they are the
    # drawing over black, as on the bitmaps without alpha.
    convert "$T/${set}16.bmp" -alpha off "$T/${set}16.png"
    convert "$T/${set}8.bmp" "$T/${set}8.png"
    convert "$T/${set}1.bmp" "$T/${set}1.png"
    apart=$(compare -metric AE "$T/${set}16.png" "$T/${set}8.png" null: 2>&1 || true)
    echo "$set: 24 bits differ from 32 in $apart pixels"
    [ "$apart" = 0 ]
    # Edges blended by GDI+ fall between palette colours; the shapes themselves match.
    apart=$(compare -metric AE -fuzz 10% "$T/${set}16.png" "$T/${set}1.png" null: 2>&1 || true)
    echo "$set: the palette bitmap differs from 32 bits in $apart pixels (10% fuzz)"
    [ "$apart" -lt 1500 ]
    colours=$(convert "$T/${set}1.png" -format %k info:)
    echo "$set: the palette bitmap holds $colours colours"
    [ "$colours" -ge 5 ]
done
[ "$(convert "$T/GDI1.png" -format %k info:)" -eq 5 ]
