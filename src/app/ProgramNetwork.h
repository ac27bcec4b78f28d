#pragma once
// The program's network start-up and shutdown: ServiceNetwork over the real services
// of this program (the start-up log, the administration client, the network layer
// and its listeners, the local peer group, the self-update, the Supervisor, its
// super cache and event log, SQLite, cached objects, asset projects, e-mail and the
// thread manager). No listener is opened unless [AppConfig] AllowListeners allows
// it, and no UDP listener (so no peer-group broadcast or discovery) while UdpPort is 0.
#include "foundation/FileLogger.h"
#include "foundation/NameAtom.h"
#include "foundation/ThreadMessage.h"
#include "net/ISocket.h"
#include "net/LocalPeerGroup.h"
#include "services/NetworkStart.h"

#include <memory>

namespace TW {

class IRuntimeApp;

class ProgramNetwork : public NetworkServices {
public:
    // app: what the status servant keeps (may be null).
    ProgramNetwork(AppSettings& settings, IRuntimeApp* app);
    ~ProgramNetwork() override;
    ProgramNetwork(const ProgramNetwork&) = delete;
    ProgramNetwork& operator=(const ProgramNetwork&) = delete;

    // Where the "IAdmin" and "ConfigData" thread messages go while the handler is registered.
    void setReceiver(ServiceNetwork* network) { m_receiver = network; }

    void run(Step step) override;
    bool setupLog(AppSettings& settings, const TWString& cacheFolder, TWString& previousLog) override;
    bool errorsCounted() override;
    bool traceEnabled() override;
    void clearLoggers() override;

    void adminServerTimeSkew(std::int64_t seconds) override;
    void adminInitialize(const TWString& cacheFolder) override;
    void adminInitPeerGroup() override;
    bool adminGetConfigItems(const TWString& domain, SectionMap& temporary, SectionMap& permanent) override;
    bool adminRequestLog(const TWString& domain, bool sendPrevious) override;
    void adminRecordLog(const TWString& path, const TWString& text, const TWString& domain) override;

    void registerHandler(bool registered) override;
    void post(const char* source, const char* name, const IVariant& value) override;
    void queue(const char* name, std::function<void()> work) override;

    void netReadSettings(const TWString& defaultHost) override;
    void netReadProxySettings() override;
    NameServer netNameServer() override;
    void netSetNameServer(const NameServer& server) override;
    void netStart() override;
    void netGoOffline() override;
    bool netOnline() override;
    void netAddTcpListener(std::int32_t port) override;
    void netAddUdpListener(const TWString& name, std::int32_t port) override;
    void netCreateNameServiceClient() override;
    void netClearEndpointCache() override;
    void netSetTrace(bool on) override;
    bool netProxyAutoDetect() override;
    void assertSupervisorConnection() override;
    void registerServants() override;

    std::map<TWString, TWString> discoverDomains(int ticks) override;
    void setDiscoveryDomain(const TWString& domain) override;
    void setDefaultGroup(const TWString& name) override;
    void setDefaultGroupName(const TWString& name) override;
    TWString configuredGroupName() override;
    std::int32_t readConnectionTimeout(const TWString& group) override;
    void setConnectionTimeout(std::int32_t timeout) override;
    void joinGroup(const TWString& name) override;
    std::int32_t groupRefCount() override;
    void leaveGroup() override;

    std::int32_t updateAction() override;
    void setUpdateAction(std::int32_t code) override;
    void setAutoUpdateDisabled(bool disabled) override;
    void setReportVersionMismatch(bool report) override;

    std::int32_t lookAhead() override;
    void setLookAhead(std::int32_t value) override;
    void setSuperCachePeerLimits(std::int32_t totalTime, std::int32_t oneConnection) override;
    InactivityLimits inactivityLimits() override;
    void setInactivityLimits(const InactivityLimits& limits) override;
    void requestSelfHealing() override;

private:
    bool onMessage(NameAtom source, NameAtom name, const IVariant& value);

    AppSettings& m_settings;
    IRuntimeApp* m_app;
    ServiceNetwork* m_receiver = nullptr;
    std::unique_ptr<IThreadMessageHandler<ProgramNetwork>> m_handler;
    CountedPointer<LocalPeerGroup> m_group;
    // The UDP listener's socket: broadcasts go out from its port.
    ISocket m_udp;
};

namespace programnetwork_detail {
// Built before the ServiceNetwork that uses it and gone after it.
struct Holder {
    Holder(AppSettings& settings, IRuntimeApp* app) : m_program(settings, app) {}
    ProgramNetwork m_program;
};
} // namespace programnetwork_detail

// The network object the program's start-up makes.
class ProgramServiceNetwork : private programnetwork_detail::Holder, public ServiceNetwork {
public:
    ProgramServiceNetwork(AppSettings& settings, IRuntimeApp* app, FirewallCheck check, TWString cacheFolder = TWString());
    ~ProgramServiceNetwork() override;
    ProgramNetwork& services() { return m_program; }
};

} // namespace TW
