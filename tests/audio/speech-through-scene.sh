#!/usr/bin/env bash
# Speech made by espeak-ng, wrapped as a ".pcm" file with its word and phoneme
# files, played by an audio track in a scene run in real time: the sound reaches
# OpenAL Soft's wave back-end, the track completes, its mouth follows the
# phonemes; a store whose speech files are cut reads the same after fetching
# them again.
set -euo pipefail
twaudio=$1
twscene=$2
here=$(dirname "$0")
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
mkdir -p "$T/st"
printf '[general]\ndrivers = wave\nsample-type = int16\nchannels = stereo\nfrequency = 44100\n[wave]\nfile = %s/out.wav\n' "$T" >"$T/al.conf"
espeak-ng -w "$T/hello.wav" "hello world"
sox "$T/hello.wav" -r 22050 -c 1 -b 16 -t s16 "$T/hello.s16"
"$twaudio" wrap --sig AUDO --rate 22050 --channels 1 "$T/hello.s16" "$T/st/hello.pcm"
python3 "$here/speech_files.py" scene "$T/st" hello

ALSOFT_CONF=$T/al.conf "$twscene" run --store "$T/st" Speech --frame-ms 33 --frames 60 --realtime \
  --trace Track.Completed --changes-only | tail -1 | grep -q 'Completed=1'
sox "$T/out.wav" -n stat 2>&1 | awk '/RMS +amplitude/{r=$3} END{exit !(r>0.01)}'

ALSOFT_DRIVERS=null "$twscene" run --store "$T/st" Speech --frame-ms 33 --frames 60 --realtime \
  --trace Track.MouthPos --changes-only | cut -d= -f2 | uniq | diff - "$T/st/mouth-expected.txt"

a=$("$twaudio" speech --store "$T/st" hello)
test -n "$a"
python3 "$here/speech_files.py" cut "$T/st" "$T/cut"
test "$("$twaudio" speech --store "$T/cut" --refetch-from "$T/st" hello 2>/dev/null)" = "$a"
# Without a place to fetch from, the cut files read as nothing.
! "$twaudio" speech --store "$T/cut" hello >/dev/null 2>&1
echo "speech through a scene: ok"
