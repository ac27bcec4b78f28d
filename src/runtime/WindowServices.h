#pragma once
// The main window as the runtime and the framework use it, and the receiver of
// its notifications. The application makes the window (over SDL) and owns it;
// the runtime only points at it. The window turns the desktop's messages into
// input events on the runtime's queue and into calls of its callback. Main
// thread only.
#include "foundation/AffineTransform2D.h"
#include "foundation/Geometry.h"
#include "foundation/TWString.h"
#include "platform/WindowMessages.h"

#include <cstdint>

struct SDL_Window;

namespace TW {

class IEventQueue;

// What the main window tells the framework. Every operation has the answer a
// bare callback gives.
class IWindowCallback {
public:
    virtual ~IWindowCallback() = default;
    // The painted rectangle in logical coordinates; the context is not used here.
    virtual void onPaint(void* /*deviceContext*/, const IRect& /*rect*/) {}
    // False refuses to close.
    virtual bool onClose() { return true; }
    // The window is gone: forget it (it deletes itself unless its owner is deleting it).
    virtual void onDestroy() {}
    virtual void onActivate(bool /*active*/) {}
    virtual void onSize(std::int32_t /*width*/, std::int32_t /*height*/) {}
    // May change the tracking limits; true when it wrote any.
    virtual bool getMinMaxSize(int& /*minWidth*/, int& /*minHeight*/, int& /*maxWidth*/, int& /*maxHeight*/)
    {
        return false;
    }
    // A system key of the window's key map (1 Alt+Enter, 4 Alt+F4, 9 Alt+Tab);
    // true when handled.
    virtual bool onAppCommand(int /*command*/, int /*modifiers*/, int /*x*/, int /*y*/) { return false; }
    virtual void onDisplayChange() {}
    // True on minimising and when a size/move or menu loop starts, false when it ends.
    virtual void onPause(bool /*pause*/) {}
    // 0 a suspension is asked for (0 denies it), 1 suspending, 2 resumed.
    virtual int OnPowerNotification(int /*kind*/) { return 1; }
    // The URL a second instance handed over.
    virtual void onCopyData(const TWString& /*text*/) {}
    virtual bool allowTaskSwitch() { return true; }
    virtual int onCommand(std::uintptr_t /*command*/) { return 0; }
    // Notifications the window never raises.
    virtual void onReserved14() {}
    virtual bool onReserved15() { return true; }
    virtual bool onReserved16() { return true; }
    virtual void onReserved17() {}
    virtual void onReserved18() {}
};

class IWindow {
public:
    virtual ~IWindow() = default;
    virtual bool SwitchToFullscreen() = 0;
    virtual bool SwitchToWindowed() = 0;
    virtual bool show(bool visible) = 0;
    virtual void minimize(bool minimise) = 0;
    virtual bool getFullscreen() const = 0;
    virtual bool getMinimized() const = 0;
    virtual bool getActive() const = 0;
    // Only red, green and blue are used.
    virtual void setBackgroundColor(std::uint32_t argb) { m_background = argb; }
    std::uint32_t backgroundColor() const { return m_background; }
    virtual bool setPosition(std::int32_t x, std::int32_t y) = 0;
    virtual void getPosition(std::int32_t& x, std::int32_t& y) const = 0;
    virtual bool setClientSize(std::int32_t width, std::int32_t height) = 0;
    virtual void getClientSize(std::int32_t& width, std::int32_t& height) const = 0;
    // The part of the client area frames are drawn into, and the map from client
    // pixels to logical coordinates.
    virtual void setViewport(const IRect& viewport, const AffineTransform2D& clientToLogical)
    {
        m_viewport = viewport;
        m_transform = clientToLogical;
    }
    const IRect& viewport() const { return m_viewport; }
    const AffineTransform2D& clientToLogicalTransform() const { return m_transform; }
    virtual void setCursor(std::int32_t kind) = 0;
    virtual std::int32_t getCursor() const = 0;
    // Where input events go (null drops them); answers the previous queue.
    virtual IEventQueue* setEventQueue(IEventQueue* queue)
    {
        IEventQueue* previous = m_queue;
        m_queue = queue;
        return previous;
    }
    IEventQueue* eventQueue() const { return m_queue; }
    virtual void setCallback(IWindowCallback* callback) { m_callback = callback; }
    IWindowCallback* callback() const { return m_callback; }
    // The native window; null when there is none (no video).
    virtual SDL_Window* handle() const = 0;
    SDL_Window* getHandle() const { return handle(); }
    virtual void setTopmost(bool /*topmost*/) {}
    // Brings it to the front and gives it the keyboard focus.
    virtual void setFocus() = 0;
    // The platform's id of the native window, matched against desktop messages.
    virtual std::uint32_t windowId() const = 0;
    // The window procedure: handles one message and answers its result. The
    // window may delete itself inside (after closing): callers touch it no more.
    virtual std::intptr_t wndProc(const Platform::WindowMessage& message) = 0;

protected:
    AffineTransform2D m_transform;
    IEventQueue* m_queue = nullptr;
    IRect m_viewport;
    std::uint32_t m_background = 0xFF000000u;
    IWindowCallback* m_callback = nullptr;
};

} // namespace TW
