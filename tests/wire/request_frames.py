#!/usr/bin/env python3
"""Request frames written and read independently of the C++ code, with struct.

  request_frames.py write                    prints "<frame> <order> <hex>" for every frame in both orders
  request_frames.py check <frame> <order> <hex>
                                             reads a frame written by the C++ code value by value,
                                             compares the values and the bytes, prints "ok"

Every frame has interface "TestService", the frame's name as command and the reply flag set.
A value is (type, value); a type is a name or ("vector", element type) or ("map", value type).
Generic values are (kind, value) pairs under the type "variant".
"""
import struct
import sys

INTERFACE = b"TestService"

TAGS = {"longlong": 1, "long": 2, "ulong": 2, "short": 3, "ushort": 3, "char": 4, "bool": 4,
        "float": 5, "double": 6, "string": 7, "blob": 9, "vector": 10, "map": 11,
        "exception": 13, "null": 14, "end": 15, "date": 16, "time": 17, "time64": 18}
NUMBER_FORMATS = {"longlong": "q", "long": "i", "ulong": "I", "short": "h", "ushort": "H", "char": "B",
                  "bool": "?", "float": "f", "double": "d", "date": "d", "time": "I", "time64": "q"}
COMPACT = ("long", "ulong", "short", "ushort", "char", "bool")

ALL_BYTES = bytes(range(256)) + b"ab"

FRAMES = {
    "scalars": [
        ("longlong", -1234567890123), ("long", 258), ("long", -5), ("short", -2), ("ushort", 65535),
        ("char", 65), ("bool", True), ("bool", False), ("float", 1.5), ("double", -2.25e10),
        ("string", b""), ("string", ALL_BYTES), ("blob", b"\x00\x01\xff"), ("blob", b""),
        ("date", 36526.5), ("time", 1700000000), ("longlong", 0x0102030405060708), ("ulong", 0xFFFFFFFF),
        ("exception", (3074, b"Unknown interface")),
        ("numberedname", (7, b"IUser")),
        ("filever", (b"scene.twc", 3, 4096)),
        ("fileverdata", (b"a.bin", 1, 2, 3, b"\x10\x20")),
    ],
    "collections": [
        (("vector", "long"), [1, 2]),
        (("vector", "short"), [-1, 300]),
        (("vector", "bool"), [True, False, True]),
        (("vector", "string"), [b"one", b"", b"three"]),
        (("vector", "double"), [0.5, -1e300]),
        (("vector", "longlong"), [1 << 40]),
        (("vector", ("vector", "long")), [[1], [2, 3], []]),
        (("vector", "filever"), [(b"f", 1, 2), (b"g", -1, 0)]),
        (("vector", "string"), [b"a", b"b"]),
        (("map", "variant"), [(b"a", ("int", 1)), (b"b", ("string", b"x"))]),
        (("vector", "time"), [1000, 2000]),
        (("vector", "date"), [45000.25]),
        (("vector", "blob"), [b"\x01", b""]),
    ],
    "variants": [
        ("variant", ("null", None)),
        ("variant", ("bool", True)),
        ("variant", ("bool", False)),
        ("variant", ("char", 2)),
        ("variant", ("short", -3)),
        ("variant", ("int", 258)),
        ("variant", ("double", 3.25)),
        ("variant", ("string", b"text")),
        ("variant", ("time", 86400 * 365)),
        ("variant", ("date", 45000.25)),
        ("variant", ("blob", b"\x01\x02")),
        ("variant", ("float", -0.75)),
        ("variant", ("dict", [(b"k1", ("int", 1)),
                              (b"k2", ("array", [("int", 1), ("string", b"s"), ("dict", [(b"inner", ("null", None))])]))])),
        ("variant", ("array", [("int", 1), ("int", 2)])),
        ("variant", ("int64", -(1 << 50))),
    ],
    # Forms only a reader meets: a time of tag 18, a time sent as a long, a char byte 2.
    "readonly": [
        ("time64", 5000000000),
        ("long", 1234),
        ("char", 2),
    ],
}

VARIANT_TYPES = {"null": "null", "bool": "bool", "char": "char", "short": "short", "int": "long",
                 "double": "double", "string": "string", "time": "time", "date": "date", "blob": "blob",
                 "float": "float", "int64": "longlong"}


def fmt(order):
    return "<" if order == "little" else ">"


# --- Writing ---

def encode_value(kind, value, depth, order):
    o = fmt(order)
    if isinstance(kind, tuple):
        if kind[0] == "vector":
            return (bytes([10]) + struct.pack(o + "I", len(value)) +
                    b"".join(encode_value(kind[1], v, depth + 1, order) for v in value))
        if kind[0] == "map":
            return (bytes([11]) + struct.pack(o + "I", len(value)) +
                    b"".join(encode_value("string", k, depth, order) + encode_value(kind[1], v, depth, order)
                             for k, v in value))
        raise ValueError(kind)
    if kind in ("string", "blob"):
        return bytes([TAGS[kind]]) + struct.pack(">I", len(value)) + value
    if kind == "null":
        return bytes([14])
    if kind == "exception":
        code, message = value
        return bytes([13]) + encode_value("long", code, depth, order) + encode_value("string", message, depth, order)
    if kind == "numberedname":
        return encode_value("long", value[0], depth, order) + encode_value("string", value[1], depth, order)
    if kind == "filever":
        name, first, second = value
        return b"".join([encode_value("string", name, depth, order), encode_value("long", first, depth, order),
                         encode_value("long", second, depth, order)])
    if kind == "fileverdata":
        return encode_value("filever", value[:3], depth, order) + encode_value("long", value[3], depth, order) + \
            encode_value("blob", value[4], depth, order)
    if kind == "variant":
        return encode_variant(value, order)
    tag = b"" if depth > 0 and kind in COMPACT else bytes([TAGS[kind]])
    return tag + struct.pack(o + NUMBER_FORMATS[kind], value)


def encode_variant(variant, order):
    vtype, value = variant
    o = fmt(order)
    if vtype == "dict":
        return (bytes([11]) + struct.pack(o + "I", len(value)) +
                b"".join(encode_value("string", k, 0, order) + encode_variant(v, order) for k, v in value))
    if vtype == "array":
        return bytes([10]) + struct.pack(o + "I", len(value)) + b"".join(encode_variant(v, order) for v in value)
    return encode_value(VARIANT_TYPES[vtype], value, 0, order)


def encode_frame(name, order):
    o = fmt(order)
    command = name.encode()
    body = b"".join(encode_value(kind, value, 0, order) for kind, value in FRAMES[name])
    total = 16 + len(INTERFACE) + len(command) + len(body) + 4
    header = b"TW" + bytes([1 if order == "little" else 0, 1]) + struct.pack(o + "III", total, len(INTERFACE),
                                                                               len(command))
    return header + INTERFACE + command + body + b"\x0fEND"


# --- Reading ---

class Mismatch(Exception):
    pass


class Reader:
    def __init__(self, data, order):
        self.data = data
        self.pos = 0
        self.o = fmt(order)

    def take(self, n):
        if self.pos + n > len(self.data):
            raise Mismatch("read past the end at %d" % self.pos)
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def unpack(self, code):
        size = struct.calcsize(code)
        return struct.unpack(self.o + code, self.take(size))[0]

    def tag(self, expected):
        got = self.take(1)[0]
        if got != expected:
            raise Mismatch("tag %d where %d was expected at %d" % (got, expected, self.pos - 1))

    def value(self, kind, depth):
        if isinstance(kind, tuple):
            if kind[0] == "vector":
                self.tag(10)
                return [self.value(kind[1], depth + 1) for _ in range(self.unpack("I"))]
            self.tag(11)
            return [(self.value("string", depth), self.value(kind[1], depth)) for _ in range(self.unpack("I"))]
        if kind in ("string", "blob"):
            self.tag(TAGS[kind])
            (length,) = struct.unpack(">I", self.take(4))
            return self.take(length)
        if kind == "null":
            self.tag(14)
            return None
        if kind == "exception":
            self.tag(13)
            return (self.value("long", depth), self.value("string", depth))
        if kind == "numberedname":
            return (self.value("long", depth), self.value("string", depth))
        if kind == "filever":
            return (self.value("string", depth), self.value("long", depth), self.value("long", depth))
        if kind == "fileverdata":
            return self.value("filever", depth) + (self.value("long", depth), self.value("blob", depth))
        if kind == "variant":
            return self.variant()
        if not (depth > 0 and kind in COMPACT):
            self.tag(TAGS[kind])
        return self.unpack(NUMBER_FORMATS[kind])

    def variant(self):
        tag = self.data[self.pos] if self.pos < len(self.data) else 0
        if tag == 11:
            self.pos += 1
            return ("dict", [(self.value("string", 0), self.variant()) for _ in range(self.unpack("I"))])
        if tag == 10:
            self.pos += 1
            return ("array", [self.variant() for _ in range(self.unpack("I"))])
        if tag == 4:
            byte = self.value("char", 0)
            return ("bool", byte == 1) if byte <= 1 else ("char", byte)
        for vtype, kind in VARIANT_TYPES.items():
            if vtype not in ("bool", "char") and TAGS[kind] == tag:
                return (vtype, self.value(kind, 0))
        raise Mismatch("tag %d has no generic form" % tag)


def check_frame(name, order, data):
    r = Reader(data, order)
    if r.take(2) != b"TW":
        raise Mismatch("magic")
    if r.take(1)[0] != (1 if order == "little" else 0):
        raise Mismatch("byte order byte")
    if r.take(1)[0] != 1:
        raise Mismatch("reply flag")
    total, n, m = r.unpack("I"), r.unpack("I"), r.unpack("I")
    if total != len(data):
        raise Mismatch("total length %d for %d bytes" % (total, len(data)))
    if r.take(n) != INTERFACE or r.take(m) != name.encode():
        raise Mismatch("names")
    for index, (kind, expected) in enumerate(FRAMES[name]):
        got = r.value(kind, 0)
        if isinstance(expected, tuple) and not isinstance(got, tuple) and kind != "variant":
            got = tuple(got)
        if got != expected:
            raise Mismatch("value %d (%s): %r where %r was expected" % (index, kind, got, expected))
    if r.take(4) != b"\x0fEND" or r.pos != len(data):
        raise Mismatch("end marker")
    if data != encode_frame(name, order):
        raise Mismatch("values read back but the bytes differ from %s" % encode_frame(name, order).hex())


def main(argv):
    if argv[1:2] == ["write"]:
        for name in FRAMES:
            for order in ("little", "big"):
                print(name, order, encode_frame(name, order).hex())
        return 0
    if argv[1:2] == ["check"] and len(argv) == 5:
        try:
            check_frame(argv[2], argv[3], bytes.fromhex(argv[4]))
        except Mismatch as e:
            print("mismatch:", e)
            return 1
        print("ok")
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
