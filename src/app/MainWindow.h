#pragma once
// The main window over SDL. Its window procedure takes the desktop's messages
// (platform/WindowMessages.h): input becomes IEvent records on the runtime's
// queue, life-cycle and system notifications go to the callback, the border
// bands around the viewport are painted in the background colour, and the
// window switches between its captioned windowed style and a borderless,
// topmost full-screen style over the whole display. Without video the object
// exists without a native window. Main thread only.
#include "platform/DesktopWindow.h"
#include "runtime/WindowServices.h"
#include "scenegraph/SceneEvents.h"

#include <functional>
#include <memory>

namespace TW {

inline constexpr const char* kWindowTitle = "Tarnwick";
inline constexpr const char* kWindowClassName = "TarnwickWinClass";

// The application's cursor table: shows the shape of a kind (-1 none, 0 to 10)
// and answers the kind shown before. The program's default shows SDL's system
// shapes; the application object installs its own.
using CursorTable = std::function<int(int kind)>;
CursorTable setCursorTable(CursorTable table);

class IWindowSimpleWin32 : public IWindow {
public:
    // Creates the native window at once (hidden, centred on the work area) and
    // sets the viewport to the whole client area.
    IWindowSimpleWin32(const TWString& title, std::int32_t clientWidth, std::int32_t clientHeight,
                       std::uint32_t style = 0, std::uint32_t background = 0,
                       const TWString& className = kWindowClassName);
    // Destroys the native window; WM_DESTROY then runs without deleting the object again.
    ~IWindowSimpleWin32() override;

    bool SwitchToFullscreen() override;
    bool SwitchToWindowed() override;
    bool show(bool visible) override;
    void minimize(bool minimise) override;
    bool getFullscreen() const override { return m_fullScreen; }
    bool getMinimized() const override { return m_minimized; }
    bool getActive() const override { return m_active; }
    void setBackgroundColor(std::uint32_t argb) override;
    bool setPosition(std::int32_t x, std::int32_t y) override;
    void getPosition(std::int32_t& x, std::int32_t& y) const override;
    bool setClientSize(std::int32_t width, std::int32_t height) override;
    void getClientSize(std::int32_t& width, std::int32_t& height) const override;
    void setViewport(const IRect& viewport, const AffineTransform2D& clientToLogical) override;
    void setCursor(std::int32_t kind) override;
    std::int32_t getCursor() const override { return m_cursorKind; }
    SDL_Window* handle() const override { return m_native ? m_native->native() : nullptr; }
    void setTopmost(bool topmost) override;
    void setFocus() override;
    std::uint32_t windowId() const override { return m_native ? m_native->id() : 0; }
    std::intptr_t wndProc(const Platform::WindowMessage& message) override;
    // What the system does with a message the window passes on.
    virtual std::intptr_t defaultProc(const Platform::WindowMessage& message);

    // The system key's command: Alt+Tab 9, Alt+Enter 1, Alt+F4 4, else 0.
    static int keyToCommand(int key, int modifiers);
    // 1 Alt, 2 Shift, 4 Ctrl, and 8 when the right-hand one of a held modifier is down.
    static std::uint16_t getModifiers();
    void clientToLogical(std::int32_t& x, std::int32_t& y) const;
    IRect clientToLogical(const IRect& rect) const;
    void getCursorPosition(std::int32_t& x, std::int32_t& y) const;
    // The saved windowed rectangle (outer, screen coordinates).
    const IRect& savedRect() const { return m_saved; }
    // The band rectangles the background fills around the viewport (up to four).
    int borderBands(IRect bands[4]) const;

private:
    bool create(const TWString& title, std::int32_t width, std::int32_t height, std::uint32_t style,
                std::uint32_t background, const TWString& className);
    void centerOnWorkArea();
    IRect windowRect() const;
    void moveWindowRect(const IRect& rect);
    void paintBorders();
    void invalidate();
    void checkClientSize();
    void onSize(const Platform::WindowMessage& message);
    void onActivate(std::uintptr_t wParam);
    std::intptr_t onPaint(const Platform::WindowMessage& message);
    std::intptr_t onMouse(const Platform::WindowMessage& message);
    std::intptr_t onKey(const Platform::WindowMessage& message);
    // An input method's composition as events of kind 4 for the focused edit.
    std::intptr_t onInputMethod(const Platform::WindowMessage& message);
    std::intptr_t onSysCommand(const Platform::WindowMessage& message);
    std::intptr_t onPower(const Platform::WindowMessage& message);
    std::intptr_t onDestroy();
    void queue(std::unique_ptr<IEvent> event);

    std::unique_ptr<Platform::DesktopWindow> m_native;
    IRect m_saved;
    std::int32_t m_lastWidth = 0;
    std::int32_t m_lastHeight = 0;
    std::int32_t m_mouseX = 0;
    std::int32_t m_mouseY = 0;
    std::int32_t m_cursorKind = 1;
    int m_doubleClickButton = 0;
    int m_wheel = 0;
    bool m_active = false;
    bool m_fullScreen = false;
    bool m_minimized = false;
    bool m_maximized = false;
    bool m_beingDestroyed = false;
    bool m_inSizeMove = false;
    bool m_tracking = false;
    bool m_clickActivated = false;
};

} // namespace TW
