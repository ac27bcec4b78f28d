#!/usr/bin/env python3
"""fbwatch.py never counts a picture the server was drawing when it was read: on an X
server of its own (held by SIGSTOP as a busy machine holds it), the screen file is
made to show half of a new picture, then, before the server goes on, the whole of it.
The pictures written are the old and the new one, never the half. Prints "ok".
  fbwatch_torn.py FBWATCH"""
import hashlib
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time

fbwatch = sys.argv[1]
W = H = 32


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def stopped(pid):
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0] == "T"


def wait_until(what, test):
    end = time.monotonic() + 60
    while not test():
        if time.monotonic() > end:
            fail(what)
        time.sleep(0.02)


with tempfile.TemporaryDirectory() as work:
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-screen", "0", "64x64x24", "-fbdir", work, "-noreset", "-nolisten", "tcp",
                               "-displayfd", str(write_end)], pass_fds=[write_end],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    watcher = None
    try:
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number.isdigit():
            fail("Xvfb did not start")
        screen = os.path.join(work, "Xvfb_screen0")
        with open(screen, "rb") as f:
            fields = struct.unpack(">25I", f.read(100))
        base, stride = fields[0] + fields[19] * 12, fields[12]
        shots, stop, reads = (os.path.join(work, n) for n in ("shots", "stop", "reads"))
        os.mkdir(shots)

        def paint(rows, value):
            with open(screen, "r+b") as f:
                for r in rows:
                    f.seek(base + r * stride)
                    f.write(value * W)

        def lines():
            with open(reads) as f:
                return f.read().split("\n")

        paint(range(H), b"\0\0\0\0")
        watcher = subprocess.Popen([sys.executable, fbwatch, screen, "0", "0", str(W), str(H), shots, stop, reads],
                                   env=dict(os.environ, DISPLAY=":" + number))
        wait_until("the old picture was not written", lambda: os.path.exists(os.path.join(shots, "00000.ppm")))
        os.kill(server.pid, signal.SIGSTOP)
        try:
            wait_until("Xvfb did not stop", lambda: stopped(server.pid))
            paint(range(H // 2), b"\xff\xff\xff\0")
            half = hashlib.md5((b"\xff\xff\xff\0" * W) * (H // 2) + (b"\0" * 4 * W) * (H - H // 2)).hexdigest()

            # The watcher waits for the server (its last line "sync"), or has read the half
            # and gone on (were it to trust two reads alone, it reads it again).
            def waits_or_read_half():
                seen = [line for line in lines() if line]
                return seen[-1] == "sync" or "read " + half in seen[:-1]
            wait_until("the watcher neither waited for the server nor read the half", waits_or_read_half)
            paint(range(H // 2, H), b"\xff\xff\xff\0")
        finally:
            os.kill(server.pid, signal.SIGCONT)
        wait_until("the new picture was not written", lambda: os.path.exists(os.path.join(shots, "00001.ppm")))
        open(stop, "w").close()
        if watcher.wait(timeout=60) != 0:
            fail("fbwatch.py ended with %d" % watcher.returncode)
        watcher = None
        written = sorted(n for n in os.listdir(shots))
        header = b"P6\n%d %d\n255\n" % (W, H)
        expected = [header + b"\0" * (W * H * 3), header + b"\xff" * (W * H * 3)]
        pictures = []
        for name in written:
            with open(os.path.join(shots, name), "rb") as f:
                pictures.append(f.read())
        if pictures != expected:
            fail("%d pictures written (%s), not the old and the new one" % (len(pictures), " ".join(written)))
    finally:
        if watcher:
            watcher.kill()
            watcher.wait()
        server.terminate()
        server.wait()
print("ok")
