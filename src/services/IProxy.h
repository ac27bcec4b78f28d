#pragma once
// The client of the listen-proxy service "Proxy": a client whose own listener cannot
// be reached from outside asks the service for a proxy endpoint ("makeProxy"), then
// opens a connection to the service ("establishConnection", one-way) and serves that
// connection as if a peer had connected to its listener; the service passes requests
// in through it.
//
// One instance per process (instance(), made once under a lock); constructing a
// second one throws 3072 "Proxy not created.". Used from the login worker.
#include "net/Connection.h"
#include "net/IClient.h"
#include "wire/Endpoint.h"

#include <cstdint>

namespace TW {

class Request;

class IProxy : public IClient {
public:
    static constexpr std::int32_t NotCreated = 3072;
    static constexpr std::int32_t TransformFailed = 3079;

    static IProxy& instance();
    // Ends the instance (shutdown and tests).
    static void destroyInstance();
    IProxy();
    ~IProxy() override;

    // "makeProxy": the bool; the endpoint is kept and copied to out.
    bool makeProxy(std::int32_t userOid, Endpoint& out);
    // False, sending nothing, without a proxy endpoint or a connection to "Proxy";
    // a connection that cannot be served throws 3079 "IProxy::transformToServer failed".
    bool establishConnection(std::int32_t userOid);

    // Reads a "makeProxy" reply: the bool, then the endpoint. A reply too short or of
    // other types throws IException.
    static bool readProxyReply(Request& reply, Endpoint& endpoint);

    Endpoint proxyEndpoint();
    ConnectionPtr proxyConnection();

private:
    Endpoint m_proxyEndpoint;
    ConnectionPtr m_proxyConnection;
};

} // namespace TW
