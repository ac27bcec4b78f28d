/*
 * Carries out the network and service side of start-up and shutdown by forwarding calls to the
 * layers below, converting their types where the caller uses others. Between calls it keeps a
 * message handler, the joined peer group and the UDP socket, which the NetShutdown step lets go in
 * a fixed order. Messages run from the handler through onMessage to a receiver;
 * ProgramServiceNetwork makes itself that receiver and so ties the network object and
 * ServiceNetwork together in both directions. The network has to be online before listeners are
 * added, and domain discovery needs the UDP listener.
 */
#include "app/ProgramNetwork.h"

#include "assets/IAssetDesc.h"
#include "assets/KeyAssetFile.h"
#include "distribution/ASNet.h"
#include "distribution/IAssetProject.h"
#include "foundation/AppLog.h"
#include "foundation/IBackgroundWork.h"
#include "foundation/IException.h"
#include "foundation/SQLiteDB.h"
#include "foundation/ThreadManager.h"
#include "net/AppControl.h"
#include "net/ConnectionManager.h"
#include "net/LocalPeerDiscovery.h"
#include "net/NameService.h"
#include "net/NetApp.h"
#include "runtime/AppSettings.h"
#include "services/AppUpdate.h"
#include "services/CachedObjectProxy.h"
#include "services/EmailClient.h"
#include "services/IAdmin.h"
#include "services/IResSuper.h"
#include "services/StartupLog.h"
#include "services/StatusMonitor.h"
#include "supervisor/Evaluator.h"
#include "supervisor/SelfHealing.h"
#include "supervisor/SuperCache.h"
#include "supervisor/SuperLog.h"
#include "supervisor/SupervisorNetwork.h"

#include <algorithm>

namespace TW {

namespace {

constexpr const char* kProgramNetClass = "ProgramNetwork";

// The administration service's items (section -> keys) as the network start takes them.
SectionMap sectionsOfItems(const VDictionary& items)
{
    SectionMap sections;
    // An entry whose toDictionary() gives null is left out, so two entries of which one holds a
    // dictionary make a map of one section.
    for (const auto& [section, keys] : items)
        if (CountedPointer<VDictionary> dict = keys.toDictionary())
            sections[TWString(section)] = dict;
    return sections;
}

} // namespace

ProgramNetwork::ProgramNetwork(AppSettings& settings, IRuntimeApp* app) : m_settings(settings), m_app(app) {}

ProgramNetwork::~ProgramNetwork()
{
    // The handler is bound to this object and its onMessage, so it goes before the other members.
    m_handler.reset();
    m_group = nullptr;
}

// EventLog and NetShutdown do their own part and also pass the step on; a step without a case here
// goes to runServiceShutdownStep alone.
void ProgramNetwork::run(Step step)
{
    AConfigFile& config = m_settings.configuration();
    switch (step) {
    case Step::FormatVersionCheck:
        // Only a network that is up can be asked.
        if (NetApp::isOnline())
            checkServerRTFormatVersion(true, true);
        break;
    case Step::SqliteSettings:
        SQLiteDB::loadPragmaSettings(config);
        break;
    case Step::CachedObjectsInitialize:
        ACachedObjectProxy::initialize(&config);
        break;
    case Step::EventLog:
        // The result of instance() is dropped, so that call matters only for its effect; it
        // follows configure so that the log's settings are in place first.
        SuperLog::configure(&config);
        ISuperLog::instance();
        runSupervisorNetworkStep(step);
        break;
    case Step::AssetProjectsInitialize:
        // A failure here is only logged, and the steps after it still run.
        if (!IAssetProject::initialize(config))
            TW_LOG(LogLevel::Warning, "Net", kProgramNetClass, "run", "The asset projects could not be initialized");
        break;
    case Step::SuperCacheInitialize:
        CSuperCache::Init(config);
        break;
    case Step::StartSharing:
        ACachedObjectProxy::startSharing();
        break;
    case Step::EmailClearShutdown:
        EmailClient::clearShutdown();
        break;
    case Step::NetShutdown:
        // The group goes with the network layer it uses.
        m_group = nullptr;
        // By now m_group is empty while m_udp still holds its socket, which is let go only after
        // this call has returned.
        runServiceShutdownStep(step);
        // The listener owned the UDP socket and closed it when it stopped; closing this
        // copy first made the listener read its shut socket at every exit.
        m_udp = ISocket();
        break;
    default:
        runServiceShutdownStep(step);
        break;
    }
}

bool ProgramNetwork::setupLog(AppSettings& settings, const TWString& cacheFolder, TWString& previousLog)
{
    SmartPointer<FileLogger> file;
    const bool send = setupStartupLog(settings, cacheFolder, previousLog, &file);
    // The logger that setupStartupLog hands back is the one given to the debug output, so both
    // write through the same file logger.
    DebugOutputToLog::toFile(file);
    return send;
}

bool ProgramNetwork::errorsCounted()
{
    // The levels are walked as numbers from Emergency to Error, both included, so Emergency must
    // be the lower one; the first count other than zero settles the answer.
    for (int level = LogLevel::Emergency; level <= LogLevel::Error; ++level)
        if (AppLog::count(level) != 0)
            return true;
    return false;
}

bool ProgramNetwork::traceEnabled()
{
    return AppLog::levelEnabled(LogLevel::Trace);
}

void ProgramNetwork::clearLoggers()
{
    AppLog::clearLoggers(0, TWString());
}

void ProgramNetwork::adminServerTimeSkew(std::int64_t seconds)
{
    IAdmin::serverTimeSkew(seconds);
}

void ProgramNetwork::adminInitialize(const TWString& cacheFolder)
{
    IAdmin::initialize(cacheFolder, &m_settings.configuration());
}

void ProgramNetwork::adminInitPeerGroup()
{
    IAdmin::initPeerGroup();
}

bool ProgramNetwork::adminGetConfigItems(const TWString& domain, SectionMap& temporary, SectionMap& permanent)
{
    VDictionary temp;
    VDictionary perm;
    const bool answered = IAdmin::getConfigItems(domain, temp, perm);
    // Both maps are replaced whatever the answer was, so on false the caller's earlier contents
    // are gone too.
    temporary = sectionsOfItems(temp);
    permanent = sectionsOfItems(perm);
    return answered;
}

bool ProgramNetwork::adminRequestLog(const TWString& domain, bool sendPrevious)
{
    return IAdmin::requestLog(domain, sendPrevious);
}

void ProgramNetwork::adminRecordLog(const TWString& path, const TWString& text, const TWString& domain)
{
    IAdmin::recordLog(path, text, domain, false);
}

void ProgramNetwork::registerHandler(bool registered)
{
    if (!registered) {
        m_handler.reset();
        return;
    }
    // A repeated registration keeps the existing handler, so its two sources are not added a
    // second time.
    if (m_handler)
        return;
    m_handler = std::make_unique<IThreadMessageHandler<ProgramNetwork>>(this, &ProgramNetwork::onMessage);
    m_handler->addSource("IAdmin");
    m_handler->addSource("ConfigData");
}

// Passes a message to the receiver as plain texts. The result is false whether or not a receiver
// took it, and without a receiver the message is dropped.
bool ProgramNetwork::onMessage(NameAtom source, NameAtom name, const IVariant& value)
{
    if (!m_receiver)
        return false;
    m_receiver->handleMessage(source.text(), name.text(), value);
    return false;
}

void ProgramNetwork::post(const char* source, const char* name, const IVariant& value)
{
    postThreadMessage(source, name, value);
}

void ProgramNetwork::queue(const char* name, std::function<void()> work)
{
    // The work is moved into a background item and may run after this method has returned, so
    // whatever it refers to must live until then.
    ThreadManager::getDefaultPolicy()->queueWork(makeBackgroundWork(name, std::move(work)));
}

void ProgramNetwork::netReadSettings(const TWString& defaultHost)
{
    NetApp::readSettings(m_settings.configuration(), AppSettings::AppConfig(), defaultHost);
}

void ProgramNetwork::netReadProxySettings()
{
    NetApp::readProxySettings(m_settings.configuration(), AppSettings::AppConfig());
}

NetworkServices::NameServer ProgramNetwork::netNameServer()
{
    Endpoint endpoint;
    NetApp::getNameServerEndpoint(endpoint);
    return NameServer{endpoint.host(), endpoint.port()};
}

void ProgramNetwork::netSetNameServer(const NameServer& server)
{
    // The port must lie within 0 to 65535, since the cast keeps only the low 16 bits: 65616 would
    // arrive as 80.
    NetApp::setNameServer(server.host, static_cast<std::uint16_t>(server.port));
}

void ProgramNetwork::netStart()
{
    // A restart after a shutdown makes its own connection manager.
    if (ConnectionManager::shutDown() && !ConnectionManager::instance())
        NetApp::setConnMgr(std::make_unique<ConnectionManager>());
    // realInit() is called in every case, but its failure is an error only while networking is
    // enabled; with networking disabled the start ends quietly and the program stays without a
    // network.
    if (!NetApp::realInit() && NetApp::enabled())
        throw IException(NetError::SocketError, "No usable network interface");
}

void ProgramNetwork::netGoOffline()
{
    NetApp::goOffline();
}

bool ProgramNetwork::netOnline()
{
    return NetApp::isOnline();
}

// Does nothing while offline. An IException from the connection manager ends in the log, so the
// caller isn't told that there is no listener.
void ProgramNetwork::netAddTcpListener(std::int32_t port)
{
    if (!NetApp::isOnline())
        return;
    try {
        // The log shows the port the connection manager reports back, not the one asked for.
        const std::uint16_t bound =
            NetApp::connMgr().addListenerOnPort(static_cast<std::uint16_t>(port), TWString(), false, nullptr, true);
        TW_LOG(LogLevel::Info, "Net", kProgramNetClass, "netAddTcpListener", "Listening on TCP port " << bound);
    } catch (const IException& e) {
        TW_LOG(LogLevel::Error, "Net", kProgramNetClass, "netAddTcpListener",
               "No listener on port " << port << ": " << e.toString());
    }
}

void ProgramNetwork::netAddUdpListener(const TWString& name, std::int32_t port)
{
    if (!NetApp::isOnline())
        return;
    try {
        auto bound = static_cast<std::uint16_t>(port);
        // m_udp stays a member because NetShutdown has to release it after the listener has
        // stopped. The port goes in as a local variable, and the log prints that variable as it
        // stands after the call.
        NetApp::connMgr().addDatagramListener(m_udp, bound, name, nullptr);
        TW_LOG(LogLevel::Info, "Net", kProgramNetClass, "netAddUdpListener", "Listening on UDP port " << bound);
    } catch (const IException& e) {
        TW_LOG(LogLevel::Error, "Net", kProgramNetClass, "netAddUdpListener",
               "No UDP listener on port " << port << ": " << e.toString());
    }
}

void ProgramNetwork::netCreateNameServiceClient()
{
    NetApp::getNameService();
}

void ProgramNetwork::netClearEndpointCache()
{
    // Without a connection manager there is no cache to clear, and the call does nothing.
    if (ConnectionManager* manager = ConnectionManager::instance())
        manager->clearServiceCache();
}

void ProgramNetwork::netSetTrace(bool on)
{
    NetApp::setTrace(on);
}

bool ProgramNetwork::netProxyAutoDetect()
{
    return NetApp::sendProxyMode() == NetApp::ProxyAutodetect;
}

void ProgramNetwork::assertSupervisorConnection()
{
    // The client lives only for this call, and nothing is caught here, so an exception from
    // assertConnection reaches the caller.
    ISupervisor client;
    client.assertConnection();
}

void ProgramNetwork::registerServants()
{
    const TWString hosts =
        m_settings.getValue(AppSettings::AppConfig(), "AppControlHosts", IVariant("127.0.0.0/8")).toString();
    ConnectionManager::registerInterface(InterfacePtr(makeCounted<AppControl_i>(m_settings.dataFolder(), hosts)));
    ConnectionManager::registerInterface(InterfacePtr(makeCounted<StatusMonitor_i>(m_app)));
}

std::map<TWString, TWString> ProgramNetwork::discoverDomains(int ticks)
{
    std::map<TWString, TWString> answers;
    // Without the UDP listener nothing is broadcast and nobody can answer.
    ConnectionManager* manager = ConnectionManager::instance();
    if (!manager || manager->getListenerPort("udp") == 0)
        return answers;
    DiscoveryWaiter waiter(ticks, false);
    // The group is the key, so each group gives one entry, and a later answer for the same group
    // would replace the earlier domain.
    for (const auto& [group, domain] : waiter.wait())
        answers[TWString(group)] = TWString(domain);
    return answers;
}

void ProgramNetwork::setDiscoveryDomain(const TWString& domain)
{
    LocalPeerDiscovery::setDomain(domain);
}

void ProgramNetwork::setDefaultGroup(const TWString& name)
{
    LocalPeerGroup::setDefaultGroup(name, m_settings.configuration());
}

void ProgramNetwork::setDefaultGroupName(const TWString& name)
{
    LocalPeerGroup::setDefaultGroupName(name);
}

TWString ProgramNetwork::configuredGroupName()
{
    TWString name;
    LocalPeerGroup::getConfiguredGroupName(name, m_settings.configuration(), "demo");
    return name;
}

std::int32_t ProgramNetwork::readConnectionTimeout(const TWString& group)
{
    return LocalPeerGroup::readConnectionTimeout(group, m_settings.configuration());
}

void ProgramNetwork::setConnectionTimeout(std::int32_t timeout)
{
    LocalPeerGroup::setConnectionTimeout(timeout);
}

void ProgramNetwork::joinGroup(const TWString& name)
{
    // Assigning the new group drops the hold on the one joined before, so at most one group is
    // held here at a time.
    m_group = LocalPeerGroup::findOrCreate(name);
}

std::int32_t ProgramNetwork::groupRefCount()
{
    // Zero stands for no joined group, which also keeps count() from being called through a null
    // pointer.
    return m_group ? m_group->count() : 0;
}

void ProgramNetwork::leaveGroup()
{
    // The destructor and the NetShutdown step make the same assignment, so leaving early or twice
    // changes nothing for them.
    m_group = nullptr;
}

std::int32_t ProgramNetwork::updateAction()
{
    return IAppUpdate::getUpdateAction();
}

void ProgramNetwork::setUpdateAction(std::int32_t code)
{
    IAppUpdate::setUpdateAction(code);
}

void ProgramNetwork::setAutoUpdateDisabled(bool disabled)
{
    IAppUpdate::setAutoUpdateDisabled(disabled);
}

void ProgramNetwork::setReportVersionMismatch(bool report)
{
    // The TW:: prefix is needed: without it the name would find this method itself, and the call
    // would recurse without end.
    TW::setReportVersionMismatch(report);
}

std::int32_t ProgramNetwork::lookAhead()
{
    return static_cast<std::int32_t>(SupervisorEvaluator::lookAheadDepth());
}

void ProgramNetwork::setLookAhead(std::int32_t value)
{
    // Negative values are raised to 0 before the cast to unsigned; otherwise -1 would become a
    // depth of 4294967295.
    SupervisorEvaluator::setLookAheadDepth(static_cast<std::uint32_t>(std::max<std::int32_t>(value, 0)));
}

void ProgramNetwork::setSuperCachePeerLimits(std::int32_t totalTime, std::int32_t oneConnection)
{
    CSuperCache::setPeerLimits(totalTime, oneConnection);
}

NetworkServices::InactivityLimits ProgramNetwork::inactivityLimits()
{
    return supervisorInactivityLimits();
}

void ProgramNetwork::setInactivityLimits(const InactivityLimits& limits)
{
    setSupervisorInactivityLimits(limits);
}

void ProgramNetwork::requestSelfHealing()
{
    // The caller learns nothing of a refused request; only the warning in the log shows it.
    if (!SelfHealing::RequestHealing())
        TW_LOG(LogLevel::Warning, "Net", kProgramNetClass, "requestSelfHealing", "Self-healing could not be requested");
}

// m_program comes from the Holder base, which has to be constructed before ServiceNetwork because
// that base is given m_program. Bases are built in the order the class declares them, not in the
// order written here.
ProgramServiceNetwork::ProgramServiceNetwork(AppSettings& settings, IRuntimeApp* app, FirewallCheck check,
                                             TWString cacheFolder)
    : Holder(settings, app), ServiceNetwork(m_program, std::move(check), std::move(cacheFolder))
{
    // The receiver is set in the body, when both bases are complete, so a message can't reach a
    // half-built ServiceNetwork.
    m_program.setReceiver(this);
}

ProgramServiceNetwork::~ProgramServiceNetwork()
{
    // The messages stop before the network object goes.
    m_program.registerHandler(false);
    // The receiver is this object, whose ServiceNetwork part is destroyed before Holder; clearing
    // it leaves m_program no pointer to a part that is gone.
    m_program.setReceiver(nullptr);
}

} // namespace TW
