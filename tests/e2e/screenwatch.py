#!/usr/bin/env python3
"""Looks at the whole screen of the X server in $DISPLAY as fast as the machine allows
(libX11 and its shared-memory extension through ctypes), each look one image of the
root window. A look is the server's own answer (GetImage), made between two of its
requests, so it never holds a request half drawn, as a read of its screen file may.

  screenwatch.py RRGGBB STOP_FILE
      paints the empty screen (the root window's background) in the colour, so that a
      screen with no window on it is not black, then looks until STOP_FILE exists (at
      most 120 s) and prints, in the order seen, each change of what the screen shows:
      "E" the empty screen (the colour alone), "B" all black, "P" anything else (a
      program's windows). The last line is "looks N": how many times it looked."""
import ctypes
import ctypes.util
import os
import sys
import time

x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
xext = ctypes.CDLL(ctypes.util.find_library("Xext") or "libXext.so.6")
libc = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6", use_errno=True)
Window = ctypes.c_ulong


class XImage(ctypes.Structure):
    # Only the leading fields are read.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class XShmSegmentInfo(ctypes.Structure):
    _fields_ = [("shmseg", ctypes.c_ulong), ("shmid", ctypes.c_int), ("shmaddr", ctypes.c_void_p),
                ("readOnly", ctypes.c_int)]


Z_PIXMAP = 2
IPC_PRIVATE, IPC_CREAT, IPC_RMID = 0, 0o1000, 0
# The colour planes only: whatever the pad byte holds, a black pixel reads as zeros.
RGB_PLANES = 0xFFFFFF
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XDefaultRootWindow.restype = Window
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XDefaultScreen.argtypes = [ctypes.c_void_p]
x11.XDisplayWidth.argtypes = x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XGetImage.restype = ctypes.POINTER(XImage)
x11.XGetImage.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                          ctypes.c_ulong, ctypes.c_int]
x11.XGetSubImage.restype = ctypes.POINTER(XImage)
x11.XGetSubImage.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                             ctypes.c_ulong, ctypes.c_int, ctypes.POINTER(XImage), ctypes.c_int, ctypes.c_int]
x11.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
x11.XDefaultVisual.restype = ctypes.c_void_p
x11.XDefaultVisual.argtypes = x11.XDefaultDepth.argtypes = [ctypes.c_void_p, ctypes.c_int]
xext.XShmQueryExtension.argtypes = [ctypes.c_void_p]
xext.XShmCreateImage.restype = ctypes.POINTER(XImage)
xext.XShmCreateImage.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_void_p,
                                 ctypes.POINTER(XShmSegmentInfo), ctypes.c_uint, ctypes.c_uint]
xext.XShmAttach.argtypes = xext.XShmDetach.argtypes = [ctypes.c_void_p, ctypes.POINTER(XShmSegmentInfo)]
xext.XShmGetImage.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XImage), ctypes.c_int, ctypes.c_int,
                              ctypes.c_ulong]
libc.shmget.argtypes = [ctypes.c_int, ctypes.c_size_t, ctypes.c_int]
libc.shmat.restype = ctypes.c_void_p
libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
libc.shmdt.argtypes = [ctypes.c_void_p]
libc.shmctl.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_void_p]
x11.XSetWindowBackground.argtypes = [ctypes.c_void_p, Window, ctypes.c_ulong]
x11.XClearWindow.argtypes = [ctypes.c_void_p, Window]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

if len(sys.argv) != 3:
    sys.exit(__doc__)
colour, stop = int(sys.argv[1], 16), sys.argv[2]
display = x11.XOpenDisplay(None)
if not display:
    sys.exit("screenwatch: no X server at %s" % os.environ.get("DISPLAY"))
root = x11.XDefaultRootWindow(display)
screen = x11.XDefaultScreen(display)
width, height = x11.XDisplayWidth(display, screen), x11.XDisplayHeight(display, screen)
# A TrueColor screen of 24 bits: the pixel value is the colour.
x11.XSetWindowBackground(display, root, colour)
x11.XClearWindow(display, root)
x11.XSync(display, 0)



def shared_image():
    """An image in memory the server writes into (no copy through the socket), or None."""
    if not xext.XShmQueryExtension(display):
        return None
    info = XShmSegmentInfo()
    image = xext.XShmCreateImage(display, x11.XDefaultVisual(display, screen), x11.XDefaultDepth(display, screen),
                                 Z_PIXMAP, None, ctypes.byref(info), width, height)
    if not image:
        return None
    info.shmid = libc.shmget(IPC_PRIVATE, image.contents.bytes_per_line * height, IPC_CREAT | 0o600)
    if info.shmid < 0:
        return None
    address = libc.shmat(info.shmid, None, 0)
    attached = address not in (None, ctypes.c_void_p(-1).value) and xext.XShmAttach(display, ctypes.byref(info))
    x11.XSync(display, 0)
    # Gone with the last detach, however this process ends.
    libc.shmctl(info.shmid, IPC_RMID, None)
    if not attached:
        return None
    info.shmaddr = image.contents.data = address
    return image, info


shared = shared_image()
image = shared[0] if shared else x11.XGetImage(display, root, 0, 0, width, height, RGB_PLANES, Z_PIXMAP)
if not image or image.contents.bits_per_pixel != 32:
    sys.exit("screenwatch: the screen is not one of 32 bits a pixel")
size = image.contents.bytes_per_line * height


def look():
    if shared:
        return xext.XShmGetImage(display, root, image, 0, 0, RGB_PLANES)
    return x11.XGetSubImage(display, root, 0, 0, width, height, RGB_PLANES, Z_PIXMAP, image, 0, 0)

black = bytes(size)
row = colour.to_bytes(4, "little" if image.contents.byte_order == 0 else "big") * width
row += bytes(image.contents.bytes_per_line - len(row))
empty = row * height

last = None
looks = 0
deadline = time.monotonic() + 120
while time.monotonic() < deadline:
    # One more look after the stop file came: the state it was made in.
    stopping = os.path.exists(stop)
    if not look():
        sys.exit("screenwatch: the screen could not be read")
    looks += 1
    pixels = ctypes.string_at(image.contents.data, size)
    state = "B" if pixels == black else "E" if pixels == empty else "P"
    if state != last:
        print(state, flush=True)
        last = state
    if stopping:
        break
print("looks", looks, flush=True)
if shared:
    # The image itself is left to the process's end: its data and its segment's record are not libX11's to free.
    xext.XShmDetach(display, ctypes.byref(shared[1]))
    x11.XSync(display, 0)
    libc.shmdt(shared[1].shmaddr)
else:
    x11.XDestroyImage(image)
x11.XCloseDisplay(display)
