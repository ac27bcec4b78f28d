#!/usr/bin/env python3
"""'DATA' files for the data-file node, one per line: "datafile NAME HEX".

A 'DATA' file holds, through a storage with compact integers: the signature "DATA" and the
format version 0x00010000 (4 bytes each, most significant first), the data version (4 bytes,
most significant first), the label (a compact length, then the bytes), the payload size (a
compact signed integer) and the payload.

  good          data version 0x00030005, label "Numbers", payload 00 01 02 ... 09
  signature     "DATE" instead of "DATA"
  version       format version 0x00020000
  negative      payload size -1
  past-end      payload size 11 with 10 bytes present
  empty         a good file whose payload has no bytes
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "keyfile"))

from make_envelope import ci, text  # noqa: E402

PAYLOAD = bytes(range(10))


def data_file(signature=b"DATA", version=0x00010000, data_version=0x00030005, label="Numbers", size=None,
              payload=PAYLOAD):
    out = signature + struct.pack(">I", version) + struct.pack(">I", data_version) + text(label)
    return out + ci(len(payload) if size is None else size) + payload


def main():
    files = {
        "good": data_file(),
        "signature": data_file(signature=b"DATE"),
        "version": data_file(version=0x00020000),
        "negative": data_file(size=-1),
        "past-end": data_file(size=11),
        "empty": data_file(payload=b"", label=""),
    }
    for name, data in files.items():
        print("datafile %s %s" % (name, data.hex()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
