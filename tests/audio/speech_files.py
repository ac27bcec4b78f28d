#!/usr/bin/env python3
"""Speech files and a speaking scene, for a sound already in a folder read as a store.

  speech_files.py scene DIR NAME   from DIR/NAME.pcm (mono 16-bit) and what espeak-ng says of "hello world":
                                   DIR/NAME.tms (the two words, each half of the sound),
                                   DIR/NAME.pho (the phonemes of espeak-ng's IPA text spread evenly over
                                   the sound, each at least 100 ms), DIR/TW/Tests/Speech.irt (the audio
                                   track "Track" playing NAME with its speech files, in the scene's
                                   contents) and DIR/mouth-expected.txt (the mouth shapes the track shows:
                                   the rest shape, its phonemes' shapes, the rest shape, repeats merged)
  speech_files.py cut DIR OUT      a copy of DIR in OUT with every ".tms" and ".pho" file cut short

The ".tms" and ".pho" files: a 4-letter signature, two 4-byte words most significant byte first (the
second is the phoneme file's version), a compact count, then per record compact start, end and the
word (a compact length and its bytes) or the phoneme code.
"""
import os
import shutil
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "visuals"))
sys.path.insert(0, os.path.join(HERE, "..", "scenegraph"))

import scene_file as sf  # noqa: E402
import shape_scenes as ss  # noqa: E402
from make_envelope import ci, cu  # noqa: E402

TRACK = 20
PCM, PHONEMES, WORDS = 0x100, 0x10, 0x20
SEND_ON_FINISHED = 0x0080
TEXT = "hello world"
MIN_MS = 100

# Mouth shapes of the phoneme codes (a second symbol shifted in as (first << 16) + second).
SHAPES = {
    0: 2, 0x20: 0, 0x2D: 0, 0x5F: 2, 0x61: 1, 0x62: 2, 0x64: 4, 0x65: 1, 0x66: 4, 0x67: 0, 0x68: 1, 0x69: 4,
    0x6A: 0, 0x6B: 0, 0x6C: 1, 0x6D: 2, 0x6E: 0, 0x6F: 5, 0x70: 2, 0x72: 0, 0x73: 0, 0x74: 4, 0x75: 3,
    0x76: 4, 0x77: 3, 0x7A: 4, 0xE6: 1, 0xF0: 0, 0x14B: 4, 0x251: 1, 0x254: 1, 0x259: 1, 0x25A: 0, 0x25B: 1,
    0x25D: 0, 0x261: 0, 0x268: 0, 0x26A: 0, 0x26B: 1, 0x279: 0, 0x27B: 0, 0x27E: 4, 0x283: 3, 0x28A: 5,
    0x28C: 1, 0x292: 0, 0x2A3: 0, 0x2A4: 0, 0x2A7: 0, 0x3B8: 0,
}
PAIRS = {
    (0x61, 0x26A): 1, (0x61, 0x28A): 1, (0x64, 0x28A): 1, (0x64, 0x292): 0, (0x65, 0x26A): 1, (0x6F, 0x28A): 1,
    (0x74, 0x283): 0, (0x251, 0x26A): 1, (0x251, 0x28A): 1, (0x254, 0x69): 5, (0x254, 0x26A): 5,
}
REST = 2
# Stress and length marks and tie bars carry no phoneme of their own.
MARKS = {0x2C8, 0x2CC, 0x2D0, 0x2D1, 0x361, 0x35C}


def be32(v):
    return struct.pack(">I", v)


def shape(code):
    if code >> 16:
        return PAIRS.get((code >> 16, code & 0xFFFF), 2)
    return SHAPES.get(code, 2)


def phoneme_codes(ipa):
    points = [ord(c) for c in ipa if not c.isspace() and ord(c) not in MARKS]
    codes, i = [], 0
    while i < len(points):
        if i + 1 < len(points) and (points[i], points[i + 1]) in PAIRS:
            codes.append((points[i] << 16) + points[i + 1])
            i += 2
        else:
            codes.append(points[i])
            i += 1
    return codes


def sound_ms(path):
    """The length of a ".pcm" file of raw 16-bit samples, from its header."""
    data = open(path, "rb").read()
    if data[:4] != b"AUDO":
        sys.exit("speech_files.py: %s is not a raw .pcm file" % path)
    at = 12
    at += 1  # a compact 0
    channels, rate = struct.unpack_from("<HI", data, at + 2)
    at += 18
    first = data[at]
    if first < 0xFE:
        size = first
    elif first == 0xFE:
        size = struct.unpack_from("<H", data, at + 1)[0]
    else:
        size = struct.unpack_from("<I", data, at + 1)[0]
    return size * 1000 // (rate * channels * 2)


def speech(folder, name):
    total = sound_ms(os.path.join(folder, name + ".pcm"))
    ipa = subprocess.run(["espeak-ng", "-q", "--ipa", TEXT], check=True, capture_output=True,
                         text=True).stdout.strip()
    codes = phoneme_codes(ipa)[: max(1, total // MIN_MS)]
    step = total // len(codes)
    records = [(i * step, total if i == len(codes) - 1 else (i + 1) * step, c) for i, c in enumerate(codes)]
    with open(os.path.join(folder, name + ".pho"), "wb") as out:
        out.write(b"PHOS" + be32(65540) + be32(0) + cu(len(records)))
        for start, end, code in records:
            out.write(cu(start) + cu(end) + cu(code))
    words = TEXT.split()
    half = total // 2
    with open(os.path.join(folder, name + ".tms"), "wb") as out:
        out.write(b"TMSS" + be32(0) + be32(0) + cu(len(words)))
        for i, w in enumerate(words):
            start, end = (0, half) if i == 0 else (half, total)
            out.write(cu(start) + cu(end) + cu(len(w)) + w.encode())
    shapes = [REST] + [shape(c) for _, _, c in records] + [REST]
    merged = [s for i, s in enumerate(shapes) if i == 0 or s != shapes[i - 1]]
    with open(os.path.join(folder, "mouth-expected.txt"), "w") as out:
        out.write("".join("%d\n" % s for s in merged))
    return total


def scene(folder, name):
    total = speech(folder, name)
    own = cu(total) + cu(PCM | PHONEMES | WORDS) + cu(0) + ci(100) + ci(0) + ci(0) + ci(0) + ci(-1)
    track = ss.Node(TRACK, "Track", own, baseflags=SEND_ON_FINISHED)
    original = sf.env.base

    def with_sound(*args):
        e = original(*args)
        e["files"] = [(name + ".pcm", 1)]
        return e

    sf.env.base = with_sound
    try:
        data = ss.scene_bytes("Speech", [track])
    finally:
        sf.env.base = original
    ss.write_scene(folder, "Speech", data)


def cut(folder, out):
    if os.path.exists(out):
        shutil.rmtree(out)
    shutil.copytree(folder, out)
    for base, _, files in os.walk(out):
        for f in files:
            if f.endswith(".tms") or f.endswith(".pho"):
                path = os.path.join(base, f)
                data = open(path, "rb").read()
                with open(path, "wb") as o:
                    o.write(data[: max(4, len(data) // 2)])


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("scene", "cut"):
        sys.exit("usage: speech_files.py scene DIR NAME | cut DIR OUT")
    if sys.argv[1] == "scene":
        scene(sys.argv[2], sys.argv[3])
    else:
        cut(sys.argv[2], sys.argv[3])


if __name__ == "__main__":
    main()
