// The connection manager's timed passes with a clock the test steps: the reaper's
// idle limits, stale locks and reference limit, the endpoint tester's turns,
// re-enabling and giving up, against sockets listening on loopback.
#include "NetTestSupport.h"
#include "ServingSupport.h"
#include "foundation/ScopedInstall.h"
#include "foundation/TWTimer.h"
#include "foundation/ThreadManager.h"
#include "net/ConnectionManager.h"
#include "net/NetApp.h"
#include "support/SteppedLimiterClock.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace TW;
using namespace TWTest;

namespace {

// Real time, not stepped time: the lock clock below adds its lead to this value, so a lock's age
// is the lead set by the test plus the few real milliseconds that pass.
std::int64_t systemMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The timer clock in seconds, stepped by the test, with the log limiters' clock in step,
// and the lock clock ahead of the system clock by what the test says.
struct SteppedClocks {
    // Kept in step because lines a limiter held back would otherwise never be written again,
    // however many periods the timer clock has moved on.
    TWTest::SteppedLimiterClock limiter;
    // Atomic, like the lead below, because the installed clock functions can be called from the
    // manager's worker threads while the test changes the value. Both stand before the installs
    // whose lambdas read them, so they are destroyed after them.
    std::atomic<std::int64_t> now{2000000000};
    std::atomic<std::int64_t> lockAheadMs{0};
    ScopedInstall<TWTimer::Clock> timerClock{&TWTimer::setClock, [this] { return now.load(); }};
    ScopedInstall<ConnectionManager::LockClock> lockClock{&ConnectionManager::setLockClock,
                                                          [this] { return systemMilliseconds() + lockAheadMs.load(); }};

    // Both clocks move before the worker is woken; a worker woken first could read the old time
    // and find nothing due. The lock clock is left alone, so reaper rounds do not age a lock.
    void advance(std::int64_t seconds)
    {
        limiter.advance(std::chrono::seconds(seconds));
        now += seconds;
        TWTimer::wakeWorker();
    }
};

// A TCP socket listening on loopback that never accepts unless asked.
struct ReaperLoopbackListener {
    ISocket socket;
    std::uint16_t port = 0;

    // Port 0 lets the system choose a free port, which is then read back from the bound socket;
    // another value claims that very port. Connects complete through the backlog although nothing
    // accepts them. The checks are EXPECT because gtest's ASSERT cannot be used in a constructor.
    explicit ReaperLoopbackListener(int backlog = 16, std::uint16_t at = 0)
    {
        EXPECT_TRUE(socket.create(ISocket::KindTcp, false));
        socket.setReuseAddr(true);
        EXPECT_TRUE(socket.bind(Endpoint("127.0.0.1", at)));
        EXPECT_TRUE(socket.listen(backlog));
        Endpoint local;
        EXPECT_TRUE(socket.getLocalEndpoint(local));
        port = local.port();
    }
    ~ReaperLoopbackListener() { socket.close(false); }
    ReaperLoopbackListener(const ReaperLoopbackListener&) = delete;
    ReaperLoopbackListener& operator=(const ReaperLoopbackListener&) = delete;
    Endpoint endpoint() const { return loopback(port); }
};

// The clocks are fixture members, so they are in place before a test builds its manager and
// outlast it, as the managers are locals of the test bodies.
struct ReaperFixture : ::testing::Test {
    SteppedClocks clocks;
    LogCapture log{"Net"};

    // Read while the fixture is constructed, before SetUp overwrites the setting, so that TearDown
    // can put the old limit back for later tests.
    int maxThreads = NetApp::maxThreads();
    void SetUp() override { NetApp::setMaxThreads(-1); }
    void TearDown() override
    {
        NetApp::setTrace(false);
        NetApp::setMaxThreads(maxThreads);
    }

    // One reaper tick; true when its pass finished.
    static bool reaperRound(ConnectionManager& m, SteppedClocks& clocks)
    {
        // The count is read before the clock moves: a pass that finished between the step and the
        // reading would otherwise be missed and the wait would time out.
        const std::uint64_t before = m.reaperPasses();
        clocks.advance(ConnectionManager::ReaperPeriod);
        return eventually([&] { return m.reaperPasses() > before; });
    }

    // One tester tick; true when its pass finished.
    static bool testerRound(SteppedClocks& clocks)
    {
        // Works only while the tester keeps running. When it ends its round number returns to 0,
        // which is never above the earlier one, so the tick that ends it has to be awaited in
        // another way.
        const std::uint32_t before = ConnectionManager::testRound();
        clocks.advance(ConnectionManager::TesterPeriod);
        return eventually([&] { return ConnectionManager::testRound() > before; });
    }
};

using Reaper = ReaperFixture;
using EndpointTester = ReaperFixture;

} // namespace

// For each side the socket must survive every round before its limit and be closed in exactly that
// one: a client connection lives through rounds 1 to 3 and goes at 4, a server-side one lives
// through 20 and goes at 21.
TEST_F(Reaper, IdleConnectionsGoAfterTheirLimit)
{
    struct Case {
        bool serverSide;
        int goneAtRound;
    };
    for (const Case& k : {Case{false, 4}, Case{true, 21}}) {
        SCOPED_TRACE(k.serverSide ? "server side" : "client");
        ReaperLoopbackListener listener;
        ConnectionManager m;
        ConnectionPtr c;
        ISocket clientEnd;
        if (k.serverSide) {
            // The manager's getConnection makes the client kind, so a server-side connection is
            // built by hand from an accepted socket. The connecting end stays open until the case
            // is over, which leaves the idle limit as the reason for the close.
            ASSERT_TRUE(clientEnd.create(ISocket::KindTcp, false));
            ASSERT_TRUE(clientEnd.connect(listener.endpoint(), true));
            ISocket accepted;
            Endpoint peer;
            ASSERT_TRUE(listener.socket.accept(accepted, peer));
            c = makeCounted<Connection>(accepted, true, Endpoint(), Endpoint());
            m.addConnection(c, true);
        } else {
            c = m.getConnection(listener.endpoint(), true, -1);
            ASSERT_TRUE(c);
        }
        for (int round = 1; round < k.goneAtRound; ++round) {
            ASSERT_TRUE(reaperRound(m, clocks));
            ASSERT_TRUE(c->socketValid()) << "round " << round;
        }
        ASSERT_TRUE(reaperRound(m, clocks));
        EXPECT_FALSE(c->socketValid());
        EXPECT_TRUE(log->contains("Disconnecting: 127.0.0.1(") && log->contains(std::string("Idle=") +
                                                                                 std::to_string(k.goneAtRound)));
        clientEnd.close(false);
        // The log is shared by the cases; without clearing it, the lines of the first could
        // satisfy the checks of the second.
        log->clear();
    }
}

TEST_F(Reaper, OnlyTheManagersOwnHoldersLetAConnectionBeRemoved)
{
    struct Case {
        int maxThreads;
        // Whether a connection the test also holds goes from the tables at once.
        bool heldOneRemoved;
    };
    for (const Case& k : {Case{-1, false}, Case{2, true}}) {
        SCOPED_TRACE(k.maxThreads < 1 ? "free" : "pooled");
        NetApp::setMaxThreads(k.maxThreads);
        ReaperLoopbackListener first;
        ReaperLoopbackListener second;
        ConnectionManager m;
        ConnectionPtr kept = m.getConnection(first.endpoint(), true, -1);
        ConnectionPtr gone = m.getConnection(second.endpoint(), true, -1);
        ASSERT_TRUE(kept && gone);
        // From here the test holds only the other connection. That extra holder is the difference
        // between the two reference counts expected in the log, 6 for the held one and 5 for this
        // one.
        gone = nullptr;
        ASSERT_EQ(m.managedCount(), 2);
        for (int round = 1; round <= ConnectionManager::ClientIdleLimit + 1; ++round)
            ASSERT_TRUE(reaperRound(m, clocks));
        EXPECT_FALSE(kept->socketValid());
        EXPECT_TRUE(log->contains("Ref=6"));
        EXPECT_TRUE(log->contains("Ref=5"));
        // Both sockets are disconnected by now. Without a thread limit the extra holder keeps one
        // entry in the tables; with a limit of 2 threads both entries are gone.
        EXPECT_EQ(m.managedCount(), k.heldOneRemoved ? 0 : 1);
        // Otherwise it stays, disconnected, until a pass finds its socket gone.
        if (!k.heldOneRemoved) {
            ASSERT_TRUE(reaperRound(m, clocks));
        }
        EXPECT_EQ(m.managedCount(), 0);
        EXPECT_EQ(m.sharedCount(first.endpoint()), 0);
        EXPECT_EQ(m.sharedCount(second.endpoint()), 0);
        log->clear();
    }
}

// The removal itself adds a failure for the endpoint. With none before, the count becomes 1 and
// the socket stays open; with one before, it becomes 2 and the socket is closed under its user.
TEST_F(Reaper, AConnectionLockedTooLongIsRemovedAndAtTheSecondFailureClosed)
{
    struct Case {
        int earlierFailures;
        bool aborted;
    };
    for (const Case& k : {Case{0, false}, Case{1, true}}) {
        SCOPED_TRACE(k.earlierFailures);
        // The case before left the lead at 25 seconds. It must be back at 0 before the new lock is
        // taken, or the later steps would not give the ages the test expects.
        clocks.lockAheadMs = 0;
        ReaperLoopbackListener listener;
        ConnectionManager m;
        ConnectionPtr c = m.getConnection(listener.endpoint(), true, -1);
        ASSERT_TRUE(c);
        for (int i = 0; i < k.earlierFailures; ++i)
            m.incrementFailureCount(listener.endpoint());
        std::atomic<bool> locked{false};
        std::atomic<bool> released{false};
        // Nothing is ever sent to this connection, so the thread stays blocked in the receive with
        // the lock held until the socket is shut down or closed. The flag is set only once the
        // lock is held, and the test waits for it before moving the lock clock.
        std::thread user([&] {
            ConnectionLock hold(c);
            locked = true;
            char byte = 0;
            try {
                (void)c->recvData(&byte, 1);
            } catch (const IException&) {
            }
            released = true;
        });
        ASSERT_TRUE(eventually([&] { return locked.load(); }));
        // Locked for 15 s: skipped.
        clocks.lockAheadMs = 15000;
        ASSERT_TRUE(reaperRound(m, clocks));
        EXPECT_TRUE(log->contains("Connection is locked. Skipping 127.0.0.1 (" + std::to_string(listener.port) + ")"));
        EXPECT_EQ(m.managedCount(), 1);
        // The lead replaces the earlier 15 seconds and is not added to it, so the lock is now 25
        // seconds old, past the limit that 15 had not reached.
        clocks.lockAheadMs = 25000;
        ASSERT_TRUE(reaperRound(m, clocks));
        EXPECT_TRUE(log->contains("has been locked for 25 seconds, removing from ConnectionManager cache"));
        EXPECT_EQ(m.managedCount(), 0);
        EXPECT_EQ(m.failureCount(listener.endpoint()), k.earlierFailures + 1);
        EXPECT_EQ(log->contains("Calling for abortive close on active connection!!! 127.0.0.1 (" +
                                std::to_string(listener.port) + ")"),
                  k.aborted);
        if (k.aborted) {
            EXPECT_TRUE(eventually([&] { return released.load(); }));
        } else {
            EXPECT_FALSE(released.load());
            // Here the manager dropped the connection without closing it, so the user is still
            // blocked. The test has to shut the socket down itself, or the join below would never
            // return.
            ISocket(c->socket()).shutdownCopy(false);
        }
        user.join();
        log->clear();
    }
}

TEST_F(Reaper, ATickDuringAPassPostsNothing)
{
    ReaperLoopbackListener listener;
    ConnectionManager m;
    ConnectionPtr c = m.getConnection(listener.endpoint(), true, -1);
    ASSERT_TRUE(c);
    const SmartPointer<ThreadPolicy> policy = ThreadManager::getPolicy("reaper");
    // With the policy paused the first pass stays pending, so the second call is certain to find
    // one under way. The calls are made directly and the clock stands still, so no timer tick adds
    // a pass of its own.
    policy->pause();
    m.reaperThread();
    m.reaperThread();
    EXPECT_EQ(log->countOf("Reaper thread already running."), 1u);
    policy->resume();
    EXPECT_TRUE(eventually([&] { return m.reaperPasses() == 1; }));
    // Read once more after the wait: one pass came of the two calls.
    EXPECT_EQ(m.reaperPasses(), 1u);
}

TEST_F(EndpointTester, ARefusedEndpointCountsFailuresAndAListenerLaterIsReenabled)
{
    NetApp::setTrace(true);
    const int port = closedPort();
    const Endpoint e = loopback(port);
    ConnectionManager m;
    EXPECT_FALSE(m.endpointTesterRunning());
    ConnectionManager::addToFailureList(e);
    // One failure is not enough to start the tester; the second one is.
    EXPECT_FALSE(m.endpointTesterRunning());
    ConnectionManager::addToFailureList(e);
    EXPECT_TRUE(m.endpointTesterRunning());
    // The result of a connect may be seen only in a later round than the one that began it, so up
    // to three rounds are allowed. The loop stops at the first change, before another test could
    // raise the count past 3.
    for (int round = 0; round < 3 && m.failureCount(e) == 2; ++round)
        ASSERT_TRUE(testerRound(clocks));
    EXPECT_EQ(m.failureCount(e), 3);
    EXPECT_TRUE(log->contains("Testing 127.0.0.1 (" + std::to_string(port) + ") to attempt to reenable. Fail count = 2"));
    EXPECT_TRUE(log->contains("Testing failed for: 127.0.0.1 (" + std::to_string(port) + ")"));
    EXPECT_FALSE(log->contains("Re-enabling"));

    // Listens on the very port that was refused until now, so the next test of the same endpoint
    // succeeds and clears its failures.
    ReaperLoopbackListener listener(16, static_cast<std::uint16_t>(port));
    ASSERT_EQ(listener.port, port);
    for (int round = 0; round < 3 && m.failureCount(e) != 0; ++round)
        ASSERT_TRUE(testerRound(clocks));
    EXPECT_EQ(m.failureCount(e), 0);
    EXPECT_TRUE(log->contains("Re-enabling: 127.0.0.1 (" + std::to_string(port) + ")."));
    EXPECT_EQ(m.testingCount(), 0u);

    // The next tick finds the list empty: the tester ends and its rounds start again.
    const bool ended = [&] {
        // The usual round helper would wait in vain here, since the round number drops to 0 when
        // the tester ends; the running flag is watched instead.
        clocks.advance(ConnectionManager::TesterPeriod);
        return eventually([&] { return !m.endpointTesterRunning(); });
    }();
    EXPECT_TRUE(ended);
    EXPECT_EQ(ConnectionManager::testRound(), 0u);
}

TEST_F(EndpointTester, ManyFailuresAreTestedOnlyEveryFewRounds)
{
    NetApp::setTrace(true);
    const int port = closedPort();
    const Endpoint e = loopback(port);
    ConnectionManager m;
    for (int i = 0; i < 25; ++i)
        ConnectionManager::addToFailureList(e);
    ASSERT_EQ(m.failureCount(e), 25);
    const std::string testing = "Testing 127.0.0.1 (" + std::to_string(port) + ") to attempt";
    std::vector<std::uint32_t> testedAt;
    for (int i = 0; i < 9; ++i) {
        // Taken before the tick, this is the number of the round about to run. The nine ticks
        // cover rounds 0 to 8, and with 25 failures a test falls on 0, 3 and 6.
        const std::uint32_t round = ConnectionManager::testRound();
        // The same line is logged at each test, so a test in this round shows as a rise in the
        // count, not as the line's mere presence.
        const std::size_t before = log->countOf(testing);
        ASSERT_TRUE(testerRound(clocks));
        if (log->countOf(testing) > before)
            testedAt.push_back(round);
    }
    EXPECT_EQ(testedAt, (std::vector<std::uint32_t>{0, 3, 6}));
    // At least two of the three tests must have been counted, 25 + 2 = 27; the outcome of the last
    // may still be pending.
    EXPECT_GE(m.failureCount(e), 27);
}

TEST_F(EndpointTester, AConnectThatNeverCompletesIsGivenUpAfterTenRounds)
{
    NetApp::setTrace(true);
    // With the accept queue full the listener drops new SYNs: the connect hangs.
    ReaperLoopbackListener listener(0);
    // Takes the one place that a backlog of 0 still leaves on Linux, and must stay connected until
    // the end so that the tester's own connect gets no answer.
    ISocket filler;
    ASSERT_TRUE(filler.create(ISocket::KindTcp, false));
    ASSERT_TRUE(filler.connect(listener.endpoint(), true));
    const Endpoint e = listener.endpoint();
    ConnectionManager m;
    ConnectionManager::addToFailureList(e);
    ConnectionManager::addToFailureList(e);
    // During ten rounds the pending connect is neither a success nor a failure: the count stays at
    // 2 and the endpoint stays in the testing list. The eleventh round gives up, which counts as
    // the third failure.
    for (int round = 0; round < 10; ++round) {
        ASSERT_TRUE(testerRound(clocks));
        ASSERT_EQ(m.failureCount(e), 2) << "round " << round;
        ASSERT_EQ(m.testingCount(), 1u);
    }
    ASSERT_TRUE(testerRound(clocks));
    EXPECT_EQ(m.failureCount(e), 3);
    EXPECT_EQ(m.testingCount(), 0u);
    EXPECT_TRUE(log->contains("No answer determined for after 10 tries. Removing from testing list: 127.0.0.1 (" +
                              std::to_string(listener.port) + ")..."));
    filler.close(false);
}

TEST_F(EndpointTester, TraceLinesOnlyWithTheTraceFlag)
{
    for (const bool trace : {false, true}) {
        SCOPED_TRACE(trace);
        NetApp::setTrace(trace);
        const int port = closedPort();
        const Endpoint e = loopback(port);
        ConnectionManager m;
        ConnectionManager::addToFailureList(e);
        ConnectionManager::addToFailureList(e);
        for (int round = 0; round < 3 && m.failureCount(e) == 2; ++round)
            ASSERT_TRUE(testerRound(clocks));
        EXPECT_EQ(m.failureCount(e), 3);
        // Below 10 failures the test itself is always logged; its outcome only with tracing.
        EXPECT_TRUE(log->contains("Testing 127.0.0.1 (" + std::to_string(port) + ") to attempt to reenable."));
        // Compared with the flag itself, so the line must be present with tracing and absent
        // without it.
        EXPECT_EQ(log->contains("Testing failed for: 127.0.0.1 (" + std::to_string(port) + ")"), trace);
        log->clear();
    }
}
