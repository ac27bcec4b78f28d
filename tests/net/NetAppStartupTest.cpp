// The network layer's start on this host and its singletons: the connection manager
// made on first use, refused after its shutdown until one is installed, and dropped
// with the layer.
#include "net/ConnectionManager.h"
#include "net/NetApp.h"
#include "support/TestLog.h"
#include "support/Thrown.h"

#include "foundation/MNotificationSender.h"
#include "foundation/NameAtom.h"

#include <gtest/gtest.h>

#include <atomic>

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
