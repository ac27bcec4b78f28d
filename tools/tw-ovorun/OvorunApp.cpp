#include "OvorunApp.h"

#include "foundation/ConfigFile.h"
#include "runtime/IRuntime.h"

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
