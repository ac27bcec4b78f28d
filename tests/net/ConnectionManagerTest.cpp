// The connection manager against servant.py on loopback: one instance, shared and
// exclusive connections, the share threshold, time-outs that must match, endpoints
// disabled by their failures, the transforms, shutdown and the threads that use the
// manager while it shuts down; the failure list's give-up.
#include "foundation/MNotificationSender.h"
#include "foundation/NameAtom.h"
#include "foundation/ThreadManager.h"
#include "net/ConnectionManager.h"
#include "net/EchoServant.h"
#include "net/NetApp.h"
#include "NetTestSupport.h"
#include "support/ManagerServingModes.h"
#include "support/PythonPeer.h"
#include "support/TempFolder.h"
#include "support/TestLog.h"
#include "support/WaitUntil.h"
#include "wire/Request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

using namespace TW;
using namespace TWTest;

namespace {

// A servant that writes how many connections it accepted.
struct CountingServant {
    TempFolder folder{"tw-cm-"};
    std::string countFile = folder.path() + "/count";
    PythonPeer peer{kPeersDir, "servant.py", {"--conn-count", countFile}};

    Endpoint endpoint() const { return loopback(peer.port()); }

    // Accepts happen in connect order, so once a new connection's echo is answered
    // every earlier connect has been counted; the probe itself is not counted.
    int acceptedBeforeProbe() const
    {
        auto probe = makeCounted<Connection>(endpoint(), 5);
        EXPECT_TRUE(probe->connected());
        Request r("Echo", "echo", RequestConnectionPtr(probe));
        r << std::string("probe");
        r.invoke(true, true);
        int count = 0;
        std::ifstream in(countFile);
        in >> count;
        return count - 1;
    }
};

// Set when the network goes offline, the first step of its shutdown.
struct OfflineSignal {
    std::mutex lock;
    std::condition_variable changed;
    bool offline = false;
};

OfflineSignal& offlineSignal()
{
    static OfflineSignal signal;
    return signal;
}

void noteOffline(const Notification&)
{
    OfflineSignal& s = offlineSignal();
    const std::lock_guard lock(s.lock);
    s.offline = true;
    s.changed.notify_all();
}

} // namespace

TEST(ConnectionManager, OneInstanceAtATime)
{
    {
        ConnectionManager first;
        EXPECT_EQ(ConnectionManager::instance(), &first);
        EXPECT_TRUE(ThreadManager::isRegistered("ConnMgr"));
        const IException e = thrownBy([] { ConnectionManager second; });
        EXPECT_EQ(e.code(), 3072);
        EXPECT_EQ(e.message(), "Attempting to start second ConnectionManager. Not Allowed.");
        EXPECT_EQ(ConnectionManager::instance(), &first);
        EXPECT_FALSE(ConnectionManager::shutDown());
    }
    EXPECT_EQ(ConnectionManager::instance(), nullptr);
    EXPECT_TRUE(ConnectionManager::shutDown());
    EXPECT_FALSE(ThreadManager::isRegistered("ConnMgr"));
    LogCapture log("Net");
    ConnectionManager again;
    EXPECT_TRUE(log->contains("Attempting to restart the connection manager after it was shutdown."));
    EXPECT_FALSE(ConnectionManager::shutDown());
}

TEST(ConnectionManager, SharedConnectionsAndTheShareThreshold)
{
    CountingServant servant;
    ConnectionManager manager;
    const Endpoint e = servant.endpoint();
    const ConnectionPtr a = manager.getConnection(e, true, 5);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->connected());
    EXPECT_EQ(manager.sharedCount(e), 1);
    EXPECT_EQ(manager.managedCount(), 1);
    // Not busy: shared.
    EXPECT_EQ(manager.getConnection(e, true, 5), a);
    // One busy connection is not shared: a second one is opened.
    ConnectionLock holdA(a);
    const ConnectionPtr b = manager.getConnection(e, true, 5);
    ASSERT_TRUE(b);
    EXPECT_NE(b, a);
    EXPECT_EQ(manager.sharedCount(e), 2);
    // From two on, the last is shared even when busy.
    ConnectionLock holdB(b);
    EXPECT_EQ(manager.getConnection(e, true, 5), b);
    // Another time-out is never reused.
    const ConnectionPtr c = manager.getConnection(e, true, 7);
    ASSERT_TRUE(c);
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
    EXPECT_EQ(c->timeout(), 7);
    EXPECT_EQ(manager.sharedCount(e), 3);
    EXPECT_EQ(servant.acceptedBeforeProbe(), 3);
    // A removed connection is no longer handed out.
    holdA.release();
    manager.removeConnection(a);
    EXPECT_EQ(manager.sharedCount(e), 2);
    EXPECT_EQ(manager.managedCount(), 2);
    EXPECT_NE(manager.getConnection(e, true, 5), a);
}

TEST(ConnectionManager, ExclusiveConnectionsAreTakenAndGivenBack)
{
    CountingServant servant;
    ConnectionManager manager;
    const Endpoint e = servant.endpoint();
    const ConnectionPtr a = manager.getConnection(e, false, 5);
    ASSERT_TRUE(a);
    EXPECT_EQ(manager.idleCount(e), 0);
    EXPECT_EQ(manager.managedCount(), 0);
    // Nothing idle: a second caller gets its own.
    const ConnectionPtr b = manager.getConnection(e, false, 5);
    ASSERT_TRUE(b);
    EXPECT_NE(b, a);
    manager.addConnection(a, false);
    EXPECT_EQ(manager.idleCount(e), 1);
    // Another time-out leaves it idle.
    const ConnectionPtr c = manager.getConnection(e, false, 6);
    ASSERT_TRUE(c);
    EXPECT_NE(c, a);
    EXPECT_EQ(manager.idleCount(e), 1);
    // The same time-out takes it out again.
    EXPECT_EQ(manager.getConnection(e, false, 5), a);
    EXPECT_EQ(manager.idleCount(e), 0);
    EXPECT_EQ(manager.sharedCount(e), 0);
    EXPECT_EQ(servant.acceptedBeforeProbe(), 3);
}

TEST(ConnectionManager, FailuresDisableAnEndpoint)
{
    struct Case {
        const char* name;
        int failuresBefore;
        bool tried;
    };
    const Case cases[] = {{"never failed", 0, true}, {"one failure", 1, true}, {"two failures", 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingServant servant;
        ConnectionManager manager;
        const Endpoint e = servant.endpoint();
        for (int i = 0; i < c.failuresBefore; ++i)
            manager.incrementFailureCount(e);
        const ConnectionPtr got = manager.getConnection(e, true, 5);
        EXPECT_EQ(static_cast<bool>(got), c.tried);
        // A success clears the count; a disabled endpoint keeps it.
        EXPECT_EQ(manager.failureCount(e), c.tried ? 0 : c.failuresBefore);
        EXPECT_EQ(servant.acceptedBeforeProbe(), c.tried ? 1 : 0);
    }
}

TEST(ConnectionManager, RefusedEndpointCountsUntilDisabled)
{
    ConnectionManager manager;
    const Endpoint e = loopback(closedPort());
    for (const bool shared : {true, false}) {
        SCOPED_TRACE(shared);
        manager.removeFromFailureList(e);
        EXPECT_FALSE(manager.getConnection(e, shared, 2));
        EXPECT_EQ(manager.failureCount(e), 1);
        EXPECT_FALSE(manager.assertConnection("127.0.0.1", e.port(), shared, 2));
        EXPECT_EQ(manager.failureCount(e), 2);
        // Disabled: not tried, not counted.
        EXPECT_FALSE(manager.getConnection(e, shared, 2));
        EXPECT_EQ(manager.failureCount(e), 2);
    }
    // A failed shared connection stays registered and is tried again later.
    EXPECT_EQ(manager.sharedCount(e), 1);
    EXPECT_EQ(manager.idleCount(e), 0);
}

namespace {

// A client connection on loopback and the socket a listener accepted for it.
struct LoopbackPair {
    ISocket listener;
    Endpoint bound;
    ConnectionPtr client;
    ISocket accepted;
};

void connectLoopbackPair(LoopbackPair& pair)
{
    ASSERT_TRUE(pair.listener.create(ISocket::KindTcp, false));
    ASSERT_TRUE(pair.listener.bind(loopback(0)));
    ASSERT_TRUE(pair.listener.listen(4));
    ASSERT_TRUE(pair.listener.getLocalEndpoint(pair.bound));
    pair.client = makeCounted<Connection>(pair.bound, 5);
    ASSERT_TRUE(pair.client->connected());
    Endpoint peer;
    ASSERT_TRUE(pair.listener.accept(pair.accepted, peer));
}

} // namespace

TEST(ConnectionManager, TransformToClient)
{
    ConnectionManager manager;
    LoopbackPair pair;
    ASSERT_NO_FATAL_FAILURE(connectLoopbackPair(pair));
    const ConnectionPtr& client = pair.client;
    const auto server = makeCounted<Connection>(pair.accepted, true, Endpoint(), Endpoint());

    const ConnectionPtr turned = manager.transformToClient(server);
    EXPECT_FALSE(turned->serverSide());
    EXPECT_FALSE(turned->mayConnect());
    EXPECT_EQ(turned->remoteEndpoint(), client->localEndpoint());
    EXPECT_FALSE(server->socketValid());
    EXPECT_EQ(manager.managedCount(), 0);
    // The turned connection carries bytes on the same socket.
    const char hello[] = "hi";
    turned->sendData(hello, 2);
    char got[2] = {};
    client->readFully(got, 2);
    EXPECT_EQ(std::string(got, 2), "hi");

    for (const ConnectionPtr& wrong : {ConnectionPtr(client), ConnectionPtr(), ConnectionPtr(server)}) {
        const IException e = thrownBy([&] { manager.transformToClient(wrong); });
        EXPECT_EQ(e.code(), 3079);
        EXPECT_EQ(e.message(), "ConnectionManager::transformToClient failed");
    }
}

TEST(ConnectionManager, TransformToServer)
{
    // Without a listener: the manager serves what it turned around itself, in each mode.
    for (const TWTest::ManagerServingMode& mode : TWTest::kManagerServingModes) {
        SCOPED_TRACE(mode.name);
        const TWTest::ServingModeOfManager serving(mode);
        ConnectionManager manager;
        LoopbackPair pair;
        ASSERT_NO_FATAL_FAILURE(connectLoopbackPair(pair));
        const ConnectionPtr& client = pair.client;
        const Endpoint& bound = pair.bound;
        manager.addConnection(client, true);
        ASSERT_EQ(manager.sharedCount(bound), 1);
        const auto far = makeCounted<Connection>(pair.accepted, false, Endpoint(), Endpoint());

        const ConnectionPtr turned = manager.transformToServer(client);
        EXPECT_TRUE(turned->serverSide());
        EXPECT_EQ(turned->remoteEndpoint(), bound);
        EXPECT_EQ(turned->localEndpoint().port(), client->localEndpoint().port());
        EXPECT_FALSE(client->socketValid());
        // The client is no longer shared; the served connection is kept by the manager.
        EXPECT_EQ(manager.sharedCount(bound), 0);
        EXPECT_EQ(manager.managedCount(), 1);
        // The served connection carries requests on the same socket, and is served.
        ConnectionManager::registerInterface(InterfacePtr(makeCounted<EchoServant>()));
        for (const char* text : {"ok", "and again"}) {
            Request echo("Echo", "echo", RequestConnectionPtr(far));
            echo << std::string(text);
            std::string got;
            try {
                echo.invoke(true, true);
                echo >> got;
            } catch (const IException& e) {
                ADD_FAILURE() << "not served: " << e.toString();
            }
            EXPECT_EQ(got, text);
        }
        ConnectionManager::clearInterfaces();

        for (const ConnectionPtr& wrong : {ConnectionPtr(turned), ConnectionPtr(), ConnectionPtr(client)}) {
            const IException e = thrownBy([&] { manager.transformToServer(wrong); });
            EXPECT_EQ(e.code(), 3079);
            EXPECT_EQ(e.message(), "ConnectionManager::transformToServer failed");
        }
    }
}

TEST(ConnectionManager, ShutdownDisconnectsManagedConnections)
{
    CountingServant servant;
    ConnectionPtr idle;
    ConnectionPtr busy;
    {
        // Still held while the manager goes.
        ConnectionLock hold;
        ConnectionManager manager;
        idle = manager.getConnection(servant.endpoint(), true, -1);
        ASSERT_TRUE(idle);
        busy = manager.getConnection(servant.endpoint(), true, 5);
        ASSERT_TRUE(busy);
        manager.incrementFailureCount(loopback(1));
        hold.assign(busy);
    }
    EXPECT_FALSE(idle->connected());
    // The busy one had its socket shut down under its user: a reader sees the end.
    char byte = 0;
    EXPECT_EQ(::recv(busy->socket().handle(), &byte, 1, MSG_DONTWAIT), 0);
    // After shutdown the failure list takes nothing and throws nothing.
    ConnectionManager::addToFailureList(loopback(1));
    ConnectionManager next;
    EXPECT_EQ(next.failureCount(loopback(1)), 0);
}

// A thread the manager does not join (a push download's, a peer's) uses it while the
// network shuts down on another: the manager stays whole until that use has ended, a
// use inside it does not wait for itself, and once it is gone nothing runs on it.
TEST(ConnectionManager, AUseOnAThreadItDoesNotJoinHoldsOffTheShutdown)
{
    ASSERT_TRUE(NetApp::realInit());
    NetApp::connMgr();
    NotifyViaFunction listener(&noteOffline);
    NetApp::notifier().addListener(atom("NetworkStatusChange"), &listener);
    offlineSignal().offline = false;
    constexpr int kUses = 2000;
    int uses = 0;
    bool stayedWhole = true;
    bool nestedRan = false;
    std::promise<void> entered;
    std::thread user([&] {
        const bool ran = ConnectionManager::withInstance([&](ConnectionManager& manager) {
            entered.set_value();
            {
                OfflineSignal& s = offlineSignal();
                std::unique_lock lock(s.lock);
                EXPECT_TRUE(s.changed.wait_for(lock, std::chrono::minutes(1), [&] { return s.offline; }));
            }
            // The shutdown has begun: everything here runs on the manager it is tearing down.
            const Endpoint gone = loopback(9);
            for (; uses < kUses; ++uses) {
                manager.incrementFailureCount(gone);
                manager.removeFromFailureList(gone);
                stayedWhole =
                    stayedWhole && ConnectionManager::instance() == &manager && !ConnectionManager::shutDown();
            }
            nestedRan = ConnectionManager::withInstance([&](ConnectionManager& inner) { EXPECT_EQ(&inner, &manager); });
        });
        EXPECT_TRUE(ran);
    });
    entered.get_future().wait();
    std::thread closing([] { NetApp::shutdown(); });
    closing.join();
    user.join();
    NetApp::notifier().removeListener(atom("NetworkStatusChange"), &listener);
    EXPECT_EQ(uses, kUses);
    EXPECT_TRUE(stayedWhole);
    EXPECT_TRUE(nestedRan);
    EXPECT_EQ(ConnectionManager::instance(), nullptr);
    EXPECT_FALSE(ConnectionManager::withInstance([](ConnectionManager&) { ADD_FAILURE() << "used after shutdown"; }));
}

namespace {

// Connects this network namespace has sent to the loopback port and that wait for an answer
// (SYN_SENT in /proc/net/tcp).
int connectsWaitingOn(int port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", static_cast<unsigned>(port));
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (remote == wanted && state == "02")
            ++count;
    }
    return count;
}

} // namespace

// A thread the manager does not join connecting through it (a group's member, the log sink):
// the manager is used only around its table steps. It may go while the connect waits on a
// peer that does not answer, and what that connect gives afterwards is nothing.
TEST(ConnectionManager, AConnectUnderWayDoesNotHoldOffTheManagersEnd)
{
    EXPECT_FALSE(ConnectionManager::currentConnection(loopback(9), true, 1)) << "no manager";
    CountingServant servant;
    PythonPeer deaf(kPeersDir, "servant.py", {"--mode", "deaf"});
    std::vector<ConnectionPtr> fillers;
    for (int i = 0; i < 8; ++i) {
        fillers.push_back(makeCounted<Connection>(loopback(deaf.port()), 1));
        if (!fillers.back()->connected())
            break;
    }
    ASSERT_FALSE(fillers.back()->connected()) << "the queue never filled";
    auto manager = std::make_unique<ConnectionManager>();
    // On a live manager it is the manager's own connect: shared, and counted.
    const ConnectionPtr live = ConnectionManager::currentConnection(servant.endpoint(), true, 5);
    ASSERT_TRUE(live && live->connected());
    EXPECT_EQ(manager->sharedCount(servant.endpoint()), 1);
    EXPECT_EQ(ConnectionManager::currentConnection(servant.endpoint(), true, 5), live);

    std::atomic<bool> returned{false};
    ConnectionPtr late = live;
    std::thread user([&] {
        late = ConnectionManager::currentConnection(loopback(deaf.port()), true, 60);
        returned = true;
    });
    ASSERT_TRUE(waitUntil([&] { return connectsWaitingOn(deaf.port()) > 0; }, 60));
    manager.reset();
    // The manager went while the connect still waited: only the peer's end can end it now.
    EXPECT_FALSE(returned.load());
    deaf.stop();
    user.join();
    EXPECT_FALSE(late);
}

TEST(FailureList, GivesUpOnTheThirtiethFailure)
{
    struct Case {
        int failures;
        int count;
        bool givenUp;
    };
    const Case cases[] = {{1, 1, false}, {29, 29, false}, {30, 0, true}, {31, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failures);
        ConnectionManager manager;
        const Endpoint e("10.9.8.7", 4000);
        LogCapture log("Net");
        for (int i = 0; i < c.failures; ++i)
            ConnectionManager::addToFailureList(e);
        EXPECT_EQ(manager.failureCount(e), c.count);
        EXPECT_EQ(log->contains("Giving up on 10.9.8.7 (4000) after 30 failures."), c.givenUp);
    }
    ConnectionManager manager;
    const Endpoint e("10.9.8.7", 4001);
    for (int i = 1; i < 30; ++i)
        EXPECT_EQ(manager.incrementFailureCount(e), i);
    EXPECT_EQ(manager.incrementFailureCount(e), 30);
    EXPECT_EQ(manager.failureCount(e), 0);
}

TEST(FailureList, SilentWithoutAManager)
{
    ASSERT_EQ(ConnectionManager::instance(), nullptr);
    LogCapture log("Net");
    ConnectionManager::addToFailureList(Endpoint("10.9.8.7", 4000));
    EXPECT_FALSE(log->contains("Couldn't call incrementFailureCount"));
    ConnectionManager manager;
    EXPECT_EQ(manager.failureCount(Endpoint("10.9.8.7", 4000)), 0);
}

TEST(ServiceLocation, InterfaceDownForAnUnknownName)
{
    ConnectionManager manager;
    EXPECT_FALSE(manager.interfaceDown("Supervisor"));
    Endpoint local;
    EXPECT_FALSE(manager.namedEndpoint("Supervisor", local));
    manager.setNamedEndpoint("Supervisor", loopback(5000));
    ASSERT_TRUE(manager.namedEndpoint("Supervisor", local));
    EXPECT_EQ(local, loopback(5000));
    // A local endpoint alone says nothing about the server.
    EXPECT_FALSE(manager.interfaceDown("Supervisor"));
}
