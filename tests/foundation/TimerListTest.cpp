/*
 * Drives the timer list with a clock that the tests set by hand. A test schedules calls, moves the
 * clock, wakes the worker thread, and waits until a RunLog, an atomic or the captured log shows
 * what ran. The tests cover the order of due times, repetition, late runs and errors, and above
 * all cancelling: before, during and after a call, from the call itself or from another thread.
 * Calls run on the worker, so the data they use has to outlive the timer that refers to it. The
 * stress and exit tests at the end use the real clock.
 */
#include "foundation/ScopedInstall.h"
#include "foundation/IException.h"
#include "foundation/TWTimer.h"

#include "WaitHelpers.h"
#include "support/TestLog.h"

#include <optional>
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace TW;
using TWTest::eventually;
using TWTest::LogCapture;

namespace {

// The second at which the test clock starts; due times are written as offsets from it.
constexpr std::int64_t T = 1000000;

// The timer list reads this clock; a test moves it and wakes the worker, so
// nothing waits for real seconds.
struct TimerListTest : ::testing::Test {
    void SetUp() override
    {
        // Given its value before the clock is installed, since the list may read it from then on.
        now.store(T);
        m_clock.emplace(&TWTimer::setClock, [this] { return now.load(); });
    }
    // The installed function captures the fixture and reads now. As now is declared after m_clock,
    // it would be destroyed first, so the installation is ended here while both still exist.
    void TearDown() override { m_clock.reset(); }
    std::optional<ScopedInstall<TWTimer::Clock>> m_clock;

    void setTime(std::int64_t seconds)
    {
        // Stored before the wake-up, as a worker woken too early would see the old time and go
        // back to waiting.
        now.store(seconds);
        TWTimer::wakeWorker();
    }

    // Moves the clock and waits for the pass to get there: a call due by then that
    // was going to run has run (the marker is scheduled last, so it runs last).
    bool passTo(std::int64_t time)
    {
        std::atomic<bool> reached{false};
        // The delay is unsigned, so the target must not lie before the current test time. With the
        // clock at T, passTo(T + 10) makes a marker with delay 10, due at exactly the time set
        // next. It is declared after the flag it writes and so is destroyed before it.
        TWTimer marker(makeFuncHandle([&] { reached = true; }), static_cast<std::uint32_t>(time - now.load()));
        setTime(time);
        return eventually([&] { return reached.load(); });
    }

    std::atomic<std::int64_t> now{T};
};

// Names of the calls that ran, in order.
struct RunLog {
    std::mutex mutex;
    std::vector<std::string> names;
    auto call(std::string name)
    {
        // The handle keeps a pointer to this log, so the log is declared before the timers that
        // use it. The mutex is needed because calls append on the worker while the test reads.
        return makeFuncHandle([this, name] {
            std::lock_guard<std::mutex> lock(mutex);
            names.push_back(name);
        });
    }
    std::vector<std::string> all()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return names;
    }
    std::size_t count(const std::string& name)
    {
        // Works on the copy that all() returns and takes no lock of its own; std::mutex must not
        // be locked twice by one thread.
        auto n = all();
        return static_cast<std::size_t>(std::count(n.begin(), n.end(), name));
    }
    bool ran(const std::string& name) { return count(name) != 0; }
};

// Counts lines, not occurrences, so a line that holds the text twice counts once.
std::size_t linesContaining(const std::vector<std::string>& lines, const std::string& text)
{
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; }));
}

} // namespace

TEST_F(TimerListTest, EqualDueTimesRunInTheOrderOfScheduling)
{
    LogCapture log;
    RunLog runs;
    EXPECT_EQ(TWTimer::pendingCount(), 0u);
    // The timer d is created last but is due a second earlier, so it runs first. The other three
    // share a due time and keep the order in which they were made.
    TWTimer a(runs.call("a"), 5), b(runs.call("b"), 5), c(runs.call("c"), 5), d(runs.call("d"), 4);
    EXPECT_EQ(a.due().seconds(), T + 5);
    EXPECT_EQ(d.due().seconds(), T + 4);
    EXPECT_TRUE(a.pending());
    setTime(T + 5);
    ASSERT_TRUE(eventually([&] { return runs.all().size() == 4; }));
    EXPECT_EQ(runs.all(), (std::vector<std::string>{"d", "a", "b", "c"}));
    // One second overdue is not late yet.
    EXPECT_EQ(linesContaining(log->lines(), "We're behind processing"), 0u);
    EXPECT_TRUE(eventually([&] { return !a.pending(); }));
}

TEST_F(TimerListTest, ALateRepeatingCallKeepsItsPeriod)
{
    RunLog runs;
    TWTimer timer(runs.call("tick"), 10, 10);
    EXPECT_EQ(timer.interval(), 10u);
    EXPECT_EQ(timer.due().seconds(), T + 10);

    setTime(T + 13);
    // The name is recorded while the call is still running, so the due time is read only once the
    // timer is pending again as well.
    ASSERT_TRUE(eventually([&] { return runs.count("tick") == 1 && timer.pending(); }));
    // Counted from the old due time and not from the late run: 10 + 10 gives 20, where counting
    // from 13 would give 23 and let the schedule drift.
    EXPECT_EQ(timer.due().seconds(), T + 20);

    setTime(T + 20);
    ASSERT_TRUE(eventually([&] { return runs.count("tick") == 2 && timer.pending(); }));
    EXPECT_EQ(timer.due().seconds(), T + 30);
}

TEST_F(TimerListTest, APassOverThreeOverdueCallsLogsOnceEach)
{
    LogCapture log;
    RunLog runs;
    TWTimer a(runs.call("a"), 1), b(runs.call("b"), 1), c(runs.call("c"), 1);
    setTime(T + 5);
    // This line closes the late pass, so once it is there all three names have been recorded.
    ASSERT_TRUE(eventually([&] { return linesContaining(log->lines(), "We are caught up.") == 1; }));
    EXPECT_EQ(runs.all(), (std::vector<std::string>{"a", "b", "c"}));
    const auto lines = log->lines();
    EXPECT_EQ(linesContaining(lines, "We're behind processing"), 1u);
    EXPECT_EQ(linesContaining(lines, "We are caught up.  Processed 3 late."), 1u);
    // Exactly two lines for the whole pass, however many calls were late, and neither is above
    // Info.
    EXPECT_EQ(log->levels(), (std::vector<int>{LogLevel::Info, LogLevel::Info}));
}

TEST_F(TimerListTest, CancellingAPendingCallTwiceAndAfterItRan)
{
    RunLog runs;
    auto cancelled = std::make_unique<TWTimer>(runs.call("cancelled"), 5);
    TWTimer kept(runs.call("kept"), 6);
    cancelled->cancel();
    EXPECT_TRUE(cancelled->cancelled());
    EXPECT_FALSE(cancelled->pending());
    cancelled->cancel();
    EXPECT_TRUE(cancelled->cancelled());
    EXPECT_EQ(TWTimer::pendingCount(), 1u);

    // With delay 0 the call is due at the current test time, so the clock does not have to move.
    TWTimer once(runs.call("once"), 0);
    ASSERT_TRUE(eventually([&] { return runs.ran("once"); }));
    ASSERT_TRUE(eventually([&] { return !once.pending(); }));
    // Nothing left to cancel: it stays a call that ran, and nothing waits.
    once.cancel();
    // cancelled() tells whether a cancel took effect, not whether one was asked for.
    EXPECT_FALSE(once.cancelled());

    // Moves past both due times, 5 and 6, so the cancelled call would have run by now had it still
    // been in the list.
    ASSERT_TRUE(passTo(T + 10));
    cancelled.reset();
    EXPECT_EQ(runs.all(), (std::vector<std::string>{"once", "kept"}));
}

TEST_F(TimerListTest, CancellingTheLastPendingCallStopsTheWorkerAndTheNextTimerStartsOne)
{
    RunLog runs;
    auto first = std::make_unique<TWTimer>(runs.call("first"), 100);
    EXPECT_TRUE(TWTimer::workerRunning());
    // Read before the cancel, so the comparison below counts exactly one new worker.
    const auto started = TWTimer::workersStarted();
    first.reset();
    // The worker ends by itself some time after the cancel, hence the wait.
    ASSERT_TRUE(eventually([] { return !TWTimer::workerRunning(); }));

    TWTimer second(runs.call("second"), 0);
    EXPECT_EQ(TWTimer::workersStarted(), started + 1);
    ASSERT_TRUE(eventually([&] { return runs.ran("second"); }));
    // A one-shot that ran leaves the worker waiting for more.
    EXPECT_TRUE(TWTimer::workerRunning());
}

TEST_F(TimerListTest, ACallMayDestroyItsOwnHandle)
{
    std::unique_ptr<TWTimer> self;
    std::atomic<int> calls{0};
    std::atomic<bool> onTimerThread{false};
    self = std::make_unique<TWTimer>(makeFuncHandle([&] {
                                         onTimerThread = TWTimer::onTimerThread();
                                         // Here the thread that cancels is the one running the
                                         // call, so waiting for the call to finish would never
                                         // end. The next statement still uses the captured
                                         // references, so the call's function has to stay alive
                                         // until it returns, even though its handle is gone.
                                         self.reset();
                                         ++calls;
                                     }),
                                     1, 1);
    // The clock moves only now, after the assignment to self is complete. With delay 0 the call
    // could have run before there was anything to reset.
    setTime(T + 1);
    ASSERT_TRUE(eventually([&] { return calls.load() == 1; }));
    EXPECT_TRUE(onTimerThread.load());
    // May be read without a lock, as the call raises the counter after it has cleared the pointer.
    EXPECT_EQ(self, nullptr);
    EXPECT_FALSE(TWTimer::onTimerThread());

    // Five more periods pass, and the repeating call must not come back.
    ASSERT_TRUE(passTo(T + 6));
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(TimerListTest, ACallMayScheduleAndCancelOtherCalls)
{
    RunLog runs;
    std::unique_ptr<TWTimer> later;
    auto doomed = std::make_unique<TWTimer>(runs.call("doomed"), 3);
    TWTimer first(makeFuncHandle([&] {
                      // Both from the timer thread, with the list's lock free.
                      later = std::make_unique<TWTimer>(runs.call("later"), 1);
                      // Due one second after the running call, so it is still pending and goes
                      // away without a run.
                      doomed.reset();
                      // Recorded as the last step, when both changes to the list have been made.
                      runs.call("first")->invoke();
                  }),
                  2);
    ASSERT_TRUE(passTo(T + 2));
    ASSERT_TRUE(runs.ran("first"));
    ASSERT_NE(later, nullptr);
    // The new delay counts from the clock at the time of the call, so it is T + 2 plus 1.
    EXPECT_EQ(later->due().seconds(), T + 3);
    ASSERT_TRUE(passTo(T + 3));
    EXPECT_EQ(runs.all(), (std::vector<std::string>{"first", "later"}));
}

TEST_F(TimerListTest, CancellingFromAnotherThreadWaitsForTheRunningCall)
{
    std::atomic<bool> started{false}, release{false}, finished{false};
    std::atomic<int> calls{0};
    auto timer = std::make_unique<TWTimer>(makeFuncHandle([&] {
                                               ++calls;
                                               started = true;
                                               // Holds the worker inside the call until the test
                                               // lets go, which gives the other thread a running
                                               // call to cancel.
                                               eventually([&] { return release.load(); });
                                               finished = true;
                                           }),
                                           0, 1);
    ASSERT_TRUE(eventually([&] { return started.load(); }));

    std::atomic<bool> returned{false};
    // Needs no atomic: the canceller writes it before it ends, and the test reads it after join.
    bool finishedWhenReturned = false;
    std::thread canceller([&] {
        timer.reset();
        // Sampled right after the reset returns. If the cancel did not wait, the call would still
        // be held and this would be false.
        finishedWhenReturned = finished.load();
        returned = true;
    });
    // Makes sure the canceller has reached its wait, as otherwise the next check could pass merely
    // because that thread had not started yet. The result is kept for later and not asserted here,
    // since leaving the test before the join would destroy a joinable std::thread and terminate
    // the process.
    const bool waiting = eventually([] { return TWTimer::waitingCancels() == 1; });
    EXPECT_FALSE(returned.load());
    release = true;
    canceller.join();
    EXPECT_TRUE(waiting);
    EXPECT_TRUE(finishedWhenReturned);

    // Cancelled for good: a later pass does not run it again.
    ASSERT_TRUE(passTo(T + 5));
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(TimerListTest, AThrowingCallIsLoggedAndKeepsItsSchedule)
{
    LogCapture log;
    std::atomic<int> calls{0};
    TWTimer timer(makeFuncHandle([&] {
                      // The first run throws the library's exception, the second a plain int, and
                      // the third returns normally, so both ways of catching are exercised on a
                      // single schedule.
                      const int n = ++calls;
                      if (n == 1)
                          throw IException(0x1402, "timed call failed");
                      if (n == 2)
                          throw 5;
                  }),
                  0, 1);
    ASSERT_TRUE(eventually([&] { return calls.load() == 1 && timer.pending(); }));
    setTime(T + 1);
    ASSERT_TRUE(eventually([&] { return calls.load() == 2 && timer.pending(); }));
    setTime(T + 2);
    ASSERT_TRUE(eventually([&] { return calls.load() == 3 && timer.pending(); }));
    // The runs happened at T, T + 1 and T + 2, so neither exception cost or shifted a period.
    EXPECT_EQ(timer.due().seconds(), T + 3);
    const auto lines = log->lines();
    EXPECT_EQ(linesContaining(lines, "Caught IException: code(0x1402), message: 'timed call failed'"), 1u);
    EXPECT_EQ(linesContaining(lines, "Caught unknown exception"), 1u);
    EXPECT_EQ(log->levels(), (std::vector<int>{LogLevel::Info, LogLevel::Info}));
}

TEST_F(TimerListTest, ACallWithAResultIsScheduledToo)
{
    std::atomic<int> calls{0};
    // The list has no use for the result; the point is that a handle with a return type is
    // accepted like one without.
    std::unique_ptr<FuncHandle<int>> call = makeFuncHandle<int>([&] { return ++calls; });
    TWTimer timer(std::move(call), 0);
    EXPECT_TRUE(eventually([&] { return calls.load() == 1; }));
    // A missing call is refused when the timer is made, not later on the worker.
    EXPECT_THROW(TWTimer(std::unique_ptr<FuncHandle<void>>(), 0), IException);
}

// Handles made and destroyed on many threads while their calls fire on the real
// clock. A call touches memory that its creator frees right after destroying the
// handle, so a cancel that did not wait for a running call would be caught by the
// address sanitizer; some calls destroy their own handle.
TEST(TimerListStress, HandlesComeAndGoWhileTheirCallsRun)
{
    struct Payload {
        std::vector<int> data = std::vector<int>(16, 0);
        std::atomic<int> hits{0};
    };
    struct Shared {
        std::atomic<TWTimer*> handle{nullptr};
        std::atomic<int> hits{0};
    };
    constexpr int threads = 8;
    constexpr int perThread = 250;
    std::atomic<long> totalHits{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, &totalHits] {
            for (int i = 0; i < perThread; ++i) {
                // Splits the rounds between two patterns and shifts the split by thread, so both
                // run side by side.
                if ((i + t) % 3 == 0) {
                    // Whoever takes the handle first destroys it: the creator, or the call itself.
                    auto shared = std::make_shared<Shared>();
                    // The call may run before the new pointer has been stored. Its exchange then
                    // finds null and deletes nothing, and the creator destroys the timer below.
                    shared->handle = new TWTimer(makeFuncHandle([shared] {
                                                     ++shared->hits;
                                                     delete shared->handle.exchange(nullptr);
                                                 }),
                                                 0, 1);
                    if (i % 2 == 0)
                        std::this_thread::yield();
                    // The exchange gives the pointer to exactly one side, and the other deletes
                    // null, which does nothing. If the call got it, this side does not wait for
                    // that call to end, so the data is shared through a shared_ptr and not freed
                    // here.
                    delete shared->handle.exchange(nullptr);
                    totalHits += shared->hits.load();
                } else {
                    auto* payload = new Payload;
                    auto timer = std::make_unique<TWTimer>(makeFuncHandle([payload] {
                                                               // The vector is not atomic, which works only as long
                                                               // as runs of one call do not overlap and the creator
                                                               // reads after the cancel.
                                                               for (int& v : payload->data)
                                                                   ++v;
                                                               // Widens the gap between the two updates, so that a
                                                               // cancel returning too early is more likely to find
                                                               // them unequal.
                                                               std::this_thread::yield();
                                                               ++payload->hits;
                                                           }),
                                                           0, static_cast<std::uint32_t>(i % 2));
                    // Gives some calls time to start; others are cancelled at once, often before
                    // their first run.
                    if (i % 4 == 0)
                        std::this_thread::sleep_for(std::chrono::microseconds(50));
                    timer.reset();
                    // No run is in progress and none will start: free what the call uses.
                    const int hits = payload->hits.load();
                    // Each run adds one to both numbers, so they differ only if a run was cut into
                    // or is still going on.
                    EXPECT_EQ(payload->data[0], hits);
                    totalHits += hits;
                    delete payload;
                }
            }
        });
    }
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(TWTimer::pendingCount(), 0u);
    // Most creators hand their handle over fast; some calls have had their turn.
    EXPECT_GT(totalHits.load(), 0);
}

// The process ends while a call runs and other calls are pending: the exit waits
// for the call, and handles destroyed after it do no harm.
TEST(TimerListExit, ExitWhileACallRuns)
{
    // This style starts the test program afresh for the child. A bare fork would copy only the
    // calling thread, and a timer worker from an earlier test would be missing.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The handles are static because std::exit destroys static objects but not the locals of the
    // running function. At that moment one timer is inside its call and the other is not due for
    // an hour.
    EXPECT_EXIT(
        {
            static std::atomic<bool> started{false};
            static std::unique_ptr<TWTimer> late;
            static std::unique_ptr<TWTimer> running;
            late = std::make_unique<TWTimer>(makeFuncHandle([] {}), 3600, 60);
            running = std::make_unique<TWTimer>(makeFuncHandle([] {
                                                    // Set at the start of a 200 ms call, so the exit
                                                    // begins while the call is still asleep.
                                                    started = true;
                                                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                                                }),
                                                0, 1);
            while (!started.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
