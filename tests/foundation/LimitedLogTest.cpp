// Limited log lines: each place lets one line of a kind through per period and says how
// many it held back; a line nobody writes (its level off, its thread silenced) is counted
// and spends nothing of its kind's period.
#include "foundation/LimitedLog.h"
#include "support/SteppedLimiterClock.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

using namespace TW;
using TWTest::LogCapture;

namespace {

// One place that writes lines of any level; built counts how often a text was made.
int g_built = 0;
void reportAt(int level, int kind, const char* text)
{
    TW_LOG_LIMITED_AS(kind, level, "Test", "LimitedLog", "reportAt", (++g_built, text));
}

struct LimitedLogTest : ::testing::Test {
    void TearDown() override
    {
        AppLog::clearLoggers(2, "");
        AppLog::setThreshold(8);
    }
};

} // namespace

TEST_F(LimitedLogTest, ALineOfAKindHoldsBackTheNextInItsPeriodAndTheOneAfterSaysSo)
{
    TWTest::SteppedLimiterClock clock;
    LogCapture log("");
    reportAt(LogLevel::Warning, 1, "first");
    reportAt(LogLevel::Warning, 1, "second");
    reportAt(LogLevel::Warning, 2, "other kind");
    clock.advance(std::chrono::seconds(10));
    reportAt(LogLevel::Warning, 1, "third");
    EXPECT_EQ(log->countOf("first"), 1u);
    EXPECT_EQ(log->countOf("second"), 0u);
    EXPECT_EQ(log->countOf("other kind"), 1u);
    EXPECT_EQ(log->countOf("third (1 more like it since the last line)"), 1u);
}

TEST_F(LimitedLogTest, ALineNobodyWritesIsCountedAndHoldsBackNoLineOfItsKind)
{
    // A debug line of a kind while debug is off, or any line of a silenced thread: the
    // kind's warning after it is written whole, without a count of lines held back, and
    // the line that was not written was never built but is counted.
    struct Row {
        const char* what;
        int threshold;
        bool silenced;
    };
    const Row rows[] = {
        {"debug is off", LogLevel::Info, false},
        {"the thread is silenced", LogLevel::Trace, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TWTest::SteppedLimiterClock clock;
        LogCapture log("");
        AppLog::setThreshold(row.threshold);
        g_built = 0;
        const unsigned debugBefore = AppLog::count(LogLevel::Debug);
        {
            std::optional<AppLog::ThreadSilence> silence;
            if (row.silenced)
                silence.emplace();
            reportAt(LogLevel::Debug, 7, "not written");
        }
        EXPECT_EQ(g_built, 0);
        EXPECT_EQ(AppLog::count(LogLevel::Debug), debugBefore + 1);
        reportAt(LogLevel::Warning, 7, "the warning");
        EXPECT_EQ(log->countOf("not written"), 0u);
        ASSERT_EQ(log->countOf("the warning"), 1u);
        EXPECT_FALSE(log->contains("more like it"));
        AppLog::setThreshold(8);
    }
}

TEST_F(LimitedLogTest, LinesHeldBackAreCountedByTheirLevel)
{
    TWTest::SteppedLimiterClock clock;
    LogCapture log("");
    const unsigned before = AppLog::count(LogLevel::Note);
    for (int i = 0; i < 5; ++i)
        reportAt(LogLevel::Note, 3, "note");
    EXPECT_EQ(log->countOf("note"), 1u);
    EXPECT_EQ(AppLog::count(LogLevel::Note), before + 5);
}
