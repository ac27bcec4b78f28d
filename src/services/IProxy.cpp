/*
 * Obtains a proxy endpoint from a service, then opens a connection to that service and turns it
 * round so that this process serves requests on it. makeProxy has to store an endpoint first,
 * because establishConnection sends nothing without one. A single lock guards the registered
 * instance and both stored results, and it is not held during the network calls.
 */
#include "services/IProxy.h"

#include "foundation/IException.h"
#include "foundation/Mutex.h"
#include "net/ConnectionManager.h"
#include "net/NetApp.h"
#include "wire/Request.h"

#include <memory>

namespace TW {

namespace {

struct ProxyState {
    Mutex lock;
    IProxy* instance = nullptr;
    std::unique_ptr<IProxy> owned;
};

ProxyState& proxyState()
{
    static ProxyState state;
    return state;
}

} // namespace

IProxy& IProxy::instance()
{
    ProxyState& state = proxyState();
    // The constructor run below takes this lock again on the same thread, so the code relies on
    // Mutex being re-entrant. That constructor also sets state.instance, which the return then
    // dereferences.
    MutexLock hold(state.lock);
    if (!state.instance)
        state.owned = std::make_unique<IProxy>();
    return *state.instance;
}

void IProxy::destroyInstance()
{
    // Declared outside the block so that the object is destroyed after this lock is released. An
    // instance constructed directly is not owned here and stays registered.
    std::unique_ptr<IProxy> owned;
    {
        ProxyState& state = proxyState();
        MutexLock hold(state.lock);
        owned = std::move(state.owned);
    }
}

IProxy::IProxy() : IClient("Proxy")
{
    ProxyState& state = proxyState();
    MutexLock hold(state.lock);
    if (state.instance)
        throw IException(NotCreated, "Proxy not created.");
    state.instance = this;
}

IProxy::~IProxy()
{
    ProxyState& state = proxyState();
    MutexLock hold(state.lock);
    if (state.instance == this)
        state.instance = nullptr;
}

bool IProxy::makeProxy(std::int32_t userOid, Endpoint& out)
{
    const std::unique_ptr<Request> r = createRequest("makeProxy");
    *r << userOid;
    r->invoke(true, true);
    // Reading into a local leaves out and the stored endpoint unchanged if the reply throws. A
    // false answer still replaces both.
    Endpoint endpoint;
    const bool ok = readProxyReply(*r, endpoint);
    {
        MutexLock hold(proxyState().lock);
        m_proxyEndpoint = endpoint;
    }
    out = endpoint;
    return ok;
}

bool IProxy::readProxyReply(Request& reply, Endpoint& endpoint)
{
    bool ok = false;
    reply >> ok >> endpoint;
    return ok;
}

bool IProxy::establishConnection(std::int32_t userOid)
{
    const Endpoint proxy = proxyEndpoint();
    if (proxy == Endpoint::empty())
        return false;
    ConnectionManager& manager = NetApp::connMgr();
    const ConnectionPtr connection = manager.connectToInterface("Proxy", false);
    if (!connection || !connection->connected())
        return false;
    Endpoint listener;
    manager.getListenerEndpoint(listener, TWString());
    Request r("Proxy", "establishConnection", RequestConnectionPtr(connection));
    r << userOid << proxy << listener;
    // Goes out before transformToServer, while this side is still the client on the connection.
    r.sendOneWay();
    // An exception below leaves this null, so it ends in the same TransformFailed as an
    // unconnected result.
    ConnectionPtr served;
    try {
        served = manager.transformToServer(connection);
    } catch (const IException&) {
    }
    if (!served || !served->connected())
        throw IException(TransformFailed, "IProxy::transformToServer failed");
    MutexLock hold(proxyState().lock);
    m_proxyConnection = served;
    return true;
}

Endpoint IProxy::proxyEndpoint()
{
    MutexLock hold(proxyState().lock);
    return m_proxyEndpoint;
}

ConnectionPtr IProxy::proxyConnection()
{
    MutexLock hold(proxyState().lock);
    return m_proxyConnection;
}

} // namespace TW
