#!/usr/bin/env python3
"""The demo login card's grid, read from a shot of the program's window: the field
boxes, the "Log in" button, the labels and (with --status) the status line share one
left and one right edge; each label stands over its box as the other does; the card
keeps as much of itself under the button as over the logo, and nothing but the card
is there. Reads the shot as PPM on the standard input; prints what it measured, one
line each, and ends with 1 when a check fails.

  convert SHOT.png ppm:- | login_card_grid.py DX DY [--status]

DX, DY: where the 1024 x 768 stage's top left lies in the shot. Places are found by
colour (tools/demo-data/LoginTexts.h): the card, the field boxes, the button's face.
"""
import sys

CARD = (0x1E, 0x2A, 0x3A)
FIELD = (0xF4, 0xF4, 0xF8)
BUTTON = (0x2E, 0x7D, 0x5B)
# A column through the card left of everything on it, and one through the boxes and the
# button right of any text in them.
CARD_X, PARTS_X = 262, 700


def read_ppm(data):
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    if fields[0] != b"P6" or fields[3] != b"255":
        sys.exit("not an 8-bit PPM")
    return int(fields[1]), int(fields[2]), data[at + 1:]


def main():
    dx, dy = int(sys.argv[1]), int(sys.argv[2])
    status = "--status" in sys.argv[3:]
    width, height, pixels = read_ppm(sys.stdin.buffer.read())

    def at(x, y):
        i = ((y + dy) * width + x + dx) * 3
        return tuple(pixels[i:i + 3])

    def near(p, want, tolerance=24):
        return all(abs(a - b) <= tolerance for a, b in zip(p, want))

    def light(p):
        return min(p) >= 150

    failed = []

    def check(ok, what):
        print(("ok   " if ok else "FAIL ") + what)
        if not ok:
            failed.append(what)

    # Runs of rows of a colour down a column: [(first, last), ...].
    def runs(x, colour, top=0, bottom=768):
        found, start = [], None
        for y in range(top, bottom):
            if near(at(x, y), colour):
                start = y if start is None else start
            elif start is not None:
                found.append((start, y - 1))
                start = None
        if start is not None:
            found.append((start, bottom - 1))
        return found

    card = max(runs(CARD_X, CARD), key=lambda r: r[1] - r[0])
    boxes = [r for r in runs(PARTS_X, FIELD, card[0], card[1]) if r[1] - r[0] >= 10]
    buttons = [r for r in runs(PARTS_X, BUTTON, card[0], card[1]) if r[1] - r[0] >= 10]
    print("card rows %d..%d, box rows %s, button rows %s" % (card[0], card[1], boxes, buttons))
    if len(boxes) != 2 or len(buttons) != 1:
        check(False, "two field boxes and a button down the column x=%d" % PARTS_X)
        return 1
    button = buttons[0]

    # The outer edges of a part on a row: the first and the last pixel that is not the card.
    def edges(y):
        left = CARD_X
        while near(at(left, y), CARD):
            left += 1
        right = 1024 - CARD_X
        while near(at(right, y), CARD):
            right -= 1
        return left, right

    parts = {"user name box": edges((boxes[0][0] + boxes[0][1]) // 2),
             "password box": edges((boxes[1][0] + boxes[1][1]) // 2),
             "button": edges((button[0] + button[1]) // 2)}
    for name, (left, right) in parts.items():
        print("%s: %d..%d" % (name, left, right))
    left, right = parts["user name box"]
    for name, (l, r) in parts.items():
        check(abs(l - left) <= 1 and abs(r - right) <= 1, "the %s spans the grid %d..%d" % (name, left, right))

    # Light ink on the card between two rows: its leftmost column and its first and last rows.
    def ink(top, bottom):
        xs, ys = [], []
        for y in range(top, bottom):
            for x in range(CARD_X, 1024 - CARD_X):
                if light(at(x, y)):
                    xs.append(x)
                    ys.append(y)
        return (min(xs), min(ys), max(ys)) if xs else None

    # A glyph's own side bearing: the ink starts a pixel or two in from its place.
    def on_left_edge(x):
        return left <= x <= left + 3

    # The labels: the ink over each box, below what is above it (the logo and wordmark, the first box).
    labels = [ink(boxes[0][0] - 30, boxes[0][0] - 1), ink(boxes[0][1] + 3, boxes[1][0] - 1)]
    for name, label, box in zip(("user name", "password"), labels, boxes):
        if not label:
            check(False, "a label over the %s box" % name)
            continue
        print("%s label: left %d, rows %d..%d" % (name, label[0], label[1], label[2]))
        check(on_left_edge(label[0]), "the %s label starts at the grid's left edge" % name)
        check(label[2] < box[0], "the %s label stands over its box" % name)
    if all(labels):
        check(abs((boxes[0][0] - labels[0][2]) - (boxes[1][0] - labels[1][2])) <= 1,
              "each label as far over its box as the other")

    between = ink(boxes[1][1] + 3, button[0] - 2)
    if status:
        if not between:
            check(False, "words in the status line")
        else:
            print("status line: left %d, rows %d..%d" % between)
            check(on_left_edge(between[0]), "the status line starts at the grid's left edge")
    else:
        check(between is None, "nothing between the password box and the button")

    # As much card under the button as over the logo, and only card there.
    logo_top = card[0]
    while near(at(380, logo_top), CARD):
        logo_top += 1
    above, below = logo_top - card[0], card[1] - button[1]
    print("card over the logo %d rows, under the button %d rows" % (above, below))
    check(abs(above - below) <= 3, "as much card under the button as over the logo")
    check(all(near(at(x, y), CARD) for y in range(button[1] + 3, card[1] - 3) for x in range(CARD_X, 1024 - CARD_X)),
          "nothing but the card under the button")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
