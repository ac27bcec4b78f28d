#!/usr/bin/env python3
"""A datagram listener: writes one line per datagram received to --out,
"INTERFACE::COMMAND" and the values as tw-req prints them ("Peer::small string:school"),
separated by spaces, or "refused: TEXT" for a datagram that is not a whole message. Ends
after --count datagrams (0: only at the end of its lifetime).

  udp_peer.py --port-file FILE --out FILE [--count N] [--lifetime S] [--host H] [--port P]
"""
import os
import socket
import sys

import peerlib
import twwire


def line_for(data):
    try:
        _, _, interface, command, _, _ = twwire.parse_header(data)
        values = twwire.brief_values(data)
    except (twwire.Refused, twwire.Mismatch) as e:
        return "refused: %s" % e
    name = twwire.quoted_name(interface) + "::" + twwire.quoted_name(command)
    return " ".join([name] + values)


def main():
    parser = peerlib.arguments(__doc__)
    parser.add_argument("--out", required=True)
    parser.add_argument("--count", type=int, default=0)
    args = parser.parse_args()
    peerlib.start_lifetime(args.lifetime)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((args.host, args.port))
    with open(args.out, "a") as out:
        peerlib.publish_port(args.port_file, s.getsockname()[1])
        received = 0
        while args.count == 0 or received < args.count:
            data, _ = s.recvfrom(65536)
            out.write(line_for(data) + "\n")
            out.flush()
            os.fsync(out.fileno())
            received += 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
