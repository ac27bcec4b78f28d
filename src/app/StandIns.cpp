#include "app/StandIns.h"

#include "foundation/AppLog.h"
#include "foundation/FileLogger.h"
#include "foundation/IPath.h"
#include "foundation/LoggerRotationStrategy.h"
#include "foundation/ThreadManager.h"
#include "graphics/IGraphicsSystem.h"
#include "platform/Desktop.h"
#include "net/AppControl.h"
#include "net/ConnectionManager.h"
#include "net/ISocket.h"
#include "net/NetApp.h"
#include "runtime/AppSettings.h"
#include "services/AppUpdate.h"
#include "services/IAdmin.h"
#include "services/StartupLog.h"
#include "services/StatusMonitor.h"
#include "supervisor/SuperLog.h"
#include "supervisor/SupervisorNetwork.h"

namespace TW {

// --- Graphics.

bool StandInGraphicsSystem::start(const std::vector<TWString>&, std::unique_ptr<AVideoCard> card)
{
    m_card = std::move(card);
    if (m_card) {
        m_width = m_card->desktopWidth();
        m_height = m_card->desktopHeight();
    }
    m_running = true;
    return true;
}

bool StandInGraphicsSystem::setDesktopSize(std::int32_t width, std::int32_t height)
{
    if (width < 1 || height < 1 || (width == m_width && height == m_height))
        return false;
    m_width = width;
    m_height = height;
    return true;
}

void StandInGraphicsSystem::shutdown()
{
    if (!m_running)
        return;
    m_card.reset();
    m_running = false;
}

// --- Network start.

bool StandInNetwork::init(AppSettings& settings)
{
    m_settings = &settings;
    const TWString& section = AppSettings::AppConfig();
    // The previous run's log is offered to the administration service once it can be reached.
    m_sendPreviousLog = setupStartupLog(settings, cacheFolder(settings), m_previousLog);
    settings.setValue(section, "AppRunning", IVariant(true));
    settings.save();
    m_listeners = false;
    if (settings.getValue(section, "AllowListeners", IVariant(true)).toBool() && m_check)
        m_listeners = m_check();
    startNetwork(settings);
    return true;
}

TWString StandInNetwork::cacheFolder(AppSettings& settings) const
{
    // Where the local stores' "cache" goes: the data folder, unless a cache folder of its
    // own was configured.
    const bool ownCache =
        !settings.getValue(AppSettings::AppConfig(), "CacheDir", IVariant("")).toString().empty();
    return ownCache && !m_cacheFolder.empty() ? m_cacheFolder : settings.dataFolder();
}

void StandInNetwork::startNetwork(AppSettings& settings)
{
    const TWString& section = AppSettings::AppConfig();
    AConfigFile& config = settings.configuration();
    const bool goOnline = settings.getValue(section, "GoOnline", IVariant(true)).toBool();
    if (!goOnline)
        m_listeners = false;
    NetApp::readSettings(config, section, kDefaultNSHost);
    NetApp::readProxySettings(config, "Proxy");
    IAdmin::initialize(cacheFolder(settings), &config);
    // The event log's record key, then the log and its forwarder from here on.
    SuperLog::configure(&config);
    ISuperLog::instance();
    // The Supervisor's idle limits, and the idle check reaching it until Cleanup (also
    // while nobody is logged in, for the idle quit).
    NetworkServices::InactivityLimits limits = supervisorInactivityLimits();
    limits.ignoreThreshold =
        settings.getValue(section, "InactivityIgnoreThreshold", IVariant(limits.ignoreThreshold)).toInt();
    limits.logout = settings.getValue(section, "LogoutTimeout", IVariant(limits.logout)).toInt();
    limits.shutdown = settings.getValue(section, "ShutdownTimeout", IVariant(limits.shutdown)).toInt();
    setSupervisorInactivityLimits(limits);
    runSupervisorNetworkStep(NetworkServices::Step::EventLog);
    try {
        if (goOnline)
            NetApp::realInit();
    } catch (const IException& e) {
        NetApp::goOffline();
        TW_LOG(LogLevel::Alert, "Net", "INetwork", "realInit", "Disabling Network!!! Network init error: Caught " << e.toString());
    }
    if (!goOnline)
        NetApp::goOffline();
    applyUpdateSettings(settings, goOnline);
    if (!m_listeners || !NetApp::isOnline())
        return;
    const auto port = static_cast<std::uint16_t>(settings.getValue(section, "ListenPort", IVariant(0)).toInt());
    ISocket socket;
    Endpoint bound;
    if (socket.create(ISocket::KindTcp, false) && socket.bind(Endpoint(TWString(), port)) && socket.listen(-1) &&
        socket.getLocalEndpoint(bound)) {
        NetApp::connMgr().addListener(bound, socket, TWString(), false, true, nullptr);
        registerServants(settings);
    } else
        TW_LOG(LogLevel::Error, "Net", "INetwork", "realInit", "No listener on port " << static_cast<int>(port));
}

void StandInNetwork::registerServants(AppSettings& settings)
{
    const TWString hosts =
        settings.getValue(AppSettings::AppConfig(), "AppControlHosts", IVariant("127.0.0.0/8")).toString();
    ConnectionManager::registerInterface(InterfacePtr(makeCounted<AppControl_i>(settings.dataFolder(), hosts)));
    ConnectionManager::registerInterface(InterfacePtr(makeCounted<StatusMonitor_i>(m_app)));
}

void StandInNetwork::applyUpdateSettings(AppSettings& settings, bool goOnline)
{
    const TWString& section = AppSettings::AppConfig();
    const TWString current = IAppUpdate::actionName(IAppUpdate::getUpdateAction());
    const std::int32_t action = IAppUpdate::parseAction(settings.getValue(section, "UpdateAction", IVariant(current)).toString());
    // An unknown action keeps the one in force.
    if (action != 5)
        IAppUpdate::setUpdateAction(action);
    const bool disabled = settings.getValue(section, "DisableAutoUpdate", IVariant(action > 2)).toBool();
    IAppUpdate::setAutoUpdateDisabled(!goOnline || disabled);
}

void StandInNetwork::Shutdown()
{
    if (m_shutDown || !m_settings)
        return;
    m_shutDown = true;
    TW_LOG(LogLevel::Debug, "RT", "INetwork", "Shutdown", "Calling IAdmin::deinitialize.");
    IAdmin::deinitialize();
    TW_LOG(LogLevel::Debug, "RT", "INetwork", "Shutdown", "Calling CSupervisor::Cleanup.");
    runSupervisorNetworkStep(NetworkServices::Step::SupervisorCleanup);
    TW_LOG(LogLevel::Debug, "RT", "INetwork", "Shutdown", "Calling NetApp::shutdown.");
    NetApp::shutdown();
    ThreadManager::Shutdown();
    bool errors = false;
    for (int level = LogLevel::Emergency; level <= LogLevel::Error; ++level)
        errors = errors || AppLog::count(level) != 0;
    // A run that counted errors keeps the marker: the next start sends its log.
    if (!errors)
        m_settings->removeValue(AppSettings::AppConfig(), "AppRunning");
    m_settings->save();
}

} // namespace TW

