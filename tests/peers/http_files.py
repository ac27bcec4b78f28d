#!/usr/bin/env python3
"""A web server of the files under a folder, for the HTTP store's tests: GET of a path
answers the file (404 when there is none). "Range: bytes=N-" is answered 206 with the
rest of the file unless --ignore-range; --no-length sends bodies without a length and
closes the connection after them; a path containing --stall TEXT gets its head and
half its body, then nothing more; one containing --huge TEXT claims a length of 3e9
bytes, sends a little and closes; --cert PEM (key and certificate) serves https. --log FILE gets a
line per request: the path, the Range header and the Cache-Control header ("-" when
absent); --agents FILE a line per request with its User-Agent.

  http_files.py --port-file FILE [--lifetime S] --root DIR [--ignore-range] [--no-length]
                [--stall TEXT] [--huge TEXT] [--cert PEM] [--log FILE] [--agents FILE]
"""
import http.server
import os
import ssl
import sys
import threading
import time
import urllib.parse

import peerlib


def make_handler(args):
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *_):
            pass

        def note(self, path):
            if args.agents:
                with log_lock, open(args.agents, "a") as f:
                    f.write("%s\n" % self.headers.get("User-Agent", "-"))
            if not args.log:
                return
            with log_lock, open(args.log, "a") as f:
                f.write("%s %s %s\n" % (path, self.headers.get("Range", "-"),
                                        self.headers.get("Cache-Control", "-")))
                f.flush()

        def do_GET(self):
            path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
            self.note(path)
            full = os.path.normpath(os.path.join(args.root, path.lstrip("/")))
            if not full.startswith(os.path.abspath(args.root)) or not os.path.isfile(full):
                body = b"<html>not here</html>"
                self.send_response(404)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            with open(full, "rb") as f:
                data = f.read()
            start = 0
            wanted = self.headers.get("Range", "")
            if wanted.startswith("bytes=") and wanted.endswith("-") and not args.ignore_range:
                start = int(wanted[6:-1])
                if start >= len(data):
                    self.send_response(416)
                    self.send_header("Content-Range", "bytes */%d" % len(data))
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_response(206)
                self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))
            else:
                self.send_response(200)
            body = data[start:]
            if args.huge and args.huge in path:
                self.send_header("Content-Length", "3000000000")
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(body[:100])
                self.close_connection = True
                return
            if args.no_length:
                self.send_header("Connection", "close")
                self.close_connection = True
            else:
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if args.stall and args.stall in path:
                self.wfile.write(body[:len(body) // 2])
                self.wfile.flush()
                time.sleep(args.lifetime)
                return
            self.wfile.write(body)

    return Handler


def main():
    parser = peerlib.arguments(__doc__)
    parser.add_argument("--root", required=True)
    parser.add_argument("--ignore-range", action="store_true")
    parser.add_argument("--no-length", action="store_true")
    parser.add_argument("--stall")
    parser.add_argument("--huge")
    parser.add_argument("--cert")
    parser.add_argument("--log")
    parser.add_argument("--agents")
    args = parser.parse_args()
    args.root = os.path.abspath(args.root)
    peerlib.start_lifetime(args.lifetime)
    server = http.server.ThreadingHTTPServer((args.host, args.port), make_handler(args))
    server.daemon_threads = True
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    peerlib.publish_port(args.port_file, server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
