#!/usr/bin/env python3
"""The request format written and read independently of the C++ code, with struct.
Python peers import it; its command line serves the tests and the fuzz corpus.

  twwire.py frame NAME [--order le|be]    writes the frame's bytes to standard output
  twwire.py describe FILE|-|--hex HEX     prints "INTERFACE::COMMAND" and the generic values one a line
                                          (as tw-net decode does); a refused message: "error: ..." and exit 1
  twwire.py write                         prints "<frame> <order> <hex>" for every frame in both orders
  twwire.py check <frame> <order> <hex>   reads a frame written by the C++ code value by value,
                                          compares the values and the bytes, prints "ok"

Every frame has interface "TestService", the frame's name as command and the reply flag set.
A value is (type, value); a type is a name or ("vector", element type) or ("map", value type).
Generic values are (kind, value) pairs under the type "variant". Orders are "little" or "big"
("le" and "be" on the command line).
"""
import math
import struct
import sys

INTERFACE = b"TestService"
HEADER_SIZE = 16
MAX_MESSAGE_SIZE = 33554432
MAX_NAME_SIZE = 128
MAX_NESTING = 64

TAGS = {"longlong": 1, "long": 2, "ulong": 2, "short": 3, "ushort": 3, "char": 4, "bool": 4,
        "float": 5, "double": 6, "string": 7, "blob": 9, "vector": 10, "map": 11,
        "exception": 13, "null": 14, "end": 15, "date": 16, "time": 17, "time64": 18}
TYPE_NAMES = ["unknown", "longlong", "long", "short", "char", "float", "double", "string", "wstring", "blob",
              "vector", "map", "other", "exception", "null", "end", "date", "time"]
NUMBER_FORMATS = {"longlong": "q", "long": "i", "ulong": "I", "short": "h", "ushort": "H", "char": "B",
                  "bool": "?", "float": "f", "double": "d", "date": "d", "time": "I", "time64": "q"}
COMPACT = ("long", "ulong", "short", "ushort", "char", "bool")

ALL_BYTES = bytes(range(256)) + b"ab"
# 1.1 as the nearest single: what a float of that value carries.
FLOAT_1_1 = struct.unpack("<f", struct.pack("<f", 1.1))[0]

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
    # Endpoints and peer locations: at the top level, in vectors (untagged ports) and in a map.
    "records": [
        ("endpoint", (b"server1", 12500)),
        ("endpoint", (b"", 0)),
        (("vector", "endpoint"), [(b"10.0.0.5", 12500), (b"a", 65535)]),
        ("peerlocation", ((b"10.0.0.5", 12500), (b"203.0.113.9", 4000), b"203.0.113.9")),
        (("vector", "peerlocation"), [((b"h", 1), (b"", 0), b"h")]),
        (("map", "endpoint"), [(b"primary", (b"x", 1))]),
    ],
    # Endpoint, vector of endpoints and peer location in turn: the order the fuzz target reads them in.
    "endpoints": [
        ("endpoint", (b"server1", 12500)),
        (("vector", "endpoint"), [(b"10.0.0.5", 12500), (b"", 0)]),
        ("peerlocation", ((b"10.0.0.5", 12500), (b"203.0.113.9", 4000), b"203.0.113.9")),
        ("endpoint", (b"", 0)),
        (("vector", "endpoint"), []),
        ("peerlocation", ((b"h", 1), (b"", 0), b"h")),
    ],
    # Generic values only, each kind with its awkward cases: what decode prints.
    "generic": [
        ("variant", ("null", None)),
        ("variant", ("bool", True)),
        ("variant", ("bool", False)),
        ("variant", ("char", 200)),
        ("variant", ("short", -32768)),
        ("variant", ("int", -2147483648)),
        ("variant", ("int64", (1 << 63) - 1)),
        ("variant", ("float", FLOAT_1_1)),
        ("variant", ("double", 0.1)),
        ("variant", ("double", -2.5e-300)),
        ("variant", ("string", b"")),
        ("variant", ("string", b"tab\t \"quoted\" back\\slash caf\xc3\xa9")),
        ("variant", ("blob", b"")),
        ("variant", ("blob", b"\x00\xff")),
        ("variant", ("time", 4294967295)),
        ("variant", ("date", 45000.25)),
        ("variant", ("date", -1.5)),
        ("variant", ("array", [])),
        ("variant", ("dict", [])),
        ("variant", ("dict", [(b"a", ("array", [("int", 1), ("dict", [(b"b", ("blob", b"\x01"))])])),
                              (b"z", ("null", None))])),
    ],
}

# The frames the wire tests read and write value by value.
VALUE_FRAMES = ("scalars", "collections", "variants", "readonly", "records", "generic")

VARIANT_TYPES = {"null": "null", "bool": "bool", "char": "char", "short": "short", "int": "long",
                 "double": "double", "string": "string", "time": "time", "date": "date", "blob": "blob",
                 "float": "float", "int64": "longlong"}

ORDER_NAMES = {"le": "little", "be": "big", "little": "little", "big": "big"}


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
    if kind == "endpoint":
        return encode_value("string", value[0], depth, order) + encode_value("ushort", value[1], depth, order)
    if kind == "peerlocation":
        first, second, ident = value
        return encode_value("endpoint", first, depth, order) + encode_value("endpoint", second, depth, order) + \
            encode_value("string", ident, depth, order)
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


def encode_message(interface, command, values, order, reply=True):
    """A whole message: values is a list of (type, value)."""
    o = fmt(order)
    body = b"".join(encode_value(kind, value, 0, order) for kind, value in values)
    total = HEADER_SIZE + len(interface) + len(command) + len(body) + 4
    header = b"TW" + bytes([1 if order == "little" else 0, 1 if reply else 0]) + \
        struct.pack(o + "III", total, len(interface), len(command))
    return header + interface + command + body + b"\x0fEND"


def encode_frame(name, order):
    return encode_message(INTERFACE, name.encode(), FRAMES[name], order)


# --- Reading ---

class Mismatch(Exception):
    pass


class Refused(Exception):
    """A message the C++ reader refuses too (its IException code and text)."""

    def __init__(self, code, text):
        super().__init__("code %d: %s" % (code, text))
        self.code = code


def past_end():
    return Refused(1, "MemStorage::Read past end")


class Reader:
    def __init__(self, data, order, pos=0):
        self.data = data
        self.pos = pos
        self.o = fmt(order)

    def remaining(self):
        return len(self.data) - self.pos

    def take(self, n):
        if self.pos + n > len(self.data):
            raise Mismatch("read past the end at %d" % self.pos)
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def unpack(self, code):
        size = struct.calcsize(code)
        return struct.unpack(self.o + code, self.take(size))[0]

    def peek(self):
        return self.data[self.pos] if self.pos < len(self.data) else 0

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
        if kind == "endpoint":
            return (self.value("string", depth), self.value("ushort", depth))
        if kind == "peerlocation":
            return (self.value("endpoint", depth), self.value("endpoint", depth), self.value("string", depth))
        if kind == "variant":
            return self.variant()
        if not (depth > 0 and kind in COMPACT):
            self.tag(TAGS[kind])
        return self.unpack(NUMBER_FORMATS[kind])

    def variant(self, nesting=0):
        """A generic value as (kind, value); refuses what the C++ reader refuses, with its code."""
        tag = self.peek()
        if tag in (10, 11):
            if nesting >= MAX_NESTING:
                raise Refused(3072, "Request values nested more than %d levels deep." % MAX_NESTING)
            self.pos += 1
            if self.remaining() < 4:
                raise past_end()
            count = self.unpack("I")
            if tag == 10:
                if count > self.remaining():
                    raise past_end()
                return ("array", [self.variant(nesting + 1) for _ in range(count)])
            if count > self.remaining() // 6:
                raise past_end()
            entries = []
            for _ in range(count):
                entries.append((self.counted(7), self.variant(nesting + 1)))
            return ("dict", entries)
        if tag in (7, 9):
            return ("string" if tag == 7 else "blob", self.counted(tag))
        if tag == 14:
            self.pos += 1
            return ("null", None)
        sizes = {1: ("int64", "q"), 2: ("int", "i"), 3: ("short", "h"), 4: ("char", "B"), 5: ("float", "f"),
                 6: ("double", "d"), 16: ("date", "d"), 17: ("time", "I")}
        if tag not in sizes:
            raise Refused(3076, "Unknown variant type in Request streaming operator>>.")
        vtype, code = sizes[tag]
        self.pos += 1
        if self.remaining() < struct.calcsize(code):
            raise past_end()
        value = self.unpack(code)
        if vtype == "char" and value <= 1:
            return ("bool", value == 1)
        return (vtype, value)

    def counted(self, tag):
        """A string or blob of the tag: its length is checked before it is taken."""
        got = self.peek()
        if self.remaining() == 0:
            raise past_end()
        if got != tag:
            self.pos += 1
            raise Refused(3076, "Type mismatch in Request::copyTo: expected '%s', got '%s'" %
                          (type_name(tag), type_name(got)))
        if self.remaining() < 5:
            raise past_end()
        (length,) = struct.unpack(">I", self.data[self.pos + 1:self.pos + 5])
        if length + 5 > self.remaining():
            raise past_end()
        self.pos += 5
        return self.take(length)


def type_name(tag):
    if 0 <= tag < len(TYPE_NAMES):
        return TYPE_NAMES[tag]
    return "max" if tag == 255 else "error: unknown type(%d)" % tag


def parse_header(data):
    """(order, reply, interface, command, body start) of a whole plain message, or Refused."""
    if len(data) < HEADER_SIZE:
        raise Refused(3072, "Invalid size specified for header - too small.")
    if data[0:1] != b"T" or data[1:2] not in (b"W", b"X"):
        raise Refused(3072, "Not valid header on incoming request.")
    order = "little" if data[2] == 1 else "big"
    total, n, m = struct.unpack(fmt(order) + "III", data[4:16])
    if total <= 15:
        raise Refused(3072, "Message size specified is invalid!!!")
    if total > MAX_MESSAGE_SIZE:
        raise Refused(3072, "Maximum message size exceeded!!!")
    if total > len(data):
        raise Refused(3072, "Incomplete message: %d bytes of %d received." % (len(data), total))
    if data[1:2] == b"X":
        raise Refused(3113, "not a secure connection")
    if n > MAX_NAME_SIZE:
        raise Refused(3072, "Maximum interface size exceeded!!!")
    if m > MAX_NAME_SIZE:
        raise Refused(3072, "Maximum command size exceeded!!!")
    if HEADER_SIZE + n + m > total:
        raise past_end()
    return order, data[3] != 0, data[16:16 + n], data[16 + n:16 + n + m], 16 + n + m, total


def read_message(sock):
    """One whole message from a stream socket (header first, then the length it states); None at the end."""
    def exactly(n):
        chunks = b""
        while len(chunks) < n:
            chunk = sock.recv(n - len(chunks))
            if not chunk:
                return None
            chunks += chunk
        return chunks
    head = exactly(HEADER_SIZE)
    if head is None:
        return None
    order = "little" if head[2] == 1 else "big"
    (total,) = struct.unpack(fmt(order) + "I", head[4:8])
    if total < HEADER_SIZE or total > MAX_MESSAGE_SIZE:
        raise Refused(3072, "Message size specified is invalid!!!")
    rest = exactly(total - HEADER_SIZE)
    return None if rest is None else head + rest


# --- Describing ---

def quoted(text):
    out = []
    for byte in text:
        if byte in (0x22, 0x5C):
            out.append("\\" + chr(byte))
        elif 0x20 <= byte < 0x7F:
            out.append(chr(byte))
        else:
            out.append("\\x%02x" % byte)
    return '"' + "".join(out) + '"'


def date_text(days):
    """What the C++ reader makes of a date number, to the second."""
    total = days + 2415019.0
    if not (-2147483648.0 < total < 2147483647.0):
        whole, second = 2415019, 0
    else:
        whole = math.floor(total)
        second = int(math.floor((total - whole) * 86400.0 + 0.5))
        if second >= 86400 and whole + 1 < 2147483647:
            whole += 1
            second = 0
        second = min(second, 86399)
    whole = int(whole)
    if 1721426 <= whole <= 5373484:
        import datetime
        d = datetime.date.fromordinal(whole - 1721425)
        return "%04d-%02d-%02d %02d:%02d:%02d" % (d.year, d.month, d.day, second // 3600, second // 60 % 60,
                                                  second % 60)
    return "day %d second %d" % (whole, second)


def number_text(code, value):
    if math.isnan(value):
        return "nan"
    return ("%.9g" if code == "float" else "%.17g") % value


def describe_value(variant):
    vtype, value = variant
    if vtype == "null":
        return "null"
    if vtype == "bool":
        return "bool " + ("true" if value else "false")
    if vtype in ("char", "short", "int", "int64", "time"):
        return {"int": "long", "int64": "longlong"}.get(vtype, vtype) + " %d" % value
    if vtype in ("float", "double"):
        return vtype + " " + number_text(vtype, value)
    if vtype == "string":
        return "string " + quoted(value)
    if vtype == "blob":
        return "blob %d:%s" % (len(value), value.hex())
    if vtype == "date":
        return "date " + date_text(value)
    if vtype == "array":
        return "vector(%d) [%s]" % (len(value), ", ".join(describe_value(v) for v in value))
    if vtype == "dict":
        # A dictionary keeps one entry per key, in key order (bytes compared unsigned).
        entries = {}
        for key, v in value:
            entries[key] = v
        return "map(%d) {%s}" % (len(entries), ", ".join(quoted(k) + ": " + describe_value(entries[k])
                                                          for k in sorted(entries)))
    raise ValueError(vtype)


def describe(data):
    """The lines tw-net decode prints for a whole message, or Refused."""
    order, _, interface, command, start, total = parse_header(data)
    r = Reader(data[:total], order, start)
    lines = [quoted_name(interface) + "::" + quoted_name(command)]
    while r.peek() != 15:
        lines.append(describe_value(r.variant()))
    if r.data[r.pos:] != b"\x0fEND":
        raise Refused(3072, "Request values end without the end marker.")
    return lines


def brief_values(data):
    """The values of a whole message one a line as tw-req prints them ("string:hello")."""
    order, _, _, _, start, total = parse_header(data)
    r = Reader(data[:total], order, start)
    lines = []
    while r.peek() != 15 and r.remaining() > 0:
        tag = r.peek()
        simple = {1: "longlong", 2: "long", 3: "short", 4: "char", 7: "string", 9: "blob"}
        if tag in simple:
            value = r.value(simple[tag], 0)
            if tag == 7:
                value = quoted(value)[1:-1]
            elif tag == 9:
                value = value.hex()
            lines.append("%s:%s" % (simple[tag], value))
        elif tag in (5, 6):
            kind = "float" if tag == 5 else "double"
            lines.append("%s:%s" % (kind, number_text(kind, r.value(kind, 0))))
        elif tag == 13:
            code, text = r.value("exception", 0)
            lines.append("exception:%d:%s" % (code, quoted(text)[1:-1]))
        else:
            lines.append(describe_value(r.variant()))
    return lines


def quoted_name(name):
    """A name as it is when printable, else with escapes."""
    text = quoted(name)[1:-1]
    return text


# --- Checking ---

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


def read_input(path):
    if path == "-":
        return sys.stdin.buffer.read()
    with open(path, "rb") as f:
        return f.read()


def main(argv):
    args = argv[1:]
    if args[:1] == ["frame"] and len(args) in (2, 4) and args[1] in FRAMES:
        order = "little"
        if len(args) == 4:
            if args[2] != "--order" or args[3] not in ("le", "be"):
                print(__doc__, file=sys.stderr)
                return 2
            order = ORDER_NAMES[args[3]]
        sys.stdout.buffer.write(encode_frame(args[1], order))
        return 0
    if args[:1] == ["describe"] and (len(args) == 2 or (len(args) == 3 and args[1] == "--hex")):
        try:
            lines = describe(bytes.fromhex(args[2]) if len(args) == 3 else read_input(args[1]))
        except Refused as e:
            print("error:", e)
            return 1
        print("\n".join(lines))
        return 0
    if args == ["write"]:
        for name in VALUE_FRAMES:
            for order in ("little", "big"):
                print(name, order, encode_frame(name, order).hex())
        return 0
    if args[:1] == ["check"] and len(args) == 4:
        try:
            check_frame(args[1], ORDER_NAMES[args[2]], bytes.fromhex(args[3]))
        except (Mismatch, KeyError) as e:
            print("mismatch:", e)
            return 1
        print("ok")
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
