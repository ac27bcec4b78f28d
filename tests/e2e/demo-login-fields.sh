#!/usr/bin/env bash
# The demo login scene's two fields in a real window under Xvfb: both show their grey
# directions while empty; a click in the name field and typing fill it, Tab moves to the
# password field, which shows only the mask; Shift+Home and Ctrl+C there leave the X
# clipboard empty, the same in the name field (reached by Shift+Tab, then by a click) put the
# name on it; Ctrl+A there and typing replace the name; the password is written nowhere in the
# data folder; Alt+F4 ends the program with 0.
#
#   demo-login-fields.sh [BUILD_DIR]      (default: build beside this checkout)
#
# The places are those of tools/demo-data/LoginTexts.h, in stage pixels of the 1024 x 768 stage
# whose middle is the middle of the window. TW_SHOT_DIR, when set, keeps the shots there.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)

if [ -z "${DISPLAY:-}" ]; then
  exec "$root/tests/support/xvfb-run.sh" -s "-screen 0 1280x1024x24" bash "$0" "$build"
fi

work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
data="$work/demo"
source "$root/tests/e2e/lib.sh"

# The fields (left top right bottom), as the demo places them.
name_field=(296 375 728 405)
password_field=(296 454 728 484)
# The lower half of the password's first characters: the mask ('*') leaves it empty, letters do not
# (the first, 'p', reaches below the line).
password_low=(296 471 364 483)

"$build/tools/demo-data" "$data" >/dev/null || fail "demo-data"
start_at_login "$build/tarnwick"
eval "$(xdotool getwindowgeometry --shell "$win")"

# Takes shots until the field holds at least (or, with "fewer", fewer than) N pixels of the
# colour, at most 60 s; fails with the text otherwise.
shot_until_field() {
  local png=$1 field=$2 colour=$3 how=$4 n=$5 what=$6 got end=$((SECONDS + 60))
  local -n rect=$field
  while :; do
    shot "$png"
    [ -n "${TW_SHOT_DIR:-}" ] && cp "$png" "$TW_SHOT_DIR/"
    got=$(pixels_near "$png" 0 0 "${rect[@]}" "$colour")
    if [ "$how" = fewer ]; then [ "$got" -lt "$n" ] && break; else [ "$got" -ge "$n" ] && break; fi
    [ $SECONDS -lt $end ] || break
    sleep 0.2
  done
  echo "$what: $got pixels near $colour ($how $n)"
  if [ "$how" = fewer ]; then [ "$got" -lt "$n" ] || fail "$what"; else [ "$got" -ge "$n" ] || fail "$what"; fi
}

clipboard() { timeout 30 xclip -selection clipboard -o 2>/dev/null; }
# Waits (at most 60 s) until the clipboard holds the text.
clipboard_holds() {
  local end=$((SECONDS + 60))
  until [ "$(clipboard)" = "$1" ]; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.1
  done
}

# Empty fields: the grey directions ("User name", "Password"), no dark text.
shot_until_field "$work/empty.png" name_field B2B2B2 least 40 "the name field's directions"
shot_until_field "$work/empty.png" password_field B2B2B2 least 40 "the password field's directions"

printf before | xclip -selection clipboard -i
xdotool windowfocus --sync "$win" mousemove --window "$win" "$(wx 512)" "$(wy 390)" click 1 sleep 0.5
xdotool type --delay 80 alice
shot_until_field "$work/name.png" name_field 202028 least 60 "the name typed into its field"
xdotool key --delay 150 Tab
xdotool type --delay 80 pw-secret
shot_until_field "$work/password.png" password_field 202028 least 60 "the password's mask"
shot_until_field "$work/password.png" password_low 202028 fewer 3 "no letters in the password field"

# A copy in the password field empties the clipboard.
xdotool key --delay 150 shift+Home ctrl+c
clipboard_holds "" || fail "the password field copied '$(clipboard)'"

# Shift+Tab back to the name field, its text copied; then the same after a click in it.
xdotool key --delay 150 shift+Tab End shift+Home ctrl+c
clipboard_holds alice || fail "Shift+Tab and a copy gave '$(clipboard)', not alice"
printf before | xclip -selection clipboard -i
xdotool mousemove --window "$win" "$(wx 512)" "$(wy 390)" click 1 sleep 0.5 key --delay 150 End shift+Home ctrl+c
clipboard_holds alice || fail "the name field copied '$(clipboard)', not alice"

# Ctrl+A in the name field selects its whole text: what is typed next replaces it.
xdotool mousemove --window "$win" "$(wx 512)" "$(wy 390)" click 1 key --delay 150 ctrl+a
xdotool type --delay 80 bob
xdotool key --delay 150 End shift+Home ctrl+c
clipboard_holds bob || fail "typing after Ctrl+A in the name field gave '$(clipboard)', not bob"

close_with_alt_f4
! grep -rq pw-secret "$data" || fail "the password was written in the data folder"
echo "ok"
