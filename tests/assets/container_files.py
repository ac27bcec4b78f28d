#!/usr/bin/env python3
"""Container store files (".twc" data file, ".twi" index), written and read on their own
terms, so that tests can check the store against a second reading of the format.

  write BASE ORDER VERSION RECORD...   writes BASE.twc; ORDER is "little" or "big"; each
                                        RECORD is name:revision:size:written:state, the data
                                        being the first `written` bytes of the test pattern
  dump BASE                             prints the data file's header and records, then the
                                        index when there is one
"""
import os
import struct
import sys


def pattern(n):
    return bytes((i * 7 + 3) % 251 for i in range(n))


def compact_uint(v, order):
    if v <= 253:
        return bytes([v])
    if v <= 65534:
        return b"\xfe" + struct.pack(order + "H", v)
    return b"\xff" + struct.pack(order + "I", v)


def write(base, order_name, version, records):
    order = "<" if order_name == "little" else ">"
    out = bytearray(compact_uint(0x01234567, order) + compact_uint(version, order))
    for record in records:
        name, revision, size, written, state = record.rsplit(":", 4)
        revision, size, written, state = int(revision), int(size), int(written), int(state)
        raw = name.encode()
        out += struct.pack(order + "I", len(raw)) + raw
        header_offset = len(out)
        data_offset = header_offset + 28
        out += struct.pack(order + "IIIIiII", revision, written, size, size, state, header_offset, data_offset)
        out += pattern(written) + bytes(size - written)
    with open(base + ".twc", "wb") as f:
        f.write(out)


class Reader:
    def __init__(self, data, compact, order="<"):
        self.data, self.pos, self.compact, self.order = data, 0, compact, order

    def take(self, n):
        if self.pos + n > len(self.data):
            raise EOFError("short")
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def uint(self):
        if not self.compact:
            return struct.unpack(self.order + "I", self.take(4))[0]
        b = self.take(1)[0]
        if b < 0xFE:
            return b
        if b == 0xFE:
            return struct.unpack(self.order + "H", self.take(2))[0]
        return struct.unpack(self.order + "I", self.take(4))[0]

    def int(self):
        if not self.compact:
            return struct.unpack(self.order + "i", self.take(4))[0]
        b = struct.unpack("b", self.take(1))[0]
        if -126 <= b <= 125:
            return b
        if b == 126:
            return struct.unpack(self.order + "h", self.take(2))[0]
        return struct.unpack(self.order + "i", self.take(4))[0]

    def string(self):
        return self.take(self.uint()).decode()

    def header(self):
        revision, written, size, capacity = self.uint(), self.uint(), self.uint(), self.uint()
        state = self.int()
        return revision, written, size, capacity, state, self.uint(), self.uint()


def check_header(reader, magic):
    for order in ("<", ">"):
        reader.pos, reader.order = 0, order
        if reader.uint() == magic:
            return order, reader.uint()
    raise ValueError("not a container")


def dump(base):
    with open(base + ".twc", "rb") as f:
        data = f.read()
    r = Reader(data, True)
    order, version = check_header(r, 0x01234567)
    print("data", "little" if order == "<" else "big", version, len(data))
    r.compact = False
    while r.pos < len(data):
        name = r.string()
        h = r.header()
        body = data[r.pos:r.pos + h[1]]
        print("record", name, *h, body.hex() if len(body) <= 64 else "%d-bytes" % len(body))
        r.pos += h[3]
    index = base + ".twi"
    if not os.path.exists(index):
        print("no-index")
        return
    with open(index, "rb") as f:
        data = f.read()
    r = Reader(data, True)
    _, version = check_header(r, 0xFEDCBA97)
    if version == 0:
        size = r.uint()
    else:
        size = struct.unpack(">I", data[-4:])[0]
    print("index", version, size)

    def node(prefix):
        for _ in range(r.uint()):
            name = r.string()
            print("file", prefix + name, *r.header())
        for _ in range(r.uint()):
            node(prefix + r.string() + "\\")

    node("")
    for _ in range(r.uint()):
        name = r.string()
        print("partial", name, *r.header())
    print("totals", r.uint(), r.uint())


if __name__ == "__main__":
    if sys.argv[1] == "write":
        write(sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5:])
    elif sys.argv[1] == "dump":
        dump(sys.argv[2])
