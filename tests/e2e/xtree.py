#!/usr/bin/env python3
"""The top-level windows of the X server in $DISPLAY, each look taken with the server
grabbed, so that it is one moment's tree (libX11 through ctypes).

  xtree.py stack
      prints the viewable top-level windows, bottom to top: "id width height name"
  xtree.py watch NAME WIDTH STOP_FILE
      looks at the tree until STOP_FILE exists (at most 120 s) and prints, in the order
      seen, each change of which windows named NAME are viewable: "S" a narrower one (a
      splash), "M" one at least WIDTH wide (a main window), "SM" both, "-" none. The
      last line is "looks N": how many times it looked."""
import ctypes
import ctypes.util
import os
import sys
import time

x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
Window = ctypes.c_ulong


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", Window), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


IS_VIEWABLE = 2
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
# A window that went between two looks is no error of ours.
ignore_errors = ERROR_HANDLER(lambda display, event: 0)
x11.XSetErrorHandler(ignore_errors)
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XDefaultRootWindow.restype = Window
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                           ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XWindowAttributes)]
x11.XFetchName.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(ctypes.c_char_p)]
x11.XFree.argtypes = [ctypes.c_void_p]
for f in (x11.XGrabServer, x11.XUngrabServer, x11.XSync):
    f.argtypes = [ctypes.c_void_p] + ([ctypes.c_int] if f is x11.XSync else [])

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("xtree: no X server at %s" % os.environ.get("DISPLAY"))
root = x11.XDefaultRootWindow(display)


def look():
    """The viewable top-level windows, bottom to top: (id, width, height, name)."""
    x11.XGrabServer(display)
    try:
        parent, root_back = Window(), Window()
        children = ctypes.POINTER(Window)()
        count = ctypes.c_uint()
        windows = []
        if x11.XQueryTree(display, root, ctypes.byref(root_back), ctypes.byref(parent), ctypes.byref(children),
                          ctypes.byref(count)):
            for i in range(count.value):
                w = children[i]
                attributes = XWindowAttributes()
                if not x11.XGetWindowAttributes(display, w, ctypes.byref(attributes)):
                    continue
                if attributes.map_state != IS_VIEWABLE:
                    continue
                name = ctypes.c_char_p()
                text = ""
                if x11.XFetchName(display, w, ctypes.byref(name)) and name.value is not None:
                    text = name.value.decode("utf-8", "replace")
                    x11.XFree(name)
                windows.append((w, attributes.width, attributes.height, text))
            if children:
                x11.XFree(children)
        return windows
    finally:
        x11.XUngrabServer(display)
        x11.XSync(display, 0)


if len(sys.argv) >= 2 and sys.argv[1] == "stack":
    for w, width, height, name in look():
        print(w, width, height, name)
elif len(sys.argv) == 5 and sys.argv[1] == "watch":
    wanted, wide, stop = sys.argv[2], int(sys.argv[3]), sys.argv[4]
    last = None
    looks = 0
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        # One more look after the stop file came: the state it was made in.
        stopping = os.path.exists(stop)
        named = [width for _, width, _, name in look() if name == wanted]
        looks += 1
        state = ("S" if any(width < wide for width in named) else "") + \
                ("M" if any(width >= wide for width in named) else "")
        state = state or "-"
        if state != last:
            print(state, flush=True)
            last = state
        if stopping:
            break
        time.sleep(0.002)
    print("looks", looks, flush=True)
else:
    sys.exit(__doc__)
