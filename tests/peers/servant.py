#!/usr/bin/env python3
"""A request servant on TCP for the client tests. Interface "Echo":

  echo VALUES...            answers the same values
  fail LONG STRING          answers the exception of that code and text
  sleep LONG VALUES...      waits LONG milliseconds, then answers the VALUES
  raw BLOB                  answers with the blob's bytes as they are (crafted replies)
  repeat BLOB LONG          answers values that are the blob's bytes LONG times over (large crafted replies)

Other names are answered with exception 3074 "Unknown interface". A one-way request
(reply flag 0) is not answered. Modes: --mode answer (the default), silent (reads
requests, never answers), close (closes the connection after reading a request),
reset (resets it), deaf (listens with a backlog of 0 and never accepts: once the
queue is full, connects go unanswered). Every connection is served on a thread of its own.

--conn-count FILE: the number of connections accepted so far is written to FILE
(written anew, then renamed, after each accept).

--netlog FILE: also serves the log receiver "NetLog": each one-way "logMsg" (the
sender's endpoint, then the line) is appended to FILE as "HOST:PORT LINE" (the line's
bytes with \n and \\ escaped), one a line.

--security-key FILE.pem (an RSA private key) adds interface "NetSecurity": "negotiate"
(char version, blob: the session key RSA-OAEP/SHA-1 enciphered) is answered with the
char of --accept (default 1), and an accepted key opens the connection's secure ('X')
requests, which are answered enciphered (plainly with --plain-replies, under a key of
its own with --wrong-reply-key). --log FILE gets a line per message read: "negotiate"
and the enciphered key in hex, or "secure"/"plain", INTERFACE::COMMAND and the hex of
the message's header bytes 8 to 15.

  servant.py --port-file FILE [--lifetime S] [--mode MODE] [--conn-count FILE] [--netlog FILE]
             [--security-key FILE.pem [--accept N] [--plain-replies] [--wrong-reply-key]] [--log FILE]
"""
import socket
import struct
import os
import sys
import threading

import legacycipher
import peerlib
import twwire


def reply_with(request, order, body):
    """A reply message on the request's names: the values (bytes) and the end marker."""
    _, _, interface, command, _, _ = twwire.parse_header(request)
    o = twwire.fmt(order)
    total = twwire.HEADER_SIZE + len(interface) + len(command) + len(body) + 4
    header = b"TW" + bytes([request[2], 0]) + struct.pack(o + "III", total, len(interface), len(command))
    return header + interface + command + body + b"\x0fEND"


NETLOG = {"path": None}


def netlog_line(request):
    order, _, interface, command, start, _ = twwire.parse_header(request)
    if NETLOG["path"] is None or interface != b"NetLog" or command != b"logMsg":
        return
    r = twwire.Reader(request, order, start)
    host, port = r.value("endpoint", 0)
    line = r.value("string", 0).replace(b"\\", b"\\\\").replace(b"\n", b"\\n")
    with open(NETLOG["path"], "ab") as f:
        f.write(b"%s:%d %s\n" % (host, port, line))


def answer(request):
    order, reply, interface, command, start, total = twwire.parse_header(request)
    body = request[start:total - 4]
    netlog_line(request)
    if not reply:
        return None
    if interface != b"Echo":
        return reply_with(request, order, twwire.encode_value("exception", (3074, b"Unknown interface"), 0, order))
    if command == b"echo":
        return reply_with(request, order, body)
    if command == b"fail":
        r = twwire.Reader(request, order, start)
        code, text = r.value("long", 0), r.value("string", 0)
        return reply_with(request, order, twwire.encode_value("exception", (code, text), 0, order))
    if command == b"sleep":
        r = twwire.Reader(request, order, start)
        milliseconds = r.value("long", 0)
        threading.Event().wait(milliseconds / 1000.0)
        return reply_with(request, order, request[r.pos:total - 4])
    if command == b"raw":
        return twwire.Reader(request, order, start).value("blob", 0)
    if command == b"repeat":
        r = twwire.Reader(request, order, start)
        body = r.value("blob", 0)
        return reply_with(request, order, body * r.value("long", 0))
    return reply_with(request, order, twwire.encode_value("exception", (3075, b"Unknown command"), 0, order))


def serve_messages(connection, respond):
    """Reads requests until the peer ends; respond(request) gives the reply's bytes,
    None for no reply, or False to end the connection."""
    try:
        while True:
            request = twwire.read_message(connection)
            if request is None:
                break
            reply = respond(request)
            if reply is False:
                break
            if reply is not None:
                connection.sendall(reply)
    except (OSError, twwire.Refused, twwire.Mismatch):
        pass
    connection.close()


class Security:
    """The server side of secure requests on one connection."""

    def __init__(self, args):
        self.args = args
        self.session_key = None
        with open(args.security_key, "rb") as f:
            from cryptography.hazmat.primitives import serialization
            self.private_key = serialization.load_pem_private_key(f.read(), password=None)

    def negotiate(self, request):
        from cryptography.hazmat.primitives import hashes
        from cryptography.hazmat.primitives.asymmetric import padding as rsa_padding
        order, _, _, _, start, _ = twwire.parse_header(request)
        r = twwire.Reader(request, order, start)
        version, wrapped = r.value("char", 0), r.value("blob", 0)
        oaep = rsa_padding.OAEP(mgf=rsa_padding.MGF1(hashes.SHA1()), algorithm=hashes.SHA1(), label=None)
        key = self.private_key.decrypt(wrapped, oaep)
        log_line(self.args, "negotiate " + wrapped.hex())
        if version == 2 and len(key) == 16 and self.args.accept:
            self.session_key = key
        return reply_with(request, order, twwire.encode_value("char", self.args.accept, 0, order))

    def open(self, message):
        """The plain message inside a secure one, or None when the key does not open it."""
        if self.session_key is None:
            return None
        try:
            return legacycipher.decrypt(self.session_key, message[twwire.HEADER_SIZE:])
        except legacycipher.BadKey:
            return None

    def seal(self, reply):
        key = os.urandom(16) if self.args.wrong_reply_key else self.session_key
        cipher = legacycipher.encrypt(key, reply)
        o = twwire.fmt("little" if reply[2] == 1 else "big")
        return b"TX" + bytes([reply[2], reply[3]]) + struct.pack(o + "I", 16 + len(cipher)) + bytes(8) + cipher


def log_line(args, text):
    if args.log:
        with open(args.log, "a") as f:
            f.write(text + "\n")


def serve(connection, args):
    mode = args.mode
    security = Security(args) if args.security_key else None

    def respond(request):
        outer = request
        secure = request[1:2] == b"X"
        if secure:
            plain = security.open(request) if security else None
            if plain is None:
                log_line(args, "unopened")
                return False
            request = plain
        _, _, interface, command, _, _ = twwire.parse_header(request)
        if security and not secure and interface == b"NetSecurity" and command == b"negotiate":
            return security.negotiate(request)
        log_line(args, "%s %s::%s %s" % ("secure" if secure else "plain", interface.decode(), command.decode(),
                                         outer[8:16].hex()))
        if mode == "silent":
            return None
        if mode == "reset":
            connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        if mode in ("close", "reset"):
            return False
        reply = answer(request)
        if reply is not None and secure and not args.plain_replies:
            reply = security.seal(reply)
        return reply
    serve_messages(connection, respond)


def main():
    parser = peerlib.arguments(__doc__)
    parser.add_argument("--mode", choices=("answer", "silent", "close", "reset", "deaf"), default="answer")
    parser.add_argument("--conn-count")
    parser.add_argument("--netlog")
    parser.add_argument("--security-key")
    parser.add_argument("--accept", type=int, default=1)
    parser.add_argument("--plain-replies", action="store_true")
    parser.add_argument("--wrong-reply-key", action="store_true")
    parser.add_argument("--log")
    args = parser.parse_args()
    NETLOG["path"] = args.netlog
    peerlib.start_lifetime(args.lifetime)
    if args.mode == "deaf":
        listener = peerlib.listen_tcp(args, backlog=0)
        threading.Event().wait()
    listener = peerlib.listen_tcp(args)
    accepted = 0
    while True:
        connection, _ = listener.accept()
        accepted += 1
        if args.conn_count:
            with open(args.conn_count + ".tmp", "w") as f:
                f.write(str(accepted))
            os.replace(args.conn_count + ".tmp", args.conn_count)
        threading.Thread(target=serve, args=(connection, args), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
