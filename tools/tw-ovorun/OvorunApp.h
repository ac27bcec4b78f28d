#pragma once
// The application side of tw-ovorun: the data folder's settings (TW.Ini, with a
// session layer that keeps listeners off and leaves the log to the tool), the
// network started as the program starts it, and a real user session the login
// natives work on.
#include "app/ProgramNetwork.h"
#include "foundation/CommandLineOptions.h"
#include "foundation/LayeredConfigFile.h"
#include "foundation/ThreadMessage.h"
#include "runtime/AppServices.h"
#include "runtime/AppSettings.h"
#include "services/UserLoggedIn.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace TW {
class IRuntime;
}

namespace OvoRun {

class OvorunApp : public TW::IRuntimeApp {
public:
    explicit OvorunApp(const std::filesystem::path& data);
    // The program's -i and -s: a local definition file (and its section) the login
    // adds to the user's schedule; empty: none.
    OvorunApp(const std::filesystem::path& data, const std::string& graphFile, const std::string& graphSection);
    // The session goes first (it logs the user out), then the network.
    ~OvorunApp() override;
    OvorunApp(const OvorunApp&) = delete;
    OvorunApp& operator=(const OvorunApp&) = delete;

    // The session of the runtime; made once the runtime is.
    void startSession(TW::IRuntime* runtime);
    // The runtime is going: a log-out from now on only ends the session.
    void detachRuntime() { m_runtime = nullptr; }

    TW::AppSettings& settings() override { return *m_settings; }
    // When a user is signed in, the session is ended and a fresh one put in its place.
    bool LogUserOut() override;
    bool stretchDesktopToWindow() const override { return false; }
    void SetStretchDesktopToWindow(bool) override { }
    void setDesktopSize(std::int32_t, std::int32_t) override { }
    TW::IUserLoggedIn* userSession() const override { return m_session.get(); }

private:
    TW::CommandLineOptions m_options{"i:s:", false};
    TW::LayeredConfigFile m_config;
    std::unique_ptr<TW::AppSettings> m_settings;
    std::unique_ptr<TW::ProgramServiceNetwork> m_network;
    TW::IRuntime* m_runtime = nullptr;
    std::unique_ptr<TW::UserLoggedIn> m_session;
};

// The end of each login attempt ("IAdmin", "LoadDef", code).
class LoginOutcome : public TW::AMThreadMessageHandler {
public:
    LoginOutcome() { addSource("IAdmin"); }
    ~LoginOutcome() override { removeAllSources(); }
    bool handleThreadMessage(const TW::CountedPointer<TW::ThreadMessage>& message) override;
    std::optional<std::int32_t> code;
};

} // namespace OvoRun
