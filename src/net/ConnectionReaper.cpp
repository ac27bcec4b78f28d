// The manager's two timed passes: the reaper, which drops idle, dead and stuck
// connections, and the endpoint tester, which gives disabled endpoints back once a
// test connect reaches them.
#include "foundation/AppLog.h"
#include "foundation/IBackgroundWork.h"
#include "foundation/IException.h"
#include "foundation/LimitedLog.h"
#include "foundation/TWTimer.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadPolicy.h"
#include "net/ConnectionManager.h"
#include "net/NetApp.h"
#include "platform/NeverDestroyed.h"
#include "wire/MessageBuffers.h"

#include <atomic>
#include <chrono>
#include <vector>

#define TW_REAPER_LOG(level, method, expr) TW_LOG(level, "Net", "ConnectionManager", method, expr)

namespace TW {

namespace {

constexpr const char* kReaperPolicy = "reaper";
constexpr const char* kTesterPolicy = "testconn";

// Counts the tester's passes, process-wide. A test's age is the difference of two rounds and the
// back-off divides by it, so it moves on once per pass and returns to 0 when the tester ends
// itself.
std::atomic<std::uint32_t> g_testRound{0};

Mutex& lockClockMutex()
{
    static Mutex m;
    return m;
}

ConnectionManager::LockClock& lockClock()
{
    static NeverDestroyed<ConnectionManager::LockClock> clock;
    return *clock;
}

// Milliseconds, to match the lockedSince value that reapOne subtracts. An installed clock is
// called under the mutex, so once setLockClock has returned, the previous clock is no longer
// running here.
std::int64_t lockClockNow()
{
    {
        MutexLock lock(lockClockMutex());
        if (lockClock())
            return lockClock()();
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A pass may be posted when its policy takes work and has none queued or running.
bool policyIdle(const SmartPointer<ThreadPolicy>& policy)
{
    // A missing policy counts as not idle, so nothing is posted. Requiring both counts to be 0
    // keeps a slow pass from piling up further ones behind it.
    return policy && !policy->shuttingDown() && policy->queuedCount() == 0 && policy->runningCount() == 0;
}

} // namespace

ConnectionManager::LockClock ConnectionManager::setLockClock(LockClock clock)
{
    MutexLock lock(lockClockMutex());
    LockClock previous = std::move(lockClock());
    lockClock() = std::move(clock);
    return previous;
}

std::uint32_t ConnectionManager::testRound()
{
    return g_testRound.load();
}

void ConnectionManager::startReaper()
{
    m_reaperTimer = std::make_unique<TWTimer>(makeFuncHandle<void>([this] { reaperThread(); }), ReaperPeriod,
                                              ReaperPeriod);
}

void ConnectionManager::stopReaper()
{
    // The timer's call takes the main lock: never delete it under that lock.
    m_reaperTimer.reset();
    // Comes after the timer is gone, since a tick could otherwise queue a new pass behind the
    // clearing.
    ThreadManager::ClearPolicy(kReaperPolicy);
}

void ConnectionManager::reaperThread()
{
    if (shutDown())
        return;
    {
        MutexLock lock(m_lock);
        if (m_managed.empty())
            return;
    }
    const SmartPointer<ThreadPolicy> policy = ThreadManager::getPolicy(kReaperPolicy);
    if (policyIdle(policy))
        policy->queueWork(makeBackgroundWork(kReaperPolicy, [this] { realReaperThread(); }));
    else
        TW_REAPER_LOG(LogLevel::Info, "reaperThread", "Reaper thread already running.");
}

// Works through a copy of the managed connections, so that the main lock is not held while reapOne
// waits for a connection's lock. The copied pointers keep each connection alive even if it is
// removed meanwhile.
void ConnectionManager::realReaperThread()
{
    if (shutDown())
        return;
    try {
        std::vector<ConnectionPtr> snapshot;
        {
            MutexLock lock(m_lock);
            snapshot.assign(m_managed.begin(), m_managed.end());
        }
        // The holders to expect of a connection nobody uses: three for the pass itself (snapshot,
        // local holder, lock) and two places of the manager, or three when pooled, thus 5 or 6.
        const int referenceLimit = m_pooled ? 6 : 5;
        for (const ConnectionPtr& c : snapshot) {
            if (shutDown())
                break;
            // A connection that fails is removed and the loop goes on. Should that removal throw
            // too, the outer handlers end the loop, but the buffers are still dropped and the pass
            // still counted.
            try {
                reapOne(c, referenceLimit);
            } catch (const IException& e) {
                TW_REAPER_LOG(LogLevel::Info, "realReaperThread",
                              "Caught " << e.toString()
                                        << " with new catch inside the loop. Will try to clean up connection and "
                                           "continue loop.");
                removeConnection(c);
            } catch (...) {
                TW_REAPER_LOG(LogLevel::Error, "realReaperThread",
                              "Caught unknown exception with new catch inside the loop. Will try to clean up bogus "
                              "corrupted connection.");
                removeConnection(c);
            }
        }
    } catch (const IException& e) {
        TW_REAPER_LOG(LogLevel::Info, "realReaperThread", "Caught " << e.toString());
    } catch (...) {
        TW_REAPER_LOG(LogLevel::Error, "realReaperThread", "Caught unknown exception.");
    }
    // The spare buffers of large messages that no message used since the last pass go.
    MessageBuffers::dropIdle();
    ++m_reaperPasses;
}

// Judges one connection: a dead socket is removed at once, a free connection ages by one step, and
// a locked one is measured by how long it has been held. The lock is asked about before it is
// taken, since waiting for a stuck holder would stall the pass.
void ConnectionManager::reapOne(const ConnectionPtr& c, int referenceLimit)
{
    if (!c->socketValid()) {
        removeConnection(c);
        return;
    }
    if (!c->reapable())
        return;
    if (!c->locked()) {
        // Held by the snapshot, this holder and the lock besides the manager's own places.
        ConnectionPtr holder = c;
        ConnectionLock lock(holder);
        // Idleness is counted in passes that found the connection free, not in seconds. A count
        // equal to the limit is still tolerated; one above it disconnects.
        const int idle = c->incrementIdle();
        const int limit = c->serverSide() ? ServerIdleLimit : ClientIdleLimit;
        if (idle > limit) {
            const int holders = c->count();
            // Peers leave idle connections, and make this side open them, at will: of a kind per
            // side and per how its holders compare with the manager's own places.
            const int held = holders < referenceLimit ? 0 : holders == referenceLimit ? 1 : 2;
            // The log kinds are 0 to 2 for the client side and 3 to 5 for the server side: a
            // pooled server connection with 6 holders gives 1 * 3 + 1 = 4.
            TW_LOG_LIMITED_AS(c->serverSide() * 3 + held, LogLevel::Debug, "Net", "ConnectionManager",
                              "realReaperThread",
                              "Disconnecting: " << c->remoteEndpoint().host() << "(" << c->remoteEndpoint().port()
                                                << ") Ref=" << holders << " Idle=" << idle
                                                << " Server=" << (c->serverSide() ? "true" : "false"));
            // More holders than expected mean that someone else still refers to the connection. It
            // is then disconnected but not removed here; a later pass that finds its socket
            // invalid does that.
            if (holders <= referenceLimit)
                removeConnection(c);
            c->disconnect();
        }
        return;
    }
    // Another thread holds the connection, so it is examined without its lock. A since of 0 gives
    // no lock time to measure and counts as not stale.
    const std::int64_t since = c->lockedSince();
    const std::int64_t now = lockClockNow();
    const Endpoint remote = c->remoteEndpoint();
    // A peer that does not read holds its connection locked at will, on every pass.
    if (since != 0 && now - since > StaleLockMilliseconds) {
        TW_LOG_LIMITED(LogLevel::Warning, "Net", "ConnectionManager", "realReaperThread",
                       "Connection to " << remote.host() << " (" << remote.port() << ") has been locked for "
                                        << (now - since) / 1000
                                        << " seconds, removing from ConnectionManager cache to allow others to "
                                           "connect.");
        // Recorded before the count is read, so this failure is included. With one failure on
        // record the connection is just removed from the manager; from two on, its traffic is
        // ended as well.
        addToFailureList(remote);
        removeConnection(c);
        if (failureCount(remote) > 1) {
            TW_LOG_LIMITED(LogLevel::Warning, "Net", "ConnectionManager", "realReaperThread",
                           "Calling for abortive close on active connection!!! " << remote.host() << " ("
                                                                                 << remote.port() << ")");
            // Its user owns the handle: wake it and end the traffic, the user closes.
            ISocket copy(c->socket());
            copy.shutdownCopy(true);
        }
    } else {
        TW_LOG_LIMITED(LogLevel::Debug, "Net", "ConnectionManager", "realReaperThread",
                       "Connection is locked. Skipping " << remote.host() << " (" << remote.port() << ")");
    }
}

void ConnectionManager::startEndpointTester()
{
    MutexLock lock(m_lock);
    if (m_testerTimer || shutDown())
        return;
    m_testerTimer = std::make_unique<TWTimer>(makeFuncHandle<void>([this] { failureThread(); }), TesterPeriod,
                                              TesterPeriod);
}

void ConnectionManager::stopEndpointTester()
{
    std::unique_ptr<TWTimer> timer;
    {
        MutexLock lock(m_lock);
        // Moved out under the lock but destroyed after it: the destructor waits for the tick, and
        // the tick may be waiting for this lock.
        timer = std::move(m_testerTimer);
    }
    // Waits for a tick in progress, which takes the main lock.
    timer.reset();
    ThreadManager::ClearPolicy(kTesterPolicy);
    clearTestingList();
}

bool ConnectionManager::endpointTesterRunning()
{
    MutexLock lock(m_lock);
    return m_testerTimer != nullptr;
}

std::size_t ConnectionManager::testingCount()
{
    MutexLock lock(m_lock);
    return m_testing.size();
}

void ConnectionManager::clearTestingList()
{
    MutexLock lock(m_lock);
    for (auto& [endpoint, entry] : m_testing)
        entry.socket.close(false);
    m_testing.clear();
}

void ConnectionManager::failureThread()
{
    if (shutDown())
        return;
    std::unique_ptr<TWTimer> ended;
    {
        MutexLock lock(m_lock);
        // With no failed endpoint left the tester ends itself. Taking the timer out under the lock
        // lets startEndpointTester see a null pointer and make a new one.
        if (m_failures.empty())
            ended = std::move(m_testerTimer);
    }
    if (ended) {
        // On the timer thread deleting the running entry does not wait for itself.
        ended.reset();
        g_testRound.store(0);
        return;
    }
    const SmartPointer<ThreadPolicy> policy = ThreadManager::getPolicy(kTesterPolicy);
    if (policyIdle(policy))
        policy->queueWork(makeBackgroundWork(kTesterPolicy, [this] { checkFailureList(); }));
    else
        TW_REAPER_LOG(LogLevel::Debug, "failureThread", "Endpoint test thread already running.");
}

// A pass has two halves: it opens a connect to each failed endpoint whose turn it is, then looks
// without waiting at how the open attempts stand. One without an answer stays in m_testing for
// later rounds. The main lock is taken anew for each endpoint, so other threads get in between.
void ConnectionManager::checkFailureList()
{
    const std::uint32_t round = g_testRound.load();
    std::map<Endpoint, std::int32_t> failures;
    {
        MutexLock lock(m_lock);
        failures = m_failures;
    }
    const bool trace = NetApp::trace();
    for (const auto& [e, count] : failures) {
        if (shutDown())
            break;
        // Below TestBackOffCount an endpoint has its turn in each round, from there on once in
        // count / 10 + 1 rounds. For a backed-off count of 25 the step is 3, so rounds 0, 3 and 6
        // are its turns.
        const bool turn = count < TestBackOffCount || round % static_cast<std::uint32_t>(count / 10 + 1) == 0;
        if (!turn)
            continue;
        MutexLock lock(m_lock);
        // An earlier attempt is still open; a second entry would overwrite it and lose its socket.
        if (m_testing.count(e))
            continue;
        if (trace || count < TestBackOffCount || count % 10 == 0)
            TW_REAPER_LOG(LogLevel::Debug, "checkFailureList",
                          "Testing " << e.host() << " (" << e.port()
                                     << ") to attempt to reenable. Fail count = " << count);
        TestEntry entry;
        entry.start = round;
        if (entry.socket.create(ISocket::KindTcp, false)) {
            // Must precede the connect, which would otherwise hold the main lock until the peer
            // answers.
            entry.socket.setBlocking(false);
            // A connect under way reports failure here; the evaluation below sees how it ends.
            (void)entry.socket.connect(e, false);
        }
        // Stored even if create failed: the second half finds the invalid socket and counts a
        // failure.
        m_testing[e] = entry;
    }
    std::vector<Endpoint> testing;
    {
        MutexLock lock(m_lock);
        // The keys are copied because entries are erased during the loop below and the lock is
        // released between endpoints.
        for (const auto& [e, entry] : m_testing)
            testing.push_back(e);
    }
    for (const Endpoint& e : testing) {
        if (shutDown())
            break;
        MutexLock lock(m_lock);
        const auto it = m_testing.find(e);
        if (it == m_testing.end())
            continue;
        ISocket& socket = it->second.socket;
        if (!socket.valid()) {
            const int count = incrementFailureCount(e);
            if (trace)
                TW_REAPER_LOG(LogLevel::Debug, "checkFailureList",
                              "Testing failed for: " << e.host() << " (" << e.port()
                                                     << "): Socket not valid. Fail Count = " << count);
            m_testing.erase(it);
            continue;
        }
        // Zero timeouts make this a mere look; a result of 0 means no answer yet.
        const int ready = socket.select(0, 0, ISocket::Read | ISocket::Write | ISocket::Error);
        // A refused connect polls readable and writable as well: only no pending error counts.
        const bool through = (ready & (ISocket::Read | ISocket::Write)) && !(ready & (ISocket::Error | ISocket::Closed)) &&
                             socket.pendingError() == 0;
        if (through) {
            TW_REAPER_LOG(LogLevel::Info, "checkFailureList", "Re-enabling: " << e.host() << " (" << e.port() << ").");
            // Taking the endpoint off the list gives it back; if it was the last one, the next
            // tick ends the tester.
            m_failures.erase(e);
            socket.close(true);
            m_testing.erase(it);
        } else if (ready != 0) {
            const int count = incrementFailureCount(e);
            if (trace)
                TW_REAPER_LOG(LogLevel::Debug, "checkFailureList",
                              "Testing failed for: " << e.host() << " (" << e.port() << "). Fail Count = " << count);
            socket.close(false);
            m_testing.erase(it);
        } else {
            if (trace)
                TW_REAPER_LOG(LogLevel::Debug, "checkFailureList",
                              "No answer determined for: " << e.host() << " (" << e.port() << ")...");
            // An attempt opened in this round has waited 0 rounds; one opened in round 4 and still
            // silent in round 7 has waited 3. From TestAnswerRounds on, silence counts as a
            // failure just like a refusal.
            const std::uint32_t waited = round - it->second.start;
            if (waited < TestAnswerRounds)
                continue;
            incrementFailureCount(e);
            if (trace)
                TW_REAPER_LOG(LogLevel::Info, "checkFailureList",
                              "No answer determined for after " << waited << " tries. Removing from testing list: "
                                                                << e.host() << " (" << e.port() << ")...");
            socket.close(false);
            m_testing.erase(it);
        }
    }
    // Moves on even when shutdown cut the pass short, so a round is a pass begun, not one
    // completed.
    ++g_testRound;
    if (shutDown())
        clearTestingList();
}

} // namespace TW
