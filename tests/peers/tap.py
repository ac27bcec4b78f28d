#!/usr/bin/env python3
"""A TCP relay between a client and --forward HOST:PORT that appends every byte passing
in either direction to --dump as it passes (the tests look at what travelled readable).

  tap.py --port-file FILE --forward HOST:PORT --dump FILE [--lifetime S]
"""
import socket
import sys
import threading

import peerlib


def pump(source, target, dump, lock):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            with lock:
                with open(dump, "ab") as f:
                    f.write(data)
            target.sendall(data)
    except OSError:
        pass
    for s in (source, target):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def main():
    parser = peerlib.arguments(__doc__)
    parser.add_argument("--forward", required=True)
    parser.add_argument("--dump", required=True)
    args = parser.parse_args()
    peerlib.start_lifetime(args.lifetime)
    host, port = args.forward.rsplit(":", 1)
    lock = threading.Lock()
    listener = peerlib.listen_tcp(args)
    while True:
        client, _ = listener.accept()
        server = socket.create_connection((host, int(port)))
        for a, b in ((client, server), (server, client)):
            threading.Thread(target=pump, args=(a, b, args.dump, lock), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
