#pragma once
// A main window without a native window that does nothing: tests derive from it
// and override what they watch or answer.
#include "runtime/WindowServices.h"

#include <cstdint>

namespace TW {

class NullWindow : public IWindow {
public:
    bool SwitchToFullscreen() override { return true; }
    bool SwitchToWindowed() override { return true; }
    bool show(bool) override { return true; }
    void minimize(bool) override { }
    bool getFullscreen() const override { return false; }
    bool getMinimized() const override { return false; }
    bool getActive() const override { return false; }
    bool setPosition(std::int32_t, std::int32_t) override { return true; }
    void getPosition(std::int32_t& x, std::int32_t& y) const override { x = y = 0; }
    bool setClientSize(std::int32_t, std::int32_t) override { return true; }
    void getClientSize(std::int32_t& w, std::int32_t& h) const override { w = h = 0; }
    void setCursor(std::int32_t) override { }
    std::int32_t getCursor() const override { return 1; }
    SDL_Window* handle() const override { return nullptr; }
    void setFocus() override { }
    std::uint32_t windowId() const override { return 0; }
    std::intptr_t wndProc(const Platform::WindowMessage&) override { return 0; }
};

} // namespace TW
