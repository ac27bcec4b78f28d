#include "platform/DesktopWindow.h"

#include "platform/Desktop.h"

#include <SDL.h>

namespace TW::Platform {

DesktopWindow::DesktopWindow(const std::string& title, int width, int height) : m_width(width), m_height(height)
{
    if (!startVideo())
        return;
    m_window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                SDL_WINDOW_HIDDEN);
    if (m_window)
        m_id = SDL_GetWindowID(m_window);
}

DesktopWindow::~DesktopWindow()
{
    if (m_window)
        SDL_DestroyWindow(m_window);
}

void DesktopWindow::show(bool visible)
{
    if (!m_window)
        return;
    if (visible)
        SDL_ShowWindow(m_window);
    else
        SDL_HideWindow(m_window);
}

void DesktopWindow::raise()
{
    if (m_window)
        SDL_RaiseWindow(m_window);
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
    if (m_window)
        SDL_SetWindowSize(m_window, width, height);
}

} // namespace TW::Platform
