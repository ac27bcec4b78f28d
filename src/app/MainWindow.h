#pragma once
// The main window: a plain desktop window at the client size with the title
// "Tarnwick" (no native window when there is no video). Input translation
// comes with its own issue; the window reports closing to its callback.
#include "platform/DesktopWindow.h"
#include "runtime/WindowServices.h"

namespace TW {

class IWindowSimpleWin32 : public IWindow {
public:
    IWindowSimpleWin32(int width, int height);
    ~IWindowSimpleWin32() override;

    void show(bool visible) override { m_window.show(visible); }
    void setFocus() override { m_window.raise(); }
    bool getMinimized() const override { return m_minimized || m_window.minimized(); }
    bool getFullscreen() const override { return false; }
    void getClientSize(std::int32_t& width, std::int32_t& height) const override;
    void setEventQueue(IEventQueue* queue) override { m_queue = queue; }
    IEventQueue* eventQueue() const override { return m_queue; }
    void setCallback(IWindowCallback* callback) override { m_callback = callback; }
    SDL_Window* handle() const override { return m_window.native(); }
    std::uint32_t windowId() const override { return m_window.id(); }
    void onMessage(int kind) override;

private:
    Platform::DesktopWindow m_window;
    IEventQueue* m_queue = nullptr;
    IWindowCallback* m_callback = nullptr;
    bool m_minimized = false;
};

} // namespace TW
