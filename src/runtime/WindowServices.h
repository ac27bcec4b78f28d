#pragma once
// The main window as the runtime and the framework use it: shown, asked whether
// it is minimised or in its full-screen style, given the runtime's event queue
// and the receiver of its notifications. The application makes the window
// (over the platform's desktop window) and owns it; the runtime only points at
// it. Main thread only.
#include <cstdint>

struct SDL_Window;

namespace TW {

class IEventQueue;

// What the main window tells the framework.
class IWindowCallback {
public:
    virtual ~IWindowCallback() = default;
    // The user asked to close the window; the default ends the program.
    virtual void onClose();
    // The window is being destroyed: forget it.
    virtual void onDestroy() {}
    virtual void onActivate(bool /*active*/) {}
};

class IWindow {
public:
    virtual ~IWindow() = default;
    virtual void show(bool visible) = 0;
    // Brings it to the front and gives it the keyboard focus.
    virtual void setFocus() = 0;
    virtual bool getMinimized() const = 0;
    virtual bool getFullscreen() const = 0;
    virtual void getClientSize(std::int32_t& width, std::int32_t& height) const = 0;
    // Where input events go; null detaches them.
    virtual void setEventQueue(IEventQueue* queue) = 0;
    virtual IEventQueue* eventQueue() const = 0;
    virtual void setCallback(IWindowCallback* callback) = 0;
    // The native window; null when there is none (no video).
    virtual SDL_Window* handle() const = 0;
    // The platform's id of the native window, matched against window messages.
    virtual std::uint32_t windowId() const = 0;
    // A window message for this window arrived (minimised, restored, closed...).
    virtual void onMessage(int kind) = 0;
};

} // namespace TW
