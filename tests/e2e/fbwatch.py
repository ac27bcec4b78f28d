#!/usr/bin/env python3
"""Watches a rectangle of Xvfb's screen file (-fbdir) and writes each picture of it
that differs from the one before as a PPM, numbered in the order seen, until the
stop file exists. Each file appears whole (written under a hidden name first), so a
reader may take every file it finds.

A read of the file while the server draws sees part of the old picture and part of
the new, and stays so as long as the server is held up (on a busy machine, for many
reads). A picture counts only when a round trip to the server in $DISPLAY between two
reads left it as it was: the server answers between requests, so the request that
was being drawn at the first read has been drawn whole by the second.

  fbwatch.py SCREEN_FILE X Y W H OUT_DIR STOP_FILE [READS_FILE]
READS_FILE, when given, gets a line per read ("read DIGEST") and per round trip
("sync"), for the test of this script."""
import ctypes
import ctypes.util
import hashlib
import mmap
import os
import struct
import sys
import time

if len(sys.argv) not in (8, 9):
    sys.exit(__doc__)
screen, x, y, w, h, out, stop = sys.argv[1], *map(int, sys.argv[2:6]), sys.argv[6], sys.argv[7]
reads = open(sys.argv[8], "a", buffering=1) if len(sys.argv) == 9 else None
x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
display = x11.XOpenDisplay(None)
if not display:
    sys.exit("fbwatch: no X server at %s" % os.environ.get("DISPLAY"))
with open(screen, "rb") as f:
    fb = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
fields = struct.unpack(">25I", fb[:100])
header, bpp, stride, ncolors = fields[0], fields[11], fields[12], fields[19]
if bpp != 32:
    sys.exit("fbwatch: %d bits a pixel" % bpp)
base = header + ncolors * 12


def read():
    rows = [fb[base + (y + r) * stride + x * 4: base + (y + r) * stride + (x + w) * 4] for r in range(h)]
    data = b"".join(rows)
    digest = hashlib.md5(data).digest()
    if reads:
        reads.write("read %s\n" % digest.hex())
    return data, digest


def round_trip():
    if reads:
        reads.write("sync\n")
    x11.XSync(display, 0)


previous = None
count = 0
# The script ends it by the stop file; the bound only ends one a killed script left behind.
deadline = time.monotonic() + 600
data, digest = read()
while not os.path.exists(stop) and time.monotonic() < deadline:
    round_trip()
    again, digest_again = read()
    if digest_again == digest and digest != previous:
        previous = digest
        rgb = bytearray(w * h * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = data[2::4], data[1::4], data[0::4]
        hidden = os.path.join(out, ".next.ppm")
        with open(hidden, "wb") as p:
            p.write(b"P6\n%d %d\n255\n" % (w, h) + bytes(rgb))
        os.rename(hidden, os.path.join(out, "%05d.ppm" % count))
        count += 1
    if digest_again == digest:
        time.sleep(0.002)
    data, digest = again, digest_again
