#!/usr/bin/env python3
"""A TCP relay between a client and --forward HOST:PORT that appends every byte passing
in either direction to --dump as it passes (the tests look at what travelled readable).

--cut-after N: once N bytes have come back from the forwarded side (all connections
together), the relay passes no more: the connection that crossed the mark gets the bytes
up to it and is closed, and every later connection is closed as soon as it is accepted
(a server gone in the middle of a transfer).

  tap.py --port-file FILE --forward HOST:PORT [--dump FILE] [--cut-after N] [--lifetime S]
"""
import socket
import sys
import threading

import peerlib


class Relay:
    def __init__(self, dump, cut_after):
        self.dump = dump
        self.left = cut_after
        self.lock = threading.Lock()

    def cut(self):
        with self.lock:
            return self.left is not None and self.left <= 0

    def take(self, data, back):
        """The part of the data that may pass (the mark counts the answers only)."""
        with self.lock:
            if back and self.left is not None:
                data = data[: max(self.left, 0)]
                self.left -= len(data)
            if self.dump and data:
                with open(self.dump, "ab") as f:
                    f.write(data)
            return data


def close(*sockets):
    for s in sockets:
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def pump(relay, source, target, back):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            passing = relay.take(data, back)
            target.sendall(passing)
            if len(passing) < len(data) or relay.cut():
                break
    except OSError:
        pass
    close(source, target)


def main():
    parser = peerlib.arguments(__doc__)
    parser.add_argument("--forward", required=True)
    parser.add_argument("--dump")
    parser.add_argument("--cut-after", type=int)
    args = parser.parse_args()
    peerlib.start_lifetime(args.lifetime)
    host, port = args.forward.rsplit(":", 1)
    relay = Relay(args.dump, args.cut_after)
    listener = peerlib.listen_tcp(args)
    while True:
        client, _ = listener.accept()
        if relay.cut():
            close(client)
            client.close()
            continue
        server = socket.create_connection((host, int(port)))
        for a, b, back in ((client, server, False), (server, client, True)):
            threading.Thread(target=pump, args=(relay, a, b, back), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
