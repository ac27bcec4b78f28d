// Client connections against python peers on loopback: opening (options, time-outs,
// refusals), closed and reset peers, what waits on a connection's end, the one retry of
// a send, reads that wait, the recursive lock, and invocation of requests against
// servant.py.
#include "net/Connection.h"
#include "NetTestSupport.h"
#include "net/ConnectionManager.h"
#include "support/PythonPeer.h"
#include "support/SteppedLimiterClock.h"
#include "support/TestLog.h"
#include "wire/Request.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>

using namespace TW;
using namespace TWTest;

namespace {

// Waits without limit until the peer's end of the connection shows (a reset or close).
void waitForPeerEnd(Connection& c)
{
    ASSERT_TRUE(c.waitForData());
}

} // namespace

TEST(Connection, OpensWithItsOptionsAndLogs)
{
    PythonPeer servant(kPeersDir, "servant.py", {});
    LogCapture log("Net");
    auto c = makeCounted<Connection>(loopback(servant.port()), 5);
    ASSERT_TRUE(c->connected());
    const int fd = c->socket().handle();
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_KEEPALIVE), 0);
    linger l{};
    socklen_t size = sizeof l;
    ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_LINGER, &l, &size), 0);
    EXPECT_EQ(l.l_onoff, 0);
    EXPECT_TRUE(log->contains("Connected to: 127.0.0.1, " + std::to_string(servant.port()) +
                              ", using local address: 127.0.0.1, "));
    EXPECT_EQ(c->localEndpoint().host(), "127.0.0.1");
    EXPECT_FALSE(c->serverSide());
    EXPECT_TRUE(c->reapable());

    // A new socket drops the session key.
    c->setSecureAlgorithm(std::make_unique<DefaultSecureAlgorithm>());
    EXPECT_TRUE(c->hasSecureAlgorithm());
    c->disconnect();
    EXPECT_TRUE(log->contains("Disconnected from: 127.0.0.1, "));
    EXPECT_TRUE(c->reconnect());
    EXPECT_FALSE(c->hasSecureAlgorithm());
    EXPECT_EQ(thrownBy([&] { c->secureAlgorithm(); }).code(), NetError::NotSecure);

    // With connecting off a closed connection stays closed.
    c->disconnect();
    c->setMayConnect(false);
    EXPECT_FALSE(c->reconnect());
    EXPECT_FALSE(c->connected());
}

TEST(Connection, RefusedPortLeavesItClosed)
{
    struct Case {
        int timeout;
        const char* logged;
    };
    const Case cases[] = {{-1, "Connect failed to: 127.0.0.1 ("}, {3, "NB Connect failed connecting to 127.0.0.1 ("}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeout);
        LogCapture log("Net");
        auto connection = makeCounted<Connection>(loopback(closedPort()), c.timeout);
        EXPECT_FALSE(connection->connected());
        EXPECT_FALSE(connection->socketValid());
        EXPECT_TRUE(log->contains(c.logged));
    }
}

TEST(Connection, ConnectTimesOutOnAFullBacklog)
{
    PythonPeer deaf(kPeersDir, "servant.py", {"--mode", "deaf"});
    // Fill the queue of the listener that never accepts until a connect goes unanswered.
    std::vector<CountedPointer<Connection>> fillers;
    for (int i = 0; i < 8; ++i) {
        fillers.push_back(makeCounted<Connection>(loopback(deaf.port()), 1));
        if (!fillers.back()->connected())
            break;
    }
    ASSERT_FALSE(fillers.back()->connected()) << "the queue never filled";
    // Afresh: the last filler's time-out was a line of the same kind.
    TWTest::SteppedLimiterClock clock;
    LogCapture log("Net");
    auto c = makeCounted<Connection>(loopback(deaf.port()), 3);
    EXPECT_FALSE(c->connected());
    EXPECT_FALSE(c->socketValid());
    EXPECT_TRUE(log->contains("NB Connect timed out connecting to 127.0.0.1 (" + std::to_string(deaf.port()) + ")"));
}

TEST(Connection, ClosedAndResetPeers)
{
    struct Case {
        const char* mode;
        const char* text;
    };
    const Case cases[] = {{"close", "Connection closed gracefully but unexpectedly: "},
                          {"reset", "Connection reset by peer"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        PythonPeer servant(kPeersDir, "servant.py", {"--mode", c.mode});
        auto connection = makeCounted<Connection>(loopback(servant.port()), 5);
        ASSERT_TRUE(connection->connected());
        Request r("Echo", "echo");
        r.finalize(true);
        connection->sendData(r.data(), r.size());
        waitForPeerEnd(*connection);
        char byte = 0;
        if (std::string(c.mode) == "close") {
            EXPECT_EQ(connection->peekData(&byte, 1), 0);
        }
        const IException e = thrownBy([&] { connection->recvData(&byte, 1); });
        EXPECT_EQ(e.code(), 3101);
        EXPECT_NE(e.message().find(c.text), std::string::npos) << e.message();
        EXPECT_FALSE(connection->connected());
        // The next check of the client connection opens it again.
        EXPECT_TRUE(connection->checkConnection());
    }
}

// What waits on a connection's end is told once when it closes, whoever closes it, and
// never when its socket goes on to another connection or the connection itself goes.
TEST(Connection, WhenClosedTellsOfItsEndOnce)
{
    PythonPeer servant(kPeersDir, "servant.py", {"--mode", "close"});
    enum class End { ByItsPeer, Here, SocketHandedOn, Gone };
    struct Case {
        const char* name;
        End end;
        bool told;
    };
    const Case cases[] = {{"closed by its peer", End::ByItsPeer, true},
                          {"closed here", End::Here, true},
                          {"its socket handed on", End::SocketHandedOn, false},
                          {"gone while open", End::Gone, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int told = 0;
        auto connection = makeCounted<Connection>(loopback(servant.port()), 5);
        ASSERT_TRUE(connection->connected());
        ASSERT_TRUE(connection->whenClosed([&told] { ++told; }));
        switch (c.end) {
        case End::ByItsPeer: {
            Request r("Echo", "echo");
            r.finalize(true);
            connection->sendData(r.data(), r.size());
            waitForPeerEnd(*connection);
            char byte = 0;
            thrownBy([&] { connection->recvData(&byte, 1); });
            break;
        }
        case End::Here:
            connection->disconnect();
            break;
        case End::SocketHandedOn: {
            ISocket handedOn(connection->socket());
            connection->detachSocket();
            handedOn.close(true);
            break;
        }
        case End::Gone:
            connection.reset();
            break;
        }
        if (connection) {
            // Closed now: a second close tells nothing, and nothing more is taken.
            connection->disconnect();
            EXPECT_FALSE(connection->whenClosed([&told] { ++told; }));
        }
        EXPECT_EQ(told, c.told ? 1 : 0);
    }
}

TEST(Connection, SendIsRetriedOnceAfterReconnecting)
{
    // The servant resets a connection once it has read a request from it, so the
    // retry on the new connection is never reset before it is sent.
    PythonPeer servant(kPeersDir, "servant.py", {"--mode", "reset"});
    auto c = makeCounted<Connection>(loopback(servant.port()), 5);
    ASSERT_TRUE(c->connected());
    Request r("Echo", "echo");
    r.finalize(false);
    c->sendData(r.data(), r.size());
    waitForPeerEnd(*c);
    {
        LogCapture log("Net");
        c->sendData(r.data(), r.size());
        EXPECT_TRUE(log->contains("Performing reconnect logic on supposedly open connection: "));
        EXPECT_TRUE(log->contains("Retrying send."));
        EXPECT_TRUE(c->connected());
    }
    // Without a reconnect the send fails naming the peer.
    waitForPeerEnd(*c);
    c->setMayConnect(false);
    ConnectionManager manager;
    const int before = manager.failureCount(c->remoteEndpoint());
    LogCapture log("Net");
    const IException e = thrownBy([&] { c->sendData(r.data(), r.size()); });
    EXPECT_EQ(e.message().rfind("HOST='127.0.0.1', PORT=(" + std::to_string(servant.port()) + ") : Connection: errno (",
                                0),
              0u)
        << e.message();
    EXPECT_TRUE(log->contains("Reconnect failed. Throwing!."));
    EXPECT_EQ(manager.failureCount(c->remoteEndpoint()), before + 1);
}

TEST(Connection, ReadFullyWaitsThenTimesOut)
{
    PythonPeer peer(kPeersDir, "tcp_peer.py", {"--mode", "send", "--data", "01020304"});
    auto c = makeCounted<Connection>(loopback(peer.port()), 1);
    ASSERT_TRUE(c->connected());
    ConnectionManager manager;
    const int before = manager.failureCount(c->remoteEndpoint());
    std::uint8_t buffer[10] = {};
    const IException e = thrownBy([&] { c->readFully(buffer, sizeof buffer); });
    EXPECT_EQ(e.code(), NetError::TimedOut);
    EXPECT_EQ(e.message(), "Connection: errno (10060): Connection timed out");
    EXPECT_EQ(buffer[3], 4);
    EXPECT_FALSE(c->connected());
    EXPECT_EQ(manager.failureCount(c->remoteEndpoint()), before + 1);
}

TEST(Connection, ReaderWokenByShutdownFromAnotherThread)
{
    PythonPeer peer(kPeersDir, "tcp_peer.py", {"--mode", "hold"});
    auto c = makeCounted<Connection>(loopback(peer.port()), -1);
    ASSERT_TRUE(c->connected());
    ISocket other(c->socket());
    std::thread stopper([&] {
        // The reader may or may not be waiting yet: either way it must not hang.
        other.shutdownCopy(false);
    });
    std::uint8_t byte = 0;
    const IException e = thrownBy([&] {
        c->waitForData();
        c->recvData(&byte, 1);
    });
    stopper.join();
    EXPECT_TRUE(e.code() == 3087 || e.code() == 3101) << e.toString();
    EXPECT_FALSE(c->connected());
}

TEST(Connection, InvalidSocketIsNotASocket)
{
    Connection c;
    std::uint8_t byte = 0;
    EXPECT_EQ(thrownBy([&] { c.recvData(&byte, 1); }).code(), 3087);
    EXPECT_EQ(thrownBy([&] { c.waitForData(0, 0); }).code(), 3087);
    EXPECT_FALSE(c.mayConnect());
    EXPECT_EQ(c.timeout(), -1);
}

TEST(ConnectionLock, RecursiveLockRemembersTheFirstTime)
{
    auto c = makeCounted<Connection>();
    EXPECT_FALSE(c->locked());
    EXPECT_EQ(c->lockedSince(), 0);
    c->lock();
    const std::int64_t first = c->lockedSince();
    EXPECT_GT(first, 0);
    {
        ConnectionLock inner(c);
        inner.setReleaseIdle(5);
        EXPECT_EQ(c->lockedSince(), first);
    }
    EXPECT_TRUE(c->locked());
    EXPECT_EQ(c->lockedSince(), first);
    EXPECT_EQ(c->idle(), 5);
    c->unlock();
    EXPECT_FALSE(c->locked());
    EXPECT_EQ(c->lockedSince(), 0);

    // Held in one thread, it keeps another out until released.
    ConnectionLock held(c);
    bool taken = false;
    std::thread other([&] {
        ConnectionLock mine(c);
        taken = true;
    });
    EXPECT_FALSE(taken);
    held.release();
    other.join();
    EXPECT_TRUE(taken);
}

TEST(RequestInvoke, EchoAndWaitRule)
{
    PythonPeer servant(kPeersDir, "servant.py", {});
    struct Case {
        int requestTimeout;
        int connectionTimeout;
        int sleepMs;
        bool answered;
    };
    // 0 waits 0 seconds; the smaller of two time-outs above 0 counts; -1 reads at once.
    const Case cases[] = {
        {0, 30, 1500, false}, {25, 1, 2500, false}, {-1, -1, 300, true}, {2, -1, 300, true}, {-1, 5, 1500, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.requestTimeout << " " << c.connectionTimeout << " " << c.sleepMs);
        auto connection = makeCounted<Connection>(loopback(servant.port()), c.connectionTimeout);
        ASSERT_TRUE(connection->connected());
        Request r("Echo", "sleep", RequestConnectionPtr(connection));
        r.setTimeout(c.requestTimeout);
        r << c.sleepMs << std::string("hello");
        if (c.answered) {
            try {
                r.invoke(true, true);
            } catch (const IException& e) {
                FAIL() << e.toString();
            }
            // The values behind the sleep's milliseconds come back.
            std::string text;
            r >> text;
            EXPECT_EQ(text, "hello");
        } else {
            const IException e = thrownBy([&] { r.invoke(true, true); });
            EXPECT_EQ(e.message(), "Connection: errno (10060): Connection timed out");
            EXPECT_FALSE(connection->connected());
        }
        EXPECT_FALSE(connection->locked());
    }
}

TEST(RequestInvoke, ServantExceptionsAndCreateRequest)
{
    PythonPeer servant(kPeersDir, "servant.py", {});
    auto connection = makeCounted<Connection>(loopback(servant.port()), 5);
    std::unique_ptr<Request> r(connection->createRequest("Echo", "fail"));
    *r << 3074 << std::string("Unknown interface");
    const IException e = thrownBy([&] { r->invoke(true, true); });
    EXPECT_EQ(e.code(), 3074);
    EXPECT_EQ(e.message(), "Unknown interface");
    EXPECT_TRUE(connection->connected());
    EXPECT_FALSE(connection->locked());
}
