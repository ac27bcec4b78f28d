#!/usr/bin/env python3
"""A name server on TCP for the service-location tests. Interface "NameServer":

  GetServerList STRING VECTOR<ENDPOINT>  answers the servers of the name, then the
                                         further names (--further), both as vectors
  LocateServer STRING                    answers the first server's host and port
                                         ("" and 0 for an unknown name)

--serve NAME=HOST:PORT,HOST:PORT (repeatable) gives the servers of a name, in order;
the answer is the same whatever the caller says it has tried. --further A,B gives the
names that the same servers offer. --wrong answers every request with a long instead.
--log FILE appends one line per request: the command, the name and the endpoints
the caller sent ("GetServerList Echo 127.0.0.1:4000,127.0.0.1:4001").

  nameserver.py --port-file FILE [--lifetime S] [--serve ...] [--further NAMES]
                [--wrong] [--log FILE]
"""
import sys
import threading

import peerlib
import servant
import twwire


def parse_servers(entries):
    servers = {}
    for entry in entries:
        name, _, endpoints = entry.partition("=")
        servers[name] = []
        for text in filter(None, endpoints.split(",")):
            host, _, port = text.rpartition(":")
            servers[name].append((host.encode(), int(port)))
    return servers


def answer(request, args, servers, log_lock):
    order, reply, interface, command, start, total = twwire.parse_header(request)
    if not reply:
        return None
    r = twwire.Reader(request, order, start)
    if interface != b"NameServer" or command not in (b"GetServerList", b"LocateServer"):
        return servant.reply_with(request, order,
                                  twwire.encode_value("exception", (3075, b"Unknown command"), 0, order))
    name = r.value("string", 0)
    sent = r.value(("vector", "endpoint"), 0) if command == b"GetServerList" else []
    if args.log:
        with log_lock, open(args.log, "a") as f:
            f.write("%s %s %s\n" % (command.decode(), name.decode(),
                                    ",".join("%s:%d" % (h.decode(), p) for h, p in sent)))
    if args.wrong:
        return servant.reply_with(request, order, twwire.encode_value("long", 7, 0, order))
    found = servers.get(name.decode(), [])
    if command == b"GetServerList":
        further = [n.encode() for n in filter(None, args.further.split(","))]
        body = twwire.encode_value(("vector", "endpoint"), found, 0, order) + \
            twwire.encode_value(("vector", "string"), further, 0, order)
    else:
        host, port = found[0] if found else (b"", 0)
        body = twwire.encode_value("string", host, 0, order) + twwire.encode_value("short", port, 0, order)
    return servant.reply_with(request, order, body)


def main():
    parser = peerlib.arguments(__doc__)
    parser.add_argument("--serve", action="append", default=[])
    parser.add_argument("--further", default="")
    parser.add_argument("--wrong", action="store_true")
    parser.add_argument("--log")
    args = parser.parse_args()
    peerlib.start_lifetime(args.lifetime)
    servers = parse_servers(args.serve)
    log_lock = threading.Lock()
    def respond(request):
        return answer(request, args, servers, log_lock)
    listener = peerlib.listen_tcp(args)
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=servant.serve_messages, args=(connection, respond), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
