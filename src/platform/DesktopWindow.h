#pragma once
// A top-level window over SDL: made with a title and a client size, shown,
// asked whether it is minimised, and destroyed with the object. Without video
// the object has no native window and answers as a hidden one. Main thread only.
#include <cstdint>
#include <string>

struct SDL_Window;

namespace TW::Platform {

class DesktopWindow {
public:
    DesktopWindow(const std::string& title, int width, int height);
    ~DesktopWindow();
    DesktopWindow(const DesktopWindow&) = delete;
    DesktopWindow& operator=(const DesktopWindow&) = delete;

    // Null when there is no native window.
    SDL_Window* native() const { return m_window; }
    std::uint32_t id() const { return m_id; }
    void show(bool visible);
    void raise();
    bool minimized() const;
    void clientSize(int& width, int& height) const;
    void setClientSize(int width, int height);

private:
    SDL_Window* m_window = nullptr;
    std::uint32_t m_id = 0;
    int m_width;
    int m_height;
};

} // namespace TW::Platform
