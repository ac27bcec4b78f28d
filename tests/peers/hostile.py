#!/usr/bin/env python3
"""A hostile client of a server of the request protocol on 127.0.0.1, watching what
its attack costs the server process (its resident memory and threads, from /proc).

  hostile.py idle --port P --pid PID --cap C --flood N [--within S] [--max-growth-mb M]
      opens C connections and checks that each is served (an echo) and then begins a
      request (128 of its bytes, ahead of a minimum rate of a byte a second for the whole
      attack: none waits between requests or falls behind), then N more, each of
      which the server must close at once, while the C stay open; the server's threads
      may not grow past C, and its own connection reaper's one worker (started at the
      reaper's first pass with connections, 20 s at most after the server's start, so
      during the attack on a busy machine); the metrics ("AppControl" "metrics") count N refusals under
      "*Refused" "Cap"; after the C close, a fresh echo must be answered within S seconds.
  hostile.py bodies --port P --pid PID --conns N --announce BYTES --send BYTES [--within S]
      [--max-growth-mb M]
      N connections each announce a message of BYTES and send part of it; afterwards
      (all of them closed) a fresh echo must be answered within S seconds.
  hostile.py prepare --port P --pid PID --names N [--within S] [--max-growth-mb M]
      one "Download" "prepare" naming N made-up files must be answered (refused) within S
      seconds.
  hostile.py pushes --port P --pid PID --count N --file NAME:VERSION --pushing K [--share H]
      [--within S] [--max-growth-mb M]
      N connections each ask "pushDownload" of the file in pages of 64 KB, as many as the
      server will push, and never read the pushed pages;
      at most K pushes may be under way (replies -1), the others are answered at once
      (0), except that those past the host's share H of connections are closed at once;
      then another host's "dir" must be answered within S seconds.

  hostile.py share --port P --pid PID --share S [--within W]
      one host (127.0.0.1) opens S silent connections, then S more, each of which the
      server must close at once while the S stay open; another host (127.0.0.2) is
      answered a "ping" within W seconds; the metrics count S refusals under "Share".
  hostile.py trickle --port P --pid PID --conns N --every E --deadline D [--within W]
      N connections each send one header byte every E seconds; the server must close
      each within D seconds of its first byte, and meanwhile another host's "ping"s are
      answered within W seconds each.
  hostile.py shed --port P --pid PID --cap C [--within W]
      C hosts (127.0.1.1 on) each hold a connection between requests (after a "ping"),
      the server's whole cap; a new host's "ping" must be answered within W seconds,
      and the connection that waited longest closed.
  hostile.py inflight --port P --pid PID --conns N --size BYTES --sleep MS --budget B
      [--max-growth-mb M]
      N connections (from hosts 127.0.2.1 on) send, one right after another, a whole
      "Echo" "sleep" of BYTES that the server holds MS milliseconds; each gets its echo or
      its connection closed; the server's memory may grow by the budget B (MB) and M
      more at most.

  hostile.py unread --port P --pid PID --conns N --size BYTES --deadline D [--within W]
      [--max-growth-mb M] [--standing]
      N connections (from hosts 127.0.4.1 on), each with a small receive buffer, ask for an
      echo of BYTES (more than the system buffers) and never read it: the server must
      close each (its reply fell behind: its deadline of D seconds, and a second for every
      minimum rate's worth of bytes its reader's system took) within W seconds, its
      metrics count N under "*Refused" "Reply", and then another host's "ping" and an
      echo of BYTES (room in the budget again) must be answered within W.
      --standing (a deadline far away, more readers than workers): every reply begins,
      and another host's "ping" and echo are answered within W while all N stand and
      none is counted as cut: no worker waits on a reader.
  hostile.py slowread --port P --pid PID --conns N --size BYTES --piece B --every E --deadline D
      [--within W] [--max-growth-mb M]
      N connections (from hosts 127.0.6.1 on), each with a small receive buffer, ask for an
      echo of BYTES and take B bytes of it every E seconds, behind the server's minimum
      rate: the server must cut each before its reply is whole, within W seconds of its
      first byte, its metrics count N under "*Refused" "Reply"; another host's "ping" is
      answered within W while they read, and its echo of BYTES afterwards.
  hostile.py addresses --port P --pid PID --hosts H --each E --pings K [--within W]
      [--max-growth-mb M]
      H hosts (127.0.5.1 on) open E connections each, the server's whole cap, and send one
      byte of a header on each, opening a new one whenever the server cuts one; meanwhile
      K "ping"s of another host must each be answered within W seconds (the messages
      furthest behind the minimum rate give their places up).
  hostile.py holders --port P --pid PID --holders N --size BYTES --addresses A --seconds S
      [--max-growth-mb M]
      N holders (127.0.7.1 on), each with a small receive buffer, ask for an echo of BYTES
      and read it at 1.05 times the server's minimum rate of 4096 bytes a second, beside A
      addresses (127.0.8.1 on) that each send the header of a message of 32 MB and its
      first 64 KB, then 4 KB a second, the minimum rate; whoever the server cuts comes
      again at once, for S seconds. The server's peak resident memory may grow by M MB
      at most; a ping of another host is answered afterwards.

Every attack checks that the server's peak resident memory grew by at most M MB
(the peak is reset first where the system lets us). Prints "ok ..." and exits 0, or
"FAIL: ..." and exits 1.
"""
import argparse
import os
import resource
import select
import socket
import struct
import sys
import threading
import time

import twwire


# The worker of the server's connection reaper: one for the process, started at the
# reaper's first pass while connections are served.
REAPER_THREADS = 1


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def status_field(pid, name):
    """A field of /proc/PID/status as a number (kB for the memory fields)."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    return 0


class Watch:
    """The server's memory from before the attack on: its peak is reset when allowed."""

    def __init__(self, pid):
        self.pid = pid
        try:
            with open("/proc/%d/clear_refs" % pid, "w") as f:
                f.write("5")
        except OSError:
            pass
        self.rss = status_field(pid, "VmRSS")
        self.threads = status_field(pid, "Threads")

    def growth_mb(self):
        return (max(status_field(self.pid, "VmHWM"), status_field(self.pid, "VmRSS")) - self.rss) / 1024.0

    def check(self, limit_mb, what):
        growth = self.growth_mb()
        if growth > limit_mb:
            fail("%s: the server grew by %.1f MB (at most %g allowed)" % (what, growth, limit_mb))
        return growth


def connect(port, timeout=60.0, source="127.0.0.1"):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout, source_address=(source, 0))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def host_address(base, i):
    """The i-th loopback address from base ("127.0.1.1", 5 -> "127.0.1.6")."""
    a, b, c, d = (int(x) for x in base.split("."))
    n = (b << 16 | c << 8 | d) + i
    return "%d.%d.%d.%d" % (a, n >> 16 & 255, n >> 8 & 255, n & 255)


def pings(port, source, within):
    """Whether a "ping" from the address is answered within the seconds."""
    try:
        s = connect(port, within, source)
        try:
            reply = call(s, b"Echo", b"ping", [], within)
        finally:
            s.close()
    except OSError:
        return False
    return reply is not None and reply_reader(reply).peek() != 13


def call(s, interface, command, values, timeout=60.0):
    """Sends one request and reads its reply (None when the connection ends)."""
    s.settimeout(timeout)
    s.sendall(twwire.encode_message(interface, command, values, "little"))
    return twwire.read_message(s)


def reply_reader(reply):
    order, _, _, _, start, _ = twwire.parse_header(reply)
    return twwire.Reader(reply, order, start)


def echoes(port, text=b"hello", timeout=60.0):
    try:
        s = connect(port, timeout)
        try:
            reply = call(s, b"Echo", b"echo", [("string", text)], timeout)
        finally:
            s.close()
    except OSError:
        return False
    return reply is not None and reply_reader(reply).value("string", 0) == text


def echo_answered(args, after):
    """The seconds until a fresh echo was answered; fails after args.within."""
    took = answered_within(args.within, lambda: echoes(args.port, b"after " + after.encode(), args.within))
    if took is None:
        fail("no echo within %g seconds after %s" % (args.within, after))
    return took


def answered_within(seconds, attempt):
    """Tries until the attempt succeeds; the time it took, or None after the seconds."""
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        if attempt():
            return time.monotonic() - start
        time.sleep(0.01)
    return None


def closed_by_server(s):
    try:
        return s.recv(1) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


# TCP_INFO's first byte: the connection's state.
TCP_ESTABLISHED = 1


def established(s):
    """Whether the connection stands, read from the system without taking a byte of it."""
    try:
        return s.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 8)[0] == TCP_ESTABLISHED
    except OSError:
        return False


def refused_count(port, reason, source="127.0.0.1"):
    """What the metrics count under "*Refused" for the reason; None without an answer."""
    try:
        s = connect(port, 10, source)
        try:
            reply = call(s, b"AppControl", b"metrics", [])
        finally:
            s.close()
    except OSError:
        return None
    if reply is None:
        return None
    _, report = reply_reader(reply).variant()
    for key, value in report:
        if key == b"*Refused":
            for name, count in value[1]:
                if name == reason.encode():
                    return count[1]
    return 0


def idle(args):
    watch = Watch(args.pid)
    under_way = twwire.encode_message(b"Echo", b"echo", [("string", b"w" * 1024)], "little")
    served = []
    for i in range(args.cap):
        s = connect(args.port)
        reply = call(s, b"Echo", b"echo", [("string", b"served %d" % i)])
        if reply is None:
            fail("connection %d of %d was not served" % (i + 1, args.cap))
        # A request under way, its bytes so far ahead of the server's minimum rate for the
        # whole attack: none of them waits between requests or falls behind, so none gives
        # its place up.
        s.sendall(under_way[:128])
        s.setblocking(False)
        served.append(s)
    flood = []
    for _ in range(args.flood):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        try:
            s.connect(("127.0.0.1", args.port))
        except BlockingIOError:
            pass
        flood.append(s)
    deadline = time.monotonic() + 60
    waiting = {s.fileno(): s for s in flood}
    poller = select.poll()
    for fd in waiting:
        poller.register(fd, select.POLLIN)
    while waiting and time.monotonic() < deadline:
        for fd, _ in poller.poll(1000):
            if closed_by_server(waiting[fd]):
                poller.unregister(fd)
                del waiting[fd]
    if waiting:
        fail("%d of the %d connections past the cap were not closed" % (len(waiting), args.flood))
    still = sum(1 for s in served if not closed_by_server(s))
    if still != args.cap:
        fail("only %d of the %d served connections stayed open" % (still, args.cap))
    threads = status_field(args.pid, "Threads") - watch.threads
    if threads > args.cap + REAPER_THREADS:
        fail("the server has %d more threads for %d served connections" % (threads, args.cap))
    growth = watch.check(args.max_growth_mb, "%d connections past the cap" % args.flood)
    for s in flood:
        s.close()
    # A place for the question.
    served.pop().close()
    counts = []
    answered_within(60, lambda: counts.append(refused_count(args.port, "Cap")) or counts[-1] is not None)
    refused = counts[-1] if counts else None
    if refused is None or refused < args.flood:
        fail("the metrics count %r refusals for %d connections past the cap" % (refused, args.flood))
    for s in served:
        s.close()
    took = echo_answered(args, "the served connections closed")
    print("ok idle: %d served, %d refused, +%d threads, +%.1f MB, echo after %.2f s"
          % (args.cap, refused, threads, growth, took))


def bodies(args):
    watch = Watch(args.pid)
    header = b"TW\x01\x01" + struct.pack("<III", args.announce, 4, 4) + b"Echoecho"
    chunk = bytes(64 * 1024)
    results = {"sent": 0, "cut": 0}
    lock = threading.Lock()
    sockets = []

    def attack():
        s = connect(args.port, 60)
        with lock:
            sockets.append(s)
        sent = 0
        try:
            s.sendall(header)
            while sent < args.send:
                s.sendall(chunk[:min(len(chunk), args.send - sent)])
                sent += min(len(chunk), args.send - sent)
        except OSError:
            with lock:
                results["cut"] += 1
            return
        with lock:
            results["sent"] += 1

    threads = [threading.Thread(target=attack, daemon=True) for _ in range(args.conns)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    if any(t.is_alive() for t in threads):
        fail("the bodies were neither taken nor refused within 120 seconds")
    growth = watch.check(args.max_growth_mb, "%d bodies of %d bytes" % (args.conns, args.send))
    for s in sockets:
        s.close()
    took = echo_answered(args, "the bodies")
    print("ok bodies: %d sent whole, %d cut off, +%.1f MB, echo after %.2f s"
          % (results["sent"], results["cut"], growth, took))


def file_list(count):
    """A vector of count made-up FileRefs, written fast (all names of one length)."""
    element = twwire.encode_value("filever", (b"m/%08d.bin" % 0, 1, 0), 1, "little")
    prefix = element[:5 + 2]
    suffix = element[5 + 2 + 8 + 4:]
    parts = [bytes([10]) + struct.pack("<I", count)]
    parts.extend(prefix + b"%08d" % i + b".bin" + suffix for i in range(count))
    return b"".join(parts)


def prepare(args):
    watch = Watch(args.pid)
    body = file_list(args.names) + twwire.encode_value("long", 65536, 0, "little") + \
        twwire.encode_value("string", b"", 0, "little") + twwire.encode_value("ulong", 1, 0, "little")
    total = 16 + len(b"Download") + len(b"prepare") + len(body) + 4
    message = b"TW\x01\x01" + struct.pack("<III", total, 8, 7) + b"Downloadprepare" + body + b"\x0fEND"
    start = time.monotonic()
    s = connect(args.port, args.within)
    try:
        s.sendall(message)
        reply = twwire.read_message(s)
    except OSError as e:
        fail("the prepare of %d names got %s" % (args.names, e))
    finally:
        s.close()
    took = time.monotonic() - start
    if reply is None:
        fail("the prepare of %d names got no reply" % args.names)
    r = reply_reader(reply)
    if r.peek() != 13:
        fail("the prepare of %d names was not refused" % args.names)
    code, text = r.value("exception", 0)
    growth = watch.check(args.max_growth_mb, "a prepare of %d names" % args.names)
    print("ok prepare: %d names refused with %d (%s) after %.2f s, +%.1f MB"
          % (args.names, code, text.decode(errors="replace"), took, growth))


def pushes(args):
    watch = Watch(args.pid)
    name, version = args.file.rsplit(":", 1)
    files = [("vector", "filever"), [(name.encode(), int(version), 0)]]
    # Large pages, and as many as the server will push.
    values = [("long", 0), tuple(files), ("long", 65536), ("ulong", 0xFFFFFFFF), ("string", b""), ("ulong", 1),
              ("bool", False), ("long", -1)]
    results = {-1: 0, 0: 0}
    held = []
    refused = 0
    for i in range(args.count):
        values[0] = ("long", i)
        # None until this push's own connection stands: a reset before the connect
        # returned leaves nothing to close (the last push's connection is held).
        s = None
        try:
            s = connect(args.port, 30)
            reply = call(s, b"Download", b"pushDownload", values, 30)
        except OSError:
            if i < args.share:
                raise
            reply = None
        if reply is None and i >= args.share:
            # Past the host's share of connections: closed at once (or reset before the
            # connect returned).
            refused += 1
            if s is not None:
                s.close()
            continue
        if reply is None:
            fail("push %d got no reply" % i)
        r = reply_reader(reply)
        if r.peek() == 13:
            fail("push %d was answered with %r" % (i, r.value("exception", 0)))
        result = r.value("long", 0)
        results[result] = results.get(result, 0) + 1
        held.append(s)
    if results.get(-1, 0) > args.pushing:
        fail("%d pushes under way for one host (at most %d)" % (results[-1], args.pushing))
    if results.get(0, 0) != args.count - refused - results.get(-1, 0):
        fail("unexpected push results %r" % results)
    # A push that ends (its client reads nothing) gives its place back to its host.
    past = max(0, args.count - args.share)
    if refused > past or refused < past - results.get(-1, 0):
        fail("%r: %d pushes refused past the host's share of %d (of %d)" % (results, refused, args.share, args.count))

    def dir_answered():
        try:
            # From another host: this one holds its share.
            s = connect(args.port, args.within, "127.0.0.2")
            try:
                return call(s, b"Download", b"dir", [(("vector", "filever"), [(name.encode(), 0, 0)])],
                            args.within) is not None
            finally:
                s.close()
        except OSError:
            return False

    took = answered_within(args.within, dir_answered)
    if took is None:
        fail("no \"dir\" answered within %g seconds while the pushes wait" % args.within)
    growth = watch.check(args.max_growth_mb, "%d unread pushes" % args.count)
    for s in held:
        s.close()
    print("ok pushes: %d under way, %d answered at once, %d refused past the share, +%.1f MB, dir after %.2f s"
          % (results.get(-1, 0), results.get(0, 0), refused, growth, took))


def share(args):
    watch = Watch(args.pid)
    held = [connect(args.port) for _ in range(args.share)]
    for i in range(args.share):
        try:
            s = connect(args.port)
        except OSError:
            # Reset before the connect returned.
            continue
        s.settimeout(10)
        try:
            closed = s.recv(1) == b""
        except TimeoutError:
            closed = False
        except OSError:
            closed = True
        s.close()
        if not closed:
            fail("connection %d past the share of %d was not closed" % (i + 1, args.share))
    for s in held:
        s.setblocking(False)
    still = sum(1 for s in held if not closed_by_server(s))
    if still != args.share:
        fail("only %d of the %d connections of the share stayed open" % (still, args.share))
    start = time.monotonic()
    if not pings(args.port, "127.0.0.2", args.within):
        fail("another host's ping was not answered within %g seconds" % args.within)
    took = time.monotonic() - start
    refused = refused_count(args.port, "Share", "127.0.0.2")
    if refused is None or refused < args.share:
        fail("the metrics count %r refusals for %d connections past the share" % (refused, args.share))
    growth = watch.check(args.max_growth_mb, "a host's share held")
    for s in held:
        s.close()
    print("ok share: %d held, %d refused, another host's ping after %.2f s, +%.1f MB"
          % (args.share, refused, took, growth))


def trickle(args):
    watch = Watch(args.pid)
    message = twwire.encode_message(b"Echo", b"echo", [("string", b"x" * 64)], "little")
    conns = []
    for _ in range(args.conns):
        s = connect(args.port)
        # Taken before the byte goes: the server cannot see it sooner.
        sent = time.monotonic()
        s.sendall(message[:1])
        conns.append([s, sent, 1, None])
    pinged = []
    # Bounded for a machine ten times slower than the deadline and the pace ask for.
    end = time.monotonic() + 10 * (args.deadline + args.every + 2)
    while time.monotonic() < end and any(c[3] is None for c in conns):
        start = time.monotonic()
        if not pings(args.port, "127.0.0.2", args.within):
            fail("another host's ping was not answered within %g seconds while %d connections trickle"
                 % (args.within, args.conns))
        pinged.append(time.monotonic() - start)
        pause = args.every - (time.monotonic() - start)
        if pause > 0:
            time.sleep(pause)
        for c in conns:
            if c[3] is not None:
                continue
            c[0].setblocking(False)
            if closed_by_server(c[0]):
                c[3] = time.monotonic() - c[1]
                continue
            try:
                c[0].sendall(message[c[2]:c[2] + 1])
                c[2] += 1
            except OSError:
                c[3] = time.monotonic() - c[1]
    open_still = sum(1 for c in conns if c[3] is None)
    if open_still:
        fail("%d of %d trickling connections still open %g seconds after their first byte"
             % (open_still, args.conns, time.monotonic() - conns[0][1]))
    # The server counts from the first byte it saw, which came after the client sent it:
    # none may end sooner, however fast or slow the machine.
    latest = max(c[3] for c in conns)
    soonest = min(c[3] for c in conns)
    if soonest < args.deadline:
        fail("a trickling connection was closed after %.2f s, before its deadline of %g s" % (soonest, args.deadline))
    growth = watch.check(args.max_growth_mb, "%d trickling connections" % args.conns)
    for c in conns:
        c[0].close()
    print("ok trickle: %d closed after at most %.1f s (%d bytes each at most), %d pings answered, slowest %.2f s, "
          "+%.1f MB" % (args.conns, latest, max(c[2] for c in conns), len(pinged), max(pinged), growth))


def shed(args):
    watch = Watch(args.pid)
    held = []
    for i in range(args.cap):
        s = connect(args.port, 10, host_address("127.0.1.1", i))
        if call(s, b"Echo", b"ping", []) is None:
            fail("connection %d of the cap of %d was not served" % (i + 1, args.cap))
        held.append(s)
        time.sleep(0.01)
    start = time.monotonic()
    if not pings(args.port, "127.0.0.2", args.within):
        fail("a new host's ping was not answered within %g seconds at the cap" % args.within)
    took = time.monotonic() - start
    held[0].settimeout(10)
    try:
        first_closed = held[0].recv(1) == b""
    except TimeoutError:
        first_closed = False
    except OSError:
        first_closed = True
    if not first_closed:
        fail("the connection that waited longest was not closed")
    for s in held[1:]:
        s.setblocking(False)
    still = sum(1 for s in held[1:] if not closed_by_server(s))
    growth = watch.check(args.max_growth_mb, "a full server")
    for s in held:
        s.close()
    print("ok shed: the longest waiting of %d closed, %d of the others open, the new host's ping after %.2f s, "
          "+%.1f MB" % (args.cap, still, took, growth))


def inflight(args):
    watch = Watch(args.pid)
    message = twwire.encode_message(b"Echo", b"sleep", [("long", args.sleep), ("string", b"z" * args.size)],
                                    "little")
    results = {"echoed": 0, "closed": 0}
    lock = threading.Lock()
    # One after another, each whole before the next begins: what the server holds is
    # whole requests that its servant is slow with.
    turns = [threading.Event() for _ in range(args.conns + 1)]
    turns[0].set()

    def request(i):
        s = None
        try:
            s = connect(args.port, 120, host_address("127.0.2.1", i))
            turns[i].wait(60)
            s.sendall(message)
        except OSError:
            pass
        turns[i + 1].set()
        echoed = False
        try:
            if s is not None:
                reply = twwire.read_message(s)
                echoed = reply is not None and len(reply) >= args.size
        except OSError:
            pass
        finally:
            if s is not None:
                s.close()
        with lock:
            results["echoed" if echoed else "closed"] += 1

    threads = [threading.Thread(target=request, args=(i,), daemon=True) for i in range(args.conns)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(150)
    if any(t.is_alive() for t in threads):
        fail("the requests were neither answered nor refused within 150 seconds")
    if results["echoed"] == 0:
        fail("no request was served")
    growth = watch.check(args.budget + args.max_growth_mb,
                         "%d whole requests of %d bytes at once (budget %g MB)" % (args.conns, args.size, args.budget))
    print("ok inflight: %d echoed, %d refused, +%.1f MB (budget %g MB)"
          % (results["echoed"], results["closed"], growth, args.budget))


def ask_for_echoes(args, base, message):
    """args.conns connections from hosts base on, each with a small receive buffer, that
    ask for the message's echo; once every reply has begun to come."""
    held = []
    for i in range(args.conns):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        # A small window: the reply stands still at once, whatever the system's defaults.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.bind((host_address(base, i), 0))
        s.settimeout(60)
        s.connect(("127.0.0.1", args.port))
        s.sendall(message)
        held.append(s)
    for i, s in enumerate(held):
        if not select.select([s], [], [], args.within)[0]:
            fail("the reply to reader %d of %d did not begin within %g seconds" % (i + 1, args.conns, args.within))
    return held


def echo_of_size(args, message):
    """Whether another host's echo of args.size bytes is answered."""
    try:
        s = connect(args.port, args.within, "127.0.0.2")
        try:
            s.sendall(message)
            reply = twwire.read_message(s)
        finally:
            s.close()
    except OSError:
        return False
    return reply is not None and len(reply) > args.size


def after_the_cuts(args, watch, held, message, readers):
    """Once the replies of the args.conns READERS (as what is said names them) are cut:
    the metrics count every one, another host's echo of args.size bytes is answered (the
    budget came back) and the growth stays bounded. Closes HELD; returns the count and
    the growth."""
    counts = []
    answered_within(args.within, lambda: counts.append(refused_count(args.port, "Reply", "127.0.0.2")) or
                    counts[-1] is not None)
    refused = counts[-1] if counts else None
    if refused is None or refused < args.conns:
        fail("the metrics count %r replies cut for %d %s" % (refused, args.conns, readers))
    if answered_within(args.within, lambda: echo_of_size(args, message)) is None:
        fail("another host's echo of %d bytes was not answered within %g seconds: the budget did not come back"
             % (args.size, args.within))
    growth = watch.check(args.max_growth_mb, "%d %s" % (args.conns, readers))
    for s in held:
        s.close()
    return refused, growth


def unread(args):
    watch = Watch(args.pid)
    message = twwire.encode_message(b"Echo", b"echo", [("string", b"u" * args.size)], "little")
    # Each reply begins, and none is read.
    held = ask_for_echoes(args, "127.0.4.1", message)
    start = time.monotonic()
    if args.standing:
        started = time.monotonic()
        if not pings(args.port, "127.0.0.2", args.within):
            fail("another host's ping was not answered within %g seconds while %d replies waited for their readers"
                 % (args.within, args.conns))
        pinged = time.monotonic() - started
        if not echo_of_size(args, message):
            fail("another host's echo of %d bytes was not answered while %d replies waited" % (args.size, args.conns))
        still = sum(1 for s in held if established(s))
        refused = refused_count(args.port, "Reply", "127.0.0.2")
        if still != args.conns or refused:
            fail("%d of %d readers stand and %r replies were cut: the answers came only after a cut"
                 % (still, args.conns, refused))
        growth = watch.check(args.max_growth_mb, "%d readers that never read" % args.conns)
        for s in held:
            s.close()
        print("ok unread: another host's ping answered after %.2f s and its echo of %d bytes too while %d replies "
              "waited for readers that never read, +%.1f MB" % (pinged, args.size, args.conns, growth))
        return
    took = answered_within(args.within, lambda: not any(established(s) for s in held))
    if took is None:
        still = sum(1 for s in held if established(s))
        fail("%d of %d connections that never read stand %g seconds after their replies began (deadline %g s)"
             % (still, args.conns, args.within, args.deadline))
    closed_after = time.monotonic() - start
    started = time.monotonic()
    if not pings(args.port, "127.0.0.2", args.within):
        fail("another host's ping was not answered within %g seconds after the replies were cut" % args.within)
    pinged = time.monotonic() - started
    refused, growth = after_the_cuts(args, watch, held, message, "readers that never read")
    print("ok unread: %d replies cut %.1f s after they began (deadline %g s), %d counted, another host's ping after "
          "%.2f s, its echo of %d bytes answered, +%.1f MB" % (args.conns, closed_after, args.deadline, refused,
                                                                pinged, args.size, growth))


def slowread(args):
    watch = Watch(args.pid)
    message = twwire.encode_message(b"Echo", b"echo", [("string", b"t" * args.size)], "little")
    held = ask_for_echoes(args, "127.0.6.1", message)
    start = time.monotonic()
    taken = [0] * args.conns
    cut = [None] * args.conns
    pinged = None
    step = 0
    while None in cut:
        # Each reader that stands takes its piece at the step's time.
        for i, s in enumerate(held):
            if cut[i] is not None:
                continue
            want = args.piece
            try:
                while want > 0:
                    data = s.recv(min(want, 65536))
                    if not data:
                        break
                    want -= len(data)
                    taken[i] += len(data)
            except OSError:
                pass
            if want > 0:
                cut[i] = time.monotonic() - start
            elif taken[i] >= args.size:
                fail("reader %d took its whole reply at %d bytes every %g s" % (i + 1, args.piece, args.every))
        if pinged is None:
            begun = time.monotonic()
            if not pings(args.port, "127.0.0.2", args.within):
                fail("another host's ping was not answered within %g seconds while %d readers took %d bytes every "
                     "%g s" % (args.within, args.conns, args.piece, args.every))
            pinged = time.monotonic() - begun
        step += 1
        # Until the next step, watch for the cuts.
        while time.monotonic() - start < step * args.every and None in cut:
            for i, s in enumerate(held):
                if cut[i] is None and not established(s):
                    cut[i] = time.monotonic() - start
            time.sleep(0.05)
        if time.monotonic() - start > args.within and None in cut:
            fail("%d of %d readers that take %d bytes every %g s stand %g seconds after their replies began"
                 % (cut.count(None), args.conns, args.piece, args.every, args.within))
    refused, growth = after_the_cuts(args, watch, held, message, "readers that fell behind")
    print("ok slowread: %d replies taken %d bytes every %g s cut after %.1f to %.1f s (%d to %d bytes taken, deadline "
          "%g s), another host's ping after %.2f s, %d counted, +%.1f MB"
          % (args.conns, args.piece, args.every, min(cut), max(cut), min(taken), max(taken), args.deadline, pinged,
             refused, growth))


def addresses(args):
    watch = Watch(args.pid)
    first_byte = twwire.encode_message(b"Echo", b"echo", [("string", b"a")], "little")[:1]
    lock = threading.Lock()
    stop = threading.Event()
    counts = {"cut": 0, "opened": 0}

    def open_one(host):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind((host, 0))
        s.settimeout(10)
        try:
            s.connect(("127.0.0.1", args.port))
            s.sendall(first_byte)
        except OSError:
            s.close()
            return None
        s.setblocking(False)
        return s

    def hold(host):
        # The host's share of places, each holding one byte of a message, taken again when cut.
        conns = [c for c in (open_one(host) for _ in range(args.each)) if c is not None]
        with lock:
            counts["opened"] += len(conns)
        while not stop.is_set():
            ready = select.select(conns, [], [], 0.2)[0] if conns else []
            for s in ready:
                if closed_by_server(s):
                    conns.remove(s)
                    s.close()
                    with lock:
                        counts["cut"] += 1
            while len(conns) < args.each and not stop.is_set():
                s = open_one(host)
                if s is None:
                    break
                conns.append(s)
            if not conns:
                stop.wait(0.05)
        for s in conns:
            s.close()

    holders = [threading.Thread(target=hold, args=(host_address("127.0.5.1", i),), daemon=True)
               for i in range(args.hosts)]
    for t in holders:
        t.start()
    filled = answered_within(60, lambda: counts["opened"] >= args.hosts * args.each)
    answered = 0
    slowest = 0.0
    try:
        if filled is None:
            fail("the %d hosts did not open their %d connections each within 60 seconds" % (args.hosts, args.each))
        for i in range(args.pings):
            started = time.monotonic()
            if not pings(args.port, "127.0.0.2", args.within):
                fail("ping %d of %d from another host was not answered within %g seconds while %d hosts hold %d "
                     "connections each" % (i + 1, args.pings, args.within, args.hosts, args.each))
            answered += 1
            slowest = max(slowest, time.monotonic() - started)
    finally:
        stop.set()
        for t in holders:
            t.join(60)
    # The first ping came to a full server; the later ones may find a place its holder
    # has not taken again yet.
    refused = refused_count(args.port, "ShedSlow", "127.0.0.2")
    if refused is None or refused < 1:
        fail("the metrics count %r slow messages that gave way for %d pings to a full server" % (refused, args.pings))
    growth = watch.check(args.max_growth_mb, "%d hosts holding %d connections each" % (args.hosts, args.each))
    print("ok addresses: %d of %d pings answered (slowest %.2f s) while %d hosts held %d connections each, %d cut, "
          "%d gave way, +%.1f MB" % (answered, args.pings, slowest, args.hosts, args.each, counts["cut"], refused,
                                     growth))


def holders(args):
    watch = Watch(args.pid)
    rate = 4096
    stop = threading.Event()
    lock = threading.Lock()
    counts = {"asked": 0, "cut": 0, "read": 0, "trickled": 0}
    echo = twwire.encode_message(b"Echo", b"echo", [("string", b"h" * args.size)], "little")
    announce = 32 << 20
    header = b"TW\x01\x01" + struct.pack("<III", announce, 4, 4) + b"Echoecho"
    first = header + bytes(64 * 1024 - len(header))
    piece = bytes(4096)

    def opened(host, receive_buffer=0):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if receive_buffer:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        s.bind((host, 0))
        s.settimeout(60)
        s.connect(("127.0.0.1", args.port))
        return s

    def hold(host):
        # Asks for the echo and takes it a little faster than the minimum rate, again when cut.
        while not stop.is_set():
            try:
                s = opened(host, 4096)
            except OSError:
                stop.wait(0.1)
                continue
            try:
                s.sendall(echo)
                with lock:
                    counts["asked"] += 1
                step = 0.25
                started = time.monotonic()
                taken = 0
                while not stop.is_set():
                    due = int((time.monotonic() - started + step) * rate * 1.05)
                    before = taken
                    while taken < due:
                        data = s.recv(due - taken)
                        if not data:
                            raise OSError("cut")
                        taken += len(data)
                    with lock:
                        counts["read"] += taken - before
                    stop.wait(step)
            except OSError:
                with lock:
                    counts["cut"] += 1
            finally:
                s.close()

    def trickle(host):
        # A message's first 64 KB at once, then the minimum rate, again when cut.
        while not stop.is_set():
            try:
                s = opened(host)
            except OSError:
                stop.wait(0.1)
                continue
            try:
                s.sendall(first)
                while not stop.is_set():
                    stop.wait(1.0)
                    s.sendall(piece)
                    with lock:
                        counts["trickled"] += len(piece)
            except OSError:
                with lock:
                    counts["cut"] += 1
            finally:
                s.close()

    threads = [threading.Thread(target=hold, args=(host_address("127.0.7.1", i),), daemon=True)
               for i in range(args.holders)]
    threads += [threading.Thread(target=trickle, args=(host_address("127.0.8.1", i),), daemon=True)
                for i in range(args.addresses)]
    for t in threads:
        t.start()
    peak = 0.0
    deadline = time.monotonic() + args.seconds
    while time.monotonic() < deadline:
        time.sleep(1)
        peak = max(peak, watch.growth_mb())
    stop.set()
    for t in threads:
        t.join(60)
    growth = watch.check(args.max_growth_mb, "%d holders of %d-byte echoes beside %d trickling addresses"
                         % (args.holders, args.size, args.addresses))
    if not pings(args.port, "127.0.0.2", 60):
        fail("another host's ping was not answered after the holders and the trickling addresses")
    print("ok holders: %d echoes asked, %d connections cut, %d bytes read, %d trickled, peak +%.1f MB"
          % (counts["asked"], counts["cut"], counts["read"], counts["trickled"], max(peak, growth)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("attack", choices=["idle", "bodies", "prepare", "pushes", "share", "trickle", "shed",
                                           "inflight", "unread", "slowread", "addresses", "holders"])
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--cap", type=int, default=64)
    parser.add_argument("--flood", type=int, default=1000)
    parser.add_argument("--conns", type=int, default=20)
    parser.add_argument("--announce", type=int, default=32 << 20)
    parser.add_argument("--send", type=int, default=8 << 20)
    parser.add_argument("--names", type=int, default=1200000)
    parser.add_argument("--count", type=int, default=60)
    parser.add_argument("--file")
    parser.add_argument("--pushing", type=int, default=4)
    parser.add_argument("--share", type=int, default=16)
    parser.add_argument("--every", type=float, default=1.0)
    parser.add_argument("--deadline", type=float, default=3.0)
    parser.add_argument("--size", type=int, default=4 << 20)
    parser.add_argument("--sleep", type=int, default=3000)
    parser.add_argument("--budget", type=float, default=8.0)
    parser.add_argument("--within", type=float, default=60.0)
    parser.add_argument("--max-growth-mb", type=float, default=40.0)
    parser.add_argument("--hosts", type=int, default=16)
    parser.add_argument("--each", type=int, default=16)
    parser.add_argument("--pings", type=int, default=5)
    parser.add_argument("--piece", type=int, default=64 << 10)
    parser.add_argument("--standing", action="store_true")
    parser.add_argument("--holders", type=int, default=2)
    parser.add_argument("--addresses", type=int, default=64)
    parser.add_argument("--seconds", type=float, default=60.0)
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = args.cap + args.flood + args.count + args.hosts * args.each + 64
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(wanted, soft)), hard))
    {"idle": idle, "bodies": bodies, "prepare": prepare, "pushes": pushes, "share": share, "trickle": trickle,
     "shed": shed, "inflight": inflight, "unread": unread, "slowread": slowread,
     "addresses": addresses, "holders": holders}[args.attack](args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
