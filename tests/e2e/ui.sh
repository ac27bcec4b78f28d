#!/usr/bin/env bash
# The user-interface batch's scenes in a real window: twscene show under Xvfb, driven by xdotool.
#   ui.sh TWSCENE hover      "Panels": the pointer at x = 79 is over P1, at x = 80 (P1's right edge,
#                            which the half-open hit test leaves out) it is not
#   ui.sh TWSCENE scroller   "Scroller": a wheel notch scrolls the form 30 units and the bar follows;
#                            the thumb dragged down scrolls the form with it
#   ui.sh TWSCENE buttons    "Buttons": a press on the move bar and a drag of (40, 30) moves the window
#                            as far; Tab passes the focus over "Ok" (its button highlighted, then
#                            not), and Return presses the default button, which closes the window
#   ui.sh TWSCENE fields     "Fields": typing, a paste cut to MaxChars 5 ("a123b"), Shift+Home and a
#                            copy to the X clipboard, a click at the left edge and Delete ("123b");
#                            'é' pasted into the upper-case field reads "É"
#   ui.sh TWSCENE notes      "Notes": its bar takes the range of the twelve rows; two wheel notches
#                            over the edit scroll six rows and the thumb follows; the text stays
#   ui.sh TWSCENE listbox    "LB": a click on the third of the items "one" to "six" draws that row
#                            dark (the highlight) and leaves the first light
#   ui.sh TWSCENE notes_copy "Notes": Ctrl+Home, Shift+Down twice, Ctrl+C puts the first two rows on
#                            the X clipboard with CR LF, Ctrl+X cuts them from the text
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/support/find-window.sh"
twscene=$1
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/out" ] && sed 's/^/  out: /' "$work/out" >&2
  [ -f "$work/err" ] && sed 's/^/  err: /' "$work/err" >&2
  exit 1
}

# Starts twscene show with the arguments and waits for its first frame and its window.
show() {
  "$twscene" show --store "$work" "$@" >"$work/out" 2>"$work/err" &
  pid=$!
  local end=$((SECONDS + 60))
  until grep -q '^ready' "$work/out"; do
    kill -0 "$pid" 2>/dev/null || fail "twscene show ended early"
    [ $SECONDS -lt $end ] || fail "no first frame"
    sleep 0.2
  done
  find_window --name '^twscene$' || fail "no window"
}

# Runs the command until it succeeds, at most a minute; false when it never did.
eventually() {
  local end=$((SECONDS + 60))
  until "$@"; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.1
  done
}

# Waits until the output holds a line matching the pattern, at most a minute.
wait_for() { eventually grep -qx "$1" "$work/out"; }

# The last scroll point (y) is past 300 and equals the bar's last value.
form_follows_thumb() {
  python3 - "$work/out" <<'PY'
import sys
lines = [l.strip().split("=", 1) for l in open(sys.argv[1]) if "=" in l]
y = [float(v.split(",")[1]) for k, v in lines if k == "Form.ScrollPoint"]
t = [float(v) for k, v in lines if k == "VBar.ThumbPosition"]
sys.exit(not (y and t and y[-1] > 300 and y[-1] == t[-1]))
PY
}

case $2 in
hover)
  python3 "$root/tests/ui/ui_scenes.py" panels "$work" || fail "ui_scenes.py"
  show Panels --size 400x300 --seconds 600 --hover
  xdotool mousemove --window "$win" 79 50
  wait_for 'hover P1' || fail "the pointer at (79, 50) is not over P1"
  xdotool mousemove --window "$win" 80 50
  off_p1() { [ "$(grep '^hover' "$work/out" | tail -n 1)" != "hover P1" ]; }
  eventually off_p1
  cat "$work/out"
  off_p1 || fail "the pointer at (80, 50) is still over P1"
  ;;
scroller)
  python3 "$root/tests/ui/ui_scenes.py" scroller "$work" || fail "ui_scenes.py"
  show Scroller --size 400x300 --seconds 600 --trace Form.ScrollPoint,VBar.ThumbPosition
  # One wheel notch down over the form: 30 units, the bar following.
  xdotool mousemove --window "$win" 200 150 sleep 0.3 click 5
  wait_for 'Form.ScrollPoint=0,30' || fail "the wheel did not scroll the form by 30"
  wait_for 'VBar.ThumbPosition=30' || fail "the bar did not follow the wheel"
  # The thumb (its top near y = 56 now) dragged 100 pixels down: the form follows it.
  xdotool mousemove --window "$win" 315 66 sleep 0.3 mousedown 1 sleep 0.3
  for step in 4 8 12 16 20 40 60 80 100; do
    xdotool mousemove --window "$win" 315 $((66 + step)) sleep 0.1
  done
  xdotool mouseup 1
  eventually form_follows_thumb
  cat "$work/out"
  form_follows_thumb || fail "the form did not follow the dragged thumb"
  ;;
buttons)
  python3 "$root/tests/ui/ui_scenes.py" buttons "$work" || fail "ui_scenes.py"
  show Buttons --size 400x300 --seconds 600 --trace Win.Location,Win.Visible,OkB.ButtonState,MoveB.ButtonState
  xdotool windowfocus --sync "$win" mousemove --window "$win" 200 65
  wait_for 'MoveB.ButtonState=2' || fail "the move bar is not highlighted under the pointer"
  xdotool mousedown 1
  wait_for 'MoveB.ButtonState=1' || fail "the move bar is not pressed"
  xdotool mousemove --window "$win" 240 95
  wait_for 'Win.Location=40,30' || fail "the window did not follow the pointer by (40, 30)"
  xdotool mouseup 1
  # The click left the focus on the move bar: Field1, then Ok, then round to Field1.
  xdotool key --delay 100 Tab Tab
  wait_for 'OkB.ButtonState=2' || fail "Tab did not bring the focus to Ok"
  xdotool key Tab
  ok_left() { grep -A100 -x 'OkB.ButtonState=2' "$work/out" | grep -x 'OkB.ButtonState=0' >/dev/null; }
  eventually ok_left || fail "Tab did not take the focus off Ok"
  xdotool key Return
  wait_for 'Win.Visible=0' || fail "Return did not close the window through the default button"
  cat "$work/out"
  ;;
fields)
  python3 "$root/tests/ui/ui_scenes.py" fields "$work" || fail "ui_scenes.py"
  show Fields --size 400x300 --seconds 600 --hover --trace Name.Text,Upper.Text
  xdotool windowfocus --sync "$win" mousemove --window "$win" 200 97
  wait_for 'hover Name' || fail "the pointer is not over Name"
  xdotool click 1
  xdotool type --delay 80 ab
  wait_for 'Name.Text=ab' || fail "typing did not reach Name"
  xdotool key Left
  printf 123456 | xclip -selection clipboard -i
  xdotool key ctrl+v
  wait_for 'Name.Text=a123b' || fail "the paste was not cut to the five characters of Name"
  xdotool key --delay 100 End shift+Home ctrl+c
  copied() { [ "$(timeout 30 xclip -selection clipboard -o 2>/dev/null)" = a123b ]; }
  eventually copied || fail "the copy did not reach the clipboard"
  # A click at the field's left edge puts the caret before the first character.
  xdotool mousemove --window "$win" 102 97 click 1 sleep 0.3 key Delete
  wait_for 'Name.Text=123b' || fail "the click did not put the caret at the start of Name"
  xdotool mousemove --window "$win" 200 157
  wait_for 'hover Upper' || fail "the pointer is not over Upper"
  xdotool click 1
  # é comes through the clipboard: a key press of it needs a spare key code remapped first,
  # and X at times delivers that press before the window has the new map.
  printf 'é' | xclip -selection clipboard -i
  xdotool key ctrl+v
  wait_for 'Upper.Text=É' || fail "é was not turned to É in the upper-case field"
  cat "$work/out"
  ;;
notes)
  python3 "$root/tests/ui/ui_scenes.py" notes "$work" || fail "ui_scenes.py"
  show Notes --size 400x300 --seconds 600 --trace Scrollbar.MaximumValue,Scrollbar.ThumbPosition,Notes.Text
  wait_for 'Scrollbar.MaximumValue=11' || fail "the bar did not take the rows' range"
  xdotool mousemove --window "$win" 200 150 sleep 0.3 click 5
  wait_for 'Scrollbar.ThumbPosition=3' || fail "a notch did not scroll three rows"
  xdotool click 5
  wait_for 'Scrollbar.ThumbPosition=6' || fail "a second notch did not scroll three more"
  grep -qx 'Notes.Text=1\\r\\n2\\r\\n3\\r\\n4\\r\\n5\\r\\n6\\r\\n7\\r\\n8\\r\\n9\\r\\n10\\r\\n11\\r\\n12' "$work/out" \
    || fail "the text is not the twelve rows"
  cat "$work/out"
  ;;
listbox)
  python3 "$root/tests/ui/ui_scenes.py" lb "$work" || fail "ui_scenes.py"
  show LB --size 400x300 --seconds 600 --hover
  # The list's rows are 15 pixels high from its top (y = 40): the third is y = 70 to 85. The
  # colours are read right of the items' texts.
  xdotool windowfocus --sync "$win" mousemove --window "$win" 250 77
  wait_for 'hover LB' || fail "the pointer is not over LB"
  xdotool click 1
  grey_at() {
    xwd -silent -id "$win" | convert xwd:- -depth 8 -crop "1x1+$1+$2" -colorspace gray -format '%[fx:int(255*p{0,0})]' info:
  }
  third_dark() { third=$(grey_at 280 77); [ "${third:-255}" -lt 64 ]; }
  eventually third_dark
  first=$(grey_at 280 47)
  echo "third row $third, first row $first (grey levels)"
  [ "${third:-255}" -lt 64 ] || fail "the clicked third row is not dark"
  [ "${first:-0}" -gt 192 ] || fail "the first row is not light"
  ;;
notes_copy)
  python3 "$root/tests/ui/ui_scenes.py" notes "$work" || fail "ui_scenes.py"
  show Notes --size 400x300 --seconds 600 --trace Notes.Text
  printf 'before' | xclip -selection clipboard -i
  xdotool windowfocus --sync "$win" mousemove --window "$win" 150 120 click 1
  xdotool key --delay 150 ctrl+Home shift+Down shift+Down ctrl+c
  two_rows() { [ "$(timeout 30 xclip -selection clipboard -o 2>/dev/null | od -An -c | tr -d ' \n')" = '1\r\n2\r\n' ]; }
  eventually two_rows
  timeout 30 xclip -selection clipboard -o >"$work/clip" 2>/dev/null
  printf '1\r\n2\r\n' | cmp -s - "$work/clip" || fail "the copy is not the first two rows with CR LF: $(od -c "$work/clip")"
  xdotool key ctrl+x
  wait_for 'Notes.Text=3\\r\\n4\\r\\n5\\r\\n6\\r\\n7\\r\\n8\\r\\n9\\r\\n10\\r\\n11\\r\\n12' \
    || fail "the cut did not take the first two rows from the text"
  cat "$work/out"
  ;;
*)
  fail "unknown case $2"
  ;;
esac
kill "$pid" 2>/dev/null
wait "$pid"
pid=
