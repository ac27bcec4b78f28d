#!/usr/bin/env python3
"""Draws flat integer criteria (numbers joined by + - * / %), folds each left to right
as the criteria language does (no precedence, C truncation, 0 for a division or
remainder by 0, 32-bit wrap) and compares with one `tw-agtool criteria --lines` run."""
import argparse
import random
import subprocess
import sys
import tempfile

INT_MIN, INT_MAX = -(2**31), 2**31 - 1


def wrap(v):
    return (v + 2**31) % 2**32 - 2**31


def c_div(a, b):
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def fold(values, ops):
    acc = values[0]
    for op, v in zip(ops, values[1:]):
        if op == "+":
            acc = wrap(acc + v)
        elif op == "-":
            acc = wrap(acc - v)
        elif op == "*":
            acc = wrap(acc * v)
        elif op == "/":
            acc = 0 if v == 0 else wrap(c_div(acc, v))
        else:
            acc = 0 if v == 0 else wrap(acc - c_div(acc, v) * v)
    return acc


def draw_number(rng):
    kind = rng.random()
    if kind < 0.45:
        return rng.randint(-12, 12)
    if kind < 0.8:
        return rng.randint(-100000, 100000)
    if kind < 0.95:
        return rng.randint(INT_MIN, INT_MAX)
    return rng.choice([INT_MIN, INT_MAX, -1, 0, 1])


def draw(rng):
    count = rng.randint(1, 12)
    values = [draw_number(rng) for _ in range(count)]
    ops = [rng.choice("+-*/%") for _ in range(count - 1)]
    # Spaces around every operator: "5-3" would be the single number 5.
    text = str(values[0])
    for op, v in zip(ops, values[1:]):
        text += " %s %d" % (op, v)
    return text, fold(values, ops)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--count", type=int, default=2000)
    parser.add_argument("--seed", type=int, default=7)
    args = parser.parse_args()

    rng = random.Random(args.seed)
    cases = [draw(rng) for _ in range(args.count)]
    with tempfile.NamedTemporaryFile("w", suffix=".txt") as lines:
        lines.write("".join(text + "\n" for text, _ in cases))
        lines.flush()
        run = subprocess.run([args.tool, "criteria", "--lines", lines.name], capture_output=True, text=True,
                             timeout=240)
    got = run.stdout.splitlines()
    if run.returncode != 0 or len(got) != len(cases):
        print("tw-agtool exited %d with %d lines for %d texts\n%s" % (run.returncode, len(got), len(cases),
                                                                     run.stderr[-2000:]))
        return 1
    wrong = [(text, "int32 %d" % want, line) for (text, want), line in zip(cases, got) if line != "int32 %d" % want]
    for text, want, line in wrong[:20]:
        print("%s: expected %s, got %s" % (text, want, line))
    print("%d of %d texts folded alike" % (len(cases) - len(wrong), len(cases)))
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
