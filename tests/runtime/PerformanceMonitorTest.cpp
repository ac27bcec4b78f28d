// The frame-timing check on a driven application clock and counter: when it
// ends, what it logs and when it switches stretching off; the check interval.
#include "RuntimeFixture.h"
#include "foundation/ScopedInstall.h"
#include "runtime/PerformanceMonitor.h"
#include "support/TestClocks.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace RuntimeTest;

namespace {

// The application clock and the samplers' counter move together.
struct FakeTime {
    SceneTest::DrivenClocks clocks;
    // The counter is in nanoseconds and starts at five seconds rather than zero.
    std::int64_t ns = 5'000'000'000;
    // The lambda holds this object's address, so a FakeTime must stay where it was built: in a
    // copy, the installed source would still read the first object's ns. It is declared after ns
    // so that the value exists before a counter can read it.
    ScopedInstall<std::function<std::int64_t()>> counter{&setPerformanceCounterSource,
                                                         std::function<std::int64_t()>([this] { return ns; })};
    // Both clocks take the same step, so times measured on either agree. The cast comes before the
    // multiplication because a 32-bit product would wrap above 4294 ms, and the interval test
    // steps by 60000.
    void advance(std::uint32_t ms)
    {
        clocks.appMs += ms;
        ns += static_cast<std::int64_t>(ms) * 1'000'000;
    }
};

// Runs timed frames (frame ms inside, between ms outside) until a check ends; how many.
int runUntilDone(PerformanceCheck& check, FakeTime& time, std::uint32_t frameMs, std::uint32_t betweenMs)
{
    int frames = 0;
    // A check can end and leave the monitor active for a follow-up, so active() alone would miss
    // the end. A change in the end time seen before the loop marks it. The limit of 1000 frames
    // stops a check that never ends from hanging the test.
    const std::uint32_t ended = check.lastCheckEnd();
    while (check.active() && check.lastCheckEnd() == ended && frames < 1000) {
        check.timedFrame([&] { time.advance(frameMs); });
        // This step also follows the last frame, so on return the clock stands betweenMs past the
        // end of the check.
        time.advance(betweenMs);
        ++frames;
    }
    return frames;
}

} // namespace

TEST(PerformanceMonitor, EndsAfterSampleSizeFramesOrTheMaximumPeriod)
{
    struct Case {
        const char* what;
        std::uint32_t frameMs;
        int frames;
        const char* result;
    };
    // At 20 ms the 40 samples are full after 800 ms. At 500 ms time runs out first: 20 frames make
    // 10000 ms and do not end the check, the 21st reaches 10500 ms and does. With nothing between
    // frames, both averages equal the frame time.
    for (const Case& c : {Case{"20 ms frames", 20, 40, "  Avg OSUpdate=20ms (0.02)  RunGL=20ms (0.02)"},
                          Case{"500 ms frames", 500, 21, "  Avg OSUpdate=500ms (0.5)  RunGL=500ms (0.5)"}}) {
        SCOPED_TRACE(c.what);
        FakeTime time;
        TestApp app;
        TWTest::LogCapture log("RT");
        PerformanceCheck check(app);
        check.start(false);
        EXPECT_EQ(runUntilDone(check, time, c.frameMs, 0), c.frames);
        EXPECT_FALSE(check.active());
        EXPECT_TRUE(log->contains("==> Performance Monitor Results <<=="));
        EXPECT_TRUE(log->contains(c.result)) << ::testing::PrintToString(log->lines());
        EXPECT_FALSE(log->contains("Performance is")) << "no adjusting asked";
    }
}

TEST(PerformanceMonitor, SlowPassesSwitchStretchingOffAndTheNextCheckChangesNothing)
{
    FakeTime time;
    TestApp app;
    app.stretch = true;
    TWTest::LogCapture log("RT");
    PerformanceCheck check(app);
    check.start(true);
    // Only the time between passes is over its limit of 100 ms; the 20 ms inside the frame is well
    // below. One exceeded limit is enough to switch stretching off.
    runUntilDone(check, time, 20, 100); // 120 ms from one pass to the next
    EXPECT_FALSE(app.stretch);
    EXPECT_TRUE(log->contains("  Avg OSUpdate=120ms (0.12)  RunGL=20ms (0.02)"));
    EXPECT_TRUE(log->contains("  MaxAcceptableTimeBetweenUpdatesMS=100  MaxAcceptableTimeInGameLoopMS=100  "
                              "HiLoSamplesToIgnore=5"));
    EXPECT_TRUE(log->contains("==> Performance Monitor: Performance is unsatisfactory, disabling screen stretching; "
                              "MaxAcceptableTimeBetweenUpdatesMS=100  MaxAcceptableTimeInGameLoopMS=100"));
    ASSERT_TRUE(check.active()) << "one more check shows the effect";
    EXPECT_FALSE(check.adjust());

    // The log is emptied so that lines of the first check cannot satisfy or spoil the expectations
    // on the second.
    log->clear();
    app.stretch = true;
    runUntilDone(check, time, 20, 10);
    EXPECT_TRUE(app.stretch) << "the second check changes nothing";
    EXPECT_TRUE(log->contains("==> Performance Monitor Results <<=="));
    EXPECT_FALSE(log->contains("Performance is"));

    // Fast enough: satisfactory.
    log->clear();
    // Asking for adjustment again brings the verdict back. Passes are now 20 + 10 = 30 ms apart,
    // under both limits.
    check.start(true);
    runUntilDone(check, time, 20, 10);
    EXPECT_TRUE(log->contains("==> Performance Monitor: Performance is satisfactory, no changes made"));
    EXPECT_TRUE(app.stretch);
}

TEST(PerformanceMonitor, TheCheckIntervalDecidesWhenItStartsItself)
{
    struct Case {
        std::int32_t seconds;
        std::uint32_t interval;
        bool first;          // due at once
        bool soonAfter;      // due 60 s after the first check ended
        bool muchLater;      // due 120 s after it ended
    };
    // Settings from 1 to 59 all become an interval of 1, which allows a first check and no later
    // one. From 60 on the value is seconds times 1000, and 0 means a check is never due.
    for (const Case& c : {Case{1, 1, true, false, false}, Case{30, 1, true, false, false},
                          Case{59, 1, true, false, false}, Case{0, 0, false, false, false},
                          Case{60, 60000, true, true, true}, Case{120, 120000, true, false, true}}) {
        SCOPED_TRACE(c.seconds);
        FakeTime time;
        TestApp app;
        app.config().setValue("PerformanceMonitor", "CheckEverySecs", c.seconds);
        // Four samples end the check after four frames. Both settings are written before the check
        // is built and its interval read.
        app.config().setValue("PerformanceMonitor", "SampleSize", 4);
        PerformanceCheck check(app);
        check.readCheckInterval();
        EXPECT_EQ(check.checkInterval(), c.interval);
        EXPECT_FALSE(check.autoStartDue(false, 800)) << "only while stretching";
        EXPECT_FALSE(check.autoStartDue(true, 1024)) << "only for an 800-wide desktop";
        EXPECT_EQ(check.autoStartDue(true, 800), c.first);
        if (!c.first)
            continue;
        check.start(true);
        runUntilDone(check, time, 10, 10);
        // The clock is already 10 ms past the end of the check, so this makes 60010 ms: enough for
        // the interval of 60000, not for 120000. The second step makes 120010 and satisfies both.
        time.advance(60000);
        EXPECT_EQ(check.autoStartDue(true, 800), c.soonAfter);
        time.advance(60000);
        EXPECT_EQ(check.autoStartDue(true, 800), c.muchLater);
    }
}
