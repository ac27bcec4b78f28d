/*
 * One process-wide state holds the reference count, the installed and blocked flags and the
 * window, and the keyboard grab is derived from it. Capture and release move the count and the
 * installed flag. Each change of a flag or of the window ends in applyGrab, so capturing, blocking
 * and setting the window may come in any order.
 */
#include "app/WindowsKey.h"

#include "platform/WindowMessages.h"

#include <SDL.h>

#include <utility>

namespace TW {

namespace {

struct HookState {
    bool installed = false;
    std::uint32_t count = 0;
    bool blocked = false;
    SDL_Window* window = nullptr;
    WindowsKey::Hook hook;
};

HookState& state()
{
    static HookState s;
    return s;
}

// The keyboard is grabbed only while the keys are blocked (real full screen):
// a window or full-screen windowed lets every key through. The grab holds only
// while the window has the focus, so another program's keys stay its own.
void applyGrab()
{
    HookState& s = state();
    if (s.window)
        SDL_SetWindowKeyboardGrab(s.window, s.installed && s.blocked ? SDL_TRUE : SDL_FALSE);
}

bool grabKeyboard(bool install)
{
    if (install)
        SDL_SetHint(SDL_HINT_GRAB_KEYBOARD, "1");
    return true;
}

bool runHook(bool install)
{
    HookState& s = state();
    return s.hook ? s.hook(install) : grabKeyboard(install);
}

constexpr std::uint32_t kLeftWindows = 0x5B;
constexpr std::uint32_t kRightWindows = 0x5C;

} // namespace

// Hands back the previous hook so the caller can restore it; an empty hook selects grabKeyboard
// again.
WindowsKey::Hook WindowsKey::setHook(Hook hook)
{
    return std::exchange(state().hook, std::move(hook));
}

bool WindowsKey::capture()
{
    HookState& s = state();
    ++s.count;
    // Still false after a failed installation, so the next capture tries again.
    if (s.installed)
        return true;
    s.installed = runHook(true);
    applyGrab();
    return s.installed;
}

void WindowsKey::release()
{
    HookState& s = state();
    if (s.count == 0)
        return;
    // From 2 to 1 the hook stays; from 1 to 0 it goes, unless its installation had failed.
    if (--s.count == 0 && s.installed) {
        runHook(false);
        // Cleared before applyGrab, which reads it and would otherwise keep the grab.
        s.installed = false;
        applyGrab();
    }
}

bool WindowsKey::hookProc(int code, std::uint32_t message, std::uint32_t virtualKey)
{
    namespace WM = Platform::WM;
    const bool keyMessage =
        message == WM::KEYDOWN || message == WM::KEYUP || message == WM::SYSKEYDOWN || message == WM::SYSKEYUP;
    return code == 0 && keyMessage && state().blocked && (virtualKey == kLeftWindows || virtualKey == kRightWindows);
}

void WindowsKey::setBlocked(bool blocked)
{
    state().blocked = blocked;
    applyGrab();
}

bool WindowsKey::blocked()
{
    return state().blocked;
}

std::uint32_t WindowsKey::referenceCount()
{
    return state().count;
}

bool WindowsKey::installed()
{
    return state().installed;
}

void WindowsKey::setWindow(SDL_Window* window)
{
    state().window = window;
    applyGrab();
}

} // namespace TW
