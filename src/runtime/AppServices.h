#pragma once
// The application framework as the runtime sees it: its settings and
// configuration, the log-out the runtime's shutdown asks for, the content
// stretching the frame may toggle and the desktop size it adapts the window to.
// The application framework implements it and hands itself to IRuntime::Init;
// so do tools that run scripts with a user session.
#include <cstdint>

namespace TW {

class AppSettings;
class IUserLoggedIn;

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
    // The current user session (null without one); replaced at every log-out.
    virtual IUserLoggedIn* userSession() const { return nullptr; }
    // After a login, when go: the runtime command "Supervisor.RunFirstActivity()",
    // and "TarnwickMain" when no tool took that. True in every case.
    virtual bool postLogin(bool go, std::int32_t value);
};

} // namespace TW
