#!/usr/bin/env python3
"""Splits texts into words the way the text model steps through them.

A word is a longest stretch of characters outside the 37 delimiters; it starts at the first
character outside the skip set (a hyphen and the delimiters), so a leading hyphen never starts
a word while a hyphen inside one does not end it.

  text_words.py TEXT...   prints, per text, one line of "start end" pairs in UTF-16 units
                          (TEXT takes \\uXXXX escapes)
"""
import sys

DELIMITERS = (" ,.?!~`@#$%^&*()+={}[]|\\:;\"<>/"
              "\u201c\u201d]^\u2014\u00a1\u00bf")
SKIP = "-" + DELIMITERS


def units(text):
    """The text as UTF-16 code units (a character outside the BMP counts two)."""
    raw = text.encode("utf-16-le", "surrogatepass")
    return [chr(int.from_bytes(raw[i:i + 2], "little")) for i in range(0, len(raw), 2)]


def words(text):
    u = units(text)
    out, i = [], 0
    while True:
        while i < len(u) and u[i] in SKIP:
            i += 1
        if i >= len(u):
            return out
        end = i + 1
        while end < len(u) and u[end] not in DELIMITERS:
            end += 1
        out.append((i, end))
        i = end + 1


if __name__ == "__main__":
    assert len(DELIMITERS) == 37
    for arg in sys.argv[1:]:
        text = arg.encode("utf-8", "surrogatepass").decode("unicode_escape") if "\\u" in arg or "\\U" in arg \
            else arg
        print(" ".join(f"{s} {e}" for s, e in words(text)))
