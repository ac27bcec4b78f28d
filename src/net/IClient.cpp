/*
 * Makes requests for one remote service, choosing on each call between a detached request for the
 * tunnel and one made on a connection asserted at that moment. An assertion asks the connection
 * manager again, by endpoint or by service name, and stores the answer under the lock. Failures
 * leave as IException, which ping turns into false.
 */
#include "net/IClient.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "net/ConnectionManager.h"
#include "net/NetApp.h"
#include "net/NetSecurity.h"
#include "wire/NetError.h"
#include "wire/Request.h"

namespace TW {

IClient::IClient(const TWString& serviceName) : IClient(serviceName, serviceName) {}

IClient::IClient(const TWString& serviceName, const TWString& interfaceName)
    : m_serviceName(serviceName), m_interfaceName(interfaceName)
{
    NetSecurity::installSenders();
}

ConnectionPtr IClient::assertedConnection()
{
    if (NetApp::isOnline() || NetApp::networkAvailable()) {
        ConnectionManager& manager = NetApp::connMgr();
        // The result is stored before it is tested, so after a failure connection() gives the
        // failed result and not the previous good one.
        const ConnectionPtr connection = keepConnection(m_hasDirectEndpoint
                                                            ? manager.getConnection(m_endpoint, true, -1)
                                                            : manager.connectToInterface(m_serviceName, true));
        if (connection && connection->socketValid())
            return connection;
        // Only a failed lookup by service name has the network rechecked before the throw.
        if (!m_hasDirectEndpoint)
            NetApp::recheckNetwork();
        throw IException(NetError::SocketError, "IClient::assertConnection failed for " + m_serviceName);
    }
    throw IException(NetError::NoProxy, "IClient::assertConnection failed for " + m_serviceName);
}

ConnectionPtr IClient::keepConnection(ConnectionPtr connection)
{
    const std::lock_guard<std::mutex> lock(m_connectionLock);
    m_connection = connection;
    return connection;
}

ConnectionPtr IClient::connection() const
{
    const std::lock_guard<std::mutex> lock(m_connectionLock);
    return m_connection;
}

std::unique_ptr<Request> IClient::createRequest(const TWString& command)
{
    // Autodetect has to be settled first, because the test below singles out ProxyAlways alone.
    if (NetApp::sendProxyMode() == NetApp::ProxyAutodetect && !m_hasDirectEndpoint)
        NetApp::settleSendProxyMode();
    if (NetApp::sendProxyMode() != NetApp::ProxyAlways || m_hasDirectEndpoint)
        return std::unique_ptr<Request>(assertedConnection()->createRequest(m_interfaceName, command));
    auto r = std::make_unique<Request>(m_interfaceName, command);
    r->setThroughTunnel(true);
    return r;
}

bool IClient::setEndpoint(const Endpoint& endpoint)
{
    m_endpoint = endpoint;
    // A connection to the former endpoint stays in m_connection until the next assertion replaces
    // it.
    m_hasDirectEndpoint = !(endpoint == Endpoint::empty());
    return m_hasDirectEndpoint;
}

bool IClient::ping(const IVariant& value, ITime& serverTime)
{
    try {
        // Created inside the try, so that a failed assertion also answers false.
        std::unique_ptr<Request> r = createRequest("ping");
        *r << value;
        r->setTimeout(10);
        r->invoke(true, true);
        *r >> serverTime;
        return true;
    } catch (const IException& e) {
        TW_LOG(LogLevel::Info, "Net", "IClient", "ping", "Caught " << e.toString());
        return false;
    }
}

} // namespace TW
