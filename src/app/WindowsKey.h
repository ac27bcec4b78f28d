#pragma once
// Keeps the Windows keys (left and right GUI) from taking the user out of a
// full-screen program: a counted capture of the keyboard (SDL's keyboard grab
// on the window, so the desktop does not see them) and, while the keys are
// blocked, the hook's decision to drop them. Process-wide, main thread only.
#include <cstdint>
#include <functional>

struct SDL_Window;

namespace TW {

class WindowsKey {
public:
    // The low-level hook's installation (true: installed) and removal; the
    // program's grabs the keyboard of the window (tests install their own).
    using Hook = std::function<bool(bool install)>;
    static Hook setHook(Hook hook);

    // One more reference; installs the hook when it is not. Whether it is
    // installed (the count grows even when the installation fails).
    static bool capture();
    // One reference less; the last removes the hook. Nothing at 0.
    static void release();
    // True when the key event is swallowed: an action (code 0) of a key message
    // for VK_LWIN or VK_RWIN while the keys are blocked.
    static bool hookProc(int code, std::uint32_t message, std::uint32_t virtualKey);

    static void setBlocked(bool blocked);
    static bool blocked();
    static std::uint32_t referenceCount();
    static bool installed();
    // The window the program's hook grabs the keyboard of.
    static void setWindow(SDL_Window* window);
};

} // namespace TW
