#!/usr/bin/env python3
"""Watches a rectangle of Xvfb's screen file (-fbdir) and writes each picture of it
that differs from the one before as a PPM, numbered in the order seen, until the
stop file exists. A picture counts once two reads in a row found it: a read while
the server draws sees half of each. Each file appears whole (written under a hidden
name first), so a reader may take every file it finds.  fbwatch.py SCREEN_FILE X Y W H OUT_DIR STOP_FILE"""
import hashlib
import mmap
import os
import struct
import sys
import time

screen, x, y, w, h, out, stop = sys.argv[1], *map(int, sys.argv[2:6]), sys.argv[6], sys.argv[7]
with open(screen, "rb") as f:
    fb = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
fields = struct.unpack(">25I", fb[:100])
header, bpp, stride, ncolors = fields[0], fields[11], fields[12], fields[19]
if bpp != 32:
    sys.exit("fbwatch: %d bits a pixel" % bpp)
base = header + ncolors * 12
previous = None
seen = None
count = 0
# The script ends it by the stop file; the bound only ends one a killed script left behind.
deadline = time.monotonic() + 600
while not os.path.exists(stop) and time.monotonic() < deadline:
    rows = [fb[base + (y + r) * stride + x * 4: base + (y + r) * stride + (x + w) * 4] for r in range(h)]
    data = b"".join(rows)
    digest = hashlib.md5(data).digest()
    stable = digest == seen
    seen = digest
    if stable and digest != previous:
        previous = digest
        rgb = bytearray(w * h * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = data[2::4], data[1::4], data[0::4]
        hidden = os.path.join(out, ".next.ppm")
        with open(hidden, "wb") as p:
            p.write(b"P6\n%d %d\n255\n" % (w, h) + bytes(rgb))
        os.rename(hidden, os.path.join(out, "%05d.ppm" % count))
        count += 1
    if not stable:
        continue
    time.sleep(0.002)
