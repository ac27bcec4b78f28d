#include "OvorunApp.h"

#include "foundation/ConfigFile.h"
#include "runtime/IRuntime.h"
#include "supervisor/SuperLog.h"

#include <chrono>
#include <thread>

namespace OvoRun {

using namespace TW;

OvorunApp::OvorunApp(const std::filesystem::path& data) : OvorunApp(data, {}, {}) { }

OvorunApp::OvorunApp(const std::filesystem::path& data, const std::string& graphFile, const std::string& graphSection)
{
    if (!graphFile.empty())
        m_options.addOption('i', TWString(graphFile));
    if (!graphSection.empty())
        m_options.addOption('s', TWString(graphSection));
    auto session = std::make_unique<MemoryConfigFile>();
    // No listener, servant or broadcast whatever TW.Ini says; the tool keeps its own log.
    session->setValue(AppSettings::AppConfig(), "AllowListeners", IVariant(false));
    session->setValue(AppSettings::AppConfig(), "DoLogging", IVariant(false));
    m_config.addLayer(std::move(session), 1);
    m_config.addLayer(std::make_unique<ConfigFile>(TWString((data / "TW.Ini").string()), 1), 4);
    m_settings = std::make_unique<AppSettings>(m_config, TWString(data.string()), &m_options);
    m_network = std::make_unique<ProgramServiceNetwork>(*m_settings, this, nullptr);
    m_network->init(*m_settings);
}

OvorunApp::~OvorunApp()
{
    m_session.reset();
    // The tool quits right after the logout: the session's last records get a moment to
    // go up (they would otherwise wait on disk for the next start), while the forwarder
    // has any waiting and the network is there.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (SuperLog::forwardTimerRunning() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    m_network.reset();
}

void OvorunApp::startSession(IRuntime* runtime)
{
    m_runtime = runtime;
    m_session = std::make_unique<UserLoggedIn>(*m_settings, runtime);
}

bool OvorunApp::LogUserOut()
{
    if (m_session && m_session->isLoggedIn()) {
        m_session.reset();
        if (m_runtime)
            m_session = std::make_unique<UserLoggedIn>(*m_settings, m_runtime);
    }
    return true;
}

bool LoginOutcome::handleThreadMessage(const CountedPointer<ThreadMessage>& message)
{
    if (message->name().text() == "LoadDef")
        code = message->value().toInt();
    return false;
}

} // namespace OvoRun
