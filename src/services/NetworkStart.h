#pragma once
// The network object of the session services: brings the network side up at
// start-up (log set-up, firewall check, network layer and listeners, the domain,
// the local peer group, the administration service's configuration items, the
// servants and the services that need the network) and takes the service layer
// down in a fixed order at exit. Every outside service is reached through
// NetworkServices, so that the order, arguments and results can be checked with
// a recording double. Main thread, except handleDomainChange's queued part.
#include "foundation/Variant.h"
#include "foundation/VDictionary.h"
#include "runtime/SessionServices.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace TW {

class AppSettings;

// The services the network start-up and shutdown call, in their order of use.
class NetworkServices {
public:
    struct NameServer {
        TWString host;
        std::int32_t port = 0;
    };
    // The service steps that take no argument.
    enum class Step {
        FormatVersionCheck,
        SqliteSettings,
        CachedObjectsInitialize,
        EventLog,
        AssetProjectsInitialize,
        SuperCacheInitialize,
        StartSharing,
        EmailClearShutdown,
        EmailShutdown,
        CachedObjectsDeinitialize,
        AdminDeinitialize,
        SupervisorCleanup,
        SuperCacheCleanup,
        AssetProjectsCleanup,
        AssetNameCacheClear,
        SqliteShutdown,
        NetShutdown,
        ThreadManagerShutdown,
    };

    virtual ~NetworkServices() = default;
    virtual void run(Step step) = 0;

    // The log: set-up answers whether the previous run's log is to be sent.
    virtual bool setupLog(AppSettings& settings, const TWString& cacheFolder, TWString& previousLog) = 0;
    virtual bool errorsCounted() = 0;
    virtual bool traceEnabled() = 0;
    virtual void clearLoggers() = 0;

    // The administration client.
    virtual void adminServerTimeSkew(std::int64_t seconds) = 0;
    virtual void adminInitialize(const TWString& cacheFolder) = 0;
    virtual void adminInitPeerGroup() = 0;
    // May throw IException.
    virtual bool adminGetConfigItems(const TWString& domain, SectionMap& temporary, SectionMap& permanent) = 0;
    virtual bool adminRequestLog(const TWString& domain, bool sendPrevious) = 0;
    virtual void adminRecordLog(const TWString& path, const TWString& text, const TWString& domain) = 0;

    // Thread messages and background work.
    virtual void registerHandler(bool registered) = 0;
    virtual void post(const char* source, const char* name, const IVariant& value) = 0;
    virtual void queue(const char* name, std::function<void()> work) = 0;

    // The network layer. start and assertSupervisorConnection may throw IException.
    virtual void netReadSettings(const TWString& defaultHost) = 0;
    virtual void netReadProxySettings() = 0;
    virtual NameServer netNameServer() = 0;
    virtual void netSetNameServer(const NameServer& server) = 0;
    virtual void netStart() = 0;
    virtual void netGoOffline() = 0;
    virtual bool netOnline() = 0;
    virtual void netAddTcpListener(std::int32_t port) = 0;
    virtual void netAddUdpListener(const TWString& name, std::int32_t port) = 0;
    virtual void netCreateNameServiceClient() = 0;
    virtual void netClearEndpointCache() = 0;
    virtual void netSetTrace(bool on) = 0;
    virtual bool netProxyAutoDetect() = 0;
    virtual void assertSupervisorConnection() = 0;
    virtual void registerServants() = 0;

    // Local peers: discovery's answers are peer group name -> domain.
    virtual std::map<TWString, TWString> discoverDomains(int ticks) = 0;
    virtual void setDiscoveryDomain(const TWString& domain) = 0;
    virtual void setDefaultGroup(const TWString& name) = 0;
    virtual void setDefaultGroupName(const TWString& name) = 0;
    virtual TWString configuredGroupName() = 0;
    virtual std::int32_t readConnectionTimeout(const TWString& group) = 0;
    virtual void setConnectionTimeout(std::int32_t timeout) = 0;
    virtual void joinGroup(const TWString& name) = 0;
    virtual std::int32_t groupRefCount() = 0;
    virtual void leaveGroup() = 0;

    // Self-update.
    virtual std::int32_t updateAction() = 0;
    virtual void setUpdateAction(std::int32_t code) = 0;
    virtual void setAutoUpdateDisabled(bool disabled) = 0;
    virtual void setReportVersionMismatch(bool report) = 0;

    // The Supervisor and its super cache.
    virtual std::int32_t lookAhead() = 0;
    virtual void setLookAhead(std::int32_t value) = 0;
    // Both set under the super cache's lock.
    virtual void setSuperCachePeerLimits(std::int32_t totalTime, std::int32_t oneConnection) = 0;
    struct InactivityLimits {
        std::int32_t ignoreThreshold = 0;
        std::int32_t logout = 0;
        std::int32_t shutdown = 0;
    };
    virtual InactivityLimits inactivityLimits() = 0;
    virtual void setInactivityLimits(const InactivityLimits& limits) = 0;
    // Sets "Start" in the self-healing settings and saves them.
    virtual void requestSelfHealing() = 0;
};

// The network shutdown's steps in their order, each after its level-7 line, run by
// `run`; an IException (or anything else) is logged and skips the steps left. True
// when every step ran. The program's network object and the tools that start the
// session services without it end them the same way.
bool runNetworkShutdownSteps(const std::function<void(NetworkServices::Step)>& run);

// The self-update action named by text: "update" (or empty) 0, "soft" 1, "notify"
// 2, "ignore" 3, "fail" 4, in any case; 5 for anything else.
std::int32_t updateActionCode(const TWString& name);
const char* updateActionName(std::int32_t code);

class ServiceNetwork : public INetwork {
public:
    // Where the name server is looked for when [AppConfig] NSHost is not set.
    static constexpr const char* kDefaultNSHost = "localhost";
    static constexpr std::int32_t kDefaultUdpPort = 12499;

    ServiceNetwork(NetworkServices& services, FirewallCheck check, TWString cacheFolder = TWString());
    ~ServiceNetwork() override;
    bool init(AppSettings& settings) override;
    void Shutdown() override;
    bool listenersAllowed() const override { return m_listeners; }

    bool realInit(TWString& domain, bool reconfiguring);
    bool reConfigure(TWString& domain);
    void handleDomainChange(const CountedPointer<VDictionary>& change, bool inBackground);
    // The thread-message handler for "IAdmin" and "ConfigData".
    void handleMessage(const TWString& source, const TWString& name, const IVariant& value);

    const TWString& previousRunLog() const { return m_previousLog; }
    bool sendPreviousLog() const { return m_sendPreviousLog; }

private:
    // Fails at once without listeners; may set the domain even when failing.
    bool discoverDomain(TWString& domain, TWString& group);
    // Writes the permanent items that differ, adds the differing temporary items
    // as a layer in front of the domain's; the changed items go into changed.
    bool applyConfigItems(const SectionMap& temporary, const SectionMap& permanent, bool save, VDictionary* changed);
    void configChanged(const VDictionary& sections);

    NetworkServices& m_services;
    FirewallCheck m_check;
    TWString m_cacheFolder;
    AppSettings* m_settings = nullptr;
    bool m_listeners = true;
    bool m_handlerRegistered = false;
    // ("Net", "ConnectFailed") goes out once per start, also across a reconfiguration.
    bool m_connectFailedPosted = false;
    TWString m_previousLog;
    bool m_sendPreviousLog = false;
};

} // namespace TW
