// The network layer's start on this host and its singletons: the connection manager
// made on first use, refused after its shutdown until one is installed, and dropped
// with the layer.
#include "net/ConnectionManager.h"
#include "net/NetApp.h"
#include "support/TestLog.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace TWTest;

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
