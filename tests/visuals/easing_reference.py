#!/usr/bin/env python3
"""The easing equations evaluated on their own, one line per case: "code t b c d value" (value as repr).

Every code 0 to 41, 42 and 255 at t = 0, d/4, d/2 and d, for two sets of b, c, d. OutIn codes run
the family's Out over the first half and its In over the second.
"""
import math


def linear(t, b, c, d): return c * t / d + b
def quad_out(t, b, c, d): u = t / d; return -c * u * (u - 2) + b
def quad_in(t, b, c, d): u = t / d; return c * u * u + b


def quad_in_out(t, b, c, d):
    v = t / (d / 2)
    return c / 2 * v * v + b if v < 1 else -c / 2 * ((v - 1) * (v - 3) - 1) + b


def expo_out(t, b, c, d): return b + c if t == d else c * (1 - 2 ** (-10 * t / d)) + b
def expo_in(t, b, c, d): return b if t == 0 else c * 2 ** (10 * (t / d - 1)) + b


def expo_in_out(t, b, c, d):
    if t == 0:
        return b
    if t == d:
        return b + c
    v = t / (d / 2)
    return c / 2 * 2 ** (10 * (v - 1)) + b if v < 1 else c / 2 * (2 - 2 ** (-10 * (v - 1))) + b


def power_out(n):
    sign = 1 if n % 2 else -1
    return lambda t, b, c, d: sign * c * ((t / d - 1) ** n + sign) + b


def power_in(n): return lambda t, b, c, d: c * (t / d) ** n + b


def power_in_out(n):
    sign = 1 if n % 2 else -1

    def f(t, b, c, d):
        v = t / (d / 2)
        if v < 1:
            return c / 2 * v ** n + b
        return sign * c / 2 * ((v - 2) ** n + 2 * sign) + b
    return f


def circ_out(t, b, c, d): w = t / d - 1; return c * math.sqrt(1 - w * w) + b
def circ_in(t, b, c, d): u = t / d; return -c * (math.sqrt(1 - u * u) - 1) + b


def circ_in_out(t, b, c, d):
    v = t / (d / 2)
    if v < 1:
        return -c / 2 * (math.sqrt(1 - v * v) - 1) + b
    return c / 2 * (math.sqrt(1 - (v - 2) ** 2) + 1) + b


def sine_out(t, b, c, d): return c * math.sin(t / d * (math.pi / 2)) + b
def sine_in(t, b, c, d): return -c * math.cos(t / d * (math.pi / 2)) + c + b


def elastic_out(t, b, c, d):
    u = t / d
    if u == 1:
        return b + c
    p = d * 0.3
    s = p / 4
    return c * 2 ** (-10 * u) * math.sin((u * d - s) * (2 * math.pi) / p) + c + b


def elastic_in(t, b, c, d):
    u = t / d
    if u == 1:
        return b + c
    w = u - 1
    p = d * 0.3
    s = p / 4
    return -(c * 2 ** (10 * w) * math.sin((w * d - s) * (2 * math.pi) / p)) + b


def elastic_in_out(t, b, c, d):
    v = t / (d / 2)
    if v == 2:
        return b + c
    w = v - 1
    p = d * (0.3 * 1.5)
    s = p / 4
    if v < 1:
        return -0.5 * (c * 2 ** (10 * w) * math.sin((w * d - s) * (2 * math.pi) / p)) + b
    return c * 2 ** (-10 * w) * math.sin((w * d - s) * (2 * math.pi) / p) * 0.5 + c + b


def bounce_out(t, b, c, d):
    u = t / d
    for limit, shift, lift in ((1 / 2.75, 0.0, 0.0), (2 / 2.75, 1.5 / 2.75, 0.75), (2.5 / 2.75, 2.25 / 2.75, 0.9375)):
        if u < limit:
            w = u - shift
            return c * (7.5625 * w * w + lift) + b
    w = u - 2.625 / 2.75
    return c * (7.5625 * w * w + 0.984375) + b


def bounce_in(t, b, c, d): return c - bounce_out(d - t, 0, c, d) + b


def bounce_in_out(t, b, c, d):
    if t < d / 2:
        return bounce_in(t * 2, 0, c, d) * 0.5 + b
    return bounce_out(t * 2 - d, 0, c, d) * 0.5 + c * 0.5 + b


S = 1.70158


def back_out(t, b, c, d): w = t / d - 1; return c * (w * w * ((S + 1) * w + S) + 1) + b
def back_in(t, b, c, d): u = t / d; return c * u * u * ((S + 1) * u - S) + b


def back_in_out(t, b, c, d):
    s = S * 1.525
    v = t / (d / 2)
    if v < 1:
        return c / 2 * (v * v * ((s + 1) * v - s)) + b
    w = v - 2
    return c / 2 * (w * w * ((s + 1) * w + s) + 2) + b


def out_in(out_f, in_f):
    def f(t, b, c, d):
        if t < d / 2:
            return out_f(t * 2, b, c / 2, d)
        return in_f(t * 2 - d, b + c / 2, c / 2, d)
    return f


FAMILIES = [
    (quad_out, quad_in, quad_in_out), (expo_out, expo_in, expo_in_out),
    (power_out(3), power_in(3), power_in_out(3)), (power_out(4), power_in(4), power_in_out(4)),
    (power_out(5), power_in(5), power_in_out(5)), (circ_out, circ_in, circ_in_out),
    (sine_out, sine_in, sine_out), (elastic_out, elastic_in, elastic_in_out),
    (bounce_out, bounce_in, bounce_in_out), (back_out, back_in, back_in_out),
]
TABLE = {1: linear}
for k, (o, i, io) in enumerate(FAMILIES):
    base = 2 + 4 * k
    TABLE.update({base: o, base + 1: i, base + 2: io, base + 3: out_in(o, i)})


def main():
    for b, c, d in ((3.0, 7.5, 2.0), (-1.0, -4.0, 800.0)):
        for code in list(range(0, 42)) + [42, 255]:
            for t in (0.0, d / 4, d / 2, d):
                f = TABLE.get(code)
                print(code, repr(t), repr(b), repr(c), repr(d), repr(f(t, b, c, d) if f else 0.0))


if __name__ == "__main__":
    main()
