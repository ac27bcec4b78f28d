/*
 * Exercises Mutex and Condition with real threads: waits at several lock levels, times already
 * past, wake-ups nobody waits for, and contended locking. Several tests share one handshake: a
 * waiter raises a counter under the mutex and then waits, while the main thread gets the mutex
 * through lockWhenWaiting, changes the predicate, wakes and unlocks. The threads are joined before
 * their results are checked. Waits that a wake-up should end are limited to 20 seconds, so a lost
 * one fails an expectation.
 */
#include "foundation/Condition.h"
#include "foundation/Thread.h"

#include "WaitHelpers.h"

#include <gtest/gtest.h>
#include <atomic>
#include <deque>
#include <thread>
#include <vector>

using namespace TW;
using TWTest::eventually;

namespace {

// Takes the mutex once the other thread has said (under the mutex) that it waits;
// holding it then proves that the waiter let go of every level.
bool lockWhenWaiting(Mutex& mutex, const int& waiting, int count = 1)
{
    return eventually([&] {
        if (!mutex.tryLock())
            return false;
        // Success returns with the mutex still held, so the caller must unlock it. That lets the
        // caller change the predicate and signal before any waiter can run again.
        if (waiting >= count)
            return true;
        // Let go before the next try, or the waiter could never get in to raise the counter.
        mutex.unlock();
        return false;
    });
}

// Waits for a token; false when a wake-up never came.
bool takeToken(Mutex& mutex, Condition& condition, int& waiting, int& tokens)
{
    MutexLock lock(mutex);
    // Raised under the mutex, which is then not released until the wait itself. Another thread
    // that holds the mutex and sees the new count therefore knows this one is waiting.
    ++waiting;
    // The token is tested again after each wake-up, as another waiter may have taken it first.
    // Each pass starts a fresh limit of 20 seconds.
    while (tokens == 0) {
        if (!condition.waitFor(20, 0))
            return false;
    }
    // Still under the mutex, so two woken waiters cannot take the same token.
    --tokens;
    return true;
}

} // namespace

TEST(Condition, WaiterHoldingThreeLevelsLetsOthersInAndGetsAllBack)
{
    Mutex mutex;
    Condition condition(mutex);
    int waiting = 0;
    bool go = false;
    int depthAfter = 0;
    bool heldAfter = false;
    std::thread waiter([&] {
        // Three levels of one recursive mutex. If the wait released only one or two of them,
        // tryLock in the main thread would keep failing.
        MutexLock a(mutex), b(mutex), c(mutex);
        waiting = 1;
        while (!go) {
            if (!condition.waitFor(20, 0))
                break;
        }
        // Read while the three locks are still in scope, so 3 here means the wait restored every
        // level it gave up.
        depthAfter = mutex.depth();
        heldAfter = mutex.heldByCurrentThread();
    });
    const bool tookIt = lockWhenWaiting(mutex, waiting);
    // Without the lock nothing shared is touched; the waiter then leaves by its own time limit and
    // the join below still returns.
    if (tookIt) {
        // The main thread sees its own single level, not the three the waiter had.
        EXPECT_EQ(mutex.depth(), 1);
        go = true;
        condition.signal();
        mutex.unlock();
    }
    waiter.join();
    EXPECT_TRUE(tookIt);
    EXPECT_EQ(depthAfter, 3);
    EXPECT_TRUE(heldAfter);
}

TEST(Condition, TimeAlreadyPastReturnsFalseAtOnce)
{
    Mutex mutex;
    Condition condition(mutex);
    MutexLock lock(mutex);
    MutexLock again(mutex);
    std::int64_t seconds, nanoseconds;
    // An offset of -1 second gives a time that has already gone by.
    Thread::getTime(seconds, nanoseconds, -1, 0);
    EXPECT_FALSE(condition.timedWait(seconds, nanoseconds));
    EXPECT_FALSE(condition.timedWait(0, 0));
    EXPECT_FALSE(condition.waitFor(0, 0));
    // Three failed waits must leave both levels in place.
    EXPECT_EQ(mutex.depth(), 2);
}

TEST(Condition, TimeAlreadyPastReportsAPendingWakeUpOnceWithoutTakingIt)
{
    Mutex mutex;
    Condition condition(mutex);
    int waiting = 0, tokens = 0;
    bool woken = false;
    std::thread waiter([&] { woken = takeToken(mutex, condition, waiting, tokens); });
    const bool tookIt = lockWhenWaiting(mutex, waiting);
    if (tookIt) {
        tokens = 1;
        // The waiter cannot return from its wait while this thread holds the mutex, so the wake-up
        // is still pending when the calls below look for it.
        condition.signal();
        std::int64_t seconds, nanoseconds;
        // One million nanoseconds back is one millisecond ago, so the result below cannot come
        // from waiting.
        Thread::getTime(seconds, nanoseconds, 0, -1000000);
        EXPECT_TRUE(condition.timedWait(seconds, nanoseconds));
        // Reported once: a caller polling in a loop does not spin.
        EXPECT_FALSE(condition.timedWait(seconds, nanoseconds));
        mutex.unlock();
    }
    waiter.join();
    EXPECT_TRUE(tookIt);
    // The waiter still got the wake-up that was granted to it.
    EXPECT_TRUE(woken);
}

TEST(Condition, SignalAndBroadcastWithoutWaitersAreNotKept)
{
    Mutex mutex;
    Condition condition(mutex);
    condition.signal();
    condition.broadcast();
    MutexLock lock(mutex);
    condition.signal();
    // If one of the three earlier wake-ups had been stored, this wait would return true.
    EXPECT_FALSE(condition.waitFor(0, 30));
}

TEST(Condition, TwoSignalsWakeTwoWaiters)
{
    Mutex mutex;
    Condition condition(mutex);
    int waiting = 0, tokens = 0;
    bool woken[2] = {false, false};
    std::thread first([&] { woken[0] = takeToken(mutex, condition, waiting, tokens); });
    std::thread second([&] { woken[1] = takeToken(mutex, condition, waiting, tokens); });
    const bool tookIt = lockWhenWaiting(mutex, waiting, 2);
    if (tookIt) {
        // Both tokens are there before the first signal. If the two signals reached only one
        // waiter, the other would time out and its flag would stay false.
        tokens = 2;
        condition.signal();
        condition.signal();
        mutex.unlock();
    }
    first.join();
    second.join();
    EXPECT_TRUE(tookIt);
    EXPECT_TRUE(woken[0]);
    EXPECT_TRUE(woken[1]);
}

TEST(Condition, BroadcastWakesEveryWaiter)
{
    constexpr int count = 5;
    Mutex mutex;
    Condition condition(mutex);
    int waiting = 0, tokens = 0;
    // takeToken gives a bool, so each thread adds 1 when woken and 0 when it timed out.
    std::atomic<int> woken{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&] { woken += takeToken(mutex, condition, waiting, tokens); });
    const bool tookIt = lockWhenWaiting(mutex, waiting, count);
    if (tookIt) {
        tokens = count;
        condition.broadcast();
        mutex.unlock();
    }
    for (auto& t : threads)
        t.join();
    EXPECT_TRUE(tookIt);
    EXPECT_EQ(woken.load(), count);
}

TEST(Condition, WaitingWithoutTheMutexThrows)
{
    Mutex mutex;
    Condition condition(mutex);
    try {
        // Nothing has locked the mutex here, so the wait must throw instead of returning false.
        condition.waitFor(0, 10);
        FAIL() << "no exception";
    } catch (const IException& e) {
        EXPECT_EQ(e.code(), 0x180E);
        EXPECT_EQ(e.message(), "Error waiting on condition.");
    }
}

// Producers and consumers on a small queue, woken only by signal. A lost wake-up
// leaves a thread waiting while its predicate holds; it then times out (after 20 s)
// and is counted, so the test fails instead of hanging.
TEST(Condition, ProducersAndConsumersLoseNoWakeUp)
{
    // Room for only two items among eight threads makes both the full and the empty queue common,
    // so both conditions are really waited on.
    constexpr int producers = 4, consumers = 4, perProducer = 3000, capacity = 2;
    constexpr int total = producers * perProducer;
    Mutex mutex;
    Condition notEmpty(mutex), notFull(mutex);
    std::deque<int> queue;
    int consumed = 0;
    long long sum = 0;
    int stalls = 0;
    int depthLost = 0;

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < perProducer; ++i) {
                MutexLock outer(mutex);
                MutexLock inner(mutex); // a waiter at depth 2 gets depth 2 back
                // Equality is enough: size is tested and one item pushed under the same lock, so
                // the queue cannot pass its capacity.
                while (static_cast<int>(queue.size()) == capacity) {
                    std::int64_t seconds, nanoseconds;
                    // timedWait takes a point in time, not a duration, so the deadline is worked
                    // out anew for each pass.
                    Thread::getTime(seconds, nanoseconds, 20, 0);
                    if (!notFull.timedWait(seconds, nanoseconds))
                        ++stalls;
                    if (mutex.depth() != 2)
                        ++depthLost;
                }
                // Producer 0 pushes 1 to 3000 and producer 3 pushes 9001 to 12000, so each number
                // from 1 to 12000 is pushed exactly once.
                queue.push_back(p * perProducer + i + 1);
                notEmpty.signal();
            }
        });
    }
    for (int c = 0; c < consumers; ++c) {
        threads.emplace_back([&] {
            for (;;) {
                MutexLock lock(mutex);
                // The second test lets consumers leave once everything has been taken, when an
                // empty queue will never fill again.
                while (queue.empty() && consumed < total) {
                    if (!notEmpty.waitFor(20, 0))
                        ++stalls;
                }
                if (consumed == total)
                    return;
                sum += queue.front();
                queue.pop_front();
                // No push will signal notEmpty after the last item, so the consumer that takes it
                // must wake all the others to let them return.
                if (++consumed == total)
                    notEmpty.broadcast();
                notFull.signal();
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(stalls, 0);
    EXPECT_EQ(depthLost, 0);
    EXPECT_EQ(consumed, total);
    // 12000 * 12001 / 2 = 72006000. The sum shows an item lost and another taken twice, which the
    // count alone would miss.
    EXPECT_EQ(sum, static_cast<long long>(total) * (total + 1) / 2);
}

// A waiter that finds the mutex held watches it for a while before it sleeps; either
// way every thread gets it in turn, recursion included, and no update is lost.
TEST(Mutex, ContendedLockingLosesNoUpdate)
{
    struct Case {
        const char* what;
        int threads;
        int depth;
    } cases[] = {{"two threads", 2, 1}, {"eight threads", 8, 1}, {"eight threads, held twice", 8, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        constexpr int perThread = 20000;
        Mutex mutex;
        long long counter = 0;
        std::atomic<int> wrongDepth{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < c.threads; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < perThread; ++i) {
                    for (int d = 0; d < c.depth; ++d)
                        mutex.lock();
                    if (mutex.depth() != c.depth)
                        wrongDepth.fetch_add(1);
                    // A plain read and write with only the mutex to guard it: two threads inside
                    // at once would overwrite each other's result.
                    counter = counter + 1;
                    // As many unlocks as locks, or the other threads would stay shut out.
                    for (int d = 0; d < c.depth; ++d)
                        mutex.unlock();
                }
            });
        }
        for (auto& t : threads)
            t.join();
        // Holding the mutex twice does not change the total: eight threads give 8 * 20000 = 160000
        // at either depth.
        EXPECT_EQ(counter, static_cast<long long>(c.threads) * perThread);
        EXPECT_EQ(wrongDepth.load(), 0);
        EXPECT_FALSE(mutex.heldByCurrentThread());
    }
}
