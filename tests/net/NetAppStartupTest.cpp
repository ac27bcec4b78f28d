// The network layer's start on this host and its singletons: the connection manager
// made on first use, refused after its shutdown until one is installed, and dropped
// with the layer. A recheck of the network (what every failed service connection
// runs) on a machine whose only interfaces are loopback or link-local keeps the
// address the start chose, so that the external address and the listener endpoints
// keep their host: each such case in a network namespace of its own (skipped where
// none may be made).
#include "NetTestSupport.h"

#include "net/ConnectionManager.h"
#include "net/NetApp.h"
#include "support/TestLog.h"
#include "support/Thrown.h"

#include "foundation/MNotificationSender.h"
#include "foundation/NameAtom.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

using namespace TW;
using namespace TWTest;

namespace {

std::atomic<int> g_statusChanges{0};

void countStatusChange(const Notification&)
{
    ++g_statusChanges;
}

} // namespace

TEST(NetAppStartup, OneStatusChangePerChange)
{
    NotifyViaFunction listener(&countStatusChange);
    NetApp::notifier().addListener(atom("NetworkStatusChange"), &listener);
    g_statusChanges = 0;
    NetApp::goOnline();
    EXPECT_TRUE(NetApp::isOnline());
    EXPECT_EQ(g_statusChanges.load(), 1);
    // Already online: no change.
    NetApp::goOnline();
    EXPECT_TRUE(NetApp::networkAvailable());
    EXPECT_EQ(g_statusChanges.load(), 1);
    EXPECT_TRUE(NetApp::goOffline());
    EXPECT_FALSE(NetApp::goOffline());
    EXPECT_EQ(g_statusChanges.load(), 2);
    // Offline with an interface: the recheck brings it back.
    EXPECT_TRUE(NetApp::recheckNetwork());
    EXPECT_EQ(g_statusChanges.load(), 3);
    NetApp::shutdown();
    EXPECT_EQ(g_statusChanges.load(), 4);
    NetApp::notifier().removeListener(atom("NetworkStatusChange"), &listener);
}

TEST(NetAppStartup, StartsAndShutsDown)
{
    LogCapture log("Net");
    // Every host running the tests has an interface with an address.
    EXPECT_TRUE(NetApp::realInit());
    EXPECT_TRUE(NetApp::isOnline());
    EXPECT_FALSE(NetApp::getHostIPAddress().empty());
    EXPECT_TRUE(log->contains("We have "));
    EXPECT_EQ(ConnectionManager::instance(), &NetApp::connMgr());
    EXPECT_TRUE(NetApp::recheckNetwork());
    NetApp::shutdown();
    EXPECT_FALSE(NetApp::isOnline());
    EXPECT_EQ(ConnectionManager::instance(), nullptr);

    const IException e = thrownBy([] { NetApp::connMgr(); });
    EXPECT_EQ(e.code(), 5);
    EXPECT_EQ(e.message(), "Cannot implicitly create new ConnectionManager after ConnectionManager shutdown. Use "
                           "NetApp::connMgr ( new ConnectionManager() ) instead.");
    // A new start installs a new manager.
    EXPECT_TRUE(NetApp::realInit());
    EXPECT_NE(ConnectionManager::instance(), nullptr);
    EXPECT_TRUE(log->contains("Attempting to restart the connection manager after it was shutdown."));
    NetApp::shutdown();
}

TEST(NetAppStartup, DisableIsForGood)
{
    EXPECT_TRUE(NetApp::realInit());
    EXPECT_TRUE(NetApp::enabled());
    NetApp::disable();
    EXPECT_FALSE(NetApp::enabled());
    EXPECT_FALSE(NetApp::isOnline());
    EXPECT_EQ(ConnectionManager::instance(), nullptr);
    EXPECT_FALSE(NetApp::realInit());
    EXPECT_FALSE(NetApp::recheckNetwork());
}

namespace {

// The address the start chose (TW_RECHECK_ADDRESS), kept through two rechecks by the
// layer, the external address and a TCP listener's endpoint.
void expectAddressKeptThroughRechecks()
{
    const char* wanted = std::getenv("TW_RECHECK_ADDRESS");
    ASSERT_TRUE(wanted);
    ASSERT_TRUE(NetApp::realInit());
    ASSERT_EQ(NetApp::getHostIPAddress(), wanted);
    const std::uint16_t port = NetApp::connMgr().addListenerOnPort(0, TWString(), false, nullptr, true);
    for (int recheck = 1; recheck <= 2; ++recheck) {
        SCOPED_TRACE("recheck " + std::to_string(recheck));
        EXPECT_TRUE(NetApp::recheckNetwork());
        EXPECT_TRUE(NetApp::isOnline());
        EXPECT_EQ(NetApp::getHostIPAddress(), wanted);
        EXPECT_EQ(NetApp::getExternalAddress(), wanted);
        Endpoint listener;
        EXPECT_TRUE(NetApp::connMgr().getListenerEndpoint(listener, TWString()));
        EXPECT_EQ(listener, Endpoint(wanted, port));
    }
    NetApp::shutdown();
}

} // namespace

TEST(NetworkRecheckChild, DISABLED_KeepsTheAddress)
{
    expectAddressKeptThroughRechecks();
}

TEST(NetworkRecheck, OnlyLoopbackUp)
{
    if (!networkNamespacesAllowed())
        GTEST_SKIP() << "no network namespace may be made here";
    expectPassesInNamespace("ip link set lo up && export TW_RECHECK_ADDRESS=127.0.0.1",
                            "NetworkRecheckChild.DISABLED_KeepsTheAddress");
}

TEST(NetworkRecheck, OnlyALinkLocalAddress)
{
    if (!networkNamespacesAllowed())
        GTEST_SKIP() << "no network namespace may be made here";
    expectPassesInNamespace("ip link add v0 type veth peer name v1 && ip link set v0 up && ip link set v1 up && "
                            "ip addr add 169.254.7.7/16 dev v0 && export TW_RECHECK_ADDRESS=169.254.7.7",
                            "NetworkRecheckChild.DISABLED_KeepsTheAddress");
}
