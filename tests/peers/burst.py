#!/usr/bin/env python3
"""Many connections at once, each sending echo requests one after another to the
servant "Echo" and checking every reply against what it sent (a long and a string
unique to the connection and the request). On loopback each connection comes from an
address of its own (127.0.1.1 on), as many clients' would: a server serves one host
only its share of connections.

  burst.py --port P [--host H] --conns N --requests M [--deadline S]
  burst.py --write-seeds DIR     writes a few of its requests as files (fuzz seeds)

Prints "ok N" (the replies checked) and exits 0; the first wrong or missing reply is
printed and the exit is 1; not done within the deadline: exit 3.
"""
import argparse
import os
import socket
import sys
import threading

import twwire


def request_values(conn, index):
    return [("long", conn * 100000 + index), ("string", b"burst-%d-%d-" % (conn, index) + b"x" * (index % 40))]


def request_bytes(conn, index, order="little"):
    return twwire.encode_message(b"Echo", b"echo", request_values(conn, index), order)


def run_connection(args, conn, results):
    try:
        source = None
        if args.host.startswith("127."):
            source = ("127.0.%d.%d" % (1 + conn // 250, 1 + conn % 250), 0)
        s = socket.create_connection((args.host, args.port), timeout=args.deadline, source_address=source)
        for index in range(args.requests):
            s.sendall(request_bytes(conn, index))
            reply = twwire.read_message(s)
            if reply is None:
                results[conn] = "connection %d: no reply to request %d" % (conn, index)
                return
            order, _, interface, command, start, _ = twwire.parse_header(reply)
            r = twwire.Reader(reply, order, start)
            got = [("long", r.value("long", 0)), ("string", r.value("string", 0))]
            if (interface, command) != (b"Echo", b"echo") or got != request_values(conn, index):
                results[conn] = "connection %d: request %d answered %r" % (conn, index, got)
                return
        s.close()
        results[conn] = args.requests
    except (OSError, twwire.Refused, twwire.Mismatch) as e:
        results[conn] = "connection %d: %s" % (conn, e)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int)
    parser.add_argument("--conns", type=int, default=10)
    parser.add_argument("--requests", type=int, default=10)
    parser.add_argument("--deadline", type=float, default=30.0)
    parser.add_argument("--write-seeds")
    args = parser.parse_args()
    if args.write_seeds:
        os.makedirs(args.write_seeds, exist_ok=True)
        for conn, index, order in ((0, 0, "little"), (1, 7, "big"), (2, 39, "little")):
            with open(os.path.join(args.write_seeds, "burst-%d-%d-%s" % (conn, index, order)), "wb") as f:
                f.write(request_bytes(conn, index, order) + request_bytes(conn, index + 1, order))
        return 0
    if args.port is None:
        parser.error("--port is needed")
    results = {}
    threads = [threading.Thread(target=run_connection, args=(args, c, results), daemon=True)
               for c in range(args.conns)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(args.deadline)
    if any(t.is_alive() for t in threads):
        print("not done within %g seconds" % args.deadline)
        return 3
    failures = [v for v in results.values() if not isinstance(v, int)]
    if failures:
        print(failures[0])
        return 1
    print("ok %d" % sum(results.values()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
