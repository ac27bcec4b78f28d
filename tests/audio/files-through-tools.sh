#!/usr/bin/env bash
# Sound files made by standard tools, read by the engine: GSM from sox wrapped
# as 'GSMA' decodes to sox's own bytes; opusenc's packets repacked as ".ops"
# decode to whole frames; both play through OpenAL Soft's wave back-end at
# their frequency.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
twaudio=${1:-$here/../../build/tools/twaudio}
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
mkdir -p "$T/st"
conf() { printf '[general]\ndrivers = wave\nsample-type = int16\nchannels = stereo\nfrequency = 44100\n[wave]\nfile = %s/out.wav\n' "$T" >"$T/al.conf"; }
near440() { sox "$T/out.wav" -n remix 1 stat 2>&1 | awk '/Rough +frequency/{f=$3} END{exit !(f>425 && f<455)}'; }

sox -n -r 8000 -c 1 "$T/t.wav" synth 1 sine 440
sox "$T/t.wav" -t gsm "$T/t.gsm"
"$twaudio" wrap --sig GSMA --rate 8000 --channels 1 "$T/t.gsm" "$T/st/t.pcm"
"$twaudio" decode --store "$T/st" t >"$T/ours.s16"
sox -t gsm -r 8000 -c 1 "$T/t.gsm" -t s16 "$T/ref.s16"
cmp "$T/ours.s16" "$T/ref.s16"
conf
ALSOFT_CONF=$T/al.conf "$twaudio" play --store "$T/st" t
near440

sox -n -r 48000 -c 1 -b 16 "$T/t48.wav" synth 1 sine 440 vol 0.5
opusenc --quiet --hard-cbr --bitrate 16 --framesize 20 "$T/t48.wav" "$T/t.opus"
"$twaudio" opus2ops "$T/t.opus" "$T/st/o.ops"
"$twaudio" decode --store "$T/st" --opus o >"$T/o.s16"
test "$(stat -c %s "$T/o.s16")" -eq $((51 * 1920))
conf
ALSOFT_CONF=$T/al.conf "$twaudio" play --store "$T/st" --opus o
near440
echo "sound files through the tools: ok"
