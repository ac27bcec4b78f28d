#include "platform/DesktopWindow.h"

#include "platform/Desktop.h"
#include "platform/DisplayLoss.h"

#include <SDL.h>

#include <cstdlib>
#include <vector>

namespace TW::Platform {

void setWindowClassName(const std::string& name)
{
    // SDL's X11 driver reads the class when video starts.
    setenv("SDL_VIDEO_X11_WMCLASS", name.c_str(), 1);
}

DesktopWindow::DesktopWindow(const std::string& title, int width, int height) : m_width(width), m_height(height)
{
    // Asked of the server itself: SDL goes on with the failed answers of a server gone
    // unnoticed until then (a crash in its window set-up).
    if (!startVideo() || !displayAlive())
        return;
    m_window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                SDL_WINDOW_HIDDEN);
    if (!m_window)
        return;
    m_id = SDL_GetWindowID(m_window);
    // SDL draws a window surface through a GL renderer when it can, and remakes the X
    // window for it the first time the surface is asked for; the new X window takes an
    // old position, so a place given before the first frame was lost. The surface is
    // made now, before anyone places the window.
    (void)SDL_GetWindowSurface(m_window);
}

DesktopWindow::~DesktopWindow()
{
    destroy();
}

SDL_Window* DesktopWindow::native() const
{
    return displayLost() ? nullptr : m_window;
}

void DesktopWindow::destroy()
{
    // On a display that went away the window is left to the process's end: SDL would
    // wait for the server to confirm it hidden.
    if (m_window && displayAlive())
        SDL_DestroyWindow(m_window);
    m_window = nullptr;
}

void DesktopWindow::setTitle(const std::string& title)
{
    if (SDL_Window* window = native())
        SDL_SetWindowTitle(window, title.c_str());
}

void DesktopWindow::show(bool visible)
{
    // SDL waits for the server to confirm the change: asked only of a server still there.
    if (!m_window || !displayAlive())
        return;
    if (visible)
        SDL_ShowWindow(m_window);
    else
        SDL_HideWindow(m_window);
}

void DesktopWindow::raise()
{
    if (SDL_Window* window = native())
        SDL_RaiseWindow(window);
}

void DesktopWindow::minimize(bool minimise)
{
    if (!m_window || !displayAlive())
        return;
    if (minimise)
        SDL_MinimizeWindow(m_window);
    else
        SDL_RestoreWindow(m_window);
}

bool DesktopWindow::minimized() const
{
    return m_window && (SDL_GetWindowFlags(m_window) & SDL_WINDOW_MINIMIZED) != 0;
}

void DesktopWindow::clientSize(int& width, int& height) const
{
    if (m_window) {
        SDL_GetWindowSize(m_window, &width, &height);
        return;
    }
    width = m_width;
    height = m_height;
}

void DesktopWindow::setClientSize(int width, int height)
{
    m_width = width;
    m_height = height;
    if (SDL_Window* window = native())
        SDL_SetWindowSize(window, width, height);
}

void DesktopWindow::position(int& x, int& y) const
{
    x = y = 0;
    if (m_window)
        SDL_GetWindowPosition(m_window, &x, &y);
}

void DesktopWindow::setPosition(int x, int y)
{
    if (SDL_Window* window = native())
        SDL_SetWindowPosition(window, x, y);
}

void DesktopWindow::borders(int& top, int& left, int& bottom, int& right) const
{
    top = left = bottom = right = 0;
    SDL_Window* window = native();
    if (window && SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0)
        top = left = bottom = right = 0;
}

void DesktopWindow::setBordered(bool bordered)
{
    // SDL waits until a shown window is viewable again.
    if (m_window && displayAlive())
        SDL_SetWindowBordered(m_window, bordered ? SDL_TRUE : SDL_FALSE);
}

void DesktopWindow::setTopmost(bool topmost)
{
    if (SDL_Window* window = native())
        SDL_SetWindowAlwaysOnTop(window, topmost ? SDL_TRUE : SDL_FALSE);
}

void DesktopWindow::setMinimumSize(int width, int height)
{
    SDL_Window* window = native();
    if (window && width > 0 && height > 0)
        SDL_SetWindowMinimumSize(window, width, height);
}

void DesktopWindow::fillRects(const ScreenRect* rects, int count, std::uint32_t rgb)
{
    SDL_Window* window = native();
    if (!window || count <= 0)
        return;
    std::vector<SDL_Rect> list;
    for (int i = 0; i < count; ++i)
        list.push_back(SDL_Rect{rects[i].x, rects[i].y, rects[i].width, rects[i].height});
    const auto r = static_cast<Uint8>(rgb >> 16), g = static_cast<Uint8>(rgb >> 8), b = static_cast<Uint8>(rgb);
    // A window that presents through a renderer gets the bands in its next frame;
    // otherwise they go straight to its surface.
    if (SDL_Renderer* renderer = SDL_GetRenderer(window)) {
        SDL_SetRenderDrawColor(renderer, r, g, b, 255);
        SDL_RenderFillRects(renderer, list.data(), count);
        return;
    }
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (!surface)
        return;
    SDL_FillRects(surface, list.data(), count, SDL_MapRGB(surface->format, r, g, b));
    SDL_UpdateWindowSurfaceRects(window, list.data(), count);
}

void DesktopWindow::invalidate()
{
    if (!native() || !SDL_WasInit(SDL_INIT_EVENTS))
        return;
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_EXPOSED;
    event.window.windowID = m_id;
    SDL_PushEvent(&event);
}

bool displayBounds(ScreenRect& rect)
{
    SDL_Rect r;
    if (!videoStarted() || displayLost() || SDL_GetDisplayBounds(0, &r) != 0)
        return false;
    rect = ScreenRect{r.x, r.y, r.w, r.h};
    return true;
}

bool workArea(ScreenRect& rect)
{
    SDL_Rect r;
    if (!videoStarted() || displayLost() || SDL_GetDisplayUsableBounds(0, &r) != 0)
        return false;
    rect = ScreenRect{r.x, r.y, r.w, r.h};
    return true;
}

void cursorPosition(int& x, int& y)
{
    x = y = 0;
    if (videoStarted() && !displayLost())
        SDL_GetGlobalMouseState(&x, &y);
}

} // namespace TW::Platform
