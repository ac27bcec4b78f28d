// Serving accepted connections in both modes (a thread per connection, and the pool
// the socket monitor wakes) against the python client and burst peers: replies in
// order, one-way requests on the interface's own policy, raw bytes, unknown
// interfaces, a closed peer, a serving policy cleared under way, an empty readiness,
// many connections at once.
#include "NetTestSupport.h"
#include "ServingSupport.h"
#include "foundation/ThreadManager.h"
#include "net/ConnectionManager.h"
#include "net/ConnectionMonitor.h"
#include "net/ConnectionWork.h"
#include "net/EchoServant.h"
#include "net/NetApp.h"
#include "support/SteppedLimiterClock.h"
#include "support/TestLog.h"
#include "support/WaitUntil.h"
#include "wire/RequestText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <sys/eventfd.h>

using namespace TW;
using namespace TWTest;

namespace {

constexpr int kServingModes[] = {-1, 4};

// A connection manager in the given mode with "Echo" registered, and a loop of its
// own that accepts on 127.0.0.1 and hands each socket to the manager.
class ServingServer {
public:
    explicit ServingServer(int maxThreads)
    {
        NetApp::setMaxThreads(maxThreads);
        m_manager = std::make_unique<ConnectionManager>();
        ConnectionManager::registerInterface(InterfacePtr(makeCounted<EchoServant>()));
        Endpoint local;
        if (!m_listener.create(ISocket::KindTcp, false) || !m_listener.bind(Endpoint("127.0.0.1", 0)) ||
            !m_listener.listen(-1) || !m_listener.getLocalEndpoint(local))
            throw std::runtime_error("cannot listen");
        m_port = local.port();
        m_stop = ::eventfd(0, EFD_CLOEXEC);
        m_thread = std::thread([this] { acceptLoop(); });
    }
    ServingServer(const ServingServer&) = delete;
    ServingServer& operator=(const ServingServer&) = delete;
    ~ServingServer()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_stop, &one, sizeof one);
        m_thread.join();
        ::close(m_stop);
        m_listener.close(false);
        m_manager.reset();
        ConnectionManager::clearInterfaces();
        NetApp::setMaxThreads(-1);
    }

    int port() const { return m_port; }
    ConnectionManager& manager() { return *m_manager; }
    std::string client(const std::string& args, int* status = nullptr) const
    {
        return runCommand("python3 " + kPeersDir + "/client.py --port " + std::to_string(m_port) + " " + args +
                              " 2>&1",
                          status);
    }

private:
    void acceptLoop()
    {
        for (;;) {
            pollfd fds[2] = {{m_listener.handle(), POLLIN, 0}, {m_stop, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            if (fds[1].revents != 0)
                return;
            ISocket accepted;
            Endpoint peer;
            if ((fds[0].revents & POLLIN) && m_listener.accept(accepted, peer))
                m_manager->addConnection(makeCounted<Connection>(accepted, true, peer, Endpoint()), true);
        }
    }

    std::unique_ptr<ConnectionManager> m_manager;
    ISocket m_listener;
    int m_port = 0;
    int m_stop = -1;
    std::thread m_thread;
};

std::string modeName(int maxThreads)
{
    return maxThreads < 1 ? "free mode" : "pooled mode";
}

// Records the policy it runs on for one-way requests: how many works the policy
// named after the servant runs while it is called.
class PolicyServant : public RecordingServant {
public:
    explicit PolicyServant(const TWString& name) : RecordingServant(name) { setOneWayMode(OneWayAll); }
    bool handleRequest(Request* request) override
    {
        m_runningOnOwnPolicy = ThreadManager::getPolicy(getName())->runningCount();
        return RecordingServant::handleRequest(request);
    }
    int runningOnOwnPolicy() const { return m_runningOnOwnPolicy.load(); }

private:
    std::atomic<int> m_runningOnOwnPolicy{-1};
};

} // namespace

TEST(ConnectionServing, TwoRequestsAreAnsweredInOrder)
{
    for (const int mode : kServingModes) {
        SCOPED_TRACE(modeName(mode));
        ServingServer server(mode);
        const auto servant = makeCounted<RecordingServant>("Rec");
        ConnectionManager::registerInterface(InterfacePtr(servant));
        auto connection = makeCounted<Connection>(loopback(server.port()), 10);
        ASSERT_TRUE(connection->connected());
        // Both written before either is read.
        Request first("Echo", "echo");
        first << std::string("first");
        Request second("Rec", "note");
        for (Request* r : {&first, &second}) {
            r->finalize(true);
            connection->sendData(r->data(), r->size());
        }
        for (const char* expected : {"string:first", "string:done"}) {
            Request reply{RequestConnectionPtr(connection)};
            ASSERT_TRUE(reply.getNextMessage());
            EXPECT_EQ(briefValue(reply), expected);
        }
        // A third on the same connection runs on the same serving thread in free mode.
        Request third("Rec", "note");
        third.setConnection(RequestConnectionPtr(connection));
        third.invoke(true, true);
        const auto threads = servant->threads();
        ASSERT_EQ(threads.size(), 2u);
        if (mode < 1) {
            EXPECT_EQ(threads[0], threads[1]);
        }
    }
}

TEST(ConnectionServing, OneWayRunsOnThePolicyNamedAfterTheInterface)
{
    for (const int mode : kServingModes) {
        SCOPED_TRACE(modeName(mode));
        ServingServer server(mode);
        const auto servant = makeCounted<PolicyServant>("PeerGroup");
        ConnectionManager::registerInterface(InterfacePtr(servant));
        int status = -1;
        EXPECT_EQ(server.client("--one-way PeerGroup note s:x", &status), "");
        EXPECT_EQ(status, 0);
        ASSERT_TRUE(eventually([&] { return servant->callCount() == 1; }));
        EXPECT_EQ(servant->runningOnOwnPolicy(), 1);
        EXPECT_TRUE(ThreadManager::isRegistered("PeerGroup"));
    }
}

TEST(ConnectionServing, ClientSeesRepliesAsToolsPrintThem)
{
    for (const int mode : kServingModes) {
        SCOPED_TRACE(modeName(mode));
        ServingServer server(mode);
        const struct {
            const char* args;
            const char* output;
            int exit;
        } cases[] = {
            {"Echo echo s:hello l:258", "string:hello\nlong:258\n", 0},
            {"Echo fail l:77 s:bad", "exception 77: bad\n", 1},
            {"Echo nope", "exception 3075: Echo::nope not found\n", 1},
            {"Nope x", "exception 3074: Nope::x not found\n", 1},
            {"Echo sleep l:5 s:later", "string:later\n", 0},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.args);
            int status = -1;
            EXPECT_EQ(server.client(c.args, &status), c.output);
            EXPECT_EQ(WEXITSTATUS(status), c.exit);
        }
    }
}

TEST(ConnectionServing, UnknownInterfaceOneWayKeepsTheConnection)
{
    for (const int mode : kServingModes) {
        SCOPED_TRACE(modeName(mode));
        // Its lines afresh: a peer repeats them at will, so those of the case before would hold them back.
        TWTest::SteppedLimiterClock clock;
        LogCapture log("Net");
        ServingServer server(mode);
        auto connection = makeCounted<Connection>(loopback(server.port()), 10);
        Request oneWay("Nope", "x", RequestConnectionPtr(connection));
        oneWay.sendOneWay();
        Request echo("Echo", "echo", RequestConnectionPtr(connection));
        echo << std::string("still here");
        echo.invoke(true, true);
        EXPECT_EQ(briefValue(echo), "string:still here");
        EXPECT_EQ(log->countOf("Creating IException: code(0xc02), message: 'Nope::x not found', but not returning a "
                               "one-way."),
                  1u);
    }
}

TEST(ConnectionServing, RawBytesCloseTheConnection)
{
    for (const int mode : kServingModes) {
        SCOPED_TRACE(modeName(mode));
        // Its lines afresh: a peer repeats them at will, so those of the case before would hold them back.
        TWTest::SteppedLimiterClock clock;
        LogCapture log("Net");
        ServingServer server(mode);
        int status = -1;
        EXPECT_EQ(server.client("--raw 474554202f20485454502f312e300d0a0d0a", &status), "closed\n");
        EXPECT_EQ(status, 0);
        EXPECT_EQ(log->countOf("Disconnecting socket!"), 1u);
        // A cut message is dropped with its line, and the connection with it.
        EXPECT_EQ(server.client("--raw 5457010110000000c800000000000000", &status), "closed\n");
        // The connection is closed before the line is written.
        EXPECT_TRUE(TWTest::waitUntil(
            [&] { return log->contains("Unable to read TWRequest after determining one was available."); }));
    }
}

TEST(ConnectionServing, ClosedPeerEndsServingAndTheManagerForgetsIt)
{
    for (const int mode : kServingModes) {
        SCOPED_TRACE(modeName(mode));
        ServingServer server(mode);
        {
            auto connection = makeCounted<Connection>(loopback(server.port()), 10);
            Request echo("Echo", "echo", RequestConnectionPtr(connection));
            echo.invoke(true, true);
            EXPECT_EQ(server.manager().managedCount(), 1);
        }
        EXPECT_TRUE(eventually([&] { return server.manager().managedCount() == 0; }));
    }
}

TEST(ConnectionServing, RequestsAreServedAfterTheServingPolicyWasCleared)
{
    for (const int mode : kServingModes) {
        SCOPED_TRACE(modeName(mode));
        ServingServer server(mode);
        EXPECT_EQ(server.client("Echo echo s:before"), "string:before\n");
        // Cleared while the manager serves: the work goes to the policy made in its place.
        ThreadManager::ClearPolicy("ConnMgr");
        int status = -1;
        EXPECT_EQ(server.client("Echo echo s:after", &status), "string:after\n");
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(ThreadManager::isRegistered("ConnMgr"));
    }
}

TEST(ConnectionServing, EmptyReadinessIsOneLookAndTheConnectionIsWatchedAgain)
{
    ServingServer server(4);
    SocketPairPeer peer;
    server.manager().addConnection(peer.connection, true);
    ConnectionMonitor* monitor = server.manager().connMonitor();
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(monitor->connectionCount(), 1u);
    // As after a readiness whose data is gone: taken from the monitor, nothing to read.
    monitor->removeConnection(peer.connection);
    EXPECT_EQ(monitor->connectionCount(), 0u);
    const auto work = makeCounted<ConnectionWork>(peer.connection, false);
    work->start();
    EXPECT_FALSE(work->shouldRun());
    EXPECT_EQ(monitor->connectionCount(), 1u);
    EXPECT_TRUE(monitor->watching(peer.connection->socket().handle()));
    // And it is served when a request comes.
    Request echo("Echo", "echo");
    echo << 5;
    peer.sendRequest(echo, true);
    std::optional<Request> reply = peer.readMessage();
    ASSERT_TRUE(reply);
    EXPECT_EQ(briefValue(*reply), "long:5");
}

TEST(ConnectionServing, ManyConnectionsAtOnce)
{
    for (const int mode : kServingModes) {
        SCOPED_TRACE(modeName(mode));
        ServingServer server(mode);
        int status = -1;
        const std::string out = runCommand("python3 " + kPeersDir + "/burst.py --port " +
                                               std::to_string(server.port()) +
                                               " --conns 20 --requests 10 --deadline 60 2>&1",
                                           &status);
        EXPECT_EQ(out, "ok 200\n");
        EXPECT_EQ(status, 0);
    }
}
