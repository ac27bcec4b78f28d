#!/usr/bin/env python3
"""Checks the language natives bit for bit against this file's own reading of them.

Draws COUNT groups of inputs from a generator seeded with SEED (angles of every
size, values near atan2's floor, non-finite ones), runs the LangOracle class
through tw-ovorun with them, and compares each printed value with what the fast
sine and cosine, atan2, atan2Degs, mod and the Ran generator (with srand mixing
into its state) give here. Doubles travel exactly as MANTISSA:EXPONENT.
Exit 0 when every value agrees, 1 otherwise.
"""
import argparse
import math
import random
import struct
import subprocess
import sys
import tempfile

TWO_PI = 6.283185005187988
HALF_PI = 1.570796251296997
TWO_OVER_PI = 0.6366198062896729
MANY_TURNS = 1048576.0 * TWO_PI
ATAN2_FLOOR = 1.0000000116860974e-07
DEGREES_PI = 3.141592502593994
MASK = (1 << 64) - 1


def reduce_angle(x):
    """The quadrant and rest of the angle; None for a non-finite one."""
    if not math.isfinite(x):
        return None
    if x > MANY_TURNS or x < -MANY_TURNS:
        x = math.fmod(x, TWO_PI)
    while x > TWO_PI:
        x -= TWO_PI
    while x < 0.0:
        x += TWO_PI
    q = int(x * TWO_OVER_PI)
    return q % 4, x - float(q) * HALF_PI


def sin_kernel(t):
    t2 = t * t
    return t * (1.0 + t2 * (0.00761 * t2 - 0.16605))


def cos_kernel(t):
    t2 = t * t
    return 1.0 + t2 * (0.03705 * t2 - 0.4967)


def fast_sin(x):
    reduced = reduce_angle(x)
    if reduced is None:
        return math.nan
    q, r = reduced
    return [sin_kernel(r), sin_kernel(HALF_PI - r), -sin_kernel(r), -sin_kernel(HALF_PI - r)][q]


def fast_cos(x):
    reduced = reduce_angle(x)
    if reduced is None:
        return math.nan
    q, r = reduced
    return [cos_kernel(r), -cos_kernel(HALF_PI - r), -cos_kernel(r), cos_kernel(HALF_PI - r)][q]


def atan2(y, x):
    if abs(y) < ATAN2_FLOOR and abs(x) < ATAN2_FLOOR:
        return 0.0
    return math.atan2(y, x)


def to_float(d):
    return struct.unpack('<f', struct.pack('<f', d))[0]


def fmod_float(a, b):
    if b == 0.0 or not math.isfinite(a) or math.isnan(b):
        return math.nan
    return to_float(math.fmod(a, b))


class Ran:
    """Numerical Recipes' Ran, seeded with 0 as the natives start."""

    def __init__(self):
        self.v = 4101842887655102017
        self.w = 1
        self.u = 0
        self.mix(0)

    def int64(self):
        self.u = (self.u * 2862933555777941757 + 7046029254386353087) & MASK
        self.v ^= self.v >> 17
        self.v ^= (self.v << 31) & MASK
        self.v ^= self.v >> 8
        self.w = (4294957665 * (self.w & 0xFFFFFFFF) + (self.w >> 32)) & MASK
        x = self.u ^ ((self.u << 21) & MASK)
        x ^= x >> 35
        x ^= (x << 4) & MASK
        return ((x + self.v) & MASK) ^ self.w

    def mix(self, seed):
        self.u = (seed & MASK) ^ self.v
        self.int64()
        self.v = self.u
        self.int64()
        self.w = self.v
        self.int64()

    def rand(self):
        return float(self.int64()) * 2.0 ** -64


def exact(d):
    if math.isnan(d):
        return 'nan'
    if d == 0.0:
        return '-0' if math.copysign(1.0, d) < 0 else '0'
    if math.isinf(d):
        return 'inf' if d > 0 else '-inf'
    m, e = math.frexp(abs(d))
    mantissa = int(m * 2 ** 53)
    return '%d:%d' % (-mantissa if d < 0 else mantissa, e - 53)


def encode(d):
    """The argument text of a finite double, or of an infinity (overflowing doubling)."""
    if math.isinf(d):
        return '%d:2000' % (1 if d > 0 else -1)
    return exact(d) if d != 0.0 else '0:0'


def draw_angle(rng):
    kind = rng.randrange(10)
    if kind < 5:
        return rng.uniform(-50.0, 50.0)
    if kind == 5:
        return rng.choice([0.0, HALF_PI, -HALF_PI, TWO_PI, 2 * TWO_PI, TWO_PI / 4 * rng.randrange(-9, 9)])
    if kind == 6:
        return rng.uniform(-2e4, 2e4)
    if kind == 7:
        return rng.choice([-1.0, 1.0]) * rng.uniform(1e7, 1e12)
    if kind == 8:
        return rng.choice([-1.0, 1.0]) * rng.uniform(0.0, 2.5e-7)
    return rng.choice([math.inf, -math.inf, 1e-300, 3.0])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--runner', required=True)
    parser.add_argument('--classes', required=True)
    parser.add_argument('--count', type=int, default=2000)
    parser.add_argument('--seed', type=int, default=7)
    options = parser.parse_args()

    rng = random.Random(options.seed)
    groups = []
    for _ in range(options.count):
        x, y = draw_angle(rng), draw_angle(rng)
        a = to_float(rng.uniform(-1e4, 1e4))
        b = to_float(rng.choice([rng.uniform(-100.0, 100.0), rng.uniform(-1.0, 1.0), 0.0, 7.0]))
        groups.append((x, y, a, b))

    seed = options.seed
    generator = Ran()
    generator.mix(seed)
    expected = []
    for g, (x, y, a, b) in enumerate(groups):
        if g == len(groups) // 2:
            generator.mix(seed)
        values = [fast_sin(x), fast_cos(x), atan2(y, x), atan2(y, x) * 180.0 / DEGREES_PI, fmod_float(a, b),
                  generator.rand()]
        expected.append(' '.join(exact(v) for v in values))

    args = [str(seed)]
    for group in groups:
        args.extend(encode(v) for v in group)
    with tempfile.TemporaryDirectory() as data:
        run = subprocess.run([options.runner, '--data', data, '--classes', options.classes, 'LangOracle'] + args,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=100)
    if run.returncode != 0:
        print('tw-ovorun exited %d: %s' % (run.returncode, run.stderr.strip()), file=sys.stderr)
        return 1
    got = run.stdout.rstrip('\n').split('\n')
    if len(got) != len(expected):
        print('%d lines printed, %d expected' % (len(got), len(expected)), file=sys.stderr)
        return 1
    names = ['sin', 'cos', 'atan2', 'atan2Degs', 'mod', 'rand']
    wrong = 0
    for g, (want, have) in enumerate(zip(expected, got)):
        for name, w, h in zip(names, want.split(' '), have.split(' ')):
            if w != h:
                wrong += 1
                if wrong <= 10:
                    print('group %d %s%s: want %s, got %s' % (g, name, groups[g], w, h), file=sys.stderr)
    if wrong:
        print('%d of %d values differ' % (wrong, 6 * len(groups)), file=sys.stderr)
        return 1
    print('%d values agree' % (6 * len(groups)))
    return 0


if __name__ == '__main__':
    sys.exit(main())
