#!/usr/bin/env python3
"""Activity graphs in their stored stream form, written from the format's tables alone
(on twwire.py's value encoder), for comparing with what the C++ code writes.

  agstream.py CASE [--order le|be]   prints the hex of the stored form of the case's graph

Cases:
  start       one start node "Only" (oid 4) without follower
  shared      start "S" -> activity "A1" (oid 11) -> link -> activity "A2" (oid 12) -> stop;
              both activities share one definition "Shared" (oid 5, asset "S1" type 1,
              action null "x" autoDone) and one information record
  none        no root
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import twwire  # noqa: E402

VERSION = 23


class Body:
    def __init__(self, order):
        self.order = order
        self.parts = []
        self.depth = 0

    def value(self, kind, value):
        self.parts.append(twwire.encode_value(kind, value, self.depth, self.order))
        return self

    def long(self, v):
        return self.value("long", v)

    def byte(self, v):
        return self.value("char", v)

    def string(self, text):
        return self.value("string", text.encode())

    def table(self, count):
        # A table count: tag 11 and a 4-byte count, no level of its own.
        self.parts.append(bytes([11]) + struct.pack(twwire.fmt(self.order) + "I", count))
        return self

    def vector(self, elements, write):
        self.parts.append(bytes([10]) + struct.pack(twwire.fmt(self.order) + "I", len(elements)))
        self.depth += 1
        for element in elements:
            write(self, element)
        self.depth -= 1
        return self

    def bytes(self):
        return b"".join(self.parts)


def asset_key(body, key):
    name, kind, second = key
    body.string(name).byte(kind).string(second)


def asset_aware(body):
    # aliases, values (tables), assets (list), parameters (table): all empty here
    body.table(0).table(0)
    body.vector([], asset_key)
    body.table(0)


def node_head(body, name, oid):
    body.string(name).long(oid)
    asset_aware(body)


def join(body, name, kind, follower):
    node_head(body, name, 0)
    body.byte(kind).long(follower)


def stored(body):
    order = body.order
    values = body.bytes()
    total = twwire.HEADER_SIZE + len(values) + 4
    header = b"TW" + bytes([1 if order == "little" else 0, 0]) + struct.pack(twwire.fmt(order) + "III", total, 0, 0)
    return header + values + b"\x0fEND"


def case_start(order):
    b = Body(order)
    b.long(VERSION).table(1).long(1).string("start")
    node_head(b, "Only", 4)
    b.byte(1).long(0)
    b.long(1)
    return stored(b)


def case_shared(order):
    b = Body(order)
    nodes = [(1, "start"), (2, "Activity"), (3, "link"), (4, "Activity"), (5, "stop")]
    b.long(VERSION).table(len(nodes))
    for ident, name in nodes:
        b.long(ident).string(name)
    join(b, "S", 1, 2)

    def activity(name, oid, follower, first):
        node_head(b, name, oid)
        b.long(follower).byte(0).byte(1)
        b.long(1)  # information id
        if first:
            b.string("Sums").string("Teach").long(2).string("{score}")
        b.long(1)  # definition id
        if first:
            b.string("A").long(5).string("Shared").string("").string("Activity").byte(0).byte(0)
            b.vector([("S1", 1, "")], asset_key)
            b.string("null").string("x").byte(1).string("")

    activity("A1", 11, 3, True)
    join(b, "", 3, 4)
    activity("A2", 12, 5, False)
    join(b, "", 2, 0)
    b.long(1)
    return stored(b)


def case_none(order):
    b = Body(order)
    b.long(VERSION).table(0).long(0)
    return stored(b)


CASES = {"start": case_start, "shared": case_shared, "none": case_none}


def main(argv):
    if not argv or argv[0] not in CASES:
        sys.stderr.write(__doc__)
        return 2
    order = sys.byteorder
    if len(argv) == 3 and argv[1] == "--order":
        order = twwire.ORDER_NAMES[argv[2]]
    sys.stdout.write(CASES[argv[0]](order).hex() + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
