#pragma once
// The network layer started for servants of a test: one TCP listener on 127.0.0.1
// (port 0) that serves the registered servants, its endpoint handed back.
#include "net/ConnectionManager.h"
#include "net/ISocket.h"
#include "net/NetApp.h"

#include <gtest/gtest.h>

namespace TWTest {

// False (with the test's failure) when the layer or the listener did not start.
inline bool startLoopbackListener(const char* name, TW::Endpoint& endpoint)
{
    using namespace TW;
    // One connection manager per process: the layer's own serves the listener too.
    NetApp::setNameServer("127.0.0.1", 1);
    if (!NetApp::realInit()) {
        ADD_FAILURE() << "the network layer did not start";
        return false;
    }
    ISocket socket;
    if (!socket.create(ISocket::KindTcp, false) || !socket.bind(Endpoint("127.0.0.1", 0)) || !socket.listen(-1) ||
        !socket.getLocalEndpoint(endpoint)) {
        ADD_FAILURE() << "no listener on 127.0.0.1";
        return false;
    }
    NetApp::connMgr().addListener(endpoint, socket, name, false, true, nullptr);
    return true;
}

} // namespace TWTest
