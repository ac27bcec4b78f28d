#pragma once
// An X server of a test's own (Xvfb, its number chosen by the server: no race with
// other tests), optionally with a window manager; both ended with the object, or
// earlier by end() (the display going away under a test).
#include "support/Run.h"
#include "support/WaitUntil.h"

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TWTest {

class XServer {
public:
    explicit XServer(bool windowManager)
    {
        // A server its clients cannot reach, or whose window manager does not come up, is
        // replaced by another.
        for (int attempt = 0; attempt < 3; ++attempt) {
            startServer();
            if (!m_display.empty() && reachable() && (!windowManager || startWindowManager()))
                return;
            end();
            m_display.clear();
        }
    }
    ~XServer() { end(); }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& display() const { return m_display; }
    bool managed() const { return m_managed; }
    // A command run against this server; its output.
    std::string run(const std::string& command, int* status = nullptr) const
    {
        return runCommand("DISPLAY=" + m_display + " " + command, status);
    }
    // Ends the window manager and the server, and waits until they are gone.
    void end()
    {
        for (pid_t* pid : {&m_manager, &m_server})
            if (*pid > 0) {
                ::kill(*pid, SIGTERM);
                ::waitpid(*pid, nullptr, 0);
                *pid = -1;
            }
    }

private:
    void startServer()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        m_server = ::fork();
        if (m_server == 0) {
            // Ends with the test, however the test ends (a time-out kills it).
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::close(fds[0]);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
            const std::string fd = std::to_string(fds[1]);
            // -noreset: a server that resets as its last client leaves drops the connections
            // being set up then (the program's, as a probe of the test's leaves).
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-noreset", "-nolisten",
                     "tcp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (!number.empty())
            m_display = ":" + number;
    }
    bool reachable() const
    {
        return waitUntil(
            [&] { return run("xprop -root -len 0 _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1 && echo up") == "up\n"; }, 30);
    }
    // True once the manager has taken the screen; false when it ended or did not within 30 s.
    bool startWindowManager()
    {
        m_manager = ::fork();
        if (m_manager == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::setenv("DISPLAY", m_display.c_str(), 1);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
            // Xvfb serves the "fixed" font only.
            ::execlp("evilwm", "evilwm", "-fn", "fixed", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        bool ended = false;
        waitUntil(
            [&] {
                if (::waitpid(m_manager, nullptr, WNOHANG) == m_manager) {
                    m_manager = -1;
                    ended = true;
                    return true;
                }
                return m_managed = run("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") !=
                    std::string::npos;
            },
            30);
        return m_managed && !ended;
    }

    pid_t m_server = -1;
    pid_t m_manager = -1;
    std::string m_display;
    bool m_managed = false;
};

} // namespace TWTest
