#!/usr/bin/env python3
"""An HTTP forward proxy for the tests: requests in absolute form ("POST http://HOST:PORT/PATH",
"GET" alike, its Range header passed on)
are passed on to their server and the answers back. With --user and --password a request
must carry "Proxy-Authorization: Basic" with them, else it is answered 407. --log FILE
gets a line per request: "ok", "refused" or "missing", then the request line.

  http_proxy.py --port-file FILE [--lifetime S] [--user NAME --password TEXT] [--log FILE]
"""
import base64
import http.client
import http.server
import sys
import urllib.parse

import peerlib


def make_handler(args):
    expected = None
    if args.user is not None:
        expected = "Basic " + base64.b64encode(("%s:%s" % (args.user, args.password)).encode()).decode()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *_):
            pass

        def note(self, verdict):
            if args.log:
                with open(args.log, "a") as f:
                    f.write("%s %s\n" % (verdict, self.requestline))

        def do_POST(self):
            self.forward("POST")

        def do_GET(self):
            self.forward("GET")

        def forward(self, method):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0"))) if method == "POST" else None
            given = self.headers.get("Proxy-Authorization")
            if expected is not None and given != expected:
                self.note("missing" if given is None else "refused")
                self.send_response(407)
                self.send_header("Proxy-Authenticate", 'Basic realm="tests"')
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.note("ok")
            url = urllib.parse.urlsplit(self.path)
            upstream = http.client.HTTPConnection(url.hostname, url.port or 80, timeout=20)
            headers = {k: v for k, v in self.headers.items()
                       if k.lower() not in ("proxy-authorization", "proxy-connection", "connection", "host")}
            upstream.request(method, url.path or "/", body, headers)
            answer = upstream.getresponse()
            data = answer.read()
            self.send_response(answer.status)
            for k, v in answer.getheaders():
                if k.lower() not in ("content-length", "connection", "transfer-encoding"):
                    self.send_header(k, v)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            upstream.close()

    return Handler


def main():
    parser = peerlib.arguments(__doc__)
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--log")
    args = parser.parse_args()
    peerlib.start_lifetime(args.lifetime)
    peerlib.serve_http(args, make_handler(args))


if __name__ == "__main__":
    sys.exit(main())
