#include "net/OverlappedListener.h"

#include "foundation/AppLog.h"
#include "foundation/Thread.h"
#include "net/NetApp.h"

#include <algorithm>
#include <thread>

#include <sched.h>

namespace TW {

namespace {

// A failed accept (out of descriptors) pauses the worker that met it, so the
// still-readable socket does not spin.
constexpr std::uint64_t kOverlappedAcceptPauseMs = 100;

} // namespace

// --- OverlappedAccept ---

OverlappedAccept::OverlappedAccept(const CompletionPortPtr& port, OverlappedListener* listener)
    : OverlappedOperation(port, false), m_listener(listener)
{
    prepare();
}

void OverlappedAccept::prepare()
{
    m_accepted = ISocket();
    m_peer = Endpoint();
    m_remaining = 0;
    m_state = Accepting;
}

SOCKET OverlappedAccept::handle() const
{
    return m_listener->socketHandle();
}

int OverlappedAccept::transfer()
{
    ISocket listening(handle());
    if (listening.accept(m_accepted, m_peer))
        return 1;
    switch (Platform::WSAGetLastError()) {
    case Platform::WSAEWOULDBLOCK:
    case Platform::WSAEINTR:
    case Platform::WSAECONNABORTED:
        // Nothing (more) to take now: wait until the socket is readable again.
        return -1;
    default:
        return 0;
    }
}

bool OverlappedAccept::onComplete(std::uint32_t bytes)
{
    m_remaining = static_cast<std::int32_t>(bytes);
    m_state = Ready;
    if (bytes == 0) {
        TW_LOG(LogLevel::Critical, "Net", "OverlappedListener", "onAcceptComplete",
               "accept returned INVALID_SOCKET.\n\tPossible Cause: too many open sockets on NT/9x,\n\tor not enough "
               "available FDs on Unix.\nSOCKERRNO = "
                   << Platform::WSAGetLastError());
        sleepMilliseconds(kOverlappedAcceptPauseMs);
    } else {
        m_listener->onAcceptComplete(*this);
    }
    prepare();
    port()->submit(this);
    return false;
}

// --- OverlappedListener ---

int OverlappedListener::defaultWorkerCount()
{
    // The processors this process may run on, not all the machine has.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

OverlappedListener::OverlappedListener(const ISocket& socket, int workers)
    : m_socket(socket), m_workers(workers)
{
    if (!m_socket.getLocalEndpoint(m_local, false))
        TW_LOG(LogLevel::Error, "Net", "OverlappedListener", "OverlappedListener",
               "Unable to get local address on Listener socket!");
    // Accepts must answer at once when nothing waits; the accepted sockets stay blocking.
    m_socket.setBlocking(false);
    m_accept = std::make_unique<OverlappedAccept>(m_workers.port(), this);
}

OverlappedListener::~OverlappedListener()
{
    stop();
    m_accept.reset();
    m_socket.close(true);
}

SOCKET OverlappedListener::socketHandle() const
{
    return m_socket.handle();
}

void OverlappedListener::start()
{
    if (started() || m_shutDown)
        return;
    markStarted();
    m_workers.start();
    m_workers.port()->submit(m_accept.get());
}

void OverlappedListener::stop()
{
    Listener::stop();
    if (m_shutDown)
        return;
    m_shutDown = true;
    m_workers.stop();
}

bool OverlappedListener::onAcceptComplete(OverlappedAccept& accept)
{
    ISocket accepted = accept.accepted();
    Endpoint local;
    if (!accepted.getLocalEndpoint(local, false))
        return false;
    const Endpoint& remote = accept.peer();
    const auto connection = makeCounted<OverlappedConnection>(accepted, remote, local);
    if (!admit(*connection)) {
        // At once and without the closing handshake's wait.
        connection->socket().setLinger(true, 0);
        connection->closeServed();
        return false;
    }
    (new OverlappedRequest(m_workers.port(), connection))->getNextMessage();
    handOff(ConnectionPtr(connection), true);
    if (NetApp::trace())
        TW_LOG(LogLevel::Debug, "Net", "OverlappedListener", "onAcceptComplete",
               "Incoming connection from: " << remote.host() << ", " << remote.port());
    return false;
}

} // namespace TW
