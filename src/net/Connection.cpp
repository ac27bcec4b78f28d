#include "net/Connection.h"
#include "net/NetSecurity.h"

#include "foundation/AppLog.h"
#include "foundation/LimitedLog.h"
#include "net/ConnectionManager.h"
#include "net/NetApp.h"
#include "net/ServingLimits.h"
#include "wire/MessageBuffers.h"
#include "wire/Request.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <utility>

#include <sys/ioctl.h>

namespace TW {

namespace {

constexpr const char* ClosedGracefully = "Connection closed gracefully but unexpectedly: ";
// The wait between the parts of a message when the connection has no time-out.
constexpr long DefaultReadWait = 20;

std::int64_t nowMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::int64_t steadyMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Holds the connection's lock for the scope.
class ScopedConnectionLock {
public:
    explicit ScopedConnectionLock(Connection& c) : m_connection(c) { m_connection.lock(); }
    ScopedConnectionLock(const ScopedConnectionLock&) = delete;
    ScopedConnectionLock& operator=(const ScopedConnectionLock&) = delete;
    ~ScopedConnectionLock() { m_connection.unlock(); }

private:
    Connection& m_connection;
};

} // namespace

Connection::Connection() = default;

Connection::Connection(const TWString& host, std::uint16_t port, int timeoutSeconds)
    : Connection(Endpoint(host, port), timeoutSeconds)
{
}

Connection::Connection(const Endpoint& remote, int timeoutSeconds)
    : m_reapable(true), m_mayConnect(true), m_timeout(timeoutSeconds), m_remote(remote)
{
    NetSecurity::installSenders();
    ScopedConnectionLock guard(*this);
    connectIfNeeded();
}

Connection::Connection(const ISocket& accepted, bool serverSide, const Endpoint& remote, const Endpoint& local)
    : m_connected(true), m_serverSide(serverSide), m_reapable(true), m_socket(accepted), m_mayConnect(true),
      m_local(local), m_remote(remote), m_lastActive(steadyMilliseconds()), m_phaseSince(ServingLimits::now())
{
    NetSecurity::installSenders();
    bool ok = true;
    if (m_remote == Endpoint())
        ok = m_socket.getRemoteEndpoint(m_remote);
    if (ok && m_serverSide && m_local == Endpoint())
        ok = m_socket.getLocalEndpoint(m_local, true);
    if (!ok)
        close();
    else if (m_serverSide)
        m_incomingShare = ServingLimits::shareOf(m_remote.host());
}

Connection::~Connection()
{
    // Nothing is handed back from here, and nobody is told of this close.
    m_watchWhenFree = false;
    {
        const std::lock_guard closedLock(m_closedLock);
        m_whenClosed = nullptr;
    }
    lock();
    m_idle = 0;
    close();
    unlock();
}

Request* Connection::createRequest(const TWString& interfaceName, const TWString& commandName)
{
    m_idle = 0;
    return new Request(interfaceName, commandName, RequestConnectionPtr::share(this));
}

SecureAlgorithm& Connection::secureAlgorithm()
{
    if (!m_secureAlgorithm)
        throw IException(NetError::NotSecure, "not a secure connection");
    return *m_secureAlgorithm;
}

void Connection::lock()
{
    m_mutex.lock();
    if (m_lockDepth.fetch_add(1) == 0)
        m_lockedSince = nowMilliseconds();
}

bool Connection::tryLock()
{
    if (!m_mutex.tryLock())
        return false;
    if (m_lockDepth.fetch_add(1) == 0)
        m_lockedSince = nowMilliseconds();
    return true;
}

void Connection::unlock()
{
    const bool outermost = m_lockDepth.fetch_sub(1) == 1;
    if (outermost)
        m_lockedSince = 0;
    m_mutex.unlock();
    if (!outermost)
        return;
    // After the lock went, as watchWhenFree looks at the lock after its flag: one of
    // the two sees the other.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (m_watchWhenFree.load(std::memory_order_relaxed) && m_watchWhenFree.exchange(false))
        ConnectionManager::notifyAvailable(ConnectionPtr::share(this));
}

void Connection::watchWhenFree()
{
    m_watchWhenFree.store(true);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // Let go meanwhile: this unlock hands it back.
    if (tryLock())
        unlock();
}

int Connection::incrementIdle()
{
    ScopedConnectionLock guard(*this);
    return ++m_idle;
}

void Connection::setIdle(int idle)
{
    ScopedConnectionLock guard(*this);
    m_idle = idle;
}

void Connection::throwSocketError(int error, const TWString& prefix, int fallback)
{
    IException e(ErrorCode::General, "IException thrown.");
    fillSocketException(error, e, fallback, prefix);
    throw e;
}

void Connection::reportFailure()
{
    ConnectionManager::addToFailureList(m_remote);
}

void Connection::failTimedOut()
{
    reportFailure();
    disconnect();
    throwSocketError(Platform::WSAETIMEDOUT);
}

void Connection::holdSlot(std::unique_ptr<ConnectionSlot> slot)
{
    ScopedConnectionLock guard(*this);
    if (slot)
        slot->attach(*this);
    m_slot = std::move(slot);
}

std::unique_ptr<ConnectionSlot> Connection::takeSlot()
{
    ScopedConnectionLock guard(*this);
    return std::move(m_slot);
}

void Connection::noteActivity()
{
    m_lastActive.store(steadyMilliseconds(), std::memory_order_relaxed);
}

void Connection::enterPhase(ServingPhase phase)
{
    // The time first: a sweep that sees the phase sees its time.
    m_phaseSince.store(ServingLimits::now(), std::memory_order_relaxed);
    m_phase.store(phase, std::memory_order_release);
}

void Connection::messageBytesArrived(std::size_t bytes)
{
    const ServingPhase phase = m_phase.load(std::memory_order_relaxed);
    const std::int64_t now = ServingLimits::now();
    m_messageMovedAt.store(now, std::memory_order_relaxed);
    if (phase == ServingPhase::Message) {
        m_messageBytes.fetch_add(bytes, std::memory_order_relaxed);
        return;
    }
    m_messageBytes.store(bytes, std::memory_order_relaxed);
    m_phaseSince.store(now, std::memory_order_relaxed);
    m_phase.store(ServingPhase::Message, std::memory_order_release);
}

void Connection::messageWhole()
{
    enterPhase(ServingPhase::Serving);
}

void Connection::servingDone()
{
    const ServingPhase phase = m_phase.load(std::memory_order_relaxed);
    if (phase == ServingPhase::Serving || phase == ServingPhase::FirstByte)
        enterPhase(ServingPhase::Idle);
}

bool Connection::replyStarted()
{
    const ServingPhase phase = m_phase.load(std::memory_order_relaxed);
    if (phase == ServingPhase::Serving) {
        const std::int64_t now = ServingLimits::now();
        {
            // Before the phase: a sweep that sees the reply sees its run.
            const std::lock_guard lock(m_replyLock);
            if (!m_replyRun) {
                // None outstanding: a new run, from this reply's first byte. Behind
                // others, it joins theirs, and its reader's time runs on. It counts from
                // what the reader's system acknowledged: bytes still queued before it (a
                // previous holder's of the socket, or none of a reply) are the run's to
                // take, and what the reader takes of them counts for it.
                std::uint64_t queued = 0;
                if (!Platform::bytesUnacknowledged(m_socket.handle(), queued))
                    queued = 0;
                m_replyRun = true;
                m_runSince = now;
                m_runMovedAt = now;
                m_runSeenAt = now;
                m_runBase = static_cast<std::int64_t>(m_bytesSent.load(std::memory_order_relaxed)) -
                            static_cast<std::int64_t>(queued);
                m_runTaken = 0;
            }
            m_replyOpen = true;
        }
        m_phaseSince.store(now, std::memory_order_relaxed);
        m_phase.store(ServingPhase::Replying, std::memory_order_release);
    }
    return phase == ServingPhase::Serving || phase == ServingPhase::Replying;
}

void Connection::bytesSent(std::int64_t at, std::size_t bytes, bool whole)
{
    m_bytesSent.fetch_add(bytes, std::memory_order_relaxed);
    if (!whole || m_phase.load(std::memory_order_relaxed) != ServingPhase::Replying)
        return;
    {
        // Handed whole, it stays outstanding until its reader's system took its last byte.
        const std::lock_guard lock(m_replyLock);
        m_replyOpen = false;
        m_runHandedAt = at;
    }
    m_phaseSince.store(at, std::memory_order_relaxed);
    m_phase.store(ServingPhase::Idle, std::memory_order_release);
}

bool Connection::observeReplies(std::int64_t now, ReplyLook& look)
{
    const std::lock_guard lock(m_replyLock);
    if (!m_replyRun)
        return false;
    const auto handed =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(m_bytesSent.load(std::memory_order_relaxed)) - m_runBase);
    std::uint64_t unacknowledged = 0;
    // The caller keeps the socket open meanwhile. What the system does not tell counts
    // as taken once handed: the reply is judged as far as this side can see.
    if (!Platform::bytesUnacknowledged(m_socket.handle(), unacknowledged))
        unacknowledged = 0;
    const std::uint64_t taken = handed > unacknowledged ? handed - unacknowledged : 0;
    if (taken > m_runTaken) {
        m_runTaken = taken;
        m_runMovedAt = now;
    }
    if (!m_replyOpen && unacknowledged == 0) {
        // Every reply handed and taken: the connection waits for its next request since
        // the earliest moment its reader can have taken the last byte.
        m_replyRun = false;
        m_repliesTakenAt.store(std::max(m_runHandedAt, m_runSeenAt), std::memory_order_relaxed);
        return false;
    }
    if (unacknowledged == 0) {
        // The reader took all this side handed of a reply still going: this side is the
        // slower one, and the reader's time starts again from here.
        m_runSince = now;
        m_runMovedAt = now;
        m_runBase += static_cast<std::int64_t>(handed);
        m_runTaken = 0;
    }
    // Seen outstanding with every byte handed: its reader took the last one after now.
    // While a reply is still being handed, its last byte's own time (read before it
    // went) says when, whenever this look came.
    if (!m_replyOpen)
        m_runSeenAt = now;
    look.since = m_runSince;
    look.movedAt = m_runMovedAt;
    look.taken = m_runTaken;
    look.behind = unacknowledged != 0;
    return true;
}

void Connection::beginTransfer()
{
    m_transfers.fetch_add(1);
}

void Connection::endTransfer()
{
    m_transfers.fetch_add(1);
}

bool Connection::lookAtServing(ServingLook& look, bool askSocket)
{
    // One look: a connection moving bytes now is busy and keeps its place, and whoever
    // looks (under its listener's lock) never waits for it.
    const std::uint32_t before = m_transfers.load();
    if ((before & 1u) != 0)
        return false;
    look.phase = m_phase.load();
    look.since = m_phaseSince.load();
    look.messageBytes = m_messageBytes.load();
    {
        // Never waits: the lock guards a few fields, and nobody waits while holding it.
        const std::lock_guard lock(m_replyLock);
        look.replying = m_replyRun;
    }
    // Between requests it waits from its replies' last byte taken.
    if (look.phase == ServingPhase::Idle)
        look.since = std::max(look.since, m_repliesTakenAt.load());
    // The caller keeps the socket open meanwhile.
    int count = 0;
    look.bytesWaiting = askSocket && ::ioctl(m_socket.handle(), FIONREAD, &count) == 0 && count > 0;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return m_transfers.load() == before;
}

bool Connection::holdIncoming(std::size_t bytes)
{
    if (!m_serverSide)
        return true;
    return m_incomingShare && ServingLimits::holdIncoming(bytes, *m_incomingShare, m_remote);
}

void Connection::releaseIncoming(std::size_t bytes)
{
    if (m_serverSide && m_incomingShare)
        ServingLimits::releaseIncoming(bytes, *m_incomingShare);
}

// --- Opening and closing ---

bool Connection::connectIfNeeded()
{
    m_idle = 0;
    if (!m_mayConnect)
        return m_connected;
    if (m_connected && !m_serverSide) {
        // A peer that closed shows as readable with nothing to read.
        try {
            const ISocket::TimeOut now{0, 0};
            if (realWaitForData(&now)) {
                char byte;
                const int n = realPeek(&byte, 1);
                if (n == 0 || n == -1) {
                    close();
                    return connectIfNeeded();
                }
            }
        } catch (const IException& e) {
            TW_LOG_LIMITED_AS(logKindOf(e), LogLevel::Debug, "Net", "Connection", "connectIfNeeded",
                              "Caught " << e.toString());
            return connectIfNeeded();
        }
        return m_connected;
    }
    if (m_serverSide)
        return m_connected;
    if (m_connected)
        return true;

    if (!m_socket.create(ISocket::KindTcp, false))
        return false;
    m_socket.setTcpNoDelay(true);
    m_socket.setLinger(false, 0);
    m_socket.setKeepAlive(false);
    bool opened = false;
    if (const int timeout = m_timeout; timeout >= 1) {
        m_socket.setBlocking(false);
        m_socket.setRecvTimeout(timeout, 0);
        m_socket.setSendTimeout(timeout, 0);
        if (m_socket.connect(m_remote, false)) {
            opened = true;
        } else {
            const int error = Platform::WSAGetLastError();
            if (error == Platform::WSAEWOULDBLOCK || error == Platform::WSAEINPROGRESS) {
                const int ready = m_socket.select(timeout, 0, ISocket::Read | ISocket::Write | ISocket::Error);
                if (ready == ISocket::Closed) {
                    TW_LOG_LIMITED(LogLevel::Info, "Net", "Connection", "connectIfNeeded",
                                   "NB Connect error connecting to " << m_remote.toString());
                } else if (ready == 0) {
                    m_socket.close(false);
                    TW_LOG_LIMITED(LogLevel::Info, "Net", "Connection", "connectIfNeeded",
                                   "NB Connect timed out connecting to " << m_remote.toString());
                } else if ((ready & ISocket::Error) != 0 || m_socket.pendingError() != 0) {
                    // A refused connect is reported as writable: only a clear SO_ERROR counts.
                    m_socket.close(false);
                    TW_LOG_LIMITED(LogLevel::Info, "Net", "Connection", "connectIfNeeded",
                                   "NB Connect failed connecting to " << m_remote.toString());
                } else {
                    opened = true;
                }
            } else {
                m_socket.close(false);
            }
        }
        if (opened)
            m_socket.setBlocking(true);
    } else {
        opened = m_socket.connect(m_remote, true);
    }
    // A new socket negotiates a new session key.
    m_secureAlgorithm.reset();
    if (opened && m_socket.getLocalEndpoint(m_local, true)) {
        m_connected = true;
        onConnect();
        return true;
    }
    m_socket.close(false);
    // Peers' messages make us connect to them (a joiner, a member to sync): they refuse at will.
    TW_LOG_LIMITED(LogLevel::Debug, "Net", "Connection", "connectIfNeeded",
                   "Connect failed to: " << m_remote.toString());
    return false;
}

void Connection::onConnect()
{
    TW_LOG_LIMITED(LogLevel::Debug, "Net", "Connection", "onConnect",
                   "Connected to: " << m_remote.host() << ", " << m_remote.port()
                                    << ", using local address: " << m_local.host() << ", " << m_local.port());
}

void Connection::onDisconnect()
{
    // A peer connects and closes at will; the ends of this side's own connections are a kind of their own.
    TW_LOG_LIMITED_AS(m_serverSide, LogLevel::Debug, "Net", "Connection", "onDisconnect",
                      "Disconnected from: " << m_remote.host() << ", " << m_remote.port()
                                            << ", using local address: " << m_local.host() << ", " << m_local.port());
}

void Connection::close()
{
    dropWaitingOutput();
    // Out of the listener's count before the socket's number can be handed out again.
    m_slot.reset();
    if (!m_connected)
        return;
    m_connected = false;
    if (m_socket.valid())
        m_socket.close(true);
    onDisconnect();
    std::function<void()> closed;
    {
        const std::lock_guard closedLock(m_closedLock);
        closed.swap(m_whenClosed);
    }
    if (closed)
        closed();
}

bool Connection::connect(int timeoutSeconds)
{
    ScopedConnectionLock guard(*this);
    m_timeout = timeoutSeconds;
    return connectIfNeeded();
}

bool Connection::reconnect()
{
    ScopedConnectionLock guard(*this);
    return connectIfNeeded();
}

void Connection::disconnect()
{
    ScopedConnectionLock guard(*this);
    close();
}

bool Connection::whenClosed(std::function<void()> handler)
{
    // A close sets the flag before it looks for the handler: one of the two sees the other.
    const std::lock_guard closedLock(m_closedLock);
    if (!m_connected)
        return false;
    m_whenClosed = std::move(handler);
    return true;
}

void Connection::detachSocket()
{
    ScopedConnectionLock guard(*this);
    m_slot.reset();
    m_socket = ISocket();
    m_connected = false;
    const std::lock_guard closedLock(m_closedLock);
    m_whenClosed = nullptr;
}

// --- Raw transfers ---

int Connection::realReceive(void* buffer, int length, bool peek)
{
    if (!m_socket.valid()) {
        close();
        throwSocketError(Platform::WSAENOTSOCK);
    }
    m_idle = 0;
    for (;;) {
        const int n = m_socket.recv(buffer, length, peek);
        if (n == -1) {
            const int error = Platform::WSAGetLastError();
            if (error == Platform::WSAEINTR)
                continue;
            close();
            throwSocketError(error);
        }
        if (n == 0 && length != 0 && !peek) {
            const int error = m_socket.pendingError();
            close();
            if (error > 0)
                throwSocketError(error);
            throwSocketError(Platform::WSAECONNRESET, ClosedGracefully);
        }
        if (n > 0)
            noteActivity();
        return n;
    }
}

int Connection::realRecv(void* buffer, int length)
{
    return realReceive(buffer, length, false);
}

int Connection::realPeek(void* buffer, int length)
{
    return realReceive(buffer, length, true);
}

int Connection::realSend(const void* bytes, std::size_t length)
{
    if (!m_socket.valid()) {
        close();
        throwSocketError(Platform::WSAENOTSOCK);
    }
    m_idle = 0;
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    std::size_t sent = 0;
    int last = 0;
    do {
        const int chunk = static_cast<int>(std::min<std::size_t>(length - sent, INT_MAX));
        last = m_socket.send(p + sent, chunk, true);
        if (last <= 0) {
            const int error = Platform::WSAGetLastError();
            if (last == -1 && error == Platform::WSAEINTR)
                continue;
            close();
            throwSocketError(error);
        }
        sent += static_cast<std::size_t>(last);
    } while (sent < length);
    noteActivity();
    return last;
}

void Connection::realSendServed(const std::uint8_t* bytes, std::size_t length, std::vector<std::uint8_t>* owned)
{
    if (!m_socket.valid()) {
        close();
        throwSocketError(Platform::WSAENOTSOCK);
    }
    m_idle = 0;
    const bool reply = replyStarted();
    if (!m_waitingOutput.empty()) {
        if (!m_servedByMonitor.load()) {
            // Left by the socket's last holder, and nobody else sends it: first, in order.
            sendInheritedOutput();
        } else {
            // Behind what waits already, in order.
            m_waitingOutput.insert(m_waitingOutput.end(), bytes, bytes + length);
            m_waitingEndsReply = reply;
            return;
        }
    }
    std::size_t sent = 0;
    while (sent < length) {
        const int chunk = static_cast<int>(std::min<std::size_t>(length - sent, ServedSendStep));
        int n = 0;
        int error = 0;
        {
            const Transfer transfer(*this);
            // Read before the bytes go: the peer can see them only afterwards.
            const std::int64_t at = ServingLimits::now();
            n = Platform::send(m_socket.handle(), bytes + sent, chunk, Platform::MSG_DONTWAIT_VALUE);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                noteActivity();
                bytesSent(at, static_cast<std::size_t>(n), reply && sent == length);
            } else {
                error = Platform::WSAGetLastError();
            }
        }
        if (n > 0 || (n == Platform::SOCKET_ERROR && error == Platform::WSAEINTR))
            continue;
        if (n == Platform::SOCKET_ERROR && error == Platform::WSAEWOULDBLOCK) {
            if (m_servedByMonitor.load()) {
                // A pooled worker waits on no reader: the rest goes as the socket has room.
                deferOutput(bytes, length, sent, reply, owned);
                return;
            }
            // Room comes as the peer reads; for a reader that does not keep up, the
            // serving limits shut the socket down once the reply falls behind.
            const int ready = Platform::selectOne(m_socket.handle(), Platform::SelectWrite, -1);
            if (ready > 0)
                continue;
            error = ready == 0 ? Platform::WSAECONNRESET : Platform::WSAGetLastError();
        }
        close();
        throwSocketError(error != 0 ? error : Platform::WSAECONNRESET);
    }
}

void Connection::deferOutput(const std::uint8_t* bytes, std::size_t length, std::size_t sent, bool endsReply,
                             std::vector<std::uint8_t>* owned)
{
    if (owned && owned->data() == bytes && owned->size() == length) {
        // Taken over, not copied: a large reply is not held twice.
        m_waitingOutput.swap(*owned);
        owned->clear();
        m_waitingSent = sent;
    } else {
        m_waitingOutput.assign(bytes + sent, bytes + length);
        m_waitingSent = 0;
    }
    m_waitingEndsReply = endsReply;
    m_outputWaiting.store(true);
    // Once whoever holds it lets go, the manager gives it to the monitor, which watches
    // it for room while bytes wait.
    m_watchWhenFree.store(true);
}

void Connection::dropWaitingOutput()
{
    // The room goes back to the address's share, whichever role the socket has now.
    if (const std::size_t room = std::exchange(m_waitingRoom, 0); room != 0 && m_incomingShare)
        ServingLimits::releaseIncoming(room, *m_incomingShare);
    if (m_waitingOutput.empty())
        return;
    // Usually a reply's whole buffer, taken over: kept for the next large message.
    MessageBuffers::giveBack(m_waitingOutput);
    m_waitingSent = 0;
    m_waitingEndsReply = false;
    m_outputWaiting.store(false);
}

void Connection::handWaitingOutputTo(Connection& next)
{
    ScopedConnectionLock guard(*this);
    takeOutputUnderWay();
    if (m_waitingOutput.empty())
        return;
    // The next holder is new: nobody else holds its lock.
    ScopedConnectionLock nextGuard(next);
    next.dropWaitingOutput();
    next.m_waitingOutput.swap(m_waitingOutput);
    next.m_waitingSent = std::exchange(m_waitingSent, 0);
    next.m_waitingRoom = std::exchange(m_waitingRoom, 0);
    // Not a reply of the next holder's own: its serving phases do not follow these bytes.
    next.m_waitingEndsReply = false;
    m_waitingEndsReply = false;
    if (!next.m_incomingShare)
        next.m_incomingShare = m_incomingShare;
    next.m_outputWaiting.store(true);
    m_outputWaiting.store(false);
}

std::size_t Connection::takeWaitingOutput(std::vector<std::uint8_t>& bytes)
{
    ScopedConnectionLock guard(*this);
    bytes.assign(m_waitingOutput.begin() + static_cast<std::ptrdiff_t>(std::min(m_waitingSent, m_waitingOutput.size())),
                 m_waitingOutput.end());
    const std::size_t room = std::exchange(m_waitingRoom, 0);
    dropWaitingOutput();
    return room;
}

void Connection::sendInheritedOutput()
{
    if (m_waitingOutput.empty())
        return;
    // Taken out first: a failure below closes the connection, and the room goes back either way.
    std::vector<std::uint8_t> rest(m_waitingOutput.begin() + static_cast<std::ptrdiff_t>(m_waitingSent),
                                   m_waitingOutput.end());
    const std::size_t room = std::exchange(m_waitingRoom, 0);
    dropWaitingOutput();
    struct GiveBack {
        std::shared_ptr<IncomingShare> share;
        std::size_t room;
        ~GiveBack()
        {
            if (room != 0 && share)
                ServingLimits::releaseIncoming(room, *share);
        }
    } giveBack{m_incomingShare, room};
    if (!m_serverSide) {
        realSend(rest.data(), rest.size());
        return;
    }
    // A served connection's own thread waits for room, as its replies do.
    std::size_t sent = 0;
    while (sent < rest.size()) {
        const int chunk = static_cast<int>(std::min<std::size_t>(rest.size() - sent, ServedSendStep));
        const int n = Platform::send(m_socket.handle(), rest.data() + sent, chunk, Platform::MSG_DONTWAIT_VALUE);
        int error = 0;
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            m_bytesSent.fetch_add(static_cast<std::size_t>(n), std::memory_order_relaxed);
            noteActivity();
            continue;
        }
        error = Platform::WSAGetLastError();
        if (n == Platform::SOCKET_ERROR && error == Platform::WSAEINTR)
            continue;
        if (n == Platform::SOCKET_ERROR && error == Platform::WSAEWOULDBLOCK) {
            const int ready = Platform::selectOne(m_socket.handle(), Platform::SelectWrite, -1);
            if (ready > 0)
                continue;
            error = ready == 0 ? Platform::WSAECONNRESET : Platform::WSAGetLastError();
        }
        close();
        throwSocketError(error != 0 ? error : Platform::WSAECONNRESET);
    }
}

bool Connection::keepRoomWhileSending(std::size_t bytes)
{
    ScopedConnectionLock guard(*this);
    if (m_waitingOutput.empty())
        return false;
    m_waitingRoom += bytes;
    return true;
}

Connection::Output Connection::sendWaitingOutput()
{
    if (!tryLock())
        return Output::Busy;
    struct Unlock {
        Connection& connection;
        ~Unlock() { connection.unlock(); }
    } unlock{*this};
    // Steps handed at once before the monitor turns to the other connections.
    constexpr int kStepsPerTurn = 16;
    for (int step = 0; step < kStepsPerTurn;) {
        if (m_waitingOutput.empty())
            return Output::Sent;
        if (!m_socket.valid()) {
            close();
            return Output::Closed;
        }
        const std::size_t left = m_waitingOutput.size() - m_waitingSent;
        const int chunk = static_cast<int>(std::min<std::size_t>(left, ServedSendStep));
        int n = 0;
        int error = 0;
        {
            const Transfer transfer(*this);
            const std::int64_t at = ServingLimits::now();
            n = Platform::send(m_socket.handle(), m_waitingOutput.data() + m_waitingSent, chunk,
                               Platform::MSG_DONTWAIT_VALUE);
            if (n > 0) {
                m_waitingSent += static_cast<std::size_t>(n);
                // Bytes going: not idle for the reaper either.
                m_idle = 0;
                noteActivity();
                bytesSent(at, static_cast<std::size_t>(n),
                          m_waitingEndsReply && m_waitingSent == m_waitingOutput.size());
            } else {
                error = Platform::WSAGetLastError();
            }
        }
        if (n > 0) {
            ++step;
            if (m_waitingSent == m_waitingOutput.size()) {
                dropWaitingOutput();
                return Output::Sent;
            }
            continue;
        }
        if (n == Platform::SOCKET_ERROR && error == Platform::WSAEINTR)
            continue;
        if (n == Platform::SOCKET_ERROR && error == Platform::WSAEWOULDBLOCK)
            return Output::More;
        close();
        return Output::Closed;
    }
    return Output::More;
}

bool Connection::realWaitForData(const ISocket::TimeOut* timeout)
{
    if (!m_socket.valid()) {
        close();
        throwSocketError(Platform::WSAENOTSOCK);
    }
    const SOCKET handle = m_socket.handle();
    Platform::WSASetLastError(0);
    const int ready = m_socket.select(ISocket::Read, timeout);
    if (ready == ISocket::Closed || m_socket.handle() != handle) {
        // Another thread shut the socket down or closed it while this one waited.
        const int error = Platform::WSAGetLastError();
        if (error == Platform::WSAETIMEDOUT)
            reportFailure();
        close();
        throwSocketError(Platform::WSAENOTSOCK);
    }
    if (ready != 0) {
        m_idle = 0;
        return true;
    }
    return false;
}

// --- Locked operations ---

void Connection::sendData(const void* bytes, std::size_t length)
{
    ScopedConnectionLock guard(*this);
    std::vector<std::uint8_t>* owned = std::exchange(m_ownedOutput, nullptr);
    if (owned && (owned->data() != bytes || owned->size() != length))
        owned = nullptr;
    send(bytes, length, owned);
}

void Connection::sendBuffer(std::vector<std::uint8_t>& bytes)
{
    // Through sendData, which a subclass may send otherwise; this class's own takes the
    // buffer over when its bytes must wait.
    ScopedConnectionLock guard(*this);
    m_ownedOutput = &bytes;
    struct Forget {
        std::vector<std::uint8_t>*& owned;
        ~Forget() { owned = nullptr; }
    } forget{m_ownedOutput};
    sendData(bytes.data(), bytes.size());
}

void Connection::send(const void* bytes, std::size_t length, std::vector<std::uint8_t>* owned)
{
    ScopedConnectionLock guard(*this);
    try {
        if (m_serverSide) {
            realSendServed(static_cast<const std::uint8_t*>(bytes), length, owned);
        } else {
            sendInheritedOutput();
            realSend(bytes, length);
        }
        return;
    } catch (const IException& e) {
        TW_LOG_LIMITED_AS(logKindOf(e), LogLevel::Debug, "Net", "Connection", "sendData",
                          "Performing reconnect logic on supposedly open connection: " << e.toString());
        if (e.code() == NetError::TimedOut)
            reportFailure();
    }
    if (connectIfNeeded()) {
        TW_LOG_LIMITED(LogLevel::Debug, "Net", "Connection", "sendData", "Retrying send.");
        realSend(bytes, length);
        return;
    }
    const int error = Platform::WSAGetLastError();
    reportFailure();
    TW_LOG_LIMITED(LogLevel::Debug, "Net", "Connection", "sendData", "Reconnect failed. Throwing!.");
    StringStream prefix;
    prefix << "HOST='" << m_remote.host() << "', PORT=(" << m_remote.port() << ") : ";
    throwSocketError(error, prefix.str(), Platform::WSAENOTCONN);
}

void Connection::readFully(void* buffer, std::size_t length)
{
    ScopedConnectionLock guard(*this);
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::size_t got = 0;
    const int timeout = m_timeout;
    const long wait = timeout >= 1 ? timeout : DefaultReadWait;
    while (got < length) {
        const int chunk = static_cast<int>(std::min<std::size_t>(length - got, INT_MAX));
        const bool open = m_socket.valid();
        int n = 0;
        int error = 0;
        if (open) {
            // What is there is taken without a wait; the connection learns of it with it.
            const Transfer transfer(*this);
            n = Platform::recv(m_socket.handle(), p + got, chunk, Platform::MSG_DONTWAIT_VALUE);
            if (n > 0) {
                m_idle = 0;
                noteActivity();
                if (m_serverSide)
                    messageBytesArrived(static_cast<std::size_t>(n));
                got += static_cast<std::size_t>(n);
            } else if (n == Platform::SOCKET_ERROR) {
                error = Platform::WSAGetLastError();
            }
        }
        if (n > 0 || error == Platform::WSAEINTR)
            continue;
        if (open && (n == 0 || error != Platform::WSAEWOULDBLOCK)) {
            // The end, or an error taken by this receive: reported as a waiting receive would.
            try {
                if (n == 0) {
                    error = m_socket.pendingError();
                    close();
                    if (error <= 0)
                        throwSocketError(Platform::WSAECONNRESET, ClosedGracefully);
                } else {
                    close();
                }
                throwSocketError(error);
            } catch (const IException& e) {
                TW_LOG_LIMITED_AS(logKindOf(e), LogLevel::Info, "Net", "Connection", "recvData",
                                  "Caught " << e.toString() << ", and cannot reconnect!");
                throw;
            }
        }
        // Waiting before each read bounds a peer that sends nothing at all.
        if (!waitForData(wait, 0))
            failTimedOut();
    }
}

int Connection::guardedReceive(void* buffer, int length, bool peek)
{
    ScopedConnectionLock guard(*this);
    try {
        return realReceive(buffer, length, peek);
    } catch (const IException& e) {
        if (e.code() == NetError::TimedOut)
            reportFailure();
        TW_LOG_LIMITED_AS(logKindOf(e) * 2 + peek, LogLevel::Info, "Net", "Connection", peek ? "peekData" : "recvData",
                          "Caught " << e.toString() << ", and cannot reconnect!");
        throw IException(e);
    }
}

int Connection::recvData(void* buffer, int length)
{
    return guardedReceive(buffer, length, false);
}

int Connection::peekData(void* buffer, int length)
{
    return guardedReceive(buffer, length, true);
}

bool Connection::waitForData()
{
    ScopedConnectionLock guard(*this);
    return realWaitForData(nullptr);
}

bool Connection::waitForData(long seconds, long microseconds)
{
    ScopedConnectionLock guard(*this);
    const ISocket::TimeOut timeout{seconds, microseconds};
    return realWaitForData(&timeout);
}

bool Connection::checkConnection()
{
    ScopedConnectionLock guard(*this);
    if (!m_serverSide)
        return connectIfNeeded();
    if (!m_socket.valid())
        return false;
    const int ready = m_socket.select(0, 0, ISocket::Read | ISocket::Write);
    if (ready == 0 || ready == ISocket::Closed) {
        close();
    } else if ((ready & ISocket::Read) != 0) {
        char byte;
        if (m_socket.recv(&byte, 1, true) <= 0)
            close();
    }
    return m_connected;
}

// --- ConnectionLock ---

void ConnectionLock::assign(const ConnectionPtr& connection)
{
    release();
    if (!connection)
        return;
    connection->lock();
    m_connection = connection;
}

void ConnectionLock::release()
{
    if (!m_connection)
        return;
    m_connection->unlock();
    if (m_releaseIdle != 0)
        m_connection->setIdle(m_releaseIdle);
    m_connection = nullptr;
}

} // namespace TW
