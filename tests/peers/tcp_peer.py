#!/usr/bin/env python3
"""A TCP peer for socket tests: accepts connections one after the other and, for each,

  --mode send --data HEX   sends the bytes and keeps the connection until the client closes it
  --mode reset             resets the connection at once (linger {1, 0}, then close)
  --mode echo              sends back what it receives until the client closes
  --mode hold              keeps the connection without a word until the client closes it

  tcp_peer.py --port-file FILE [--lifetime S] [--host H] [--port P] --mode MODE [--data HEX]
"""
import socket
import struct
import sys

import peerlib


def serve(connection, args):
    if args.mode == "reset":
        connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        connection.close()
        return
    if args.mode == "send":
        connection.sendall(bytes.fromhex(args.data))
    while True:
        data = connection.recv(65536)
        if not data:
            break
        if args.mode == "echo":
            connection.sendall(data)
    connection.close()


def main():
    parser = peerlib.arguments(__doc__)
    parser.add_argument("--mode", choices=("send", "reset", "echo", "hold"), required=True)
    parser.add_argument("--data", default="")
    args = parser.parse_args()
    peerlib.start_lifetime(args.lifetime)
    listener = peerlib.listen_tcp(args)
    while True:
        connection, _ = listener.accept()
        try:
            serve(connection, args)
        except OSError:
            connection.close()


if __name__ == "__main__":
    sys.exit(main())
