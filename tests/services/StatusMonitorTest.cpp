// The status servant over a real listener on 127.0.0.1: "ping" answered by the
// dispatch, its own commands declined, the status block one byte 1.
#include "foundation/IException.h"
#include "foundation/Time.h"
#include "net/ConnectionManager.h"
#include "net/IClient.h"
#include "net/NetApp.h"
#include "services/StatusMonitor.h"
#include "wire/Request.h"

#include <gtest/gtest.h>

using namespace TW;

// Registers the servant, opens a listener and talks to it through a plain client, then asks the
// same servant object directly for its status and name.
TEST(StatusMonitor, PingIsAnsweredAndEveryOtherCommandDeclined)
{
    ASSERT_TRUE(NetApp::realInit());
    const auto servant = makeCounted<StatusMonitor_i>(nullptr);
    ConnectionManager::registerInterface(InterfacePtr(servant));
    // Port 0 asks for a free port, so the client has to dial the returned number.
    const std::uint16_t port = NetApp::connMgr().addListenerOnPort(0, TWString(), false, nullptr, true);
    ASSERT_NE(port, 0);
    {
        IClient client("StatusMonitor");
        ASSERT_TRUE(client.setEndpoint(Endpoint("127.0.0.1", port)));
        ITime serverTime;
        EXPECT_TRUE(client.ping(IVariant(1), serverTime));
        // "getStatus" is declined although the servant has a method of that name: the method is
        // reached only by the direct call below.
        for (const char* command : {"getStatus", "status", "shutdown"}) {
            SCOPED_TRACE(command);
            std::unique_ptr<Request> request = client.createRequest(command);
            EXPECT_THROW(request->invoke(true, true), IException);
        }
    }
    EXPECT_EQ(servant->getStatus(), Blob{1});
    EXPECT_EQ(servant->getName(), "StatusMonitor");
    ConnectionManager::unregisterInterface("StatusMonitor");
    NetApp::shutdown();
}
