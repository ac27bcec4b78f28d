#!/usr/bin/env python3
"""Sends one super-cache notification, as a client at another address would, and closes.

  supercache_notify.py --from ADDR --to HOST:PORT --interface NAME def|ep OID CRC VERSION DATA_HEX [DEPS]

The connection is bound to ADDR first (e.g. 127.0.0.2, still on loopback), so that the
receiver sees a sender that is not one of its members. Bounded: 10 s at most."""
import socket
import sys

import twwire


def main(argv):
    args = list(argv[1:])
    opts = {}
    while args and args[0].startswith("--"):
        opts[args[0]] = args[1]
        args = args[2:]
    kind, oid, crc, version, data_hex = args[:5]
    deps = [int(x) for x in args[5].split(",")] if len(args) > 5 and args[5] else []
    command = b"DefinitionUpdateNotify" if kind == "def" else b"EntryPointUpdateNotify"
    values = [("long", int(oid)), ("ulong", int(crc) & 0xFFFFFFFF), ("ulong", int(version) & 0xFFFFFFFF),
              ("blob", bytes.fromhex(data_hex)), (("vector", "long"), deps)]
    message = twwire.encode_message(opts["--interface"].encode(), command, values, "little", reply=False)
    host, port = opts["--to"].rsplit(":", 1)
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.settimeout(10)
        s.bind((opts["--from"], 0))
        s.connect((host, int(port)))
        s.sendall(message)
        s.shutdown(socket.SHUT_WR)
        try:
            s.recv(1)
        except OSError:
            pass
    print("sent")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
