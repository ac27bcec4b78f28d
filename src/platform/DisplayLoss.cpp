#include "platform/DisplayLoss.h"

#include "platform/Desktop.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace TW::Platform {

namespace {

std::atomic<bool> g_displayLost{false};
// SDL's connection, the one whose loss the program outlives.
std::atomic<Display*> g_watchedDisplay{nullptr};
XIOErrorHandler g_xlibIOHandler = nullptr;
XErrorHandler g_xlibErrorHandler = nullptr;
std::mutex g_lostNameMutex;
std::string g_lostName;

// Xlib calls this for any connection whose reads or writes fail, on the thread that
// noticed, and then the connection's exit handler. Only flags are set here: the main
// loop sees the quit message and shuts down in order.
int onConnectionBroken(Display* display)
{
    {
        const std::lock_guard<std::mutex> lock(g_lostNameMutex);
        if (g_lostName.empty()) {
            const char* name = DisplayString(display);
            g_lostName = name && *name ? name : "(unnamed)";
        }
    }
    g_displayLost = true;
    postQuitMessage();
    // Another connection (SDL's second one, which wakes a waiting main loop) keeps Xlib's
    // exit handler, which ends the process: Xlib's own line comes first, as before.
    if (display != g_watchedDisplay.load() && g_xlibIOHandler)
        return g_xlibIOHandler(display);
    return 0;
}

// The exit handler of SDL's connection: Xlib's would end the process here.
void keepRunning(Display*, void*) { }

Bool isForWindow(Display*, XEvent* event, XPointer window)
{
    return event->xany.window == *reinterpret_cast<Window*>(window) ? True : False;
}

int onProtocolError(Display* display, XErrorEvent* error)
{
    if (error->error_code == BadWindow && error->request_code == X_SendEvent)
        return 0;
    // The keyboard asked for a window the window manager has not made viewable yet (a
    // box just shown): a wish the manager's own focus then answers, not a fault.
    if (error->error_code == BadMatch && error->request_code == X_SetInputFocus)
        return 0;
    return g_xlibErrorHandler ? g_xlibErrorHandler(display, error) : 0;
}

} // namespace

void dropMessagesToGoneWindows()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Xlib is used from more than one thread (SDL wakes the main loop from others; a
        // loss is noticed on any): XInitThreads comes before any other call. libX11 1.8
        // makes it as it loads, older ones leave it to the program.
        XInitThreads();
        g_xlibErrorHandler = XSetErrorHandler(&onProtocolError);
    });
}

void watchDisplay()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const char* driver = videoStarted() ? SDL_GetCurrentVideoDriver() : nullptr;
        if (!driver || std::strcmp(driver, "x11") != 0)
            return;
        // SDL names its connection only for a window: a hidden one, made for the asking.
        SDL_Window* probe = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_HIDDEN);
        if (!probe)
            return;
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        Display* display = nullptr;
        Window probeWindow = 0;
        if (SDL_GetWindowWMInfo(probe, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
            display = info.info.x11.display;
            probeWindow = info.info.x11.window;
        }
        SDL_DestroyWindow(probe);
        if (!display)
            return;
        // The probe leaves no events behind: SDL answers those of a window it no longer
        // knows with a round trip, which on a server gone by then gives it nothing to read.
        XSync(display, False);
        XEvent event;
        while (XCheckIfEvent(display, &event, &isForWindow, reinterpret_cast<XPointer>(&probeWindow)))
            continue;
        g_watchedDisplay = display;
        XSetIOErrorExitHandler(display, &keepRunning, nullptr);
        g_xlibIOHandler = XSetIOErrorHandler(&onConnectionBroken);
    });
}

bool displayLost()
{
    return g_displayLost;
}

bool displayAlive()
{
    if (g_displayLost)
        return false;
    Display* display = g_watchedDisplay.load();
    if (display && onVideoThread())
        XSync(display, False);
    return !g_displayLost;
}

std::string lostDisplayName()
{
    if (!g_displayLost)
        return {};
    const std::lock_guard<std::mutex> lock(g_lostNameMutex);
    return g_lostName;
}

} // namespace TW::Platform
