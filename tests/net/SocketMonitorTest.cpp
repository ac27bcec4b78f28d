// The socket monitor over socket pairs: the thread starts on the first add, data
// signals once and the socket leaves the watched set until added back, a closed
// socket is dropped and its reused number never reported, a reported socket removed
// or closed while out, an add wakes a thread that waits without limit, thousands of
// sockets above descriptor 1024, the notifying form; and the connection monitor's
// table.
#include "net/ConnectionMonitor.h"
#include "net/SocketMonitor.h"
#include "ServingSupport.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <set>
#include <thread>

#include <sys/resource.h>

using namespace TW;
using namespace TWTest;

namespace {

// Both ends of a socket pair, closed at the end unless taken.
struct MonitorPair {
    // If socketpair fails, the throw leaves the constructor, so the destructor never runs on the
    // unset descriptors.
    MonitorPair()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            throw std::runtime_error("socketpair failed");
        watched = fds[0];
        other = fds[1];
    }
    // A copy would close the same two numbers a second time, by when they may belong to another
    // socket.
    MonitorPair(const MonitorPair&) = delete;
    MonitorPair& operator=(const MonitorPair&) = delete;
    // Leaves -1 behind so that the source closes nothing. A std::vector of pairs needs this when
    // it grows: it moves the elements and then destroys the old ones, which would otherwise close
    // the sockets still in use.
    MonitorPair(MonitorPair&& o) noexcept : watched(std::exchange(o.watched, -1)), other(std::exchange(o.other, -1)) {}
    ~MonitorPair()
    {
        if (watched >= 0)
            ::close(watched);
        if (other >= 0)
            ::close(other);
    }
    // Writes to the other end, which makes the watched end readable; the byte stays unread until a
    // test receives it. A failed ASSERT leaves only this function, so the calling test carries on
    // with the failure recorded.
    void poke() const { ASSERT_EQ(::send(other, "x", 1, MSG_NOSIGNAL), 1); }
    // Called repeatedly for one pair, so the tests count on the descriptor staying open when a
    // returned ISocket goes away; closing is left to the destructor.
    ISocket socket() const { return ISocket(watched); }
    int watched;
    int other;
};

// Waits (bounded) for the monitor's condition and collects what it signalled.
std::set<SOCKET> waitForSignalled(ISocketMonitor& monitor, std::size_t atLeast = 1, int seconds = 60)
{
    std::set<SOCKET> all;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Signals are gathered over as many rounds as it takes, since sockets may be reported in
    // several batches. The set is collected after each wait whatever the wait returned, and a set
    // shorter than asked for is returned at the deadline, to fail in the caller's comparison.
    while (all.size() < atLeast && std::chrono::steady_clock::now() < deadline) {
        monitor.waitCondition()->timedWait(0, 200);
        monitor.takeSignalled(all);
    }
    return all;
}

} // namespace

TEST(SocketMonitor, ThreadStartsOnFirstAddAndDataSignalsOnce)
{
    // True chooses the form with a wait condition that waitForSignalled can block on; with false,
    // waitCondition() is null.
    ISocketMonitor monitor(true);
    MonitorPair a;
    MonitorPair b;
    EXPECT_FALSE(monitor.threadStarted());
    monitor.addSocket(a.socket());
    // Adding a socket that is already watched must not make a second entry, hence the count of 1
    // below.
    monitor.addSocket(a.socket());
    EXPECT_TRUE(monitor.threadStarted());
    EXPECT_EQ(monitor.watchedCount(), 1u);
    a.poke();
    EXPECT_EQ(waitForSignalled(monitor), std::set<SOCKET>{a.watched});
    // Reported: no longer watched, though its byte is still unread.
    EXPECT_FALSE(monitor.watching(a.watched));
    // The byte of a is still unread here, so a result of b alone shows that a reported socket
    // stays silent until it is added back.
    monitor.addSocket(b.socket());
    b.poke();
    EXPECT_EQ(waitForSignalled(monitor), std::set<SOCKET>{b.watched});
    // Added back, it is reported again.
    monitor.addSocket(a.socket());
    EXPECT_EQ(waitForSignalled(monitor), std::set<SOCKET>{a.watched});
    std::set<SOCKET> none;
    // The earlier takes must have emptied the monitor's signalled set, so another take finds
    // nothing.
    monitor.takeSignalled(none);
    EXPECT_TRUE(none.empty());
}

TEST(SocketMonitor, RemovedSocketIsNotReported)
{
    ISocketMonitor monitor(true);
    MonitorPair a;
    MonitorPair b;
    monitor.addSockets({a.socket(), b.socket()});
    EXPECT_EQ(monitor.watchedCount(), 2u);
    monitor.removeSocket(a.socket());
    // Poked before b, so that if a were still watched its report would be likely to arrive no
    // later than b's and spoil the expected set.
    a.poke();
    b.poke();
    EXPECT_EQ(waitForSignalled(monitor), std::set<SOCKET>{b.watched});
    // Two sockets were watched: a left by removal and b by being reported.
    EXPECT_EQ(monitor.watchedCount(), 0u);
}

TEST(SocketMonitor, ClosedSocketIsDroppedAndItsNumberNotReportedAgain)
{
    // Set up before the monitor, so that the line about the removed socket, awaited below, is
    // captured.
    LogCapture log("Net");
    ISocketMonitor monitor(true);
    MonitorPair kept;
    monitor.addSocket(kept.socket());
    int closedNumber = -1;
    {
        // The end of this block closes the socket while it is still watched, without a
        // removeSocket, so the monitor has to notice by itself.
        MonitorPair closing;
        closedNumber = closing.watched;
        monitor.addSocket(closing.socket());
    }
    // Dropped, and the sorting out's lines written after it.
    ASSERT_TRUE(eventually([&] {
        return !monitor.watching(closedNumber) && log->contains("1 socket(s) removed because of error state.");
    }));
    EXPECT_TRUE(monitor.watching(kept.watched));
    // Linux hands the number out again at once: the new socket's data is not reported.
    MonitorPair reused;
    // A new descriptor takes the lowest free number, so the test depends on nothing else opening
    // one in between. Without the same number the check below would prove nothing.
    ASSERT_EQ(reused.watched, closedNumber);
    reused.poke();
    kept.poke();
    EXPECT_EQ(waitForSignalled(monitor), std::set<SOCKET>{kept.watched});
}

TEST(SocketMonitor, AReportedSocketRemovedWhileOutIsNotReportedUntilAddedBack)
{
    ISocketMonitor monitor(true);
    MonitorPair a;
    MonitorPair b;
    monitor.addSocket(a.socket());
    a.poke();
    ASSERT_EQ(waitForSignalled(monitor), std::set<SOCKET>{a.watched});
    // At this point a is reported and not watched, so the removal must also work on a socket that
    // is out.
    monitor.removeSocket(a.socket());
    a.poke();
    monitor.addSocket(b.socket());
    b.poke();
    EXPECT_EQ(waitForSignalled(monitor), std::set<SOCKET>{b.watched});
    // Its bytes still wait: added back, it is reported at once.
    monitor.addSocket(a.socket());
    EXPECT_EQ(waitForSignalled(monitor), std::set<SOCKET>{a.watched});
}

TEST(SocketMonitor, AReportedSocketClosedWhileOutLeavesItsNumberToTheNextSocket)
{
    ISocketMonitor monitor(true);
    int number = -1;
    {
        MonitorPair gone;
        number = gone.watched;
        monitor.addSocket(gone.socket());
        gone.poke();
        ASSERT_EQ(waitForSignalled(monitor), std::set<SOCKET>{number});
    }
    // Closed by its owner while out being served; Linux hands the number out again.
    MonitorPair next;
    ASSERT_EQ(next.watched, number);
    // The number's last report was never followed by an add or a removal. The monitor must still
    // take this as a fresh socket and not as one that is out.
    monitor.addSocket(next.socket());
    EXPECT_TRUE(monitor.watching(number));
    next.poke();
    EXPECT_EQ(waitForSignalled(monitor), std::set<SOCKET>{number});
    // Read, and added back after its report, the same socket is watched again.
    char byte = 0;
    // Without this read the socket would be readable as soon as it is added back, and could be
    // reported and gone from the watched set before the check on watching.
    ASSERT_EQ(::recv(next.watched, &byte, 1, 0), 1);
    monitor.addSocket(next.socket());
    EXPECT_TRUE(monitor.watching(number));
    next.poke();
    EXPECT_EQ(waitForSignalled(monitor), std::set<SOCKET>{number});
}

TEST(SocketMonitor, AddWakesAThreadWaitingWithoutLimit)
{
    ISocketMonitor monitor(true);
    MonitorPair a;
    monitor.addSocket(a.socket());
    // The add starts the thread, and the removal leaves it running with nothing to watch.
    monitor.removeSocket(a.socket());
    // Nothing watched: the thread waits without a time limit; only the add can wake it.
    ASSERT_TRUE(eventually([&] { return monitor.passes() >= 2; }));
    // Read before the add: read afterwards, it might already include the pass the add causes, and
    // the wait below could run out.
    const std::uint64_t before = monitor.passes();
    monitor.addSocket(a.socket());
    EXPECT_TRUE(eventually([&] { return monitor.passes() > before; }));
}

TEST(SocketMonitor, ThousandsOfSocketsAboveDescriptor1024)
{
    constexpr int kCount = 2000;
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit saved = limit;
    // Each pair takes two descriptors, so 2000 pairs need 4000, with 200 to spare for the rest of
    // the process: 4200. The soft limit is raised only if it is lower, and the test is skipped if
    // the hard limit does not allow it.
    if (limit.rlim_cur < 2 * kCount + 200) {
        if (limit.rlim_max < 2 * kCount + 200)
            GTEST_SKIP() << "the descriptor limit is " << limit.rlim_max;
        limit.rlim_cur = 2 * kCount + 200;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    {
        // Declared before the monitor, so the monitor is destroyed first and never sees these
        // sockets close.
        std::vector<MonitorPair> pairs;
        std::vector<ISocket> sockets;
        for (int i = 0; i < kCount; ++i) {
            pairs.emplace_back();
            sockets.push_back(pairs.back().socket());
        }
        // Confirms that the numbers really go past 1024, the limit of the descriptor sets select()
        // uses.
        ASSERT_GT(pairs.back().watched, 1024);
        ISocketMonitor monitor(true);
        monitor.addSockets(sockets);
        EXPECT_EQ(monitor.watchedCount(), static_cast<std::size_t>(kCount));
        for (const MonitorPair& p : pairs)
            p.poke();
        // Waits until all 2000 are collected, for 30 seconds at most, and not just for the first
        // batch.
        const std::set<SOCKET> reported = waitForSignalled(monitor, kCount, 30);
        EXPECT_EQ(reported.size(), static_cast<std::size_t>(kCount));
        EXPECT_EQ(reported.count(pairs.back().watched), 1u);
        EXPECT_EQ(monitor.watchedCount(), 0u);
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

TEST(SocketMonitor, NotifyingFormSendsSocketReadableOnItsThread)
{
    struct Counter {
        std::mutex mutex;
        std::condition_variable changed;
        int count = 0;
        std::thread::id thread;
        void onReadable(const Notification& n)
        {
            if (n.name != NotifyingSocketCondition::readableName())
                return;
            // Runs on the monitor's thread while the test reads count and thread, so both sides
            // hold this mutex.
            std::lock_guard lock(mutex);
            ++count;
            thread = std::this_thread::get_id();
            changed.notify_all();
        }
    } counter;
    INotifyViaMember<Counter> listener(&counter, &Counter::onReadable);
    ISocketMonitor monitor(false);
    ASSERT_EQ(monitor.waitCondition(), nullptr);
    // Registered before the socket is added, so the one notification cannot come before there is a
    // listener.
    monitor.notifyingCondition()->addListener(NotifyingSocketCondition::readableName(), &listener);
    MonitorPair a;
    monitor.addSocket(a.socket());
    a.poke();
    std::unique_lock lock(counter.mutex);
    // The predicate is checked before waiting, so a notification that came before the lock was
    // taken is not missed.
    ASSERT_TRUE(counter.changed.wait_for(lock, std::chrono::seconds(10), [&] { return counter.count > 0; }));
    EXPECT_EQ(counter.count, 1);
    EXPECT_NE(counter.thread, std::this_thread::get_id());
    // Released before the listener is removed, so that a callback under way on the other thread
    // can get the mutex and finish.
    lock.unlock();
    monitor.notifyingCondition()->removeListener(NotifyingSocketCondition::readableName(), &listener);
}

namespace {

// A connection monitor with a condition the test waits on for "SocketReadable".
struct WatchedMonitor {
    WatchedMonitor() { monitor.notifyingCondition()->addListener(NotifyingSocketCondition::readableName(), &listener); }
    ~WatchedMonitor()
    {
        monitor.notifyingCondition()->removeListener(NotifyingSocketCondition::readableName(), &listener);
    }
    void onReadable(const Notification&)
    {
        std::lock_guard lock(mutex);
        ++signals;
        changed.notify_all();
    }
    // Counts from the construction of the object, as signals is never reset: to wait for a second
    // signal, pass 2.
    bool waitForSignal(int count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return signals >= count; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    int signals = 0;
    INotifyViaMember<WatchedMonitor> listener{this, &WatchedMonitor::onReadable};
    // Last member, so it is built after the mutex, the condition and the listener its
    // notifications use, and destroyed before them.
    ConnectionMonitor monitor;
};

} // namespace

TEST(ConnectionMonitor, SameConnectionTwiceIsOneEntry)
{
    WatchedMonitor w;
    SocketPairPeer peer;
    w.monitor.addConnection(peer.connection);
    w.monitor.addConnection(peer.connection);
    EXPECT_EQ(w.monitor.connectionCount(), 1u);
    EXPECT_EQ(w.monitor.watchedCount(), 1u);
    // A single byte is no whole message, but the monitor only has to see that the socket is
    // readable.
    peer.sendBytes("x", 1);
    ASSERT_TRUE(w.waitForSignal(1));
    std::vector<ConnectionPtr> ready;
    w.monitor.takeReadyConnections(ready);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0], peer.connection);
    // Taking a ready connection also removes it from the table, so it has to be added again to be
    // watched further.
    EXPECT_EQ(w.monitor.connectionCount(), 0u);
}

TEST(ConnectionMonitor, RemovingAClosedConnectionFindsItByValue)
{
    WatchedMonitor w;
    SocketPairPeer peer;
    SocketPairPeer other;
    w.monitor.addConnection(peer.connection);
    w.monitor.addConnection(other.connection);
    peer.connection->disconnect();
    // The connection no longer has a valid socket to be looked up by, so the removal has to find
    // the entry by the connection itself and leave the other one in place.
    ASSERT_FALSE(peer.connection->socketValid());
    w.monitor.removeConnection(peer.connection);
    EXPECT_EQ(w.monitor.connectionCount(), 1u);
    w.monitor.removeConnection(other.connection);
    EXPECT_EQ(w.monitor.connectionCount(), 0u);
    EXPECT_EQ(w.monitor.watchedCount(), 0u);
}

TEST(ConnectionMonitor, ReadyAfterRemovalYieldsNoConnection)
{
    WatchedMonitor w;
    SocketPairPeer peer;
    w.monitor.addConnection(peer.connection);
    peer.sendBytes("x", 1);
    ASSERT_TRUE(w.waitForSignal(1));
    // The signal is already raised but not yet collected; removal in between must cancel it, so
    // that nobody is handed a connection that was taken out.
    w.monitor.removeConnection(peer.connection);
    std::vector<ConnectionPtr> ready;
    w.monitor.takeReadyConnections(ready);
    EXPECT_TRUE(ready.empty());
}

TEST(ConnectionMonitor, TakingTwiceWithoutNewDataYieldsNothing)
{
    WatchedMonitor w;
    SocketPairPeer peer;
    w.monitor.addConnection(peer.connection);
    peer.sendBytes("x", 1);
    ASSERT_TRUE(w.waitForSignal(1));
    std::vector<ConnectionPtr> first;
    w.monitor.takeReadyConnections(first);
    EXPECT_EQ(first.size(), 1u);
    std::vector<ConnectionPtr> second;
    // The byte is still unread, but the first take used up the signal and the connection was not
    // added back.
    w.monitor.takeReadyConnections(second);
    EXPECT_TRUE(second.empty());
}
