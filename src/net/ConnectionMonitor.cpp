#include "net/ConnectionMonitor.h"

namespace TW {

ConnectionMonitor::ConnectionMonitor() : ISocketMonitor(false) {}

ConnectionMonitor::~ConnectionMonitor()
{
    // The thread must not report into a table that is going.
    stop();
    MutexLock lock(monitorLock());
    m_connections.clear();
}

void ConnectionMonitor::addConnection(const ConnectionPtr& connection, std::unique_ptr<IncomingRequest> partial)
{
    keep(connection, std::move(partial), true);
}

void ConnectionMonitor::park(const ConnectionPtr& connection, std::unique_ptr<IncomingRequest> partial)
{
    keep(connection, std::move(partial), false);
}

void ConnectionMonitor::keep(const ConnectionPtr& connection, std::unique_ptr<IncomingRequest> partial, bool watch)
{
    if (!connection)
        return;
    const ISocket socket(connection->socket());
    if (socket.handle() == INVALID_SOCKET)
        return;
    connection->setServedByMonitor();
    Booking booking;
    const bool open = watch && prepareBooking(socket, booking);
    // A reply that waits to go is watched for room, and nothing more is read meanwhile.
    booking.writable = connection->outputWaiting();
    MutexLock change(changeLock());
    {
        MutexLock lock(monitorLock());
        Ready& entry = m_connections[socket.handle()];
        if (!partial && entry.connection == connection)
            partial = std::move(entry.partial);
        entry = Ready{connection, std::move(partial)};
        if (!open || !bookLocked(booking))
            return;
    }
    // Told to epoll with the table free: data that came already is reported at once.
    arm(booking);
}

void ConnectionMonitor::removeConnection(const ConnectionPtr& connection)
{
    if (!connection)
        return;
    MutexLock change(changeLock());
    MutexLock lock(monitorLock());
    if (connection->socketValid()) {
        const ISocket socket(connection->socket());
        m_connections.erase(socket.handle());
        removeSocket(socket);
        return;
    }
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        if (it->second.connection == connection) {
            // The number was this connection's: a socket that reused it and was added
            // since would have replaced the entry.
            const ISocket closed(it->first);
            m_connections.erase(it);
            removeSocket(closed);
            return;
        }
    }
}

void ConnectionMonitor::takeReadyConnections(std::vector<Ready>& out)
{
    MutexLock lock(monitorLock());
    std::set<SOCKET> ready;
    takeSignalled(ready);
    for (const SOCKET handle : ready) {
        const auto it = m_connections.find(handle);
        if (it == m_connections.end())
            continue;
        out.push_back(std::move(it->second));
        m_connections.erase(it);
    }
}

void ConnectionMonitor::takeReadyConnections(std::vector<ConnectionPtr>& out)
{
    std::vector<Ready> ready;
    takeReadyConnections(ready);
    for (Ready& r : ready)
        out.push_back(std::move(r.connection));
}

std::size_t ConnectionMonitor::connectionCount()
{
    MutexLock lock(monitorLock());
    return m_connections.size();
}

} // namespace TW
