#!/usr/bin/env python3
"""Checks Geometry.interCircCirc and distanceFrom against this file's own reading.

Runs the Circles class through tw-ovorun with the numbers (six per pair of
circles: x1 y1 r1 x2 y2 r2) and compares each printed line with the
intersection points computed here: four zeros when the circles do not meet or
share their centre, else the chord's end points; then the centres' distance.
Exit 0 when every value agrees within 1e-4, 1 otherwise.
"""
import argparse
import math
import subprocess
import sys

TOLERANCE = 1e-4


def intersection(x1, y1, r1, x2, y2, r2):
    d = math.hypot(x2 - x1, y2 - y1)
    if d == 0.0 or d > r1 + r2 or d < abs(r1 - r2):
        return [0.0, 0.0, 0.0, 0.0]
    a = (r1 * r1 - r2 * r2 + d * d) / (2 * d)
    h = math.sqrt(max(r1 * r1 - a * a, 0.0))
    px = x1 + a * (x2 - x1) / d
    py = y1 + a * (y2 - y1) / d
    return [px - h * (y2 - y1) / d, py + h * (x2 - x1) / d,
            px + h * (y2 - y1) / d, py - h * (x2 - x1) / d]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runner", required=True)
    parser.add_argument("--classes", required=True)
    parser.add_argument("numbers", nargs="+")
    args = parser.parse_args()
    if len(args.numbers) % 6:
        parser.error("the numbers come in sixes")
    out = subprocess.run([args.runner, "--classes", args.classes, "Circles"] + args.numbers,
                         capture_output=True, text=True, timeout=60)
    if out.returncode != 0:
        print(out.stdout + out.stderr, file=sys.stderr)
        return 1
    lines = out.stdout.split("\n")
    values = [float(v) for v in args.numbers]
    bad = 0
    for i in range(len(values) // 6):
        c = values[6 * i:6 * i + 6]
        want = intersection(*c) + [math.hypot(c[3] - c[0], c[4] - c[1])]
        got = [float(v) for v in lines[i].split()] if i < len(lines) else []
        if len(got) != 5 or any(abs(g - w) > TOLERANCE for g, w in zip(got, want)):
            print("circles %s: got %s, want %s" % (c, got, want), file=sys.stderr)
            bad += 1
    print("%d of %d agree" % (len(values) // 6 - bad, len(values) // 6))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
