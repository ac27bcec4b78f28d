#pragma once
// The application framework as the runtime sees it: its settings and
// configuration, the log-out the runtime's shutdown asks for, the content
// stretching the frame may toggle and the desktop size it adapts the window to.
// The application framework implements it and hands itself to IRuntime::Init.
#include <cstdint>

namespace TW {

class AppSettings;

class IRuntimeApp {
public:
    virtual ~IRuntimeApp() = default;
    virtual AppSettings& settings() = 0;
    // Ends the user's session; true in every case.
    virtual bool LogUserOut() = 0;
    virtual bool stretchDesktopToWindow() const = 0;
    virtual void SetStretchDesktopToWindow(bool stretch) = 0;
    // The runtime's desktop changed size: the window and the stretching adapt.
    virtual void setDesktopSize(std::int32_t width, std::int32_t height) = 0;
};

} // namespace TW
