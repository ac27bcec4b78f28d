#!/usr/bin/env python3
"""The demo's sounds, made with espeak-ng and sox when the demo data tool is built.

    make_sounds.py OUTDIR

Writes into OUTDIR:
  DemoChime.s16    a two-note chime
  DemoSpeech.s16   the sentence below, spoken word by word (each word trimmed of its
                   silence, a short pause between words), so that every word's time is known
  DemoSpeech.tms   the word timings: 'TMSS', two unused 4-byte words, a compact count, then per
                   word compact start, end (ms) and the word (compact length and bytes)
  DemoSpeech.pho   the phoneme timings: 'PHOS', the version 65540, an unused word, a compact
                   count, then per phoneme compact start, end and code: each word's phonemes
                   (espeak-ng's IPA, stress and length marks left out) share the word's time
  DemoSpeech.txt   the sentence as shown beside the speaker
The sounds are raw 16-bit mono samples at 22050 Hz, little-endian; the tool wraps them.
"""
import os
import struct
import subprocess
import sys
import tempfile

RATE = 22050
SENTENCE = "Hello! Watch the ball roll across the stage."
GAP_MS = 70
# Stress and length marks and tie bars carry no phoneme of their own.
MARKS = {0x2C8, 0x2CC, 0x2D0, 0x2D1, 0x361, 0x35C}


def compact(value):
    """A compact unsigned integer: one byte up to 253, 254 and 16 bits, 255 and 32 bits."""
    if value < 0xFE:
        return bytes([value])
    if value <= 0xFFFF:
        return b"\xfe" + struct.pack("<H", value)
    return b"\xff" + struct.pack("<I", value)


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def samples(wav, work):
    """The raw samples of a sound file, as the demo wants them."""
    raw = os.path.join(work, "out.s16")
    run("sox", wav, "-r", str(RATE), "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", "-L", raw)
    with open(raw, "rb") as f:
        return f.read()


def ms_of(data):
    return len(data) // 2 * 1000 // RATE


def chime(work):
    notes = []
    for i, (freq, length) in enumerate(((784, 0.18), (1047, 0.42))):
        note = os.path.join(work, "note%d.wav" % i)
        run("sox", "-n", "-r", str(RATE), "-c", "1", "-b", "16", note, "synth", str(length), "sine", str(freq),
            "fade", "q", "0.01", str(length), str(length * 0.8), "vol", "0.5")
        notes.append(note)
    out = os.path.join(work, "chime.wav")
    run("sox", *notes, out)
    return samples(out, work)


def word_sound(word, work):
    wav = os.path.join(work, "word.wav")
    trimmed = os.path.join(work, "trimmed.wav")
    run("espeak-ng", "-s", "150", "-w", wav, word)
    # Silence off both ends, so that the word's time is its sound.
    run("sox", wav, trimmed, "silence", "1", "0.01", "0.5%", "reverse", "silence", "1", "0.01", "0.5%", "reverse")
    return samples(trimmed, work)


def phoneme_codes(word):
    ipa = subprocess.run(["espeak-ng", "-q", "--ipa", word], check=True, capture_output=True,
                         text=True).stdout
    return [ord(c) for c in ipa if not c.isspace() and ord(c) not in MARKS]


def speech(work):
    words = [w.strip("!?.,") for w in SENTENCE.split()]
    gap = b"\0\0" * (RATE * GAP_MS // 1000)
    data = b""
    timings, phonemes = [], []
    for i, word in enumerate(words):
        if i:
            data += gap
        start = ms_of(data)
        data += word_sound(word, work)
        end = ms_of(data)
        timings.append((start, end, word))
        codes = phoneme_codes(word) or [0x5F]
        step = (end - start) / len(codes)
        for k, code in enumerate(codes):
            phonemes.append((start + round(k * step), end if k == len(codes) - 1 else start + round((k + 1) * step),
                             code))
    return data, timings, phonemes


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_sounds.py OUTDIR")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(out, "DemoChime.s16"), "wb") as f:
            f.write(chime(work))
        data, timings, phonemes = speech(work)
    with open(os.path.join(out, "DemoSpeech.s16"), "wb") as f:
        f.write(data)
    with open(os.path.join(out, "DemoSpeech.tms"), "wb") as f:
        f.write(b"TMSS" + struct.pack(">II", 0, 0) + compact(len(timings)))
        for start, end, word in timings:
            text = word.encode()
            f.write(compact(start) + compact(end) + compact(len(text)) + text)
    with open(os.path.join(out, "DemoSpeech.pho"), "wb") as f:
        f.write(b"PHOS" + struct.pack(">II", 65540, 0) + compact(len(phonemes)))
        for start, end, code in phonemes:
            f.write(compact(start) + compact(end) + compact(code))
    with open(os.path.join(out, "DemoSpeech.txt"), "w") as f:
        f.write(SENTENCE + "\n")


if __name__ == "__main__":
    main()
