#pragma once
// A top-level window over SDL: made hidden with a title and a client size,
// moved, sized, switched between a captioned and a borderless topmost style,
// shown, minimised and raised, and destroyed with the object (or earlier, by
// destroy). Positions are those of the client area on the screen. Without video
// the object has no native window and answers as a hidden one; once the display went
// away (platform/DisplayLoss.h) nothing here talks to it. Main thread only.
#include <cstdint>
#include <string>

struct SDL_Window;

namespace TW::Platform {

struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The class name the window manager sees (WM_CLASS) for windows of this
// process; takes effect when set before video starts.
void setWindowClassName(const std::string& name);

class DesktopWindow {
public:
    DesktopWindow(const std::string& title, int width, int height);
    ~DesktopWindow();
    DesktopWindow(const DesktopWindow&) = delete;
    DesktopWindow& operator=(const DesktopWindow&) = delete;

    // Null when there is no native window, or no longer a display to show it on.
    SDL_Window* native() const;
    std::uint32_t id() const { return m_id; }
    void destroy();
    void setTitle(const std::string& title);
    void show(bool visible);
    void raise();
    void minimize(bool minimise);
    bool minimized() const;
    void clientSize(int& width, int& height) const;
    void setClientSize(int width, int height);
    // The client area's top-left corner on the screen.
    void position(int& x, int& y) const;
    void setPosition(int x, int y);
    // The frame's thickness around the client area (0 without a window manager).
    void borders(int& top, int& left, int& bottom, int& right) const;
    void setBordered(bool bordered);
    void setTopmost(bool topmost);
    void setMinimumSize(int width, int height);
    // Fills the client rectangles with an RGB colour (x, y, width, height each).
    void fillRects(const ScreenRect* rects, int count, std::uint32_t rgb);
    // Asks for a paint of the whole client area.
    void invalidate();

private:
    SDL_Window* m_window = nullptr;
    std::uint32_t m_id = 0;
    int m_width;
    int m_height;
};

// The display the program runs on: whole and without the panels (false without video).
bool displayBounds(ScreenRect& rect);
bool workArea(ScreenRect& rect);
// The pointer on the screen (0, 0 without video).
void cursorPosition(int& x, int& y);

} // namespace TW::Platform
