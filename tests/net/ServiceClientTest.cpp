// Service clients against servant.py and nameserver.py: a direct endpoint or the name
// service, requests on the connection or detached for the tunnel by the send-proxy
// mode, a ping that fails on an error, and an unreachable service.
#include "foundation/Time.h"
#include "foundation/Variant.h"
#include "net/ConnectionManager.h"
#include "net/IClient.h"
#include "net/NetApp.h"
#include "NetTestSupport.h"
#include "support/PythonPeer.h"
#include "support/TestLog.h"
#include "wire/Request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace TW;
using namespace TWTest;

namespace {

// The layer up for one test, and down after it, with the send-proxy mode put back.
struct ClientLayer {
    ClientLayer() { EXPECT_TRUE(NetApp::realInit()); }
    ~ClientLayer()
    {
        NetApp::UseSendProxy(NetApp::ProxyNever);
        NetApp::shutdown();
    }
    ClientLayer(const ClientLayer&) = delete;
    ClientLayer& operator=(const ClientLayer&) = delete;
};

} // namespace

TEST(ServiceClient, RequestsBySendProxyMode)
{
    PythonPeer servant(kPeersDir, "servant.py", {});
    PythonPeer ns(kPeersDir, "nameserver.py", {"--serve", "Echo=127.0.0.1:" + std::to_string(servant.port())});
    NetApp::setNameServer("127.0.0.1", static_cast<std::uint16_t>(ns.port()));
    ClientLayer layer;
    struct Case {
        const char* name;
        int mode;
        bool direct;
        bool tunnel;
        int modeAfter;
    };
    const Case cases[] = {
        {"never, by name", NetApp::ProxyNever, false, false, NetApp::ProxyNever},
        {"autodetect settles on never", NetApp::ProxyAutodetect, false, false, NetApp::ProxyNever},
        {"autodetect with a direct endpoint stays", NetApp::ProxyAutodetect, true, false, NetApp::ProxyAutodetect},
        {"always, by name: detached for the tunnel", NetApp::ProxyAlways, false, true, NetApp::ProxyAlways},
        {"always with a direct endpoint", NetApp::ProxyAlways, true, false, NetApp::ProxyAlways},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NetApp::UseSendProxy(c.mode);
        IClient client("Echo");
        if (c.direct) {
            EXPECT_TRUE(client.setEndpoint(loopback(servant.port())));
        }
        std::unique_ptr<Request> r = client.createRequest("echo");
        EXPECT_EQ(r->throughTunnel(), c.tunnel);
        EXPECT_EQ(NetApp::sendProxyMode(), c.modeAfter);
        EXPECT_EQ(static_cast<bool>(client.connection()), !c.tunnel);
        if (!c.tunnel) {
            EXPECT_EQ(client.connection()->remoteEndpoint(), loopback(servant.port()));
            *r << std::string("hi");
            r->invoke(true, true);
            std::string text;
            *r >> text;
            EXPECT_EQ(text, "hi");
        }
    }
    IClient client("Echo");
    EXPECT_TRUE(client.setEndpoint(loopback(1)));
    EXPECT_FALSE(client.setEndpoint(Endpoint()));
    EXPECT_FALSE(client.hasDirectEndpoint());
}

TEST(ServiceClient, UnreachableServicesAndPing)
{
    PythonPeer servant(kPeersDir, "servant.py", {});
    PythonPeer ns(kPeersDir, "nameserver.py", {"--serve", "Echo=127.0.0.1:" + std::to_string(servant.port())});
    NetApp::setNameServer("127.0.0.1", static_cast<std::uint16_t>(ns.port()));
    ClientLayer layer;
    IClient unknown("Nope");
    const IException e = thrownBy([&] { unknown.assertConnection(); });
    EXPECT_EQ(e.code(), 3079);
    EXPECT_EQ(e.message(), "IClient::assertConnection failed for Nope");
    IClient refused("Echo");
    refused.setEndpoint(loopback(closedPort()));
    EXPECT_EQ(thrownBy([&] { refused.assertConnection(); }).message(), "IClient::assertConnection failed for Echo");

    // The servant knows no "ping": the error is logged and the answer is false.
    IClient echo("Echo");
    LogCapture log("Net");
    ITime serverTime;
    EXPECT_FALSE(echo.ping(IVariant(1), serverTime));
    EXPECT_TRUE(log->contains("Caught ") && log->contains("Unknown command"));
    EXPECT_TRUE(echo.connection());
}

// One client asked for requests on several threads at once (the services' clients are shared
// by the program's threads): each request goes on a connection to the service, and the
// connection the client keeps is never written by one thread while another reads it.
TEST(ServiceClient, RequestsOnSeveralThreadsAtOnce)
{
    PythonPeer servant(kPeersDir, "servant.py", {});
    PythonPeer ns(kPeersDir, "nameserver.py", {"--serve", "Echo=127.0.0.1:" + std::to_string(servant.port())});
    NetApp::setNameServer("127.0.0.1", static_cast<std::uint16_t>(ns.port()));
    ClientLayer layer;
    for (const bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "a direct endpoint" : "by name");
        IClient client("Echo");
        if (direct) {
            ASSERT_TRUE(client.setEndpoint(loopback(servant.port())));
        }
        constexpr int kThreads = 4;
        constexpr int kEach = 50;
        std::atomic<int> onTheService{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < kEach; ++i) {
                    const std::unique_ptr<Request> r = client.createRequest("echo");
                    const ConnectionPtr kept = client.connection();
                    onTheService += !r->throughTunnel() && kept && kept->remoteEndpoint() == loopback(servant.port());
                }
            });
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(onTheService.load(), kThreads * kEach);
        std::unique_ptr<Request> r = client.createRequest("echo");
        *r << std::string("after");
        r->invoke(true, true);
        std::string text;
        *r >> text;
        EXPECT_EQ(text, "after");
    }
}
