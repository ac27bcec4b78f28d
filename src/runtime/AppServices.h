#pragma once
// The application framework as the runtime sees it: its settings and
// configuration, the log-out the runtime's shutdown asks for, the content
// stretching the frame may toggle and the desktop size it adapts the window to.
// The application framework implements it and hands itself to IRuntime::Init;
// so do tools that run scripts with a user session.
#include <cstdint>
#include <utility>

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

    // Whether the program may close now: false when an active scene refuses.
    virtual bool mayClose();
    // The program is to start again, with its arguments, once its run ends.
    virtual void requestRestart();
    // Set while the program hands the user to another program (the browser).
    bool launching() const { return m_launching; }
    // The previous state.
    bool setLaunching(bool on) { return std::exchange(m_launching, on); }
    // A full-screen program switches to a window before another program comes up.
    virtual bool isFullScreen() const { return false; }
    virtual void leaveFullScreen() { }

private:
    bool m_launching = false;
};

// The restart request, process-wide: the program's end re-executes it while set.
bool restartRequested();
void setRestartRequested(bool on);

} // namespace TW
