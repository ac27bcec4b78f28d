#pragma once
// The socket monitor of the connection manager's served connections: it remembers
// which connection each watched socket belongs to, so that the manager takes ready
// connections rather than bare sockets. A connection taken leaves the monitor until
// the manager adds it again. Built in the notifying form ("SocketReadable"). A
// connection given back with the part of a message read so far keeps it here until it
// is taken again. A connection with bytes of a reply waiting to go is watched for room
// to write rather than for data.
#include "net/Connection.h"
#include "net/IncomingRequest.h"
#include "net/SocketMonitor.h"

#include <map>
#include <memory>
#include <vector>

namespace TW {

class ConnectionMonitor : public ISocketMonitor {
public:
    ConnectionMonitor();
    ~ConnectionMonitor() override;

    struct Ready {
        ConnectionPtr connection;
        // What was read of its next message, if anything.
        std::unique_ptr<IncomingRequest> partial;
    };

    // An entry for the same socket number is replaced; without a part of a message, the
    // part the same connection's entry keeps stays with it.
    void addConnection(const ConnectionPtr& connection, std::unique_ptr<IncomingRequest> partial = nullptr);
    // Keeps the connection (taken as ready) with the part of its message, unwatched
    // until it is added again.
    void park(const ConnectionPtr& connection, std::unique_ptr<IncomingRequest> partial);
    // A connection whose socket is already closed is found by value.
    void removeConnection(const ConnectionPtr& connection);
    // The ready sockets' connections; their entries go, sockets without one are dropped.
    void takeReadyConnections(std::vector<Ready>& out);
    void takeReadyConnections(std::vector<ConnectionPtr>& out);

    std::size_t connectionCount();

private:
    // The entry of the connection, watched or not.
    void keep(const ConnectionPtr& connection, std::unique_ptr<IncomingRequest> partial, bool watch);

    std::map<SOCKET, Ready> m_connections;
};

} // namespace TW
