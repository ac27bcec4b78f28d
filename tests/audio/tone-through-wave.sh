#!/usr/bin/env bash
# Plays generated tones through the engine into OpenAL Soft's wave back-end and
# checks what was written with sox: a 440 Hz tone panned hard left, and a
# streamed tone that wraps its ring, sounding to its end.
set -euo pipefail
twaudio=$1
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
conf() { printf '[general]\ndrivers = wave\nsample-type = int16\nchannels = stereo\nfrequency = 44100\n[wave]\nfile = %s/out.wav\n' "$T" >"$T/al.conf"; }

conf
ALSOFT_CONF=$T/al.conf "$twaudio" tone --hz 440 --ms 1000 --pan -1
sox "$T/out.wav" -n remix 1 stat 2>&1 | awk '/Rough +frequency/{f=$3} END{exit !(f>430 && f<450)}'
sox "$T/out.wav" -n remix 2 stat 2>&1 | awk '/RMS +amplitude/{r=$3; n=1} END{exit !(n && r<0.01)}'

conf
ALSOFT_CONF=$T/al.conf "$twaudio" tone --hz 440 --ms 3000 --stream
sox "$T/out.wav" -n stat 2>&1 | awk '/Length/{l=$3} END{exit !(l>=2.9)}'
sox "$T/out.wav" -n trim 2.6 0.3 stat 2>&1 | awk '/RMS +amplitude/{r=$3} END{exit !(r>0.01)}'
echo "tones through the wave back-end: ok"
