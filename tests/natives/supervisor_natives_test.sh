#!/usr/bin/env bash
# The Supervisor's natives (Data, LogEntry, Supervisor, UserStatus) through
# tw-ovorun for alice, signed in at tw-standin, with the two-activity lesson added
# by -i/-s: SuperChecks checks a class's rows at the first activity and completes
# it; the report comes once the second runs.
# The events logged reach tw-standin's "SuperLog" at logout, decoded by
# tests/supervisor/superlog_bytes.py.
#   supervisor_natives_test.sh OVORUN STANDIN CLASSES STANDIN-DATA LESSON data|log|supervisor|stops|status|failures
set -euo pipefail
tool=$1 standin=$2 classes=$3 data=$4 lesson=$5 what=$6
decoder=$(dirname "$0")/../supervisor/superlog_bytes.py
work=$(mktemp -d)
mkdir "$work/dump"
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
timeout -s KILL 200 "$standin" --config "$data/users.ini" --listen 127.0.0.1:0 --port-file "$work/port" \
  --log "$work/standin.log" --dump-dir "$work/dump" --lifetime 190 &
pid=$!
timeout 20 sh -c "until test -s '$work/port'; do sleep 0.1; done"

# DIR MODE: runs SuperChecks MODE for alice in a data folder whose TW.Ini names the stand-in.
run() {
  mkdir -p "$1"
  printf '[AppConfig]\nNSHost=127.0.0.1\nNSPort=%s\nServerPublicKey=%s\nUdpPort=0\n[UserConfig]\nDefaultDomain=school\n' \
    "$(cat "$work/port")" "$(base64 -w0 "$data/server-pub.der")" > "$1/TW.Ini"
  timeout -s KILL 90 "$tool" --data "$1" --classes "$classes" --seconds 30 --login alice pw-secret school \
    -i "$lesson" -s Lesson SuperChecks "$2" >"$1/out" 2>"$1/err"
}
table() { # DIR: the output is the table on stdin
  diff -u - "$1/out" || { cat "$1/err"; exit 1; }
}
logged() { # DIR TEXT: a line of the log holds the text
  grep -qF -- "$2" "$1/Tarnwick.log" || { echo "not logged: $2"; exit 1; }
}
events() { # the events of the first record forwarded, as "RECORD|KIND|EVENT" lines
  timeout 30 sh -c "until test -s '$work/dump/SuperLog.sendLogEx.0'; do sleep 0.1; done"
  python3 "$decoder" "$work/dump/SuperLog.sendLogEx.0" > "$work/events"
  cat "$work/events"
}
fails() { # DIR MODE NATIVE: the run ends with the native failure of NATIVE
  local status=0
  run "$1" "$2" || status=$?
  test $status = 1 || { echo "$2: exit $status"; cat "$1/out" "$1/err"; exit 1; }
  grep -qF "Native method failed: $3" "$1/err" || { echo "$2: no failure of $3"; cat "$1/err"; exit 1; }
}

# What every mode ends with: Second runs after the script completed First.
walked='next Second
nextPath .Second'
case $what in
data)
  run "$work/d" data
  table "$work/d" <<TABLE
started
oid 1001
sameHandle 1
scoreNullBefore 1
samePlace 1
scoreNullAfter 0
alias 42
aliasMissing 0
deepAlias 1
aliasInfo Results,score
aliasInfoMissing null
aliasSection Session
aliasSectionMissing 
sectionNull 0
missingSectionNull 1
sectionScore 42
moodAlias calm
moodNull 0
transientSectionNull 0
moodErased 1
configMissing 0
configNull 1
configRawNull 1
parameter v2,circle
parameterRef v2,circle
parameterBroken null
parameterMissing null
triesAfterRollback 1
bonusAfterRollback 7
bonusNulled 1
scoreErased 1
noReceiverInfo null
noReceiverSection 
afterEraseAll 1
$walked
TABLE
  logged "$work/d" 'Data_getAliasVariant): Could not get Alias data for nosuch'
  logged "$work/d" 'Data_getParameter): Could not get ActivityParameter for broken'
  logged "$work/d" 'Data_getParameter): Could not get ActivityParameter for nosuch'
  ;;
log)
  run "$work/l" log
  # The current record began just now: this year, month from 0, this day.
  table "$work/l" <<TABLE
started
oid 1001
logName Login
startFields 6
start $(date +%Y)
startMonth $(( $(date +%-m) - 1 ))
startDay $(date +%-d)
category Review
categoryKept Review
customized Teach
customName Login
nameMode3 Mine
scoring2 1
scoring1 0
cleared Super
clearedName Login
difficulty 0
$walked
TABLE
  # superLog's events, with their kinds by name, in the record of the moment.
  events | grep -E '\|(AnswerCorrect|AnswerIncorrect)\|' | diff -u - <(printf 'Login|AnswerCorrect|scriptEvent\nLogin|AnswerIncorrect|bareEvent\n')
  ;;
supervisor)
  run "$work/s" supervisor
  table "$work/s" <<TABLE
started
oid 1001
instance First
path .First
parent0 First
parent1 
parent9 
root 
default Lesson
otherDefault Main
otherCurrent 
exists 1
existsNot 0
executeUnresolved 0
rangeUnresolved 0
pathAfterSavePoint .First
deferred 0
startPoints Lesson
hidden 
noneDeferred 0
noneStartPoints 
merge 1
mergeAgain 0
mergeNull 0
context blue
contextCopy 1
contextMissing 0
mergedKept blue
mergedNew big
replaced green
clearedContext 0
inTransaction 1
afterRollback 0
stillFirst First
$walked
TABLE
  # Unresolved paths: the Supervisor's own warnings, no script error.
  logged "$work/s" 'Unable to resolve activity for Lesson.Nowhere'
  # LogAssessment's event; the transaction's begin and rollback.
  events | grep -E '\|(AnswerCorrect|AnswerIncorrect|TransBegin|TransRollback)\|' |
    diff -u - <(printf 'Login|TransBegin|Begin Txn\nLogin|TransRollback|Rollback Txn\nLogin|AnswerCorrect|question1\n')
  test ! -s "$work/s/err" || { cat "$work/s/err"; exit 1; }
  ;;
stops)
  # Completing without the download only pops: the lesson's graph is on top again
  # and no activity runs after First.
  run "$work/p" pop
  table "$work/p" <<'TABLE'
started
oid 1001
before FirstWork
afterwards Lesson
afterwardsPath 
TABLE
  ! grep -qF 'Beginning new activity: Second' "$work/p/Tarnwick.log"
  run "$work/o" logoff
  table "$work/o" <<'TABLE'
started
oid 1001
before FirstWork
afterwards 
afterwardsPath 
TABLE
  # The logoff completes every activity.
  logged "$work/o" 'Running Logoff.'
  ! grep -qF 'Running Logoff.' "$work/p/Tarnwick.log"
  ;;
status)
  run "$work/u" status
  table "$work/u" <<TABLE
started
oid 1001
afterTimeRule First
$walked
TABLE
  ;;
failures)
  fails "$work/z" zero com.tarnwick.Data.isDataNull
  fails "$work/m" minusone com.tarnwick.Supervisor.GetCurrentActivityName
  fails "$work/t" statusminusone com.tarnwick.UserStatus.DoTimeBasedAction
  fails "$work/k" stale com.tarnwick.Data.isDataNull
  # Nobody signed in: -1, and the administration client's refusal logged.
  mkdir -p "$work/n"
  timeout -s KILL 60 "$tool" --data "$work/n" --classes "$classes" SuperChecks nologin >"$work/n/out" 2>"$work/n/err"
  table "$work/n" <<<'oid -1'
  logged "$work/n" 'Supervisor_getLoggedInOid'
  logged "$work/n" 'Caught '
  ;;
esac
echo ok
