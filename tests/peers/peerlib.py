"""What every python peer of the tests shares: its arguments, its listening socket on
127.0.0.1 (port 0 unless told), the port file written once bound (renamed into place, so
a reader never sees half of it) and the lifetime after which it ends by itself."""
import argparse
import os
import signal
import socket


def arguments(description):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--lifetime", type=float, default=30.0)
    return parser


def start_lifetime(seconds):
    """Ends the process after the given seconds, whatever it is doing."""
    signal.signal(signal.SIGALRM, lambda *_: os._exit(0))
    signal.setitimer(signal.ITIMER_REAL, max(seconds, 0.01))


def publish_port(path, port):
    temporary = path + ".tmp"
    with open(temporary, "w") as f:
        f.write("%d\n" % port)
    os.replace(temporary, path)


def listen_tcp(args, backlog=8):
    """A TCP socket listening at the peer's address; its port is published."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((args.host, args.port))
    s.listen(backlog)
    publish_port(args.port_file, s.getsockname()[1])
    return s


def serve_http(args, handler):
    """Serves HTTP at the peer's address with a thread per connection; publishes the port."""
    import http.server
    server = http.server.ThreadingHTTPServer((args.host, args.port), handler)
    server.daemon_threads = True
    publish_port(args.port_file, server.server_address[1])
    server.serve_forever()
