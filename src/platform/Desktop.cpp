#include "platform/Desktop.h"

#include "platform/DisplayLoss.h"
#include "platform/MessageBoxWindow.h"
#include "platform/TextLines.h"

#include <SDL.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <signal.h>

namespace TW::Platform {

namespace {

std::once_flag g_videoOnce;
std::atomic<bool> g_video{false};
std::thread::id g_videoThread;
std::atomic<bool> g_quit{false};
// Main thread only: the messages of an event not yet taken.
std::deque<DesktopMessage> g_pending;
SdlMessageTranslator g_translator;

// Sticky, toggle and filter keys: 0x2 "available", hot keys (0x4) on, as a
// fresh Windows installation has them.
std::array<std::atomic<std::uint32_t>, 3> g_accessibility{0x6u, 0x6u, 0x6u};

static_assert(std::atomic<bool>::is_always_lock_free, "the quit flag is set from a signal handler");

// A closed terminal (SIGHUP) or SIGQUIT ends the program as SIGTERM does: through the
// quit message and the orderly shutdown. Only the lock-free flag is touched here.
extern "C" void onQuitSignal(int)
{
    g_quit = true;
}

void handleQuitSignals()
{
    struct sigaction action{};
    action.sa_handler = &onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGHUP, SIGQUIT}) {
        struct sigaction previous{};
        // A signal the starter chose to ignore (nohup) stays ignored.
        if (sigaction(number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        sigaction(number, &action, nullptr);
    }
}

// The session's display variable in words: its value, or that it is not set.
std::string displayVariable(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? std::string(name) + "=" + value : std::string(name) + " is not set";
}

// Why no display could be opened: what was asked for and what the session names.
std::string describeVideoFailure(const char* asked, const std::string& sdlError)
{
    std::string text = "No display could be opened";
    if (asked)
        text += std::string(" with SDL_VIDEODRIVER=") + asked + " (" + sdlError + ")";
    text += ": " + displayVariable("DISPLAY") + ", " + displayVariable("WAYLAND_DISPLAY") + ".";
    const char* x = std::getenv("DISPLAY");
    if (!asked && x && *x)
        text += std::string(" No X server answered on ") + x + ".";
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!asked && wayland && *wayland)
        text += std::string(" No Wayland compositor answered on ") + wayland + ".";
    return text;
}

std::string g_videoFailure;

} // namespace

const std::string& videoFailure()
{
    return g_videoFailure;
}

bool startVideo()
{
    std::call_once(g_videoOnce, [] {
        // A start without SDL_VIDEODRIVER opens the session's display or none: SDL on its
        // own would fall back to its offscreen driver and run with no window at all.
        const char* asked = std::getenv("SDL_VIDEODRIVER");
        if (asked && !*asked)
            asked = nullptr;
        if (!asked) {
            std::string drivers;
            const char* x = std::getenv("DISPLAY");
            const char* wayland = std::getenv("WAYLAND_DISPLAY");
            if (x && *x)
                drivers = "x11";
            if (wayland && *wayland)
                drivers += drivers.empty() ? "wayland" : ",wayland";
            if (drivers.empty()) {
                g_videoFailure = describeVideoFailure(nullptr, "");
                g_videoThread = std::this_thread::get_id();
                return;
            }
            SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
        }
        // The main loop handles SIGINT and SIGTERM (SDL's) and SIGHUP and SIGQUIT
        // (ours) as the quit message; closing the window is the window's own business.
        SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
        // A long composition comes whole (SDL_TEXTEDITING_EXT), not cut at 32 bytes.
        SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1");
        dropMessagesToGoneWindows();
        g_video = SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
        g_videoThread = std::this_thread::get_id();
        if (!g_video) {
            g_videoFailure = describeVideoFailure(asked, SDL_GetError());
            return;
        }
        // Window surfaces are copied to the screen as they are (X11's shared memory) rather
        // than through a GL texture: only the rectangles a frame changed travel, and no GL
        // stack (Mesa, LLVM) is loaded unless a renderer asks for one. Left to SDL where the
        // driver has no surface of its own, or when the environment names the hint.
        if (g_video && !SDL_GetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION)) {
            const char* driver = SDL_GetCurrentVideoDriver();
            if (driver && (std::strcmp(driver, "x11") == 0 || std::strcmp(driver, "offscreen") == 0))
                SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        }
        handleQuitSignals();
        watchDisplay();
    });
    return g_video;
}

bool onVideoThread()
{
    return g_video && std::this_thread::get_id() == g_videoThread;
}

bool hasDisplay()
{
    if (!g_video)
        return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
}

bool videoStarted()
{
    return g_video;
}

void stopVideo()
{
    // After a lost display SDL's shutdown would wait on the dead connection.
    if (g_video.exchange(false) && !displayLost())
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

bool desktopDisplayMode(DisplayMode& mode)
{
    if (!g_video)
        return false;
    SDL_DisplayMode dm;
    if (SDL_GetDesktopDisplayMode(0, &dm) != 0)
        return false;
    mode.width = dm.w;
    mode.height = dm.h;
    mode.bitsPerPixel = static_cast<int>(SDL_BITSPERPIXEL(dm.format));
    mode.refreshRate = dm.refresh_rate;
    return true;
}

int negativeButton(int kind)
{
    switch (boxKind(kind)) {
    case 2:
    case 4:
        return ButtonId::Cancel;
    case 3:
        return ButtonId::No;
    default:
        return ButtonId::Ok;
    }
}

namespace {

thread_local std::string t_boxError;

// SDL's own box; -1 (the reason in SDL's error) when it cannot be shown.
int showSdlMessageBox(SDL_Window* owner, const std::string& caption, const std::string& text, int kind)
{
    // Buttons left to right; Return picks the first, Escape the negative one.
    std::array<SDL_MessageBoxButtonData, 3> buttons{};
    int count = 0;
    for (const auto& [id, label] : messageBoxButtons(kind))
        buttons[static_cast<std::size_t>(count++)] = SDL_MessageBoxButtonData{0, id, label};
    buttons[static_cast<std::size_t>(defaultButtonIndex(kind, count))].flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
    const int negative = negativeButton(kind);
    for (int i = 0; i < count; ++i)
        if (buttons[static_cast<std::size_t>(i)].buttonid == negative)
            buttons[static_cast<std::size_t>(i)].flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;

    SDL_MessageBoxData data{};
    // Kind 1 has the error icon, 0, 2 and 3 the exclamation; SDL has no question
    // mark and no box without an icon, so the rest are informational.
    const int icon = boxKind(kind);
    data.flags = icon == 1 ? SDL_MESSAGEBOX_ERROR
                 : (icon == 0 || icon == 2 || icon == 3) ? SDL_MESSAGEBOX_WARNING
                                                         : SDL_MESSAGEBOX_INFORMATION;
    data.window = owner;
    data.title = caption.c_str();
    data.message = text.c_str();
    data.numbuttons = count;
    data.buttons = buttons.data();
    int pressed = -1;
    SDL_ClearError();
    if (SDL_ShowMessageBox(&data, &pressed) != 0)
        return -1;
    // Closed through the window manager: no button was pressed.
    return pressed < 0 ? negative : pressed;
}

} // namespace

const std::string& messageBoxError()
{
    return t_boxError;
}

int showMessageBox(SDL_Window* owner, const std::string& caption, const std::string& text, int kind)
{
    t_boxError.clear();
    if (!g_video) {
        t_boxError = "the video subsystem is not running";
        return -1;
    }
    if (displayLost()) {
        t_boxError = "the display " + lostDisplayName() + " went away";
        return -1;
    }
    if (!hasDisplay()) {
        t_boxError = std::string("no display to show it on (SDL's ") + SDL_GetCurrentVideoDriver() + " video driver)";
        return -1;
    }
    const int sdlAnswer = showSdlMessageBox(owner, validUtf8(caption), validUtf8(text), kind);
    if (sdlAnswer >= 0)
        return sdlAnswer;
    // SDL's box needs what a bare X server may lack (its bitmap fonts, a dialog
    // program): the program's own window takes its place.
    const std::string sdlError = SDL_GetError();
    if (!onVideoThread()) {
        t_boxError = sdlError + "; the program's own box is only made on the main thread";
        return -1;
    }
    std::string ownError;
    const int answer = showOwnMessageBox(owner, caption, text, kind, ownError);
    if (answer < 0)
        t_boxError = sdlError + "; " + ownError;
    return answer;
}

bool getClipboardText(std::string& text)
{
    if (!g_video || displayLost() || !SDL_HasClipboardText())
        return false;
    char* got = SDL_GetClipboardText();
    if (!got)
        return false;
    text = got;
    SDL_free(got);
    return true;
}

bool setClipboardText(const std::string& text)
{
    if (!g_video || displayLost() || SDL_SetClipboardText(text.c_str()) != 0)
        return false;
    // On X11 the new owner is only queued: reading the clipboard back is a round trip to the
    // server, so on return the window owns the selection and another program can paste at once.
    return text.empty() || SDL_HasClipboardText();
}

bool capsLock()
{
    return (SDL_GetModState() & KMOD_CAPS) != 0;
}

bool setCapsLock(bool on)
{
    const SDL_Keymod mods = SDL_GetModState();
    if (((mods & KMOD_CAPS) != 0) == on)
        return false;
    SDL_SetModState(static_cast<SDL_Keymod>(on ? (mods | KMOD_CAPS) : (mods & ~KMOD_CAPS)));
    return true;
}

void postQuitMessage()
{
    g_quit = true;
    // SDL wakes a waiting main loop through the display: not once it is gone.
    if (!displayLost() && SDL_WasInit(SDL_INIT_EVENTS)) {
        SDL_Event event{};
        event.type = SDL_QUIT;
        SDL_PushEvent(&event);
    }
}

bool quitRequested()
{
    return g_quit;
}

void clearQuitRequest()
{
    g_quit = false;
}

bool peekMessage(DesktopMessage& message)
{
    if (g_quit || displayLost()) {
        message = DesktopMessage{};
        message.kind = DesktopMessage::Quit;
        return true;
    }
    PostedMessage posted;
    if (takePostedMessage(posted)) {
        message = DesktopMessage{};
        message.kind = DesktopMessage::Window;
        if (posted.activate) {
            message.message.message = WM::APP_ACTIVATE_REQUEST;
        } else {
            message.message.message = WM::COPYDATA;
            message.copyData = std::move(posted.copyData);
        }
        return true;
    }
    if (!g_pending.empty()) {
        message = std::move(g_pending.front());
        g_pending.pop_front();
        return true;
    }
    if (!SDL_WasInit(SDL_INIT_EVENTS))
        return false;
    SDL_Event event;
    if (!SDL_PollEvent(&event))
        return false;
    message = DesktopMessage{};
    if (event.type == SDL_QUIT) {
        g_quit = true;
        message.kind = DesktopMessage::Quit;
        return true;
    }
    std::vector<WindowMessage> translated;
    std::uint32_t windowId = 0;
    g_translator.translate(event, translated, windowId);
    if (translated.empty()) {
        message.kind = DesktopMessage::Other;
        return true;
    }
    for (const WindowMessage& m : translated) {
        DesktopMessage d;
        d.kind = DesktopMessage::Window;
        d.windowId = windowId;
        d.message = m;
        g_pending.push_back(std::move(d));
    }
    message = std::move(g_pending.front());
    g_pending.pop_front();
    return true;
}

bool waitForMessage(std::uint32_t milliseconds)
{
    if (g_quit || displayLost())
        return true;
    if (!SDL_WasInit(SDL_INIT_EVENTS)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return false;
    }
    if (!hasDisplay()) {
        // No input comes without a display, and SDL's wait would poll every millisecond:
        // a few looks at the queue (a quit from a signal) while the time passes.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            SDL_PumpEvents();
            if (g_quit || SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT))
                return true;
            const auto now = std::chrono::steady_clock::now();
            if (now >= end)
                return false;
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(5)));
        }
    }
    return SDL_WaitEventTimeout(nullptr, static_cast<int>(milliseconds)) == 1;
}

std::uint32_t accessibilityFlags(AccessibilityFeature feature)
{
    return g_accessibility[static_cast<std::size_t>(feature)];
}

void setAccessibilityFlags(AccessibilityFeature feature, std::uint32_t flags)
{
    g_accessibility[static_cast<std::size_t>(feature)] = flags;
}

} // namespace TW::Platform

namespace TW::Platform {

void warpPointer(SDL_Window* window, int x, int y)
{
    if (window)
        SDL_WarpMouseInWindow(window, x, y);
}

void capturePointer(bool capture)
{
    if (g_video)
        SDL_CaptureMouse(capture ? SDL_TRUE : SDL_FALSE);
}

namespace {
// Main thread only, as the window's input.
TextInputRect g_textInputRect;
} // namespace

void setTextInputRect(const TextInputRect& rect)
{
    g_textInputRect = rect;
    if (g_video) {
        const SDL_Rect r{rect.x, rect.y, rect.width, rect.height};
        SDL_SetTextInputRect(&r);
    }
}

TextInputRect textInputRect()
{
    return g_textInputRect;
}

} // namespace TW::Platform
