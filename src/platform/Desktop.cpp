#include "platform/Desktop.h"

#include <SDL.h>

#include <array>
#include <csignal>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include <signal.h>

namespace TW::Platform {

namespace {

std::once_flag g_videoOnce;
std::atomic<bool> g_video{false};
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

} // namespace

bool startVideo()
{
    std::call_once(g_videoOnce, [] {
        // The main loop handles SIGINT and SIGTERM (SDL's) and SIGHUP and SIGQUIT
        // (ours) as the quit message; closing the window is the window's own business.
        SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
        // A long composition comes whole (SDL_TEXTEDITING_EXT), not cut at 32 bytes.
        SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1");
        g_video = SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
        handleQuitSignals();
    });
    return g_video;
}

bool videoStarted()
{
    return g_video;
}

void stopVideo()
{
    if (g_video.exchange(false))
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
    switch (kind) {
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

} // namespace

const std::string& messageBoxError()
{
    return t_boxError;
}

int showMessageBox(SDL_Window* owner, const std::string& caption, const std::string& text, int kind)
{
    t_boxError = g_video ? "" : "the video subsystem is not running";
    if (!g_video)
        return -1;
    // Buttons left to right; Return picks the first, Escape the negative one.
    std::array<SDL_MessageBoxButtonData, 3> buttons{};
    int count = 0;
    auto add = [&](int id, const char* label) {
        buttons[static_cast<std::size_t>(count)] = SDL_MessageBoxButtonData{0, id, label};
        ++count;
    };
    switch (kind) {
    case 2:
        add(ButtonId::Ok, "OK");
        add(ButtonId::Cancel, "Cancel");
        break;
    case 3:
        add(ButtonId::Yes, "Yes");
        add(ButtonId::No, "No");
        break;
    case 4:
        add(ButtonId::Yes, "Yes");
        add(ButtonId::No, "No");
        add(ButtonId::Cancel, "Cancel");
        break;
    default:
        add(ButtonId::Ok, "OK");
        break;
    }
    buttons[0].flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
    const int negative = negativeButton(kind);
    for (int i = 0; i < count; ++i)
        if (buttons[static_cast<std::size_t>(i)].buttonid == negative)
            buttons[static_cast<std::size_t>(i)].flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;

    SDL_MessageBoxData data{};
    // Kind 1 has the error icon, 0, 2 and 3 the exclamation; SDL has no question
    // mark and no box without an icon, so the rest are informational.
    data.flags = kind == 1 ? SDL_MESSAGEBOX_ERROR
                 : (kind == 0 || kind == 2 || kind == 3) ? SDL_MESSAGEBOX_WARNING
                                                         : SDL_MESSAGEBOX_INFORMATION;
    data.window = owner;
    data.title = caption.c_str();
    data.message = text.c_str();
    data.numbuttons = count;
    data.buttons = buttons.data();
    int pressed = -1;
    if (SDL_ShowMessageBox(&data, &pressed) != 0) {
        t_boxError = SDL_GetError();
        return -1;
    }
    // Closed through the window manager: no button was pressed.
    return pressed < 0 ? negative : pressed;
}

bool getClipboardText(std::string& text)
{
    if (!g_video || !SDL_HasClipboardText())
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
    if (!g_video || SDL_SetClipboardText(text.c_str()) != 0)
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
    if (SDL_WasInit(SDL_INIT_EVENTS)) {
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
    if (g_quit) {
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
    if (g_quit)
        return true;
    if (!SDL_WasInit(SDL_INIT_EVENTS)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return false;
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
