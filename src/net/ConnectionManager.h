#pragma once
// The process-wide keeper of TCP connections: which client connections callers may
// share or take for themselves, which remote endpoints failed and how often, and
// which server endpoint answered for each service name. One instance at a time.
#include "foundation/MNotificationSender.h"
#include "foundation/Mutex.h"
#include "foundation/TWString.h"
#include "net/Connection.h"
#include "net/Interface.h"
#include "net/Listener.h"
#include "wire/Endpoint.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <type_traits>
#include <vector>

namespace TW {

class CompletionPort;
class CompletionWorkers;
class ConnectionMonitor;
class ThreadPolicy;
class TWTimer;

// Sends "InetAddrChanged" when the host of "*INTERNET" changes.
class ConnectionManager : public MTNotificationSender {
public:
    static constexpr int GiveUpCount = 30;
    // From this many connections to an endpoint on, the last one is shared even when busy.
    static constexpr int ShareThreshold = 2;
    // An endpoint with this many failures is not connected to.
    static constexpr int DisabledCount = 2;

    // Throws 3072 while another instance exists. Accepted connections are served a
    // thread each while MaxThreads is below 1, else by a fair pool of that many
    // threads that the socket monitor wakes when a connection has data.
    ConnectionManager();
    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;
    // Never throws; logs what each step threw.
    ~ConnectionManager() override;

    // Worker threads read it while the owner creates and destroys the manager.
    static ConnectionManager* instance() { return sm_instance.load(std::memory_order_acquire); }
    static bool shutDown();
    // A manager exists and is not shutting down.
    static bool running() { return instance() != nullptr && !shutDown(); }
    // Runs use on the current manager unless there is none or it is shutting down;
    // whether it ran. For threads the manager does not join: its destructor waits for
    // a use under way, so use must not wait for NetApp (its shutdown holds NetApp's
    // lock meanwhile) nor for a peer longer than a connection's time-out.
    template <class Use>
    static bool withInstance(Use&& use)
    {
        return useInstance([](ConnectionManager& manager,
                              void* context) { (*static_cast<std::remove_reference_t<Use>*>(context))(manager); },
                           &use);
    }
    // getListenerPort of the current manager; 0 without one.
    static std::uint16_t currentListenerPort(const TWString& name);

    // The servant table, shared by every manager of the process. A servant registered
    // under a name already taken replaces the older one.
    static void registerInterface(const InterfacePtr& servant);
    static InterfacePtr unregisterInterface(const TWString& name);
    static InterfacePtr findInterface(const TWString& name);
    // The servant that takes requests for interface names nobody has ("default").
    static InterfacePtr getDefaultInterface();
    static void clearInterfaces();

    // The smallest thread count of the serving pool; negative: MaxThreads.
    static void setMinimumServingThreads(int count);

    bool pooled() const { return m_pooled; }
    // Accepted connections are served by completion-port listeners (UseOverlappedIO at construction).
    bool overlapped() const { return m_overlapped; }
    // Null unless pooled.
    ConnectionMonitor* connMonitor() const { return m_connMonitor.get(); }
    // A serving work item stopped serving the connection: a dead one is dropped, a
    // live one is watched again when pooled.
    void connectionAvailable(const ConnectionPtr& connection);
    // The same for the current manager, if any: a serving thread outlives the manager, which
    // waits in its destructor for calls made through here before it goes.
    static void notifyAvailable(const ConnectionPtr& connection);

    // Null when the endpoint is disabled or cannot be reached; never throws for that.
    ConnectionPtr getConnection(const Endpoint& endpoint, bool shared, int timeoutSeconds);
    // getConnection on the current manager, for threads it does not join: its table steps
    // run under the use guard, the connect between them outside it (a peer may take the
    // whole time-out, the system's for -1). Null also without a manager, once it shuts
    // down, or when another manager took its place during the connect.
    static ConnectionPtr currentConnection(const Endpoint& endpoint, bool shared, int timeoutSeconds);
    // getLocalEndpoint of the current manager; nothing without one.
    static std::optional<PeerLocation> currentLocalEndpoint();
    ConnectionPtr assertConnection(const TWString& host, std::uint16_t port, bool shared, int timeoutSeconds);
    // keep: shared and managed; otherwise an exclusive connection given back for reuse.
    void addConnection(const ConnectionPtr& connection, bool keep);
    void removeConnection(const ConnectionPtr& connection);
    // Same socket in the client role; throws 3079 for anything but a server-side connection.
    ConnectionPtr transformToClient(const ConnectionPtr& connection);
    // The same socket as a connection this side serves, kept by the manager; the
    // client connection keeps no socket. 3079 for anything but a connected client.
    // Completion-style serving serves it on a completion port of the manager's own
    // (3073 when none can be made).
    ConnectionPtr transformToServer(const ConnectionPtr& connection);

    // A connection to a server of the named service: the one that answered last,
    // else those the name service offers, round after round while it offers new
    // ones. Null when none could be reached; a name service that cannot be asked throws.
    ConnectionPtr connectToInterface(const TWString& name, bool shared);

    // Counts one failure of the instance, if any; silent once shut down; never throws.
    static void addToFailureList(const Endpoint& endpoint);
    // The 30th failure drops the entry again.
    int incrementFailureCount(const Endpoint& endpoint);
    void removeFromFailureList(const Endpoint& endpoint);
    // 0 when absent.
    int failureCount(const Endpoint& endpoint);

    void clearServiceCache();
    // Server endpoint last used for the name; false when none.
    bool cachedService(const TWString& name, Endpoint& server);
    // Also keeps "*INTERNET" as the latest; a change of its host sends "InetAddrChanged"
    // (under the named-endpoint lock, with the manager as sender).
    void setNamedEndpoint(const TWString& name, const Endpoint& local);
    bool namedEndpoint(const TWString& name, Endpoint& local);
    // Leaves the endpoint as given when the name is unknown.
    void getNamedEndpoint(const TWString& name, Endpoint& endpoint);

    // A listener for the bound socket: a thread of its own, or the pool shared by every
    // pooled socket of the same hand-off (TCP only; 3073 for UDP or with UseOverlappedIO,
    // before anything is made). A null hand-off is the default one of the kind.
    void addListener(const Endpoint& bound, const ISocket& socket, const TWString& name, bool usePool, bool tcp,
                     ListenerHandoff handoff);
    // The notification listeners ("InetAddrChanged").
    using MTNotificationSender::addListener;
    // Binds any address at the port (0: the system's choice) and listens; the bound port.
    // Throws 3079 when the port cannot be bound.
    std::uint16_t addListenerOnPort(std::uint16_t port, const TWString& name, bool usePool, ListenerHandoff handoff,
                                    bool tcp);
    // The same for UDP; the caller keeps a copy of the bound socket to send from its port.
    ISocket addDatagramListener(ISocket& socket, std::uint16_t& port, const TWString& name, ListenerHandoff handoff);
    // Serves the accepted connection (addConnection, keep).
    static void defaultListenerStreamMethod(ConnectionPtr connection);
    // Reads the datagram's Message and runs it on its servant on the policy "udp";
    // datagrams for unknown interfaces are dropped.
    static void defaultListenerDataGramMethod(ConnectionPtr connection);
    // An endpoint without host gets the external address; false when the name is unknown.
    bool getListenerEndpoint(Endpoint& endpoint, const TWString& name);
    std::uint16_t getListenerPort(const TWString& name);
    // How this node is reached, its first endpoint the TCP listener's.
    PeerLocation getLocalEndpoint();
    void setLocalLocation(const PeerLocation& location);
    // Stops and joins every listener.
    void shutdownListeners();
    std::size_t listenerCount();
    // The workers of the completion-port listeners.
    std::size_t overlappedWorkerCount();
    static NameAtom inetAddrChangedName();
    // True when the server last used for the name is disabled by its failures.
    bool interfaceDown(const TWString& name);

    // How many client connections to the endpoint each table holds (for status and tests).
    int sharedCount(const Endpoint& endpoint);
    int idleCount(const Endpoint& endpoint);
    int managedCount();
    // The connections it keeps, at this moment (for status and tests).
    std::vector<ConnectionPtr> managedConnections();

    // The reaper: every 20 s a pass on "reaper" disconnects connections idle for too
    // many rounds and breaks up connections locked by one user for over 20 s.
    static constexpr std::uint32_t ReaperPeriod = 20;
    static constexpr int ClientIdleLimit = 3;
    static constexpr int ServerIdleLimit = 20;
    static constexpr std::int64_t StaleLockMilliseconds = 20000;
    // The endpoint tester: every 5 s a pass on "testconn" tries to reach disabled endpoints.
    static constexpr std::uint32_t TesterPeriod = 5;
    static constexpr int TestBackOffCount = 10;
    static constexpr std::uint32_t TestAnswerRounds = 10;
    // Timer callbacks: each posts one pass unless one is queued or running.
    void reaperThread();
    void realReaperThread();
    void startEndpointTester();
    void stopEndpointTester();
    void clearTestingList();
    void failureThread();
    void checkFailureList();
    bool endpointTesterRunning();
    std::size_t testingCount();
    // Reaper passes finished so far (status and tests).
    std::uint64_t reaperPasses() const { return m_reaperPasses.load(); }
    // Tester rounds since the tester last started.
    static std::uint32_t testRound();
    // The time, in milliseconds since 1970, that lock ages are measured against; empty: the
    // system clock. Returns the one installed before.
    using LockClock = std::function<std::int64_t()>;
    static LockClock setLockClock(LockClock clock);

protected:
    // Under the main lock; a connection taken from the idle table leaves it.
    ConnectionPtr findConnection(const Endpoint& endpoint, bool shared, int timeoutSeconds);
    void cleanLists();
    void createSocketMonitor();
    void stopSocketMonitor();
    // "SocketReadable" from the monitor's thread: a work item per ready connection.
    void onSocketReady(const Notification& notification);
    // "ConnMgr": the one the constructor made while it still serves, else whatever the
    // thread manager has under the name.
    SmartPointer<ThreadPolicy> servingPolicy() const;

private:
    struct ByIdentity {
        bool operator()(const ConnectionPtr& a, const ConnectionPtr& b) const { return a.get() < b.get(); }
    };
    static bool useInstance(void (*call)(ConnectionManager&, void*), void* context);
    // getConnection's steps before and after its connect. False: the endpoint is disabled;
    // otherwise found holds a connection to reuse, or nothing (one is to be made).
    bool connectionToConnect(const Endpoint& endpoint, bool shared, int timeoutSeconds, ConnectionPtr& found);
    static ConnectionPtr connectOutside(const Endpoint& endpoint, ConnectionPtr found, int timeoutSeconds);
    // Keeps a connection made for sharing, counts the endpoint's failure or success.
    ConnectionPtr connectionConnected(const Endpoint& endpoint, const ConnectionPtr& connection, bool keep);

    static std::atomic<ConnectionManager*> sm_instance;

    Mutex m_serviceLock;
    std::map<TWString, Endpoint> m_serviceCache;
    Mutex m_lock;
    std::set<ConnectionPtr, ByIdentity> m_managed;
    std::multimap<Endpoint, ConnectionPtr> m_shared;
    std::multimap<Endpoint, ConnectionPtr> m_idle;
    Mutex m_namedLock;
    std::map<TWString, Endpoint> m_named;
    std::map<Endpoint, std::int32_t> m_failures;
    // Listeners, a pool once however many sockets it serves.
    std::map<Listener*, std::unique_ptr<Listener>> m_listeners;
    std::map<TWString, Endpoint> m_listenerEndpoints;
    PeerLocation m_localLocation;
    bool m_pooled = false;
    bool m_overlapped = false;
    std::unique_ptr<ConnectionMonitor> m_connMonitor;
    std::unique_ptr<INotifyViaMember<ConnectionManager>> m_readyListener;
    // Set once by the constructor: a work item per request is posted without a look-up.
    SmartPointer<ThreadPolicy> m_servingPolicy;
    // Completion-style serving of the connections this side turned into served ones:
    // made with the first of them, under the main lock.
    std::unique_ptr<CompletionWorkers> m_turnedAround;
    CountedPointer<CompletionPort> turnedAroundPort();
    void stopTurnedAround();
    void startReaper();
    void stopReaper();
    // One connection's step of a reaper pass.
    void reapOne(const ConnectionPtr& c, int referenceLimit);
    struct TestEntry {
        ISocket socket;
        std::uint32_t start = 0;
    };
    std::map<Endpoint, TestEntry> m_testing;
    std::unique_ptr<TWTimer> m_reaperTimer;
    std::unique_ptr<TWTimer> m_testerTimer;
    std::atomic<std::uint64_t> m_reaperPasses{0};
};

} // namespace TW
