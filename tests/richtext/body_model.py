#!/usr/bin/env python3
"""A model of the plain text body's position space, written from the rules alone.

An unwrapped body (zero bounds: every row is a paragraph or a piece a tab cut off) is a list
of rows, each its text and whether it ends its line. Every row boundary takes one position,
the separator, which belongs to the row before it. The model knows: insertText, a line break,
a tab, deleteChar, replaceRange across rows and setText with CR and LF mixes.

  body_model.py --seed S --sequences N [--steps M]
      prints N seeded edit sequences for a test to replay, one command a line:
        seq                           a new, empty body
        op insert P HEX | op break P | op tab P | op delete P | op replace S E HEX | op settext HEX
        expect HEX ROWS INDEXES       the text with its line breaks (LF), the rows as start,length;...
                                      and rowIndexOf for every position from 0 to the length + 1
      texts are hex of their UTF-8 bytes ("-" for an empty text, "-" for no rows).
  body_model.py --aligned --seed S --sequences N [--steps M]
      the same for the aligned body's position space: no separators, a line end is the last
      character of its row, a row's end position belongs to the next row, an emptied row
      stays, text typed after a last line end starts a new row, and a tab is a character of
      its own (at the start of a wrapped row, the row above's last).
"""
import argparse
import random
import sys

LETTERS = "abcdefgh "


def hexed(text):
    return text.encode("utf-8").hex() or "-"


class Body:
    def __init__(self):
        self.rows = []  # [text, ends_line]

    def length(self):
        if not self.rows:
            return 0
        return sum(len(t) for t, _ in self.rows) + len(self.rows) - 1

    def starts(self):
        out, s = [], 0
        for t, _ in self.rows:
            out.append(s)
            s += len(t) + 1
        return out

    def holding(self, p):
        """The row whose extent holds p (its separator included), or None."""
        for i, (start, (t, _)) in enumerate(zip(self.starts(), self.rows)):
            if start <= p <= start + len(t):
                return i
        return None

    def row_index_of(self, p):
        if p == 0 or not self.rows:
            return 0
        i = self.holding(p)
        return len(self.rows) - 1 if i is None else i

    def insert(self, p, text):
        i = self.holding(p)
        if i is None:
            if not self.rows:
                self.rows.append(["", False])
            i = len(self.rows) - 1
            rel = len(self.rows[i][0])
        else:
            rel = p - self.starts()[i]
        t = self.rows[i][0]
        self.rows[i][0] = t[:rel] + text + t[rel:]

    def split(self, p, tab):
        if not self.rows:
            self.rows.append(["", False])
        i = self.row_index_of(p)
        rel = p - self.starts()[i]
        t, ends = self.rows[i]
        rel = max(0, min(rel, len(t)))
        # A line break ends the first part's line; a tab only cuts the row.
        self.rows[i] = [t[:rel], not tab]
        self.rows.insert(i + 1, [t[rel:], ends])

    def delete(self, p):
        i = self.holding(p)
        if i is None:
            if not self.rows:
                return
            i = len(self.rows) - 1
            rel = len(self.rows[i][0])
        else:
            rel = p - self.starts()[i]
        t = self.rows[i][0]
        if rel < len(t):
            self.rows[i][0] = t[:rel] + t[rel + 1:]
        if not self.rows[i][0]:
            del self.rows[i]

    def replace(self, s, e, text):
        if not self.rows or self.length() == 0:
            if not self.rows:
                self.rows.append(["", False])
            self.rows[-1][0] = text
            return
        starts = self.starts()
        touched = [i for i, start in enumerate(starts) if overlaps(s, e, start, start + len(self.rows[i][0]))]
        gone = []
        for n, i in enumerate(touched):
            t = self.rows[i][0]
            if n == 0:
                # The first row's part becomes the text; the rows after lose what the range holds of them.
                a = max(0, s - starts[i])
                b = min(len(t), e - starts[i])
                self.rows[i][0] = t[:a] + text + t[max(a, b):]
            else:
                self.rows[i][0] = t[min(len(t), e - starts[i]):]
                if not self.rows[i][0]:
                    gone.append(i)
        for i in reversed(gone):
            del self.rows[i]

    def set_text(self, text):
        text = text.replace("\n", "")
        pieces = text.split("\r")
        self.rows = [[piece, True] for piece in pieces[:-1]]
        if pieces[-1]:
            self.rows.append([pieces[-1], False])

    def text_with_breaks(self):
        return "".join(t + ("\n" if ends else "") for t, ends in self.rows)


class AlignedBody:
    """Rows of [text, ends_line]; a line end counts as the row's last character."""

    def __init__(self):
        self.rows = []

    def extents(self):
        out, s = [], 0
        for t, ends in self.rows:
            out.append((s, s + len(t) + (1 if ends else 0)))
            s = out[-1][1]
        return out

    def length(self):
        return sum(len(t) + (1 if ends else 0) for t, ends in self.rows)

    def starts(self):
        return [s for s, _ in self.extents()]

    def lengths(self):
        return [e - s for s, e in self.extents()]

    def row_index_of(self, p):
        if not self.rows:
            return 0
        for i, (s, e) in enumerate(self.extents()):
            if s <= p < e:
                return i
        return len(self.rows) - 1

    def rows_in_range(self, low, high):
        """No empty extents; not a row ending its line when the range starts at its end."""
        out = []
        for i, (s, e) in enumerate(self.extents()):
            if s == e or not overlaps(low, high, s, e):
                continue
            if low == e and self.rows[i][1]:
                continue
            out.append(i)
        return out

    def insert(self, p, text):
        if self.rows and p >= self.length() and self.rows[-1][1]:
            self.rows.append(["", False])
        touched = self.rows_in_range(p, p)
        if touched:
            i = touched[0]
            rel = p - self.extents()[i][0]
        else:
            if not self.rows:
                self.rows.append(["", False])
            i = len(self.rows) - 1
            rel = len(self.rows[i][0])
        t = self.rows[i][0]
        self.rows[i][0] = t[:rel] + text + t[rel:]

    def split(self, p):
        if not self.rows:
            self.rows.append(["", False])
        i = self.row_index_of(p)
        start = self.extents()[i][0]
        t, ends = self.rows[i]
        rel = max(0, min(p - start, len(t) + (1 if ends else 0)))
        if rel == 0 and i > 0 and not self.rows[i - 1][1]:
            self.rows[i - 1][1] = True  # a break at the start of a wrapped row ends the row above
            return
        if rel > len(t):
            self.rows.insert(i + 1, ["", True])  # after the last line end: a line of its own
            return
        self.rows[i] = [t[:rel], True]
        self.rows.insert(i + 1, [t[rel:], ends])

    def tab(self, p):
        """A tab run: where typing would go, except at the start of a wrapped row (the row above's end)."""
        if self.rows and p >= self.length() and self.rows[-1][1]:
            self.rows.append(["", False])
        if not self.rows:
            self.rows.append(["", False])
        i = self.row_index_of(p)
        t, ends = self.rows[i]
        rel = max(0, min(p - self.extents()[i][0], len(t)))
        if rel == 0 and i > 0 and not self.rows[i - 1][1]:
            self.rows[i - 1][0] += "\t"
            return
        self.rows[i][0] = t[:rel] + "\t" + t[rel:]

    def delete(self, p):
        if not self.rows:
            return
        i = self.row_index_of(p)
        rel = p - self.extents()[i][0]
        t, ends = self.rows[i]
        if 0 <= rel < len(t):
            self.rows[i][0] = t[:rel] + t[rel + 1:]
        elif rel == len(t) and ends:
            self.rows[i][1] = False

    def replace(self, s, e, text):
        if not self.rows:
            self.rows.append([text, False])
            return
        touched = self.rows_in_range(s, e)
        extents = self.extents()
        gone = []
        for n, i in enumerate(touched):
            start, end = extents[i]
            t, ends = self.rows[i]
            if n == 0:
                # The range's runs merge into one that takes the text; a line end in it stays.
                a = max(0, s - start)
                b = min(end - start, e - start)
                self.rows[i][0] = t[:a] + text + t[max(a, b):]
            else:
                k = min(end - start, e - start)
                self.rows[i][0] = t[min(k, len(t)):]
                if k > len(t):
                    self.rows[i][1] = False
                if not self.rows[i][0] and not self.rows[i][1]:
                    gone.append(i)
        for i in reversed(gone):
            del self.rows[i]

    def set_text(self, text):
        pieces = text.replace("\r", "").split("\n")
        self.rows = [[piece, True] for piece in pieces[:-1]]
        if pieces[-1]:
            self.rows.append([pieces[-1], False])

    def text_with_breaks(self):
        return "".join(t + ("\n" if ends else "") for t, ends in self.rows)


def overlaps(a_low, a_high, b_low, b_high):
    """TSelection::overlaps, the range (a) asking: an empty range is inside a row, its ends included."""
    if a_low < b_low < a_high:
        return True
    if a_low < b_high < a_high:
        return True
    return b_low <= a_low and b_high >= a_high


def word(rng):
    return "".join(rng.choice(LETTERS) for _ in range(rng.randint(1, 5)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seed", type=int, required=True)
    parser.add_argument("--sequences", type=int, default=1000)
    parser.add_argument("--steps", type=int, default=12)
    parser.add_argument("--aligned", action="store_true")
    args = parser.parse_args()
    rng = random.Random(args.seed)
    out = []
    for _ in range(args.sequences):
        body = AlignedBody() if args.aligned else Body()
        out.append("seq")
        for _ in range(rng.randint(1, args.steps)):
            n = body.length()
            p = rng.randint(0, n + 1)
            roll = rng.random()
            if roll < 0.3:
                text = word(rng)
                out.append("op insert %d %s" % (p, hexed(text)))
                body.insert(p, text)
            elif roll < 0.45:
                out.append("op break %d" % p)
                if args.aligned:
                    body.split(p)
                else:
                    body.split(p, False)
            elif roll < 0.52 and args.aligned:
                out.append("op tab %d" % p)
                body.tab(p)
            elif roll < 0.52:
                out.append("op tab %d" % p)
                body.split(p, True)
            elif roll < 0.7:
                out.append("op delete %d" % p)
                body.delete(p)
            elif roll < 0.88:
                s = rng.randint(0, n)
                e = rng.randint(s, n + 1)
                text = word(rng)
                out.append("op replace %d %d %s" % (s, e, hexed(text)))
                body.replace(s, e, text)
            else:
                text = "".join(rng.choice(["a", "b", " ", "\r", "\n", "\r\n"]) for _ in range(rng.randint(0, 8)))
                out.append("op settext %s" % hexed(text))
                body.set_text(text)
            if args.aligned:
                rows = ";".join("%d,%d" % (s, n) for s, n in zip(body.starts(), body.lengths())) or "-"
            else:
                rows = ";".join("%d,%d" % (s, len(t)) for s, (t, _) in zip(body.starts(), body.rows)) or "-"
            indexes = ",".join(str(body.row_index_of(q)) for q in range(body.length() + 2))
            out.append("expect %s %s %s" % (hexed(body.text_with_breaks()), rows, indexes))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
