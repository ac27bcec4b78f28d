/*
 * Accepts connections and datagrams on listening sockets and passes each, as a connection object,
 * to a hand-off function on the listener's own thread. startThread launches run_undetached, which
 * waits for a socket to become ready, wraps what arrived, lets the serving limits refuse accepted
 * connections, and calls handOff. m_lock guards the stop flag, the hand-off and the sweep timer,
 * while pools also share a registry under a lock of its own. A subclass starts its thread at the
 * end of its constructor, and stops and joins it in its own destructor, because the thread uses
 * the subclass's members.
 */
#include "net/Listener.h"

#include "foundation/AppLog.h"
#include "foundation/LimitedLog.h"
#include "foundation/TWTimer.h"
#include "foundation/Thread.h"
#include "net/ConnectionManager.h"
#include "net/DataGram.h"
#include "platform/NeverDestroyed.h"

#include <map>

namespace TW {

namespace {

// A failed accept pauses this long, so a listener out of descriptors does not spin.
constexpr std::uint64_t kAcceptFailurePauseMs = 100;

Mutex& poolRegistryLock()
{
    // Built at the first call, so code that runs during static initialisation can already take it.
    static Mutex lock;
    return lock;
}

// Callers hold poolRegistryLock for as long as they use the returned map. The map outlives static
// destruction, so a pool that ends during process exit can still erase its entries.
std::map<ListenerHandoff, ListenerPool*>& poolRegistry()
{
    static NeverDestroyed<std::map<ListenerHandoff, ListenerPool*>> registry;
    return *registry;
}

void logAcceptFailure(const char* className, const char* method)
{
    TW_LOG(LogLevel::Critical, "Net", className, method,
           "accept returned INVALID_SOCKET.\n\tPossible Cause: too many open sockets on NT/9x,\n\tor not enough "
           "available FDs on Unix.\nSOCKERRNO = "
               << Platform::WSAGetLastError());
}

} // namespace

ISocket createListeningSocket(Endpoint& endpoint, int kind)
{
    ISocket s;
    if (!s.create(kind, false))
        return ISocket();
    // Port 0 asks the system for a free port, so address reuse matters just for a fixed one: it
    // lets a restarted process bind the port while old connections on it are still winding down.
    if (endpoint.port() != 0 && !s.setReuseAddr(true)) {
        s.close(true);
        return ISocket();
    }
    if (!s.bind(endpoint))
        return ISocket();
    if (kind == ISocket::KindTcp && !s.listen(-1))
        return ISocket();
    // Reads the address back after the bind: an endpoint that came in with port 0 leaves with the
    // port the system picked.
    if (!s.getLocalEndpoint(endpoint, false))
        return ISocket();
    return s;
}

// --- Listener ---

Listener::Listener() : m_served(std::make_shared<ServedConnections>(ServingRules::current())) { }

Listener::~Listener()
{
    // The timer's callback holds its own reference to the served connections, so a sweep does not
    // depend on this object's members. The join here covers a thread the subclass has not already
    // joined.
    m_sweeper.reset();
    join();
}

void Listener::startThread()
{
    // Set before the thread exists, so started() is true as soon as the thread can run. The thread
    // makes a virtual call at once, which is why a subclass calls this when its own members are
    // built.
    m_started = true;
    m_thread = std::thread([this] { run_undetached(); });
}

void Listener::join()
{
    // A thread that joins itself would get an exception from std::thread, so a call from the
    // listener's own thread returns at once. A second call finds nothing joinable.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void Listener::stop()
{
    MutexLock lock(m_lock);
    m_stop = true;
}

bool Listener::stopping()
{
    MutexLock lock(m_lock);
    return m_stop;
}

void Listener::setHandoff(ListenerHandoff handoff)
{
    MutexLock lock(m_lock);
    m_handoff = handoff;
}

ListenerHandoff Listener::handoff()
{
    MutexLock lock(m_lock);
    return m_handoff;
}

void Listener::handOff(const ConnectionPtr& connection, bool tcp)
{
    // Copied under the lock and called without it, so the hand-off may itself call setHandoff or
    // stop, and a slow one does not block them.
    ListenerHandoff h = handoff();
    if (!h)
        h = tcp ? &ConnectionManager::defaultListenerStreamMethod : &ConnectionManager::defaultListenerDataGramMethod;
    h(connection);
}

ConnectionPtr Listener::acceptedConnection(const ISocket& accepted, const Endpoint& peer, const char*)
{
    auto c = makeCounted<Connection>(accepted, true, peer, Endpoint());
    // A peer connects at will.
    TW_LOG_LIMITED(LogLevel::Debug, "Net", "Listener", "run_undetached",
                   "New Connection: Host = " << peer.host() << ", port = " << peer.port());
    // A refused connection is disconnected below and null goes back, so the caller has nothing
    // left to close.
    if (admit(*c))
        return c;
    // At once and without the closing handshake's wait.
    c->socket().setLinger(true, 0);
    c->disconnect();
    return nullptr;
}

bool Listener::admit(Connection& connection)
{
    if (!m_served->admit(connection))
        return false;
    // Held over the test and the creation, so two admissions at once cannot make two sweep timers.
    // Rules without deadlines get no timer.
    MutexLock lock(m_lock);
    if (!m_sweeper && m_served->rules().timed())
        m_sweeper = std::make_unique<TWTimer>(makeFuncHandle<void>([served = m_served] { served->sweep(); }), 1, 1);
    return true;
}

// --- ListenerThread ---

ListenerThread::ListenerThread(const ISocket& socket, bool tcp) : m_socket(socket), m_tcp(tcp)
{
    // On failure the listener is left stopped and not started: run_undetached never runs, and the
    // destructor skips stop().
    if (!m_socket.getLocalEndpoint(m_local, false)) {
        TW_LOG(LogLevel::Error, "Net", "ListenerThread", "Listener", "Unable to get local address on Listener socket!");
        Listener::stop();
        return;
    }
    startThread();
}

ListenerThread::~ListenerThread()
{
    if (started() && !stopping())
        stop();
    join();
}

int ListenerThread::run_undetached()
{
    while (!stopping()) {
        if (!m_socket.valid()) {
            TW_LOG(LogLevel::Critical, "Net", "ListenerThread", "run_undetached",
                   "Listener SOCKET is INVALID_SOCKET.\n\tSOCKERRNO = " << Platform::WSAGetLastError());
            break;
        }
        // Blocks until something arrives or stop() shuts the socket down. Both look alike from
        // here, hence the check of the flag before the result is used.
        const int ready = m_socket.select(ISocket::Read);
        if (stopping())
            break;
        if (ready == ISocket::Closed) {
            TW_LOG(LogLevel::Critical, "Net", "ListenerThread", "run_undetached",
                   "Listener SOCKET is INVALID_SOCKET.\n\tSOCKERRNO = " << Platform::WSAGetLastError());
            break;
        }
        if ((ready & ISocket::Read) == 0)
            continue;
        if (m_tcp) {
            ISocket accepted;
            Endpoint peer;
            const bool ok = m_socket.accept(accepted, peer);
            // The stop may have come during the accept. A connection taken in that moment is
            // closed without being handed off.
            if (stopping()) {
                if (ok)
                    accepted.close(false);
                break;
            }
            if (!ok) {
                logAcceptFailure("ListenerThread", "run_undetached");
                sleepMilliseconds(kAcceptFailurePauseMs);
                continue;
            }
            if (const ConnectionPtr c = acceptedConnection(accepted, peer, "ListenerThread"))
                handOff(c, true);
        } else {
            // The receiver reads the datagram; until it does, the next pass offers it again.
            ConnectionPtr datagram(makeCounted<DataGram>(m_socket, true));
            if (stopping())
                break;
            // Datagrams go straight to the hand-off: admit() and its cap apply to accepted TCP
            // connections.
            handOff(datagram, false);
        }
    }
    // Under the lock the stop shuts it down under: the number is never another socket's then.
    MutexLock lock(m_lock);
    // Each way out of the loop leads here, so the thread closes its socket even when it ended by
    // itself.
    m_socket.close(true);
    return 0;
}

void ListenerThread::stop()
{
    // Listener::stop locks m_lock again, so this relies on a recursive mutex.
    MutexLock lock(m_lock);
    Listener::stop();
    // A shut-down socket wakes a blocked poll and keeps it awake (closing alone does not on
    // Linux); the thread closes it once. A wake-up sent to 127.0.0.1 would never reach a
    // listener bound to another address.
    ISocket copy(m_socket);
    copy.shutdownCopy(false);
}

// --- ListenerPool ---

ListenerPool::ListenerPool() : m_monitor(std::make_unique<ISocketMonitor>(true))
{
    // The monitor exists by now, and the thread waits on its condition until addSocket brings
    // work.
    startThread();
}

ListenerPool::~ListenerPool()
{
    {
        // Unregistered before anything else, so find() cannot return a pool whose thread is
        // already being stopped.
        MutexLock lock(poolRegistryLock());
        for (auto it = poolRegistry().begin(); it != poolRegistry().end();) {
            if (it->second == this)
                it = poolRegistry().erase(it);
            else
                ++it;
        }
    }
    if (started() && !stopping())
        stop();
    join();
    // The monitor goes before the sockets are closed; otherwise it could still watch a number the
    // system has given to another socket.
    m_monitor.reset();
    for (ISocket& s : m_sockets)
        s.close(true);
}

void ListenerPool::addSocket(const ISocket& socket)
{
    {
        MutexLock lock(m_lock);
        m_sockets.push_back(socket);
    }
    m_monitor->addSocket(socket);
}

std::size_t ListenerPool::socketCount()
{
    MutexLock lock(m_lock);
    return m_sockets.size();
}

void ListenerPool::setHandoff(ListenerHandoff handoff)
{
    {
        MutexLock lock(poolRegistryLock());
        auto& registry = poolRegistry();
        // Drops the entry for the previous hand-off if it is still this pool's. When pool A
        // registers h, B then registers h and A moves to k, h stays with B. Here handoff() takes
        // m_lock inside the registry lock, so keep that order elsewhere.
        const auto current = registry.find(this->handoff());
        if (current != registry.end() && current->second == this)
            registry.erase(current);
        registry[handoff] = this;
    }
    Listener::setHandoff(handoff);
}

ListenerPool* ListenerPool::find(ListenerHandoff handoff)
{
    // The lock covers the lookup alone; the returned pointer does not keep the pool alive.
    MutexLock lock(poolRegistryLock());
    const auto it = poolRegistry().find(handoff);
    return it == poolRegistry().end() ? nullptr : it->second;
}

void ListenerPool::stop()
{
    // The flag comes before the signal, so the woken thread sees it and returns.
    Listener::stop();
    m_monitor->waitCondition()->signal();
}

int ListenerPool::run_undetached()
{
    while (!stopping()) {
        m_monitor->waitCondition()->wait();
        if (stopping())
            return 0;
        std::set<SOCKET> ready;
        m_monitor->takeSignalled(ready);
        std::vector<ISocket> again;
        for (const SOCKET handle : ready) {
            ISocket listening(handle);
            ISocket accepted;
            Endpoint peer;
            if (!listening.accept(accepted, peer))
                logAcceptFailure("ListenerPool", "run_undetached");
            else if (const ConnectionPtr c = acceptedConnection(accepted, peer, "ListenerPool"))
                handOff(c, true);
            // Put back after a failed accept too, so the socket is tried again. Each round accepts
            // one connection per ready socket.
            again.push_back(listening);
        }
        m_monitor->addSockets(again);
    }
    return 0;
}

} // namespace TW
