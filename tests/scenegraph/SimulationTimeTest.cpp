/*
 * Drives ISimulationTime with a hand-set millisecond counter and checks the scene time it derives
 * through steps, pauses, day changes and counter wrap-around. A test moves time by changing now;
 * the scene time follows at the next advanceToNow. A new clock starts one millisecond back, so the
 * expected times are one more than the steps counted.
 */
#include "foundation/ScopedInstall.h"
#include "foundation/AppClock.h"
#include "scenegraph/SimulationTime.h"

#include <gtest/gtest.h>
#include <vector>

using namespace TW;

namespace {

struct SimulationTimeTest : ::testing::Test {
    std::uint32_t now = 5000;
    // Reads now afresh at each call. now is declared first, so it is set before the source is
    // installed and outlives it.
    ScopedInstall<std::function<std::uint32_t()>> clock{&setAppClockSource, [this] { return now; }};
};

struct Recorder : ANotifyMethod {
    std::vector<std::int32_t> times;
    void notify(const Notification& n) override
    {
        if (n.name == TimeExpiredNotification::timeExpiredName())
            times.push_back(static_cast<const TimeExpiredNotification&>(n).msOfDay);
    }
    // In the timed test the recorders are destroyed before the clock, so they disconnect while it
    // still exists.
    ~Recorder() override { disconnectAll(); }
};

} // namespace

TEST_F(SimulationTimeTest, ResetPutsTheClockOneMillisecondBack)
{
    ISimulationTime clock;
    EXPECT_EQ(clock.rate(), 1.0f);
    now += 1000;
    clock.advanceToNow();
    EXPECT_EQ(clock.msOfDay(), 1001);
    EXPECT_EQ(clock.lastStep(), 1001);
    EXPECT_EQ(clock.lastClock(), 6000);
}

TEST_F(SimulationTimeTest, PausedTimeDoesNotCount)
{
    ISimulationTime clock;
    now += 99; // 100 ms of scene time
    clock.advanceToNow();
    now += 40; // counted: between the last step and the pause
    EXPECT_EQ(clock.pause(), 40);
    now += 500;
    clock.advanceToNow(); // nothing while paused
    EXPECT_EQ(clock.msOfDay(), 100);
    EXPECT_NE(clock.resume(0), 0);
    now += 10;
    clock.advanceToNow();
    // 100 before, 40 up to the pause and 10 after it; the 500 in between are dropped.
    EXPECT_EQ(clock.msOfDay(), 150);
}

TEST_F(SimulationTimeTest, NestedPausesNeedAsManyResumes)
{
    ISimulationTime clock;
    EXPECT_EQ(clock.resume(), 0); // not paused: nothing
    clock.pause();
    EXPECT_EQ(clock.pause(), 0);
    EXPECT_EQ(clock.resume(), 0);
    EXPECT_TRUE(clock.paused());
    now += 7;
    // The one millisecond between the reset and the pause still counts.
    EXPECT_EQ(clock.resume(), static_cast<std::int32_t>(now - 1));
    EXPECT_FALSE(clock.paused());
}

TEST_F(SimulationTimeTest, DaysRollOverAndLongStepsAddWholeDays)
{
    struct Case {
        std::uint32_t step;
        std::int32_t days;
        std::int32_t msOfDay;
    };
    // With the extra millisecond, 86399999 makes exactly one day, and two days plus 5 leave 6.
    for (Case c : {Case{86399999, 1, 0}, Case{86400000 * 2u + 5, 2, 6}, Case{86400001, 1, 2}}) {
        ISimulationTime clock;
        now += c.step;
        clock.advanceToNow();
        EXPECT_EQ(clock.days(), c.days) << c.step;
        EXPECT_EQ(clock.msOfDay(), c.msOfDay) << c.step;
        now = 5000;
    }
}

TEST_F(SimulationTimeTest, ClockWrapAroundKeepsCounting)
{
    now = 0xFFFFFF00u;
    ISimulationTime clock;
    // The counter goes from 0xFFFFFF00 to 0x100; the unsigned difference is still 0x200.
    now += 0x200; // wraps past zero
    clock.advanceToNow();
    EXPECT_EQ(clock.msOfDay(), 0x201);
}

TEST_F(SimulationTimeTest, TimedListenersGetTimeExpiredOnceTheirTimeHasPassed)
{
    ISimulationTime clock;
    Recorder early, late;
    clock.addTimedListener(TimeExpiredNotification::timeExpiredName(), 300, &late);
    clock.addTimedListener(TimeExpiredNotification::timeExpiredName(), 100, &early);
    // Scene time becomes 150, past 100 but not 300. The notification carries this current time,
    // not the time asked for.
    now += 149;
    clock.advanceToNow();
    EXPECT_EQ(early.times, std::vector<std::int32_t>{150});
    EXPECT_TRUE(late.times.empty());
    clock.pause();
    clock.sendTimeExpired(); // nothing while paused
    clock.resume();
    now += 200;
    clock.advanceToNow();
    EXPECT_EQ(late.times, std::vector<std::int32_t>{350});
    EXPECT_EQ(early.times.size(), 1u);
    EXPECT_EQ(clock.queuedCount(), 0u);
}
