#pragma once
// The base of the clients of remote services: a service name, the interface name its
// requests carry, a direct endpoint or else the name service, and one connection kept
// and re-asserted on every request.
#include "foundation/TWString.h"
#include "net/Connection.h"
#include "wire/Endpoint.h"

#include <memory>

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
    virtual void assertConnection();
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
    const ConnectionPtr& connection() const { return m_connection; }

protected:
    TWString m_serviceName;
    TWString m_interfaceName;
    Endpoint m_endpoint;
    ConnectionPtr m_connection;
    bool m_hasDirectEndpoint = false;
};

} // namespace TW
