/*
 * Runs the connection side of the process: accepts sockets through listeners, serves requests on
 * them, and opens, shares and retires connections to servers. An accepted connection goes from a
 * listener's hand-off to addConnection, then, in pooled mode, to the monitor, whose notifications
 * reach onSocketReady; whole requests are queued on the serving policy. Outgoing calls pass a
 * lookup under the main lock, a connect outside it and a result step that keeps the failure
 * counts. m_lock guards connections, listeners and failures, while named endpoints, the service
 * cache and the static servant table have locks of their own. One manager may exist at a time, and
 * its destructor raises the shut-down flag first so that outside callers are gone before anything
 * is taken apart.
 */
#include "net/ConnectionManager.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/LimitedLog.h"
#include "foundation/TWTimer.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadPolicy.h"
#include "net/ConnectionMonitor.h"
#include "net/ConnectionWork.h"
#include "net/DataGram.h"
#include "net/DispatchWork.h"
#include "net/IncomingRequest.h"
#include "net/Message.h"
#include "net/NameService.h"
#include "net/NetApp.h"
#include "net/NetProxy.h"
#include "net/OverlappedListener.h"
#include "net/ServerReach.h"
#include "platform/NeverDestroyed.h"
#include "wire/MessageBuffers.h"
#include "wire/NetError.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>

constexpr TW::LogSource kConnectionManagerLog{"Net", "ConnectionManager"};

namespace TW {

namespace {

// Kept outside the object so that it can be read when no manager exists. The destructor sets it
// under the exclusive use lock and the next successful construction clears it.
std::atomic<bool> g_connMgrShutDown{false};
// A negative value means that no minimum was chosen, and the constructor then takes the maximum as
// the minimum too.
std::atomic<int> g_minServingThreads{-1};

// Read for every request, changed when servants come and go: readers share it.
std::shared_mutex& servantTableLock()
{
    // A function-local static is built on first use, so the lock is ready even for a caller
    // running during static initialisation.
    static NeverDestroyed<std::shared_mutex> lock;
    return *lock;
}

// Held shared by threads the manager does not join while they call into it; the
// destructor takes it once it has set the shut-down flag, so no such call is left.
std::shared_mutex& instanceUseLock()
{
    static NeverDestroyed<std::shared_mutex> lock;
    return *lock;
}

// Callers hold servantTableLock(), shared to look up and exclusive to change. The table belongs to
// no manager, so servants can be registered before one is made; cleanLists empties it when a
// manager goes.
std::map<TWString, InterfacePtr>& servantTable()
{
    static NeverDestroyed<std::map<TWString, InterfacePtr>> table;
    return *table;
}

// The policy is created, looked up and cleared by this name, so the three uses must agree.
constexpr const char* kServingPolicy = "ConnMgr";

// Workers of the port serving connections turned around: few such connections, and a
// second worker reads while the first serves one of them.
constexpr int kTurnedAroundWorkers = 2;

// One step of the destructor: whatever it throws is logged and the next step runs.
template <class Step>
void destructorPoint(int point, Step&& step)
{
    // A destructor is noexcept by default, so an exception that got past these handlers would end
    // the process. A throw skips the rest of its own step only, so work that must run whatever
    // happens before it needs a step of its own.
    try {
        step();
    } catch (const IException& e) {
        TW_LOG_AT(kConnectionManagerLog, LogLevel::Error, "~ConnectionManager",
                  "Caught " << e.toString() << " at point #" << point);
    } catch (const std::exception& e) {
        TW_LOG_AT(kConnectionManagerLog, LogLevel::Error, "~ConnectionManager",
                  "Caught std::exception " << e.what() << " at point #" << point);
    } catch (...) {
        TW_LOG_AT(kConnectionManagerLog, LogLevel::Error, "~ConnectionManager",
                  "Caught unknown exception at point #" << point);
    }
}

int countUnder(const std::multimap<Endpoint, ConnectionPtr>& table, const Endpoint& endpoint)
{
    return static_cast<int>(table.count(endpoint));
}

} // namespace

// Claimed by the constructor and set back to null in the third step of the destructor. It does not
// own the manager.
std::atomic<ConnectionManager*> ConnectionManager::sm_instance{nullptr};

ConnectionManager::ConnectionManager()
{
    if (g_connMgrShutDown.load())
        TW_LOG_AT(kConnectionManagerLog, LogLevel::Info, "ConnectionManager",
                  "Attempting to restart the connection manager after it was shutdown.");
    ConnectionManager* none = nullptr;
    // The exchange succeeds only from null, so of two managers being constructed at once exactly
    // one wins. The loser throws before it has changed the flag or the policy, and since its
    // constructor did not finish, its destructor does not run and the winner is left alone.
    if (!sm_instance.compare_exchange_strong(none, this, std::memory_order_acq_rel))
        throw IException(NetError::SecondConnectionManager,
                         "Attempting to start second ConnectionManager. Not Allowed.");
    // Cleared only once the instance is claimed, so a refused second manager does not change the
    // flag.
    g_connMgrShutDown.store(false);
    // What peers send is held in buffers whose room must go back once they are done with.
    MessageBuffers::keepLargeBlocksOffTheHeaps();
    // Read once and kept: addConnection, addListener and transformToServer must agree on the mode
    // for as long as the manager lives.
    m_overlapped = NetApp::useOverlappedIO();
    // The thread manager keeps the policy; the manager holds it too, to post to it
    // without a look-up.
    const int maxThreads = NetApp::maxThreads();
    // With no upper limit there is no monitor, and addConnection queues a work item for each
    // accepted connection instead of waiting for it to become readable.
    if (maxThreads < 1) {
        m_servingPolicy = FreeThreadPolicy::create(3, kServingPolicy).get();
    } else {
        // With a maximum of 8 and setMinimumServingThreads(2) the policy is created with 2 and 8;
        // with no minimum set it is created with 8 and 8.
        int minimum = g_minServingThreads.load();
        if (minimum < 0)
            minimum = maxThreads;
        m_servingPolicy = FairThreadPolicy::create(minimum, maxThreads, 3, kServingPolicy).get();
        m_pooled = true;
        // Completion-style serving reads its connections itself.
        if (!m_overlapped)
            createSocketMonitor();
    }
    // Started last, when the policy and the monitor are in place; the destructor stops it in its
    // first step.
    startReaper();
}

void ConnectionManager::createSocketMonitor()
{
    m_connMonitor = std::make_unique<ConnectionMonitor>();
    // The condition is given a raw pointer to this listener, so the manager must keep it alive
    // until stopSocketMonitor has removed it.
    m_readyListener = std::make_unique<INotifyViaMember<ConnectionManager>>(this, &ConnectionManager::onSocketReady);
    m_connMonitor->notifyingCondition()->addListener(NotifyingSocketCondition::readableName(), m_readyListener.get());
}

void ConnectionManager::stopSocketMonitor()
{
    // Taken out under the main lock, which hand-offs and finished work items read it
    // under; stopped outside it.
    std::unique_ptr<ConnectionMonitor> monitor;
    {
        MutexLock lock(m_lock);
        // From here on m_connMonitor is null, which connectionAvailable, addConnection and
        // removeConnection test for under the same lock before they use it.
        monitor = std::move(m_connMonitor);
    }
    if (!monitor)
        return;
    // The order matters: the listener is unhooked first, then the monitor goes, and only then is
    // the listener object freed, since the condition was given its raw address.
    monitor->notifyingCondition()->removeListener(NotifyingSocketCondition::readableName(), m_readyListener.get());
    monitor.reset();
    m_readyListener.reset();
}

SmartPointer<ThreadPolicy> ConnectionManager::servingPolicy() const
{
    // A policy stopped since (cleared or shut down) serves nothing: the manager's
    // look-up then finds the one in its place.
    if (m_servingPolicy && !m_servingPolicy->shuttingDown())
        return m_servingPolicy;
    return ThreadManager::getPolicy(kServingPolicy);
}

// Settles each readable connection in one of three ways: back to the monitor together with the
// part read so far, on to the policy as a whole request, or through connectionAvailable, which
// watches it afresh if its socket is still valid and otherwise removes it.
void ConnectionManager::onSocketReady(const Notification& notification)
{
    if (notification.name != NotifyingSocketCondition::readableName() || g_connMgrShutDown.load())
        return;
    // Looked up once for the whole batch; servingPolicy() has already stepped over a policy that
    // was shut down.
    const SmartPointer<ThreadPolicy> policy = servingPolicy();
    // The monitor comes with the notification: the member may be going at shutdown.
    auto* condition = dynamic_cast<NotifyingSocketCondition*>(notification.sender);
    auto* monitor = condition ? dynamic_cast<ConnectionMonitor*>(condition->monitor()) : nullptr;
    std::vector<ConnectionMonitor::Ready> ready;
    if (monitor)
        monitor->takeReadyConnections(ready);
    // The reading stays on this thread: a pool thread takes only whole requests, so
    // that no peer holds one by sending slowly.
    for (ConnectionMonitor::Ready& r : ready) {
        const ConnectionPtr& c = r.connection;
        if (NetApp::trace())
            TW_LOG_AT(kConnectionManagerLog, LogLevel::Debug, "onSocketReady",
                      "Data ready on " << c->remoteEndpoint().host() << " (" << c->remoteEndpoint().port() << ")");
        // Output comes before input, so a peer that does not take its replies cannot have further
        // requests read meanwhile.
        if (c->outputWaiting()) {
            // Room for the rest of a reply: nothing more is read until it has gone.
            switch (c->sendWaitingOutput()) {
            // Both outcomes go back to the monitor. The next notification asks outputWaiting()
            // again and either sends on or goes on to read.
            case Connection::Output::Sent:
            case Connection::Output::More:
                monitor->addConnection(c, std::move(r.partial));
                continue;
            case Connection::Output::Busy:
                // Parked before watchWhenFree() is called, so the connection already has its place
                // if the holder lets it go at once.
                monitor->park(c, std::move(r.partial));
                c->watchWhenFree();
                continue;
            case Connection::Output::Closed:
                // The half-read message is of no use without its connection. connectionAvailable
                // then drops the connection from the managed set if its socket is no longer valid.
                r.partial.reset();
                connectionAvailable(c);
                continue;
            }
        }
        // A connection that came back after a partial read brings its request along, and reading
        // resumes there. A null pointer means that a new message starts.
        if (!r.partial)
            r.partial = std::make_unique<IncomingRequest>(c);
        // The cases that end in continue have passed the partial request on. Those that break are
        // done with it, and share the reset and the connectionAvailable call after the switch.
        switch (ConnectionWork::readAvailable(c, *r.partial)) {
        case ConnectionWork::ReadResult::More:
            monitor->addConnection(c, std::move(r.partial));
            continue;
        case ConnectionWork::ReadResult::Busy:
            // Kept with what was read of its message, and watched again once its holder
            // lets it go, rather than reported again and again meanwhile.
            monitor->park(c, std::move(r.partial));
            c->watchWhenFree();
            continue;
        case ConnectionWork::ReadResult::Whole:
            // The work item takes both the connection and the request. The connection is not put
            // back in the monitor here, as it is now up to the work item.
            policy->queueWork(makeCounted<ConnectionWork>(c, std::move(r.partial)));
            continue;
        case ConnectionWork::ReadResult::Foreign:
            ConnectionWork::defaultRawHandler(c);
            break;
        case ConnectionWork::ReadResult::Ended:
            c->disconnect();
            break;
        case ConnectionWork::ReadResult::Refused:
            // The refusal is read out of the partial request, which is why that is reset only
            // after the switch.
            ConnectionWork::messageUnreadable(c, *r.partial->refusal());
            break;
        }
        r.partial.reset();
        connectionAvailable(c);
    }
}

// Puts a connection that is free again back under watch. One with a dead socket is removed if it
// is server side; a dead client connection is left to its other holders. Nothing happens once
// shutdown has begun.
void ConnectionManager::connectionAvailable(const ConnectionPtr& connection)
{
    if (!connection || g_connMgrShutDown.load())
        return;
    if (!connection->socketValid()) {
        if (connection->serverSide())
            removeConnection(connection);
        return;
    }
    // The lock covers the test and the use of m_connMonitor together, because stopSocketMonitor
    // moves the monitor out under it.
    MutexLock lock(m_lock);
    if (m_pooled && connection->serverSide() && m_connMonitor)
        m_connMonitor->addConnection(connection);
}

// Runs the call with the manager held in place, or returns false without running it when there is
// none or it is shutting down. The call must not destroy the manager: the destructor wants the
// lock exclusively while this thread still holds it shared.
bool ConnectionManager::useInstance(void (*call)(ConnectionManager&, void*), void* context)
{
    // A use inside a use (a connection let go, a failure counted) takes the lock once:
    // a second shared lock on one thread is not allowed.
    thread_local int depth = 0;
    std::shared_lock use(instanceUseLock(), std::defer_lock);
    // At depth 0 the thread takes the lock. A use nested in it sees depth 1 or more and relies on
    // the lock the outermost use holds until it returns.
    if (depth == 0)
        use.lock();
    ConnectionManager* manager = instance();
    // Tested after the lock is held: the destructor sets the flag under the exclusive lock, so a
    // manager found running here cannot start its teardown until the call has returned.
    if (!manager || g_connMgrShutDown.load())
        return false;
    // Lowers the depth even when the call throws. Being declared after the lock, it is destroyed
    // before it, so the depth is back at 0 by the time the outermost use unlocks.
    struct Nested {
        Nested() { ++depth; }
        ~Nested() { --depth; }
    } nested;
    call(*manager, context);
    return true;
}

std::optional<PeerLocation> ConnectionManager::currentLocalEndpoint()
{
    std::optional<PeerLocation> location;
    withInstance([&](ConnectionManager& manager) { location = manager.getLocalEndpoint(); });
    return location;
}

// Returns 0 both when there is no manager and when no listener has the name.
std::uint16_t ConnectionManager::currentListenerPort(const TWString& name)
{
    std::uint16_t port = 0;
    withInstance([&](ConnectionManager& manager) { port = manager.getListenerPort(name); });
    return port;
}

// For callers that hold no manager. If it is gone or going, the connection is simply not watched
// again.
void ConnectionManager::notifyAvailable(const ConnectionPtr& connection)
{
    withInstance([&](ConnectionManager& manager) { manager.connectionAvailable(connection); });
}

// Takes effect at the next construction of a manager, since a running one has already created its
// policy. A negative count goes back to using the maximum.
void ConnectionManager::setMinimumServingThreads(int count)
{
    g_minServingThreads.store(count);
}

void ConnectionManager::registerInterface(const InterfacePtr& servant)
{
    if (!servant)
        return;
    const TWString name = servant->getName();
    // Starts as a copy of the new servant and holds the old one after the swap, or null if the
    // name was new, since operator[] then added an empty entry.
    InterfacePtr replaced = servant;
    {
        const std::unique_lock lock(servantTableLock());
        std::swap(servantTable()[name], replaced);
    }
    // A servant replaced goes outside the lock: its destructor may call back.
}

InterfacePtr ConnectionManager::unregisterInterface(const TWString& name)
{
    const std::unique_lock lock(servantTableLock());
    auto& table = servantTable();
    const auto it = table.find(name);
    if (it == table.end())
        return nullptr;
    // Moved out before the erase, so the table's reference passes to the caller and is not dropped
    // while the lock is held.
    InterfacePtr servant = std::move(it->second);
    table.erase(it);
    return servant;
}

InterfacePtr ConnectionManager::findInterface(const TWString& name)
{
    const std::shared_lock lock(servantTableLock());
    const auto& table = servantTable();
    const auto it = table.find(name);
    // The pointer is copied while the lock is held; a reference into the table could go stale as
    // soon as another thread changed it.
    return it == table.end() ? nullptr : it->second;
}

InterfacePtr ConnectionManager::getDefaultInterface()
{
    return findInterface("default");
}

void ConnectionManager::clearInterfaces()
{
    std::map<TWString, InterfacePtr> gone;
    {
        const std::unique_lock lock(servantTableLock());
        gone.swap(servantTable());
    }
    // The servants go outside the table lock: their destructors may call back.
}

ConnectionManager::~ConnectionManager()
{
    destructorPoint(1, [this] {
        {
            // Getting the lock exclusively waits for each call running inside useInstance to end.
            // It is released before stopReaper(), so a thread waiting to enter can get in, see the
            // flag and leave.
            const std::unique_lock use(instanceUseLock());
            g_connMgrShutDown.store(true);
        }
        stopReaper();
    });
    destructorPoint(2, [this] {
        // What calls into the manager from other threads goes before the tables do: the monitor's
        // notifications run onSocketReady on this object.
        stopEndpointTester();
        NetProxy::clearInstances();
        if (m_pooled)
            stopSocketMonitor();
    });
    destructorPoint(3, [this] {
        sm_instance = nullptr;
        // Listeners and turned-around workers are stopped before the lists are emptied, so they
        // add no connections afterwards. Both calls come before the lock because each may wait for
        // a thread that needs it.
        shutdownListeners();
        stopTurnedAround();
        MutexLock lock(m_lock);
        cleanLists();
    });
    destructorPoint(4, [] { ThreadManager::ClearPolicy(kServingPolicy); });
}

bool ConnectionManager::shutDown()
{
    return g_connMgrShutDown.load();
}

// Runs with m_lock held by the destructor. Each part has its own try block, so a failure in one
// does not keep the next from running.
void ConnectionManager::cleanLists()
{
    try {
        // Drops references only: addConnection puts a shared connection in m_managed as well, so
        // the loop below still reaches it.
        m_shared.clear();
    } catch (...) {
        TW_LOG_AT(kConnectionManagerLog, LogLevel::Error, "cleanLists",
                  "Caught unknown exception cleaning host list. Should not happen.");
    }
    try {
        for (const ConnectionPtr& c : m_managed) {
            if (c->locked()) {
                // Another thread uses it: a shutdown wakes its blocked reader and
                // leaves the handle to the connection.
                ISocket copy(c->socket());
                copy.shutdownCopy(false);
            } else {
                c->disconnect();
            }
        }
    } catch (const IException& e) {
        TW_LOG_AT(kConnectionManagerLog, LogLevel::Debug, "cleanLists", "Caught " << e.toString());
    } catch (...) {
        TW_LOG_AT(kConnectionManagerLog, LogLevel::Error, "cleanLists",
                  "Caught unknown exception manually shutting down connections.");
    }
    // Goes into the log line to show which clear threw: 3 for the connections, 4 for the
    // interfaces, 5 for the failure counts.
    int stage = 3;
    try {
        m_managed.clear();
        stage = 4;
        clearInterfaces();
        stage = 5;
        m_failures.clear();
    } catch (...) {
        TW_LOG_AT(kConnectionManagerLog, LogLevel::Error, "cleanLists",
                  "Caught unknown exception cleaning connectionlist or interfaces. Stage = " << stage);
    }
}

// Returns the first entry for the endpoint that is usable and has exactly the timeout asked for,
// or null. A shared connection stays in its table for others; an idle one is taken out and belongs
// to the caller.
ConnectionPtr ConnectionManager::findConnection(const Endpoint& endpoint, bool shared, int timeoutSeconds)
{
    MutexLock lock(m_lock);
    auto& table = shared ? m_shared : m_idle;
    const auto [first, last] = table.equal_range(endpoint);
    const int n = static_cast<int>(std::distance(first, last));
    int i = 0;
    for (auto it = first; it != last; ++it) {
        ++i;
        const ConnectionPtr& c = it->second;
        if (!c)
            continue;
        // An unlocked connection will do. A locked one is accepted only as the last entry, and
        // only when there are at least ShareThreshold of them. With fewer, all locked, the result
        // is null and the caller opens another, so the number grows to the threshold before
        // callers have to wait on one in use.
        const bool usable = !c->locked() || (i == n && n >= ShareThreshold);
        if (!usable || c->timeout() != timeoutSeconds)
            continue;
        // Copied before the erase, because c refers into the entry that the erase destroys.
        ConnectionPtr found = c;
        if (!shared)
            table.erase(it);
        return found;
    }
    return nullptr;
}

// Null means either that the endpoint has failed too often to be tried or that this attempt did
// not connect. The constructor of the connection or connect() may also throw, which
// connectToInterface catches.
ConnectionPtr ConnectionManager::getConnection(const Endpoint& endpoint, bool shared, int timeoutSeconds)
{
    ConnectionPtr found;
    if (!connectionToConnect(endpoint, shared, timeoutSeconds, found))
        return nullptr;
    // Only a new connection needs adding to the shared table, as a found one is there already. One
    // that is not shared is left out and belongs to the caller.
    const bool made = !found;
    return connectionConnected(endpoint, connectOutside(endpoint, found, timeoutSeconds), made && shared);
}

// Takes the same steps as getConnection, but holds the manager only for the first and the last.
// The connect runs without the use lock, so a slow server does not hold up the destructor.
ConnectionPtr ConnectionManager::currentConnection(const Endpoint& endpoint, bool shared, int timeoutSeconds)
{
    const ConnectionManager* taken = nullptr;
    ConnectionPtr found;
    bool connect = false;
    withInstance([&](ConnectionManager& manager) {
        taken = &manager;
        connect = manager.connectionToConnect(endpoint, shared, timeoutSeconds, found);
    });
    if (!connect)
        return nullptr;
    const bool made = !found;
    const ConnectionPtr connection = connectOutside(endpoint, found, timeoutSeconds);
    ConnectionPtr result;
    withInstance([&](ConnectionManager& manager) {
        // The manager may have gone, or been replaced, during the connect. The remembered address
        // is only compared, and if it differs the result stays null and the connection is
        // released.
        if (&manager == taken)
            result = manager.connectionConnected(endpoint, connection, made && shared);
    });
    return result;
}

// False means that the endpoint is switched off after DisabledCount failures. True with found left
// null tells the caller to make a new connection.
bool ConnectionManager::connectionToConnect(const Endpoint& endpoint, bool shared, int timeoutSeconds,
                                            ConnectionPtr& found)
{
    // findConnection takes m_lock again on the same thread, so this lock has to allow that.
    MutexLock lock(m_lock);
    const auto failed = m_failures.find(endpoint);
    if (failed != m_failures.end() && failed->second >= DisabledCount)
        return false;
    found = findConnection(endpoint, shared, timeoutSeconds);
    return true;
}

ConnectionPtr ConnectionManager::connectOutside(const Endpoint& endpoint, ConnectionPtr found, int timeoutSeconds)
{
    // Never connect under the main lock.
    if (!found)
        return makeCounted<Connection>(endpoint, timeoutSeconds);
    found->connect(timeoutSeconds);
    return found;
}

ConnectionPtr ConnectionManager::connectionConnected(const Endpoint& endpoint, const ConnectionPtr& connection,
                                                     bool keep)
{
    // Added before the outcome is tested, so a new shared connection that failed stays in the
    // table, where a later call with the same timeout can find it and call connect() on it again.
    if (keep)
        addConnection(connection, true);
    MutexLock lock(m_lock);
    // One success wipes out the earlier failures, so the count is of failures in a row.
    if (connection->socketValid() && connection->connected()) {
        m_failures.erase(endpoint);
        return connection;
    }
    // A new entry starts at 0, so the first failure makes 1 and the second, making 2, starts the
    // tester. The start is repeated on later failures and made under m_lock, so it has to bear
    // both.
    if (++m_failures[endpoint] > 1)
        startEndpointTester();
    return nullptr;
}

ConnectionPtr ConnectionManager::assertConnection(const TWString& host, std::uint16_t port, bool shared,
                                                  int timeoutSeconds)
{
    return getConnection(Endpoint(host, port), shared, timeoutSeconds);
}

// keep puts the connection in the managed set. A client connection also goes into the shared table
// when kept and the idle one when not; a server-side one enters neither and is handed to whatever
// serves it in the current mode.
void ConnectionManager::addConnection(const ConnectionPtr& connection, bool keep)
{
    if (!connection)
        return;
    MutexLock lock(m_lock);
    if (keep)
        m_managed.insert(connection);
    if (connection->serverSide()) {
        if (m_overlapped) {
            // Its completion port serves it already.
        } else if (m_pooled) {
            if (m_connMonitor)
                m_connMonitor->addConnection(connection);
        } else {
            servingPolicy()->queueWork(makeCounted<ConnectionWork>(connection, true));
        }
        return;
    }
    (keep ? m_shared : m_idle).emplace(connection->remoteEndpoint(), connection);
}

void ConnectionManager::removeConnection(const ConnectionPtr& connection)
{
    if (!connection)
        return;
    MutexLock lock(m_lock);
    m_managed.erase(connection);
    if (connection->serverSide()) {
        if (m_pooled && m_connMonitor)
            m_connMonitor->removeConnection(connection);
        return;
    }
    // Several connections can have the same endpoint, so the range is searched for this very one.
    // Its remote endpoint must still be the one it was added under, or the entry is not found.
    const auto [first, last] = m_shared.equal_range(connection->remoteEndpoint());
    for (auto it = first; it != last; ++it) {
        if (it->second == connection) {
            m_shared.erase(it);
            break;
        }
    }
}

// Moves the socket of a server-side connection into a new client connection. The result is entered
// in no table, so the caller's pointer keeps it. Null, a connection that is already a client, or
// an invalid socket ends in the exception.
ConnectionPtr ConnectionManager::transformToClient(const ConnectionPtr& connection)
{
    ConnectionPtr client;
    if (connection && connection->serverSide()) {
        client = makeCounted<Connection>(connection->socket(), false, connection->remoteEndpoint(), Endpoint());
        // It must never reconnect on its own.
        client->setMayConnect(false);
        // The socket still counts where it was accepted, and what waits to go on it goes first.
        client->holdSlot(connection->takeSlot());
        connection->handWaitingOutputTo(*client);
        // Detached last, after slot and output have moved, so that two objects do not both go on
        // standing for one socket.
        connection->detachSocket();
    }
    if (client && client->socketValid())
        return client;
    throw IException(NetError::SocketError, "ConnectionManager::transformToClient failed");
}

ConnectionPtr ConnectionManager::transformToServer(const ConnectionPtr& connection)
{
    ConnectionPtr server;
    if (connection && !connection->serverSide()) {
        // Made before the socket changes hands: a port that cannot be made leaves the client as it was.
        const CompletionPortPtr port = m_overlapped ? turnedAroundPort() : CompletionPortPtr();
        // Out of the tables before the socket moves, so that getConnection cannot hand it out as a
        // shared client in the middle of the change.
        removeConnection(connection);
        if (port)
            server = makeCounted<OverlappedConnection>(connection->socket(), Endpoint(), Endpoint());
        else
            server = makeCounted<Connection>(connection->socket(), true, Endpoint(), Endpoint());
        // Its conversation is under way: it waits between requests, not for a first byte.
        server->servingDone();
        server->holdSlot(connection->takeSlot());
        connection->handWaitingOutputTo(*server);
        connection->detachSocket();
        // Slot and waiting output must have moved by now, since another thread may start serving
        // as soon as this is called. With a completion port it only enters the managed set, and
        // the request started below does the reading.
        addConnection(server, true);
        // What the client left to go goes first, then its requests are read.
        if (port && server->socketValid())
            (new OverlappedRequest(port, server))->start();
    }
    if (server && server->socketValid())
        return server;
    throw IException(NetError::SocketError, "ConnectionManager::transformToServer failed");
}

CompletionPortPtr ConnectionManager::turnedAroundPort()
{
    // Held throughout, so that two threads turning connections around at once share one set of
    // workers.
    MutexLock lock(m_lock);
    if (!m_turnedAround) {
        auto workers = std::make_unique<CompletionWorkers>(kTurnedAroundWorkers);
        // The policy is set before the workers start, and they are stored only after starting: if
        // start() throws, the member stays null and the next call tries again.
        workers->port()->setServingPolicy(servingPolicy());
        workers->start();
        m_turnedAround = std::move(workers);
    }
    return m_turnedAround->port();
}

void ConnectionManager::stopTurnedAround()
{
    // Taken out under the lock and stopped outside it: a worker may be waiting for the lock.
    std::unique_ptr<CompletionWorkers> workers;
    {
        MutexLock lock(m_lock);
        workers = std::move(m_turnedAround);
    }
    if (workers)
        workers->stop();
}

// Tries the remembered server first, then those the name service gives, and asks again as long as
// an answer brings something new. If A is remembered and fails, and the service answers A and B,
// only B is tried; if B fails too and the next answer is the same, the result is null.
ConnectionPtr ConnectionManager::connectToInterface(const TWString& name, bool shared)
{
    std::set<Endpoint> tried;
    std::vector<Endpoint> candidates;
    std::set<TWString> further;
    Endpoint cached;
    if (cachedService(name, cached))
        candidates.push_back(cached);
    else
        NetApp::getNameService()->getServerList(name, candidates, &further);
    while (true) {
        bool triedNew = false;
        for (const Endpoint& e : candidates) {
            // An endpoint gets one attempt per call. This is also what ends the loop, since an
            // answer with nothing new leaves triedNew false.
            if (!tried.insert(e).second)
                continue;
            triedNew = true;
            ConnectionPtr c;
            try {
                // findConnection compares timeouts exactly, so the connections reused here are
                // those also made with -1.
                c = getConnection(e, shared, -1);
            } catch (const IException& x) {
                // The learner is told once that the server cannot be reached; the log file keeps each try.
                ServerReach::unreachable(e.host(), e.port());
                TW_LOG_DETAIL_AT(kConnectionManagerLog, LogLevel::Warning, "connectToInterface",
                                 "Caught " << x.toString() << ". Unable to connect to " << e.host() << " (" << e.port()
                                           << ").");
                continue;
            }
            if (c && c->connected()) {
                ServerReach::reached();
                // Called before m_serviceLock is taken, because it may send a notification and the
                // cache lock should not be held across that.
                setNamedEndpoint(name, c->localEndpoint());
                MutexLock lock(m_serviceLock);
                m_serviceCache[name] = e;
                // Only the first server offered is known to answer for the other names.
                if (e == candidates.front())
                    for (const TWString& other : further)
                        m_serviceCache[other] = e;
                return c;
            }
            ServerReach::unreachable(e.host(), e.port());
            TW_LOG_DETAIL_AT(kConnectionManagerLog, LogLevel::Warning, "connectToInterface",
                             "Unable to connect to " << e.host() << " (" << e.port() << ").");
        }
        if (!triedNew)
            return nullptr;
        TW_LOG_DETAIL_AT(kConnectionManagerLog, LogLevel::Warning, "connectToInterface",
                         "Still trying to get endpoint for interface " << name);
        // The further names came with the first answer and later ones do not ask for them, so they
        // must not be cached for a server found in a later round.
        further.clear();
        if (!NetApp::getNameService()->getServerList(name, candidates))
            return nullptr;
    }
}

void ConnectionManager::addToFailureList(const Endpoint& endpoint)
{
    try {
        withInstance([&](ConnectionManager& manager) {
            if (manager.incrementFailureCount(endpoint) > 1)
                manager.startEndpointTester();
        });
    } catch (...) {
        TW_LOG_AT(kConnectionManagerLog, LogLevel::Debug, "addToFailureList",
                  "Couldn't call incrementFailureCount. ConnectionManager::sm_instance might be invalid.");
    }
}

// Returns the count reached, even when that made it give up and erase the entry. After that
// failureCount() gives 0, getConnection tries the endpoint again, and the next failure counts from
// 1.
int ConnectionManager::incrementFailureCount(const Endpoint& endpoint)
{
    MutexLock lock(m_lock);
    const int count = ++m_failures[endpoint];
    if (count >= GiveUpCount) {
        m_failures.erase(endpoint);
        TW_LOG_AT(kConnectionManagerLog, LogLevel::Warning, "incrementFailureCount",
                  "Giving up on " << endpoint.host() << " (" << endpoint.port() << ") after " << count << " failures.");
    }
    return count;
}

void ConnectionManager::removeFromFailureList(const Endpoint& endpoint)
{
    MutexLock lock(m_lock);
    m_failures.erase(endpoint);
}

int ConnectionManager::failureCount(const Endpoint& endpoint)
{
    MutexLock lock(m_lock);
    const auto it = m_failures.find(endpoint);
    // Looked up with find, so that asking about an endpoint does not add an entry for it.
    return it == m_failures.end() ? 0 : it->second;
}

void ConnectionManager::clearServiceCache()
{
    MutexLock lock(m_serviceLock);
    m_serviceCache.clear();
}

// On a miss the caller's endpoint is left as it was. The lock is released on return, so callers go
// on to the name service or the main lock without holding it.
bool ConnectionManager::cachedService(const TWString& name, Endpoint& server)
{
    MutexLock lock(m_serviceLock);
    const auto it = m_serviceCache.find(name);
    if (it == m_serviceCache.end())
        return false;
    server = it->second;
    return true;
}

NameAtom ConnectionManager::inetAddrChangedName()
{
    return NameAtomTable::intern("InetAddrChanged");
}

// Records the local address used for a name and keeps *INTERNET at the latest one. The first
// address is stored without notice; after that a new port alone is stored silently, while a new
// host also sends the notification.
void ConnectionManager::setNamedEndpoint(const TWString& name, const Endpoint& local)
{
    MutexLock lock(m_namedLock);
    m_named[name] = local;
    const auto internet = m_named.find("*INTERNET");
    if (internet == m_named.end()) {
        m_named["*INTERNET"] = local;
        return;
    }
    if (internet->second == local)
        return;
    const bool hostChanged = internet->second.host() != local.host();
    internet->second = local;
    if (hostChanged)
        notify(Notification(inetAddrChangedName(), this));
}

// An unknown name leaves the endpoint unchanged and is not reported; namedEndpoint tells the two
// cases apart.
void ConnectionManager::getNamedEndpoint(const TWString& name, Endpoint& endpoint)
{
    namedEndpoint(name, endpoint);
}

// --- Listeners ---

void ConnectionManager::addListener(const Endpoint& bound, const ISocket& socket, const TWString& name, bool usePool,
                                    bool tcp, ListenerHandoff handoff)
{
    if (!handoff)
        handoff = tcp ? &defaultListenerStreamMethod : &defaultListenerDataGramMethod;
    // Owns a listener made by this call and stays null when the socket joins an existing pool. The
    // raw pointer is set either way and is the key in m_listeners.
    std::unique_ptr<Listener> made;
    Listener* listener = nullptr;
    if (usePool) {
        if (!tcp) {
            TW_LOG_AT(kConnectionManagerLog, LogLevel::Error, "addListener", "Cannot use a pool for udp listeners.");
            throw IException(NetError::UnsupportedListener, "Cannot use a pool for udp listeners.");
        }
        if (NetApp::useOverlappedIO()) {
            TW_LOG_AT(kConnectionManagerLog, LogLevel::Error, "addListener",
                      "Cannot use overlapped io for listener pools yet.");
            throw IException(NetError::UnsupportedListener, "Cannot use a pool for overlapped listeners.");
        }
        // There is one pool to a hand-off: a later socket with the same hand-off joins the pool
        // found here, and nothing is added to m_listeners for it.
        ListenerPool* pool = ListenerPool::find(handoff);
        if (!pool) {
            auto fresh = std::make_unique<ListenerPool>();
            fresh->setHandoff(handoff);
            pool = fresh.get();
            made = std::move(fresh);
        }
        pool->addSocket(socket);
        listener = pool;
    } else if (tcp && m_overlapped) {
        // The manager's mode, fixed when it was made: its hand-off serves nothing else then.
        auto overlapped = std::make_unique<OverlappedListener>(socket, OverlappedListener::defaultWorkerCount());
        // Hand-off and policy are set before start(), since connections may arrive as soon as the
        // workers run.
        overlapped->setHandoff(handoff);
        overlapped->port()->setServingPolicy(servingPolicy());
        overlapped->start();
        listener = overlapped.get();
        made = std::move(overlapped);
    } else {
        made = std::make_unique<ListenerThread>(socket, tcp);
        made->setHandoff(handoff);
        listener = made.get();
    }
    MutexLock lock(m_lock);
    if (made)
        m_listeners.emplace(listener, std::move(made));
    // A second listener under the same name replaces the recorded endpoint, while the earlier
    // listener keeps running in m_listeners.
    m_listenerEndpoints[name] = bound;
}

// Counts the workers of listeners only, not those of the port for turned-around connections.
std::size_t ConnectionManager::overlappedWorkerCount()
{
    MutexLock lock(m_lock);
    std::size_t count = 0;
    for (const auto& [raw, listener] : m_listeners) {
        if (const auto* overlapped = dynamic_cast<const OverlappedListener*>(raw))
            count += overlapped->workerCount();
    }
    return count;
}

std::uint16_t ConnectionManager::addListenerOnPort(std::uint16_t port, const TWString& name, bool usePool,
                                                   ListenerHandoff handoff, bool tcp)
{
    // Tested before the socket is created, so a refused combination opens nothing. addListener
    // makes the same test for those who call it directly.
    if (usePool && !tcp) {
        TW_LOG_AT(kConnectionManagerLog, LogLevel::Error, "addListener", "Cannot use a pool for udp listeners.");
        throw IException(NetError::UnsupportedListener, "Cannot use a pool for udp listeners.");
    }
    Endpoint bound(TWString(), port);
    ISocket socket = createListeningSocket(bound, tcp ? ISocket::KindTcp : ISocket::KindUdp);
    if (!socket.valid()) {
        IException e(NetError::SocketError, "IException thrown.");
        fillSocketException(Platform::WSAGetLastError(), e, Platform::WSAEADDRINUSE,
                            formatString(64, "Cannot listen on port %u: ", static_cast<unsigned>(port)));
        throw e;
    }
    // The socket is already made at this point; only the endpoint recorded under the name gets the
    // external address, so that it has a host to give out.
    if (bound.host().empty())
        bound = Endpoint(NetApp::getExternalAddress(), bound.port());
    try {
        // If this throws, no listener has been registered for the socket, so it is closed here
        // before the exception goes on.
        addListener(bound, socket, name, usePool, tcp, handoff);
    } catch (...) {
        socket.close(true);
        throw;
    }
    return bound.port();
}

ISocket ConnectionManager::addDatagramListener(ISocket& socket, std::uint16_t& port, const TWString& name,
                                               ListenerHandoff handoff)
{
    port = addListenerOnPort(port, name, false, handoff, false);
    MutexLock lock(m_lock);
    for (const auto& [raw, listener] : m_listeners) {
        // TCP and UDP number their ports separately, so a TCP listener may have the same port and
        // is passed over. The caller's socket is changed only when the matching UDP listener is
        // found.
        auto* thread = dynamic_cast<ListenerThread*>(raw);
        if (thread && !thread->tcp() && thread->localEndpoint().port() == port)
            socket = ISocket(thread->socket());
    }
    return socket;
}

void ConnectionManager::defaultListenerStreamMethod(ConnectionPtr connection)
{
    // No use lock is needed on a listener's thread: shutdownListeners joins it before the manager
    // is gone.
    ConnectionManager* manager = instance();
    if (!manager || g_connMgrShutDown.load())
        return;
    manager->addConnection(connection, true);
}

// Works without a manager, because servants are found in the static table. A datagram for an
// interface nobody registered is dropped without a reply.
void ConnectionManager::defaultListenerDataGramMethod(ConnectionPtr connection)
{
    try {
        auto* datagram = dynamic_cast<DataGram*>(connection.get());
        if (!datagram)
            return;
        auto message = std::make_unique<Message>(DataGramPtr::share(datagram));
        const InterfacePtr servant = findInterface(message->interfaceName());
        if (!servant)
            return;
        // release() hands the message over to the work item. Datagrams run under a policy of their
        // own, apart from the one that serves connections.
        ThreadManager::getPolicy("udp")->queueWork(makeCounted<DispatchWork>(servant, message.release(), true));
    } catch (const IException& e) {
        // A peer can send refused datagrams at will.
        TW_LOG_LIMITED_AS(logKindOf(e), LogLevel::Warning, "Net", "ConnectionManager", "defaultListenerDataGramMethod",
                          "Caught " << e.toString());
    }
}

// Returns whether the name is known, but fills in an empty host in either case: an empty endpoint
// and an unknown name give false with the external host set.
bool ConnectionManager::getListenerEndpoint(Endpoint& endpoint, const TWString& name)
{
    bool found = false;
    {
        MutexLock lock(m_lock);
        const auto it = m_listenerEndpoints.find(name);
        if (it != m_listenerEndpoints.end()) {
            endpoint = it->second;
            found = true;
        }
    }
    if (endpoint.host().empty()) {
        const TWString external = NetApp::getExternalAddress();
        endpoint = Endpoint(external, endpoint.port());
        TW_LOG_AT(kConnectionManagerLog, LogLevel::Debug, "getListenerEndpoint",
                  "Setting listener host to: " << external << " when it was not specified.");
    }
    return found;
}

std::uint16_t ConnectionManager::getListenerPort(const TWString& name)
{
    MutexLock lock(m_lock);
    const auto it = m_listenerEndpoints.find(name);
    return it == m_listenerEndpoints.end() ? 0 : it->second.port();
}

// Refreshes the stored location from the listener with the empty name. Its endpoint replaces the
// first one, while the second one and an id already set are kept; an empty id becomes the
// listener's host. With no such listener, an empty id is filled from the first endpoint's host.
PeerLocation ConnectionManager::getLocalEndpoint()
{
    Endpoint listener;
    const bool found = getListenerEndpoint(listener, TWString());
    // Taken only after getListenerEndpoint has released m_lock, so the two locks are not held
    // together here.
    MutexLock lock(m_namedLock);
    if (found) {
        const TWString id = m_localLocation.id().empty() ? listener.host() : m_localLocation.id();
        m_localLocation = PeerLocation(listener, m_localLocation.second(), id);
    } else if (m_localLocation.id().empty()) {
        m_localLocation =
            PeerLocation(m_localLocation.first(), m_localLocation.second(), m_localLocation.first().host());
    }
    return m_localLocation;
}

void ConnectionManager::setLocalLocation(const PeerLocation& location)
{
    MutexLock lock(m_namedLock);
    m_localLocation = location;
    m_named["*LISTENER"] = location.first();
    // Only the host of *OBSERVED is replaced, by the location's id. The port recorded earlier is
    // kept, or is 0 if there was none.
    const auto observed = m_named.find("*OBSERVED");
    m_named["*OBSERVED"] = Endpoint(location.id(), observed == m_named.end() ? 0 : observed->second.port());
    m_named["*PROXY"] = location.second();
}

void ConnectionManager::shutdownListeners()
{
    // Taken out under the lock and stopped outside it: a listener's hand-off may be
    // waiting for the lock, and the join must not wait for it.
    std::map<Listener*, std::unique_ptr<Listener>> listeners;
    {
        MutexLock lock(m_lock);
        listeners.swap(m_listeners);
    }
    // stop() comes before join(), which would otherwise wait for a thread nobody told to end. The
    // listeners themselves are destroyed with the local map, after this loop and without the lock.
    for (auto& [raw, listener] : listeners) {
        if (listener->started()) {
            listener->stop();
            listener->join();
        } else {
            TW_LOG_AT(kConnectionManagerLog, LogLevel::Error, "shutdownListeners",
                      "Somehow we got an initialized listener thread where we should have had a running one!");
        }
    }
}

std::size_t ConnectionManager::listenerCount()
{
    MutexLock lock(m_lock);
    return m_listeners.size();
}

bool ConnectionManager::namedEndpoint(const TWString& name, Endpoint& local)
{
    MutexLock lock(m_namedLock);
    const auto it = m_named.find(name);
    if (it == m_named.end())
        return false;
    local = it->second;
    return true;
}

bool ConnectionManager::interfaceDown(const TWString& name)
{
    // The named endpoints hold local addresses; the failure list counts servers, so
    // the server last used for the name is the one looked at.
    Endpoint server;
    // A name that was never connected to has no remembered server and counts as up.
    if (!cachedService(name, server))
        return false;
    // Uses the same limit as connectionToConnect, so an interface is reported down just when calls
    // to its server are being turned away.
    return failureCount(server) >= DisabledCount;
}

int ConnectionManager::sharedCount(const Endpoint& endpoint)
{
    MutexLock lock(m_lock);
    return countUnder(m_shared, endpoint);
}

int ConnectionManager::idleCount(const Endpoint& endpoint)
{
    MutexLock lock(m_lock);
    return countUnder(m_idle, endpoint);
}

// Covers accepted connections as well as kept client ones; idle client connections are not in this
// set.
int ConnectionManager::managedCount()
{
    MutexLock lock(m_lock);
    return static_cast<int>(m_managed.size());
}

// Returns a copy, so the caller can go through it without the lock. Its pointers keep the
// connections alive, though the manager may have removed some of them since.
std::vector<ConnectionPtr> ConnectionManager::managedConnections()
{
    MutexLock lock(m_lock);
    return std::vector<ConnectionPtr>(m_managed.begin(), m_managed.end());
}

} // namespace TW
