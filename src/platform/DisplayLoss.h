#pragma once
// The X display going away under the program (the X server ends, the desktop session
// closes). Xlib's own answer is to print a line and call exit() on whichever thread
// noticed, skipping the program's orderly shutdown. Here the loss posts the quit
// message instead, as SIGTERM does, and the connection is left alone from then on:
// whatever talks to the display asks displayLost() first (SDL's window calls wait for
// answers a dead server never sends, and its shutdown would meet Xlib's exit again on
// its second connection).
#include <string>

namespace TW::Platform {

// Called before SDL's video starts, which keeps the X error handler it finds and puts it
// back when it closes its connections. Xlib's own ends the process on any protocol error;
// a message sent to a window that no longer exists is dropped instead, as nobody is there
// to read it: SDL wakes a waiting main loop from another thread, on a connection of its
// own, with a message to one of the program's windows, which may be destroyed meanwhile.
// So is the keyboard asked for a window not viewable yet (SDL's focus on a window just
// shown, under a window manager that maps it later). Other errors keep Xlib's handling.
void dropMessagesToGoneWindows();

// Takes over Xlib's handling of a broken connection for SDL's display: a loss sets
// displayLost() and the quit message, and the program goes on. Only with SDL's x11
// video driver; the first call after video started does it, later calls nothing.
void watchDisplay();

// Whether the display went away (any thread).
bool displayLost();

// Whether the display is still there, asked of the X server itself on the video thread
// (a round trip; one that fails marks the loss), the flag alone elsewhere. Asked before
// the calls after which SDL waits for the server's answer without end: showing, hiding
// or destroying a shown window, changing its border, restoring it.
bool displayAlive();

// The display's name as Xlib knows it (":88"), "" while it has not gone away.
std::string lostDisplayName();

} // namespace TW::Platform
