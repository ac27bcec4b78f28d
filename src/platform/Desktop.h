#pragma once
// The desktop as the program sees it, over SDL: the video subsystem, the display
// mode, message boxes, the clipboard, the keyboard's Caps Lock, the quit message
// and the event queue that the main loop drains. Everything here runs on the main
// thread, except postQuitMessage and quitRequested.
#include "platform/WindowMessages.h"

#include <cstdint>
#include <string>

struct SDL_Window;

namespace TW::Platform {

// Starts SDL's video and event subsystems once; false when the video driver
// cannot start (no display, SDL_VIDEODRIVER naming nothing usable). Later calls
// answer the first result. Without SDL_VIDEODRIVER only the displays the session
// names are tried (DISPLAY's X server, WAYLAND_DISPLAY's compositor): SDL's
// offscreen and dummy drivers, which show nothing, are used only when asked for.
bool startVideo();
// Why startVideo failed, in words that name the displays tried ("" before it ran or
// when it started).
const std::string& videoFailure();
bool videoStarted();
// Whether this is the thread that started video (the program's main thread).
bool onVideoThread();
// Whether video runs on a driver with a screen a person sees (not SDL's offscreen
// or dummy driver).
bool hasDisplay();
// Shuts SDL down again (the program's last step).
void stopVideo();

struct DisplayMode {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    int refreshRate = 0;
};
// The desktop's current mode of the first display; false without video.
bool desktopDisplayMode(DisplayMode& mode);

// Button ids as the message boxes answer them.
namespace ButtonId {
constexpr int Ok = 1;
constexpr int Cancel = 2;
constexpr int Yes = 6;
constexpr int No = 7;
} // namespace ButtonId

// A kind with this bit has its second button as the default, the one Return presses
// (as MB_DEFBUTTON2): a box whose first choice cannot help starts on the other.
constexpr int kBoxDefaultSecond = 0x100;
// The kind without its flags.
inline int boxKind(int kind)
{
    return kind & 0xFF;
}
// The index of the button that has the focus first, of count buttons.
inline int defaultButtonIndex(int kind, int count)
{
    return (kind & kBoxDefaultSecond) && count > 1 ? 1 : 0;
}

// Shows a modal box with the buttons of the kind (0 and 1 OK, 2 OK and Cancel,
// 3 Yes and No, 4 Yes, No and Cancel, any other OK; kind 1 with the error icon)
// and answers the id of the pressed button: SDL's box, or where SDL cannot show
// one, the program's own (platform/MessageBoxWindow.h, main thread only). -1
// when no box can be shown (no video, SDL's offscreen or dummy driver). The texts
// are UTF-8. owner may be null.
int showMessageBox(SDL_Window* owner, const std::string& caption, const std::string& text, int kind);
// Why the last box of this thread could not be shown ("" when it was).
const std::string& messageBoxError();
// The button a box of the kind answers when it is dismissed without a choice.
int negativeButton(int kind);

// The clipboard's text (UTF-8); false when there is none or no video.
bool getClipboardText(std::string& text);
bool setClipboardText(const std::string& text);

// The Caps Lock state as the keyboard reports it.
bool capsLock();
// Changes SDL's view of the state when it differs; true when it changed.
bool setCapsLock(bool on);

// The quit message: a flag any thread may set, and SDL's quit event when the
// event subsystem runs (SDL turns SIGINT and SIGTERM into that event too).
void postQuitMessage();
bool quitRequested();
// Forgets a quit that was posted (a new main loop starts).
void clearQuitRequest();

// One message of the queue, as the main loop sees it: the quit message, a
// message for a window (id 0: the main window) or an event no window handles.
struct DesktopMessage {
    enum Kind { None, Quit, Window, Other };
    Kind kind = None;
    std::uint32_t windowId = 0;
    WindowMessage message;
    // The record of a WM_COPYDATA (message.copyData is set to it on dispatch).
    CopyData copyData;
};
// Takes the oldest message; false when the queue is empty. A posted quit comes
// first, then what other processes posted, then SDL's events as window messages.
bool peekMessage(DesktopMessage& message);
// Waits up to the time for any message or input without taking it; answers
// whether one came. Without the event subsystem it only sleeps.
bool waitForMessage(std::uint32_t milliseconds);

// The program's own accessibility settings (sticky, toggle and filter keys): kept
// in memory, read and written as the framework saves and restores them.
enum class AccessibilityFeature { StickyKeys, ToggleKeys, FilterKeys };
std::uint32_t accessibilityFlags(AccessibilityFeature feature);
void setAccessibilityFlags(AccessibilityFeature feature, std::uint32_t flags);

} // namespace TW::Platform

namespace TW::Platform {
// Moves the pointer to a point of the window's client area (nothing without one).
void warpPointer(SDL_Window* window, int x, int y);
// Keeps the pointer's events coming to the program while it is outside the window.
void capturePointer(bool capture);
// Where an input method shows its composition and candidates: the caret's
// rectangle in the client pixels of the window with the keyboard focus.
struct TextInputRect {
    int x = 0, y = 0, width = 0, height = 0;
};
void setTextInputRect(const TextInputRect& rect);
// The rectangle last set (all 0 before the first).
TextInputRect textInputRect();
} // namespace TW::Platform
