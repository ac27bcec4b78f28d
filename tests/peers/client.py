#!/usr/bin/env python3
"""Sends one request to a server over TCP and prints the reply as tw-req prints it:
the values one a line ("string:hello", "long:5"), or "exception CODE: TEXT" (exit 1).

  client.py --port P [--host H] [--bind ADDR] [--timeout S] [--one-way] [--dribble] INTERFACE COMMAND [ARG...]
  client.py --port P [--host H] [--bind ADDR] [--timeout S] --raw HEX

ARG is typed as tw-req's: s:TEXT l:LONG q:LONGLONG h:SHORT c:CHAR b:0|1 d:DOUBLE x:HEX,
and L:N,N... a vector of longs.
--one-way sends with the reply flag cleared and prints nothing. --dribble sends the request
one byte a segment (Nagle off, a send per byte). --bind makes the
connection from that local address (any of 127.0.0.0/8 on Linux). --raw sends the bytes
as they are and prints "closed" when the server then closes the connection, "open"
(exit 1) when it keeps it open for the time-out. A network failure exits 2.
"""
import argparse
import socket
import sys

import twwire

KINDS = {"s": "string", "l": "long", "q": "longlong", "h": "short", "c": "char", "b": "bool",
         "d": "double", "x": "blob"}


def typed(arg):
    if arg.startswith("L:"):
        return ("vector", "long"), [int(n, 0) for n in arg[2:].split(",") if n]
    if len(arg) < 2 or arg[1] != ":" or arg[0] not in KINDS:
        raise argparse.ArgumentTypeError("not a typed argument: " + arg)
    kind, text = KINDS[arg[0]], arg[2:]
    if kind == "string":
        return kind, text.encode()
    if kind == "blob":
        return kind, bytes.fromhex(text)
    if kind == "double":
        return kind, float(text)
    if kind == "bool":
        return kind, text in ("1", "true")
    if kind == "char" and len(text) == 1 and not text.isdigit():
        return kind, ord(text)
    return kind, int(text, 0)


def connect(args):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if args.bind:
        s.bind((args.bind, 0))
    s.settimeout(args.timeout)
    s.connect((args.host, args.port))
    return s


def raw(args):
    s = connect(args)
    try:
        s.sendall(bytes.fromhex(args.raw))
        while True:
            if not s.recv(4096):
                print("closed")
                return 0
    except socket.timeout:
        print("open")
        return 1
    except OSError:
        # Reset or broken pipe: the server closed the connection just the same.
        print("closed")
        return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--bind")
    parser.add_argument("--timeout", type=float, default=10.0)
    parser.add_argument("--one-way", action="store_true")
    parser.add_argument("--dribble", action="store_true")
    parser.add_argument("--raw")
    parser.add_argument("words", nargs="*")
    args = parser.parse_args()
    try:
        if args.raw is not None:
            return raw(args)
        if len(args.words) < 2:
            parser.error("INTERFACE and COMMAND are needed")
        values = [typed(a) for a in args.words[2:]]
        message = twwire.encode_message(args.words[0].encode(), args.words[1].encode(), values,
                                        sys.byteorder, reply=not args.one_way)
        s = connect(args)
        if args.dribble:
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            for i in range(len(message)):
                s.sendall(message[i:i + 1])
        else:
            s.sendall(message)
        if args.one_way:
            s.close()
            return 0
        reply = twwire.read_message(s)
        s.close()
    except (OSError, twwire.Refused) as e:
        print(e, file=sys.stderr)
        return 2
    if reply is None:
        print("Error while getting response", file=sys.stderr)
        return 2
    order, _, _, _, start, total = twwire.parse_header(reply)
    if reply[start] == 13:
        code, text = twwire.Reader(reply, order, start).value("exception", 0)
        print("exception %d: %s" % (code, text.decode(errors="replace")))
        return 1
    for line in twwire.brief_values(reply):
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
