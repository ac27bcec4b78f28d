#!/usr/bin/env bash
# sox codes a 1 s 440 Hz tone at 22050 Hz as its headerless 4-bit IMA ADPCM;
# wrapped as an 'ADPC' ".pcm" file and decoded by twaudio, it must match sox's
# own decode at 40 dB SNR or better (sox decodes with the exact formula, our
# decoder with the table's shifts, so equal bytes are not expected).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
twaudio=${1:-$here/../../build/tools/twaudio}
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
mkdir -p "$T/st"
sox -n -r 22050 -c 1 -b 16 "$T/t.wav" synth 1 sine 440 vol 0.8
sox "$T/t.wav" -t ima "$T/t.ima"
"$twaudio" wrap --sig ADPC --rate 22050 --channels 1 "$T/t.ima" "$T/st/a.pcm"
"$twaudio" decode --store "$T/st" a >"$T/ours.s16"
sox -t ima -r 22050 -c 1 "$T/t.ima" -t s16 "$T/ref.s16"
python3 - "$T/ours.s16" "$T/ref.s16" <<'PY'
import array, math, sys
ours, ref = (array.array('h', open(p, 'rb').read()) for p in sys.argv[1:3])
n = min(len(ours), len(ref))
if n < 22000 or abs(len(ours) - len(ref)) > 2:
    sys.exit(f"lengths differ: ours {len(ours)}, sox {len(ref)} samples")
signal = sum(x * x for x in ref[:n])
noise = sum((a - b) ** 2 for a, b in zip(ours[:n], ref[:n])) or 1
snr = 10 * math.log10(signal / noise)
print(f"ADPCM decode against sox: {snr:.1f} dB SNR over {n} samples")
sys.exit(0 if snr >= 40 else 1)
PY
