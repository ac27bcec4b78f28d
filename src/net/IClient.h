#pragma once
// The base of the clients of remote services: a service name, the interface name its
// requests carry, a direct endpoint or else the name service, and one connection kept
// and re-asserted on every request. One client may make requests on several threads at once.
#include "foundation/TWString.h"
#include "net/Connection.h"
#include "wire/Endpoint.h"

#include <memory>
#include <mutex>

namespace TW {

class ITime;
class IVariant;
class Request;

class IClient {
public:
    explicit IClient(const TWString& serviceName);
    IClient(const TWString& serviceName, const TWString& interfaceName);
    IClient(const IClient&) = delete;
    IClient& operator=(const IClient&) = delete;
    virtual ~IClient() = default;

    // Offline: 3111; no server reachable: 3079; both "IClient::assertConnection failed for " + the service.
    void assertConnection() { (void)assertedConnection(); }
    // Through the tunnel (detached) when the send-proxy mode is always and there is no
    // direct endpoint; else on the asserted connection.
    virtual std::unique_ptr<Request> createRequest(const TWString& command);
    virtual const Endpoint& endpoint() const { return m_endpoint; }
    // The empty endpoint puts the client back on the name service; true for a direct one.
    virtual bool setEndpoint(const Endpoint& endpoint);
    // "ping" with the value, 10 seconds; the server's time in serverTime. False on any error (logged).
    virtual bool ping(const IVariant& value, ITime& serverTime);

    const TWString& serviceName() const { return m_serviceName; }
    const TWString& interfaceName() const { return m_interfaceName; }
    bool hasDirectEndpoint() const { return m_hasDirectEndpoint; }
    // The connection last asserted.
    ConnectionPtr connection() const;

protected:
    // The connection this call asserted (throws as assertConnection does), kept as the last.
    virtual ConnectionPtr assertedConnection();
    // Kept as the connection last asserted, and handed back for the caller's own use: the
    // kept one may be replaced meanwhile by another thread's request.
    ConnectionPtr keepConnection(ConnectionPtr connection);

    TWString m_serviceName;
    TWString m_interfaceName;
    Endpoint m_endpoint;
    bool m_hasDirectEndpoint = false;

private:
    mutable std::mutex m_connectionLock;
    ConnectionPtr m_connection;
};

} // namespace TW
