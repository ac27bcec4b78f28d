#!/usr/bin/env bash
# A whole learning session in the program against tw-standin on 127.0.0.1: the demo
# data folder WORK/demo (demo-data) pointed at the stand-in, which serves alice's
# curriculum built from WORK/demo/curriculum/demo.ini. alice types her name and
# password and clicks "LogIn"; the walk goes Activity One -> Activity Two -> Log off
# (a click on each scene's button; in Activity Two "Mars" is picked in the list and
# checked first); the logoff scene hands back to the login scene; alice signs in again
# (her name typed over the remembered one, selected in the focused field), resumes at Log
# off and logs off once more; the stand-in starts her over (SIGUSR1), and her third login
# (her name typed after Ctrl+A in its field) begins the lesson again: Activity Two with no
# answer picked; Alt+F4
# ends the program with 0. Each step
# waits for its log line, shoots the window into WORK/shots and checks the scene's colour.
# Then the decoded event records (WORK/dump) must hold the answer with its score in
# Activity Two's scored record, and end each of the two sessions with the Log off
# activity's completion and then "Logout"; the names of alice's "AGData" read back from
# the stand-in go to WORK/agdata.txt. Listeners and broadcasts stay off: the script fails
# when the program has a listening socket while Activity One shows.
# With --password PW the login is refused instead: the status line says why ("Login
# result 1: Wrong user name or password." in the log), the password field is emptied,
# nothing of the session starts, and Alt+F4 ends the program.
# With --retry alice signs in by the hand-off of a second start, and the stand-in's
# Supervisor fails her first login ("LoadDef 4"); once the failed login's Supervisor is
# gone a second hand-off signs her in and Activity One plays.
#   session.sh BUILD WORK [--password PW | --retry]   (inside xvfb-run -s '-screen 0 1280x1024x24')
set -uo pipefail
usage="usage: session.sh BUILD WORK [--password PW | --retry]"
build=$(cd "${1:?$usage}" && pwd)
mkdir -p "${2:?$usage}" || exit 2
work=$(cd "$2" && pwd)
password=pw-secret
refused=
retry=
if [ $# -ge 3 ]; then
  case "$3:$#" in
  --password:4) password=$4 refused=1 ;;
  --retry:3) retry=1 ;;
  *) echo "$usage"; exit 2 ;;
  esac
fi
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$here/lib.sh"
need_built "$build" tarnwick tools/demo-data tools/tw-standin tools/tw-cco
data=$work/demo
shots=$work/shots
pid=
spid=
stop_all() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  # TERM reaches the stand-in through timeout, which ends quietly then.
  [ -n "$spid" ] && { kill -TERM "$spid" 2>/dev/null; wait "$spid" 2>/dev/null; }
}
trap stop_all EXIT
# What an earlier run left in WORK goes first.
rm -rf "$data" "$work/standin" "$work/dump" "$shots" "$work/cco" "$work/port" "$work/standin.log" "$work/agdata.txt"
mkdir -p "$work/standin" "$work/dump" "$shots"

"$build/tools/demo-data" "$data" >/dev/null || fail "demo-data"
[ -s "$data/curriculum/demo.ini" ] || fail "demo-data wrote no curriculum"

# The stand-in: the users of the login tests and alice's curriculum, one entry point
# (the node DemoStart of the demo's definition file); the asset project "Main" describes
# the scenes the activities bring local (the data folder's store holds them).
cp "$root/tests/data/standin/users.ini" "$root/tests/data/standin/server-key.pem" "$work/standin/"
cat >"$work/standin/curriculum.ini" <<EOF
[SupervisorCurriculum]
file = $data/curriculum/demo.ini

[SupervisorUsers]
alice = 1700000000; 1: 1

[SupervisorEntryPoints]
1 = 1, DemoStart

[Supervisor]
RootOid = 7000
RootVersion = 1

[Project.Main]
Oid = 7001
Version = 1
Desc.Main.TarnwickLogin = 1 1
Desc.Main.Activity1 = 1 1
Desc.Main.Activity2 = 1 1
Desc.Main.Logoff = 1 1
EOF
# The Supervisor service fails the first request for alice's entry points only.
[ -n "$retry" ] && printf '\n[Fault.Supervisor.getUserEntryPoints]\nException = 9\nTimes = 1\n' >>"$work/standin/curriculum.ini"
timeout -s KILL "$life" "$build/tools/tw-standin" --config "$work/standin/users.ini" \
  --config "$work/standin/curriculum.ini" --listen 127.0.0.1:0 --port-file "$work/port" --log "$work/standin.log" \
  --dump-dir "$work/dump" --lifetime "$life" 2>"$work/standin.err" &
spid=$!
timeout 60 sh -c "until test -s '$work/port'; do sleep 0.05; done" ||
  fail "tw-standin wrote no port file: $(cat "$work/standin.err")"
port=$(cat "$work/port")

# The data folder pointed at the stand-in; no listener, no broadcast.
printf '\n[AppConfig]\nGoOnline = true\nAllowListeners = false\nUdpPort = 0\nNSHost = 127.0.0.1\nNSPort = %s\nServerPublicKey = %s\nUseListenProxy = always\n\n[UserConfig]\nDefaultDomain = school\n' \
  "$port" "$(base64 -w0 "$root/tests/data/standin/server-pub.der")" >>"$data/TW.Ini"

# Colours the checks look for (tools/demo-data/DemoShapes.h): the login scene's card,
# then each activity scene's stage panel, at their spots in stage pixels.
login_spot=(262 230 1E2A3A)
activity1_spot=(60 400 187A48)
activity2_spot=(60 400 2060D0)
logoff_spot=(60 400 A84E0C)
# The login's fields and button, its status line (LoginTexts.h), the password field's
# rectangle; in Activity Two the answer "Mars", the Check button and the feedback line
# (DemoActivities.h).
name_at=(512 390)
password_at=(512 469)
log_in_at=(512 547)
status_text=(288 498 736 521)
password_field=(296 454 728 484)
mars=(512 430)
answers=(362 304 662 448)
marked=FFC83D
check=(512 491)
feedback=(112 526 912 586)

# The colour (RRGGBB) at a stage pixel of a shot is within 24 of the one wanted on each channel.
colour_near() { colours_within 24 "$(colour_at "$1" "$2" "$3")" "$4"; }

# Shoots the window into shots/NAME.png until the spot shows its colour (at most 60 s).
shoot() {
  local name=$1 x=$2 y=$3 colour=$4 end=$((SECONDS + 60))
  while [ $SECONDS -lt $end ]; do
    shot "$shots/$name.png"
    colour_near "$shots/$name.png" "$x" "$y" "$colour" && return 0
    sleep 0.2
  done
  fail "$name: the window does not show $colour at ($x, $y)"
}

# A left click at a stage pixel.
click_at() { xdotool windowfocus --sync "$win" mousemove --window "$win" "$(wx "$1")" "$(wy "$2")" click 1; }
# The login scene back after a logoff: the name field has the focus and the remembered
# name is selected in it, so the name typed again replaces it (typed after it, "alicealice"
# would be refused); Tab, the password and Enter sign in.
sign_in_again() {
  xdotool windowfocus --sync "$win" type --delay 60 alice
  xdotool key Tab
  xdotool type --delay 60 "$password"
  xdotool key Return
}
# The same after a click in the name field, its name selected again by Ctrl+A.
sign_in_over_the_name() {
  click_at "${name_at[@]}"
  xdotool key ctrl+a
  xdotool type --delay 60 alice
  click_at "${password_at[@]}"
  xdotool type --delay 60 "$password"
  click_at "${log_in_at[@]}"
}

# Hands the running program alice's single-sign-on token from a second start (which ends with 2).
hand_off() {
  ALSOFT_DRIVERS=null timeout -s KILL "$life" "$build/tarnwick" -d "$data" -o "tarnwick://doSSO/?token=tok-alice-7f3e" \
    >/dev/null 2>&1
  local rc2=$?
  [ $rc2 = 2 ] || fail "the hand-off start ended with $rc2"
}

# Clicks on one spot come as fast as a learner's may: a double click's second press
# presses the next scene's button too.
ALSOFT_DRIVERS=null SDL_VIDEODRIVER=x11 timeout -s KILL "$life" "$build/tarnwick" -d "$data" &
pid=$!
wait_for_log 'Scene:TarnwickLogin OnStart Completed' 60 || fail "the login scene did not start"
wait_for_window 1024 60 || fail "no main window"
eval "$(xdotool getwindowgeometry --shell "$win")"
program=$(pgrep -P "$pid" | head -n 1)
program=${program:-$pid}
shoot 1-login "${login_spot[@]}"

if [ -n "$retry" ]; then
  hand_off
  wait_for_log 'Post login initialization failed. Logging off of the network. Code = 4' 60 ||
    fail "the first login did not fail: $(tail -n 5 "$work/standin.log")"
  # The failed login's Supervisor goes in the background, as a logout's does.
  wait_for_log 'Finished release of supervisor instance 1001' 60 || fail "the failed login's Supervisor stayed"
  hand_off
  wait_for_log_count 'IAdmin::login returned loginOk.' 2 60 || fail "no second login"
  wait_for_log 'Scene:Activity1 OnStart Completed' 60 || fail "Activity One did not start: $(tail -n 5 "$work/standin.log")"
  shoot 2-activity1 "${activity1_spot[@]}"
  ! grep -q 'We are still in the process of logging off' "$data/Tarnwick.log" || fail "the second login was refused"
  [ "$(grep -c '^Supervisor::getUserEntryPoints 1001' "$work/standin.log")" = 2 ] ||
    fail "entry points asked: $(grep getUserEntryPoints "$work/standin.log")"
else
  # Name and password into the fields, then the button.
  click_at "${name_at[@]}"
  xdotool type --delay 60 alice
  click_at "${password_at[@]}"
  xdotool type --delay 60 "$password"
  click_at "${log_in_at[@]}"
fi

if [ -n "$retry" ]; then
  :
elif [ -n "$refused" ]; then
  wait_for_log 'IAdmin::login returned authFailure.' 60 || fail "the login was not refused: $(cat "$work/standin.log")"
  wait_for_log 'Login result 1: Wrong user name or password.' 60 || fail "no words for the refusal"
  # The refusal shows in the status line (light words on the card where there were none).
  shot_until "$shots/2-refused.png" 40 F0F0F5 "${status_text[@]}" || fail "no refusal shown"
  colour_near "$shots/2-refused.png" "${login_spot[@]}" || fail "the login scene left the screen"
  # The password field is empty again: it shows its grey directions.
  [ "$(pixels_near "$shots/2-refused.png" 0 0 "${password_field[@]}" B2B2B2)" -ge 40 ] || fail "the password field was not emptied"
  grep -q 'Supervisor Loaded' "$data/Tarnwick.log" && fail "a Supervisor was loaded"
else
  wait_for_log 'Scene:Activity1 OnStart Completed' 60 || fail "Activity One did not start: $(tail -n 5 "$work/standin.log")"
  shoot 2-activity1 "${activity1_spot[@]}"
  listening=$(ss -tulnp 2>/dev/null | grep "pid=$program,")
  [ -z "$listening" ] || fail "the program listens: $listening"
  click_at 512 630
  wait_for_log 'Scene:Activity2 OnStart Completed' 60 || fail "Activity Two did not start"
  # Activity One completed with its download first: the look-ahead brought the next activity
  # local ("ActivityReady" after it), as it did for the first activity at the login.
  [ "$(grep -c 'doPreFetchFollowingActivity): Finished immediate download.' "$data/Tarnwick.log")" -ge 2 ] ||
    fail "no look-ahead download before Activity Two"
  shoot 3-activity2 "${activity2_spot[@]}"
  # The answer picked and checked: the verdict shows in white on the stage panel.
  click_at "${mars[@]}"
  click_at "${check[@]}"
  shot_until "$shots/3-checked.png" 100 FFFFFF "${feedback[@]}" || fail "no verdict after Check"
  [ "$(pixels_near "$shots/3-checked.png" 0 0 "${answers[@]}" "$marked")" -ge 1000 ] || fail "the answer picked is not marked"
  click_at 512 630
  wait_for_log 'Scene:Logoff OnStart Completed' 60 || fail "the logoff activity did not start"
  shoot 4-logoff "${logoff_spot[@]}"
  click_at 512 630
  wait_for_log 'Running Logoff.' 60 || fail "no logoff"
  wait_for_log_count 'Scene:TarnwickLogin OnStart Completed' 2 60 || fail "the login scene did not come back"
  shoot 5-login-again "${login_spot[@]}"

  # The second session: the name typed over the remembered one, the password again; the
  # walk resumes at Log off (the logoff scene of the first session counts as a "Logoff"
  # scene too).
  sign_in_again
  wait_for_log_count 'Scene:Logoff OnStart Completed' 3 60 || fail "the second session did not resume at Log off"
  shoot 6-logoff-again "${logoff_spot[@]}"
  click_at 512 630
  wait_for_log_count 'Running Logoff.' 2 60 || fail "no logoff in the second session"
  wait_for_log_count 'Scene:TarnwickLogin OnStart Completed' 3 60 || fail "the login scene did not come back again"

  # The event log's records reach the stand-in (the files in the order they were sent);
  # each session ends with the Log off activity's completion, then its "Logout". They are
  # decoded again each time the stand-in logs another (its file is whole by then), until
  # both Logouts are there: one decoder for all files, as a decoder costs seconds to start
  # on a busy machine.
  decoded() {
    local files
    files=$(ls -v "$work"/dump/SuperLog.sendLogEx.* 2>/dev/null) || return 0
    # shellcheck disable=SC2086
    python3 "$root/tests/supervisor/superlog_bytes.py" "$@" $files 2>/dev/null
  }
  sent=
  records=
  end=$((SECONDS + 60))
  while :; do
    now=$(grep -c '^SuperLog::sendLogEx ' "$work/standin.log")
    if [ "$now" != "$sent" ]; then
      sent=$now
      records=$(decoded)
      [ "$(grep -c '|ActivityInterrupt|Logout$' <<<"$records")" -ge 2 ] && break
      end=$((SECONDS + 60))
    fi
    [ $SECONDS -lt $end ] || break
    sleep 0.1
  done
  order=$(python3 -c '
import sys
sessions, events = {}, []
for line in sys.stdin.read().splitlines():
    if line.startswith("session "):
        sessions.setdefault(line.split()[1], []).extend(events)
        events = []
    elif "|" in line:
        events.append(line)
for ends in sessions.values():
    print(" ".join(e for e in ends if e.endswith(("|ActivityComplete|Logoff", "|ActivityInterrupt|Logout"))))' <<<"$records")
  ends='Log off|ActivityComplete|Logoff Log off|ActivityInterrupt|Logout'
  [ "$order" = "$(printf '%s\n%s' "$ends" "$ends")" ] ||
    fail "the Log off activity's completion and the Logout, session by session: $order"
  # Activity Two's record is scored and holds the answer with its score.
  answered=$(decoded --values)
  grep -qx 'Activity Two|AssessmentResult|RedPlanet|answer=Mars,score=1' <<<"$answered" ||
    fail "no scored answer in Activity Two's record: $(grep '^Activity Two' <<<"$answered")"
  grep -qx 'Activity Two|AnswerCorrect|RedPlanet|-' <<<"$answered" || fail "Activity Two's answer is not logged correct"
  grep -qx 'Activity Two|scored|true' <<<"$answered" || fail "Activity Two's record is not scored"
  oid=$(sed -n 's/^user \([0-9-]*\) .*/\1/p' <<<"$records" | head -n 1)
  [ -n "$oid" ] || fail "no user in the records"
  # alice's activity data, read back from the stand-in into a fresh cache.
  timeout 60 "$build/tools/tw-cco" --ns "127.0.0.1:$port" --cache "$work/cco" \
    --key "$root/tests/data/standin/server-pub.der" get AGData "$oid" >"$work/agdata.txt" 2>"$work/cco.err" ||
    fail "tw-cco get AGData $oid: $(cat "$work/cco.err")"

  # The stand-in starts every learner over (SIGUSR1, as the README sends it; $spid is the
  # timeout before it): her next login begins the lesson again, and Activity Two asks
  # afresh, no answer picked (the program still holds the scene it showed her).
  standin=$(pgrep -P "$spid" | head -n 1)
  kill -USR1 "${standin:?no stand-in under $spid}"
  timeout 60 sh -c "until grep -q 'every learner starts over' '$work/standin.err'; do sleep 0.05; done" ||
    fail "the stand-in did not start the learners over: $(cat "$work/standin.err")"
  sign_in_over_the_name
  wait_for_log_count 'Scene:Activity1 OnStart Completed' 2 60 || fail "the lesson did not begin again"
  shoot 7-activity1-again "${activity1_spot[@]}"
  click_at 512 630
  wait_for_log_count 'Scene:Activity2 OnStart Completed' 2 60 || fail "Activity Two did not start again"
  shoot 8-activity2-again "${activity2_spot[@]}"
  [ "$(pixels_near "$shots/8-activity2-again.png" 0 0 "${answers[@]}" "$marked")" = 0 ] ||
    fail "Activity Two shows the last answer picked after the start over"
fi

close_with_alt_f4
kill -TERM "$spid" 2>/dev/null
wait "$spid" 2>/dev/null
spid=
! grep -rqaF -- "$password" "$data" "$work/standin.log" || fail "the password is written down: $(grep -rlaF -- "$password" "$data" "$work/standin.log")"
echo ok
