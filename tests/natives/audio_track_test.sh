#!/usr/bin/env bash
# AudioTrack natives through tw-ovorun on the speaking scene of tests/audio/speech_files.py
# ("hello world" said by espeak-ng): SpeechWords prints the words with their times and the
# total time (the last word's end + 100); SpeechChecks prints the table below.
#   audio_track_test.sh TOOL TWAUDIO CLASSES
set -euo pipefail
tool=$1 twaudio=$2 classes=$3
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ALSOFT_DRIVERS=null
K="timeout -s KILL 60"
mkdir "$work/st"
$K espeak-ng -w "$work/hello.wav" 'hello world'
$K sox "$work/hello.wav" -r 22050 -c 1 -b 16 -t s16 "$work/hello.s16"
$K "$twaudio" wrap --sig AUDO --rate 22050 --channels 1 "$work/hello.s16" "$work/st/hello.pcm"
$K python3 "$here/../audio/speech_files.py" scene "$work/st" hello
run() {
  rm -rf "$work/data"
  $K "$tool" --data "$work/data" --store "$work/st" --scene Tests.Speech --classes "$classes" "$@" Track \
    >"$work/out" 2>"$work/err" || { cat "$work/err"; exit 1; }
}
run SpeechWords
awk 'NR==1{w1=$1; s1=$2; e1=$3} NR==2{w2=$1; s2=$2; e2=$3} NR==3{t=$1; total=$2}
     END{exit !(NR==3 && w1=="hello" && w2=="world" && s1==0 && e1==s2 && e2>s2 && t=="total" && total==e2+100)}' \
  "$work/out" || { echo "SpeechWords:"; cat "$work/out"; exit 1; }
run SpeechChecks
diff -u - "$work/out" <<'TABLE'
words 2
wordsByTimeAgree true
firstWord hello
wordMinus1 false
wordMinus1Record ,0,0
wordPastEnd false
wordAtMinus1ms false
wordAtMinus1msRecord ,0,0
hasPhonemes true
phonemesByTimeAgree true
phonemeAtLastEnd false
phonemeAtLastEndRecord 0,0,0
phonemePastEnd false
phonemePastEndRecord 0,0,0
currentPhonemeStopped 0
silenceEndClampedToLength true
silenceStart 40
volume 80
pan -20
frequency 11025
window 10,300
visemes x|x|#|.|a
TABLE
for line in audiotrack_pause audiotrack_resume; do
  grep -qF "$line" "$work/data/Tarnwick.log" || { echo "not logged: $line"; exit 1; }
done
