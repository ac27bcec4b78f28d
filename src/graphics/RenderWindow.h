#pragma once
// A platform desktop window as the renderer managers see it.
#include "graphics/ARendererManager.h"

#include <SDL.h>

namespace TW {

class SdlRenderWindow : public IRenderWindow {
public:
    explicit SdlRenderWindow(SDL_Window* window) : m_window(window) { }
    SDL_Window* renderHandle() const override { return m_window; }
    void renderClientSize(std::int32_t& width, std::int32_t& height) const override
    {
        int w = 0, h = 0;
        if (m_window)
            SDL_GetWindowSize(m_window, &w, &h);
        width = w;
        height = h;
    }

private:
    SDL_Window* m_window;
};

} // namespace TW
