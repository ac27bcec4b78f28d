#!/usr/bin/env python3
"""The web service of the request tunnel for the tests: a SOAP 1.2 "TWRequest" over HTTP
whose base64 "input" (a whole binary request) is forwarded over TCP to --forward
HOST:PORT (servant.py) and whose reply comes back base64 in "TWRequestResult". A
one-way request (reply flag 0) gets an empty result.

--count-file FILE: the number of SOAP calls received (written anew after each).
--log FILE: a line per call: the action it named, then the namespace of its body.
--answer: ok (the default), fault12 or fault11 (a SOAP fault with the text of --fault-text),
http500 (an HTTP error with a plain body), html (a 200 answer that is no SOAP),
noresult (a response without TWRequestResult), secure (the reply marked 'X'),
typed (the result typed xsi:type="xsd:base64"), huge (a result one byte above the largest
message), oversized (an answer body above 48 MiB), slow (waits --delay seconds first).

  soap_relay.py --port-file FILE --forward HOST:PORT [--lifetime S] [--count-file FILE]
                [--log FILE] [--answer KIND] [--fault-text TEXT] [--delay S]
"""
import base64
import http.server
import os
import re
import socket
import struct
import sys
import threading
import xml.etree.ElementTree as ET

import peerlib
import twwire

SOAP12 = "http://www.w3.org/2003/05/soap-envelope"
SOAP11 = "http://schemas.xmlsoap.org/soap/envelope/"


def envelope(namespace, body, soap=SOAP12):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<SOAP-ENV:Envelope xmlns:SOAP-ENV="%s" xmlns:t="%s"><SOAP-ENV:Body>%s</SOAP-ENV:Body>'
            '</SOAP-ENV:Envelope>' % (soap, namespace, body)).encode()


def fault(kind, text):
    if kind == "fault11":
        return envelope("", "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>%s</faultstring>"
                        "</SOAP-ENV:Fault>" % text, SOAP11)
    return envelope("", "<SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Receiver</SOAP-ENV:Value>"
                    "</SOAP-ENV:Code><SOAP-ENV:Reason><SOAP-ENV:Text xml:lang=\"en\">%s</SOAP-ENV:Text>"
                    "</SOAP-ENV:Reason></SOAP-ENV:Fault>" % text)


def forward(address, message):
    with socket.create_connection(address, timeout=20) as s:
        s.sendall(message)
        if message[3] == 0:
            return b""
        reply = twwire.read_message(s)
        return reply or b""


def make_handler(args):
    host, port = args.forward.rsplit(":", 1)
    address = (host, int(port))
    lock = threading.Lock()
    calls = [0]

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *_):
            pass

        def answer(self, status, body, content_type="application/soap+xml; charset=utf-8"):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            with lock:
                calls[0] += 1
                if args.count_file:
                    with open(args.count_file + ".tmp", "w") as f:
                        f.write(str(calls[0]))
                    os.replace(args.count_file + ".tmp", args.count_file)
            match = re.search(r'action="([^"]*)"', self.headers.get("Content-Type", ""))
            action = match.group(1) if match else self.headers.get("SOAPAction", "").strip('"')
            root = ET.fromstring(body)
            call = root.find("{%s}Body/*" % SOAP12)
            namespace = call.tag[1:].split("}")[0] if call is not None else ""
            if args.log:
                with open(args.log, "a") as f:
                    f.write("%s %s\n" % (action, namespace))
            kind = args.answer
            if kind == "slow":
                threading.Event().wait(args.delay)
            if kind in ("fault12", "fault11"):
                return self.answer(500, fault(kind, args.fault_text))
            if kind == "http500":
                return self.answer(500, b"internal trouble", "text/plain")
            if kind == "html":
                return self.answer(200, b"<html><body>not here</body></html>", "text/html")
            payload = call.find("{%s}input" % namespace).text or ""
            reply = forward(address, base64.b64decode(payload))
            if kind == "oversized":
                reply = reply + bytes(40 * 1024 * 1024)
            if kind == "huge":
                reply = reply[:4] + struct.pack("<I", 33554433) + reply[8:] + bytes(33554433 - len(reply))
            if kind == "secure" and len(reply) > 2:
                reply = reply[:1] + b"X" + reply[2:]
            typed = ' xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" ' \
                'xmlns:xsd="http://www.w3.org/2001/XMLSchema" xsi:type="xsd:base64"' if kind == "typed" else ""
            result = "" if kind == "noresult" else \
                "<t:TWRequestResult%s>%s</t:TWRequestResult>" % (typed, base64.b64encode(reply).decode())
            self.answer(200, envelope(namespace, "<t:TWRequestResponse>%s</t:TWRequestResponse>" % result))

    return Handler


def main():
    parser = peerlib.arguments(__doc__)
    parser.add_argument("--forward", required=True)
    parser.add_argument("--count-file")
    parser.add_argument("--log")
    parser.add_argument("--answer", default="ok",
                        choices=("ok", "fault12", "fault11", "http500", "html", "noresult", "secure", "typed",
                                 "huge", "oversized", "slow"))
    parser.add_argument("--fault-text", default="The service refused it")
    parser.add_argument("--delay", type=float, default=5.0)
    args = parser.parse_args()
    peerlib.start_lifetime(args.lifetime)
    peerlib.serve_http(args, make_handler(args))


if __name__ == "__main__":
    sys.exit(main())
