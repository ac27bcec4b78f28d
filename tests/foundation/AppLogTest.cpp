/*
 * Drives the static AppLog interface with capturing loggers and compares the lines they hold. A
 * message goes in with a level and a category, passes the threshold and each logger's level mask,
 * and reaches the loggers registered for that category or for the empty one. Loggers, threshold,
 * roll period and level counts are shared by all tests of the process, so a test that changes them
 * has to put them back or measure differences. Several tests rest on clearLoggers, which writes
 * the count report first and then removes loggers by mode.
 */
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "platform/ThreadId.h"
#include "support/TestLog.h"

#include <ctime>
#include <functional>
#include <gtest/gtest.h>
#include <fnmatch.h>
#include <thread>

using namespace TW;
using TWTest::LogCapture;

namespace {

// Leaves no logger registered and all levels 0 to 8 let through, so one test's loggers or lowered
// threshold can't change the lines the next one sees. The roll period is not reset here; the test
// that sets it does that itself.
struct AppLogTest : ::testing::Test {
    void TearDown() override
    {
        AppLog::clearLoggers(2, "");
        AppLog::setThreshold(8);
    }
};

} // namespace

// Counting is separate from writing: with no logger each level is reported as disabled, yet the
// macro still raises the count of its level.
TEST_F(AppLogTest, NothingIsWrittenWithoutLoggersButEverythingIsCounted)
{
    AppLog::clearLoggers(2, "");
    for (int level = 0; level <= 8; ++level)
        EXPECT_FALSE(AppLog::loggingEnabled(level));
    // Compared with a count read just before, so the result doesn't depend on what earlier tests
    // have logged.
    const unsigned before = AppLog::count(4);
    TW_LOG(4, "Util", "C", "m", "counted only");
    EXPECT_EQ(AppLog::count(4), before + 1);
    const unsigned errors = AppLog::count(3);
    // A level outside 0 to 8 is counted as an error, level 3.
    AppLog::countLevel(42);
    EXPECT_EQ(AppLog::count(3), errors + 1);
}

// Each flag bit adds one part to the line, and the order of the parts is fixed whatever bits are
// set: file, level, category, thread, time, origin, message. With 0x18 class and method join as
// ThreadPolicy::doWork, while either bit alone shows just its own name. An empty category still
// leaves its ": ", and a message that ends in a newline gets no second one.
TEST_F(AppLogTest, LineParts)
{
    struct Case {
        int flags;
        const char* category;
        const char* message;
        const char* pattern;
    };
    // Shell-style patterns: '*' stands for the thread id and the time text.
    const Case cases[] = {
        {0x00, "Cat", "plain", "plain\n"},
        {0x01, "Cat", "m", "INFO:   m\n"},
        {0x04, "", "m", ": m\n"},
        {0x04, "Thread", "m", "Thread: m\n"},
        {0x08, "", "m", "From (ThreadPolicy): m\n"},
        {0x10, "", "m", "From (doWork): m\n"},
        {0x18, "", "ends\n", "From (ThreadPolicy::doWork): ends\n"},
        {0x20, "", "m", "File.cpp (77): m\n"},
        {0x40, "", "m", "thread(0x*): m\n"},
        {0x02, "", "m", "*/*/* *:*:* m\n"},
        {0x1F, "Thread", "m", "INFO:   Thread: */*/* *:*:* From (ThreadPolicy::doWork): m\n"},
        {0x7F, "T", "m", "File.cpp (77): INFO:   T: thread(0x*): */*/* *:*:* From (ThreadPolicy::doWork): m\n"},
    };
    for (const auto& c : cases) {
        // A new capture for each row, so exactly one line is expected and index 0 is the one just
        // logged.
        LogCapture log("", 0x1FF, c.flags);
        AppLog::log("ThreadPolicy", "doWork", c.message, c.category, 6, "File.cpp", "77");
        ASSERT_EQ(log->lines().size(), 1u);
        EXPECT_EQ(fnmatch(c.pattern, log->lines()[0].c_str(), 0), 0)
            << "flags " << c.flags << ": '" << log->lines()[0] << "'";
    }
    // The thread part is the id the platform layer reports, in lower-case hex.
    LogCapture log("", 0x1FF, 0x40);
    // File and line may be null here, since the flags ask for the thread part alone.
    AppLog::log("", "", "m", "", 6, nullptr, nullptr);
    EXPECT_EQ(log->lines()[0], "thread(" + hexText(Platform::currentOsThreadId()) + "): m\n");
}

// Only the first nine characters are compared: in the C locale %x gives eight, as in 12/09/26, and
// a space follows. The clock time is left out because a second may pass between reading the time
// and logging.
TEST_F(AppLogTest, TimePartIsLocalTimeWithSkew)
{
    LogCapture log("", 0x1FF, 0x02);
    AppLog::timeSkew(0);
    // Drops whatever was captured so far, so that lines()[0] is the line logged after the time was
    // read.
    log->clear();
    std::time_t now = std::time(nullptr);
    AppLog::log("", "", "m", "", 6, nullptr, nullptr);
    char expected[64];
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(expected, sizeof expected, "%x %X m\n", &tm);
    EXPECT_EQ(log->lines()[0].substr(0, 9), std::string(expected).substr(0, 9)); // the date part
    AppLog::timeSkew(0);
}

// The catch-all logger, registered with an empty category, gets all three messages. The other one
// gets only "one", whose category is its own; the message with an empty category doesn't reach it.
TEST_F(AppLogTest, CategoriesReachTheirLoggersOnce)
{
    auto all = makeCounted<TWTest::CapturingLogger>();
    auto download = makeCounted<TWTest::CapturingLogger>();
    AppLog::addLogger(SmartPointer<Logger>(all), "");
    AppLog::addLogger(SmartPointer<Logger>(download), "Download");
    AppLog::log("", "", "one", "Download", 6, nullptr, nullptr);
    AppLog::log("", "", "two", "RT", 6, nullptr, nullptr);
    AppLog::log("", "", "three", "", 6, nullptr, nullptr);
    EXPECT_EQ(all->lines(), (std::vector<std::string>{"one\n", "two\n", "three\n"}));
    EXPECT_EQ(download->lines(), (std::vector<std::string>{"one\n"}));
}

// The mask made from "warn" is 0x1F, bits 0 to 4, so level 4 passes and level 6 (bit 0x40)
// doesn't. The threshold works on top of the masks: at 3 it turns level 4 off although the logger
// would still take it.
TEST_F(AppLogTest, MasksThresholdAndHighestLevel)
{
    auto warnings = makeCounted<TWTest::CapturingLogger>(parseLogLevelMask("warn", false));
    AppLog::addLogger(SmartPointer<Logger>(warnings), "");
    EXPECT_TRUE(AppLog::levelEnabled(4));
    AppLog::log("", "", "info", "", 6, nullptr, nullptr);
    AppLog::log("", "", "warn", "", 4, nullptr, nullptr);
    EXPECT_EQ(warnings->lines(), (std::vector<std::string>{"warn\n"}));
    AppLog::setThreshold(3);
    EXPECT_FALSE(AppLog::levelEnabled(4));
    EXPECT_TRUE(AppLog::levelEnabled(3));
}

// The broken logger captures "a" before it reports the failure and is then removed, so "b" never
// reaches it. The failure must not keep either line from the logger registered after it.
TEST_F(AppLogTest, FailingLoggerIsDropped)
{
    auto broken = makeCounted<TWTest::CapturingLogger>();
    auto good = makeCounted<TWTest::CapturingLogger>();
    broken->setAccept(false);
    AppLog::addLogger(SmartPointer<Logger>(broken), "");
    AppLog::addLogger(SmartPointer<Logger>(good), "");
    AppLog::log("", "", "a", "", 6, nullptr, nullptr);
    AppLog::log("", "", "b", "", 6, nullptr, nullptr);
    EXPECT_EQ(broken->lines().size(), 1u);
    EXPECT_EQ(good->lines().size(), 2u);
    EXPECT_EQ(AppLog::loggerCount(), 1u);
}

// Several threads can see the same failing logger at once, yet its removal must take out one entry
// and leave the other two in place.
TEST_F(AppLogTest, FailingLoggerRemovedOnceWhileManyThreadsLog)
{
    auto broken = makeCounted<TWTest::CapturingLogger>();
    broken->setAccept(false);
    auto good = makeCounted<TWTest::CapturingLogger>();
    AppLog::addLogger(SmartPointer<Logger>(good), "");
    AppLog::addLogger(SmartPointer<Logger>(broken), "");
    // Registered a second time under the category used below, so each message reaches this logger
    // twice: 8 threads times 200 messages times 2 gives 3200 lines.
    AppLog::addLogger(SmartPointer<Logger>(good), "Other");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i)
                AppLog::log("", "", "x", "Other", 6, nullptr, nullptr);
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(AppLog::loggerCount(), 2u);
    EXPECT_EQ(good->lines().size(), 2u * 8 * 200);
}

// Each row starts from four loggers: one catch-all, two for Download and one for RT. Mode 0 with a
// category removes that category's loggers (4 - 2 = 2), and with an empty one removes those that
// have a category (1 left). Mode 1 removes the catch-all (3 left), mode 2 removes all, and mode 7
// only writes the report.
TEST_F(AppLogTest, ClearLoggersModesAndReport)
{
    struct Case {
        int mode;
        const char* category;
        std::size_t left;
    };
    for (Case c : {Case{0, "Download", 2}, Case{0, "", 1}, Case{1, "", 3}, Case{2, "", 0}, Case{7, "", 4}}) {
        AppLog::clearLoggers(2, "");
        // Held by the test as well, so its lines can still be read after modes 1 and 2 have
        // removed it from the log.
        auto catchAll = makeCounted<TWTest::CapturingLogger>();
        AppLog::addLogger(SmartPointer<Logger>(catchAll), "");
        for (const char* cat : {"Download", "Download", "RT"})
            AppLog::addLogger(SmartPointer<Logger>(makeCounted<TWTest::CapturingLogger>()), cat);
        AppLog::clearLoggers(c.mode, c.category);
        EXPECT_EQ(AppLog::loggerCount(), c.left) << c.mode << " '" << c.category << "'";
        // The report went to the catch-all logger before the removal.
        ASSERT_FALSE(catchAll->lines().empty());
        // rfind with position 0 can match only at the start, so this asks whether the line begins
        // with the text.
        EXPECT_EQ(catchAll->lines().back().rfind("Count of logs by severity:", 0), 0u);
    }
}

TEST_F(AppLogTest, CountReportListsNonZeroLevels)
{
    TWString report = AppLog::countReport();
    EXPECT_EQ(report.rfind("Count of logs by severity:", 0), 0u);
    // Makes sure the count of level 0 isn't zero, since only levels that were counted get a line
    // in the report.
    AppLog::countLevel(0);
    report = AppLog::countReport();
    EXPECT_NE(report.find("\n   emergency: "), std::string::npos);
    EXPECT_TRUE(report.endsWith("\n"));
}

// Bit n stands for level n. An exact mask has that bit alone: "warn" is level 4, so 0x10.
// Otherwise all more severe levels are added: 0x1F for bits 0 to 4. An unknown name gives 0xFF,
// levels 0 to 7, which leaves trace out.
TEST_F(AppLogTest, ParseLogLevelMask)
{
    struct Case {
        const char* name;
        bool exact;
        int mask;
    };
    for (Case c : {Case{"warn", false, 0x1F}, Case{"warn", true, 0x10}, Case{"bogus", false, 0xFF},
                   Case{"trace", false, 0x1FF}, Case{"emerg", false, 0x1}, Case{"debug", true, 0x80}}) {
        EXPECT_EQ(parseLogLevelMask(c.name, c.exact), c.mask) << c.name;
    }
}

TEST_F(AppLogTest, CheckFailedLogsAndThrowsEvenWhenDisabled)
{
    LogCapture log("", 0x1FF, 0x30);
    try {
        checkFailed("broken invariant");
        // Reached only if checkFailed returned; callers count on it never doing so.
        FAIL();
    } catch (const IException& e) {
        EXPECT_EQ(e.code(), 3);
        EXPECT_EQ(e.message(), "broken invariant");
    }
    EXPECT_EQ(log->lines(), (std::vector<std::string>{"tw_debug.cpp (14): From (CHECK): broken invariant\n"}));
    // With the threshold lowered the exception must still come, as it doesn't depend on a line
    // being written.
    AppLog::setThreshold(3);
    EXPECT_THROW(checkFailed("quiet"), IException);
}

// Up to a day, a roll falls on the next local multiple of the period: 23:55 with 600 seconds gives
// midnight. A longer period such as 90000 rolls weekly, at midnight as Sunday begins. The result
// lies strictly ahead, so from Sunday 10:20 the next roll is a week after that day's midnight.
TEST_F(AppLogTest, RollPeriodsAndRollingEachLoggerOnce)
{
    struct Rolling : TWTest::CapturingLogger {
        void roll() override { ++rolls; }
        int rolls = 0;
    };
    auto logger = makeCounted<Rolling>();
    AppLog::addLogger(SmartPointer<Logger>(logger), "");
    AppLog::addLogger(SmartPointer<Logger>(logger), "Download");
    AppLog::rollAll();
    // One roll for two registrations: a logger is rolled by identity, not once for each category,
    // unlike log lines, which it gets for each registration.
    EXPECT_EQ(logger->rolls, 1);

    // Period 0 means no rolling: the next time is the largest unsigned 32-bit value.
    AppLog::setRollPeriod(0);
    EXPECT_EQ(AppLog::nextRollTime(), 4294967295LL);
    AppLog::setRollPeriod(3600);
    const std::int64_t next = AppLog::nextRollTime();
    const std::int64_t now = std::time(nullptr);
    EXPECT_GT(next, now);
    EXPECT_LE(next, now + 3600);
    std::time_t t = static_cast<std::time_t>(next);
    std::tm tm{};
    localtime_r(&t, &tm);
    EXPECT_EQ(tm.tm_min, 0);
    EXPECT_EQ(tm.tm_sec, 0);
    // Fixed instants, in the test's time zone (UTC).
    struct Case {
        unsigned period;
        const char* now;
        const char* next;
    };
    for (Case c : {Case{3600, "2026-12-09 10:20:00", "2026-12-09 11:00:00"},
                   Case{600, "2026-12-09 23:55:00", "2026-12-10 00:00:00"},
                   Case{86400, "2026-12-09 10:20:00", "2026-12-10 00:00:00"},
                   Case{90000, "2026-12-09 10:20:00", "2026-12-13 00:00:00"},
                   Case{90000, "2026-12-13 10:20:00", "2026-12-20 00:00:00"}}) {
        std::tm a{}, b{};
        strptime(c.now, "%Y-%m-%d %H:%M:%S", &a);
        strptime(c.next, "%Y-%m-%d %H:%M:%S", &b);
        // strptime doesn't work out daylight saving time; -1 makes mktime decide it for the date.
        a.tm_isdst = b.tm_isdst = -1;
        EXPECT_EQ(AppLog::nextRollTimeFor(c.period, std::mktime(&a)), std::mktime(&b)) << c.now << " " << c.period;
    }
    AppLog::setRollPeriod(90000);
    t = static_cast<std::time_t>(AppLog::nextRollTime());
    localtime_r(&t, &tm);
    EXPECT_EQ(tm.tm_wday, 0);
    EXPECT_EQ(tm.tm_hour, 0);
    EXPECT_GT(AppLog::nextRollTime(), now);
    EXPECT_LE(AppLog::nextRollTime(), now + 7 * 86400);
    // Put back by hand, as TearDown leaves the period alone.
    AppLog::setRollPeriod(0);
}

// A target that shows a person what matters (the terminal) takes no detail line: the
// log file keeps the detail, the count report and the lines that tell of a cause the
// person was told already; every other target takes them all.
TEST_F(AppLogTest, DetailLinesReachTheTargetsThatTakeThem)
{
    // Has two filters: the mask stops levels above 4, and takes() refuses detail lines. The rows
    // that log a message use level 4, which passes the mask, so only the detail mark decides
    // there.
    struct Terminal : TWTest::CapturingLogger {
        Terminal() : CapturingLogger(parseLogLevelMask("warn", false)) {}
        bool takes(int, bool detail) const override { return !detail; }
    };
    auto file = makeCounted<TWTest::CapturingLogger>();
    auto terminal = makeCounted<Terminal>();
    AppLog::addLogger(SmartPointer<Logger>(file), "");
    AppLog::addLogger(SmartPointer<Logger>(terminal), "");
    // A line that includes this exception, streamed or as text from toString(), counts as detail;
    // the untold one with the same code doesn't.
    IException told(3079, "the server did not answer");
    told.markToldToLearner();
    const IException untold(3079, "another failure");
    struct Case {
        const char* what;
        std::function<void()> log;
        bool shown;
    };
    const Case cases[] = {
        {"a warning", [] { TW_LOG(4, "Net", "C", "m", "plain warning"); }, true},
        {"a detail warning", [] { TW_LOG_DETAIL(4, "Net", "C", "m", "detail warning"); }, false},
        {"a told exception", [&] { TW_LOG(4, "Net", "C", "m", "Caught " << told); }, false},
        {"a told exception as text", [&] { TW_LOG(4, "Net", "C", "m", "Caught " << told.toString()); }, false},
        {"an exception not told", [&] { TW_LOG(4, "Net", "C", "m", "Caught " << untold); }, true},
        // A line's mark is its own: the next one is shown again.
        {"a warning after a told one", [] { TW_LOG(4, "Net", "C", "m", "next warning"); }, true},
        {"the count report", [] { AppLog::clearLoggers(7, ""); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        file->clear();
        terminal->clear();
        c.log();
        EXPECT_EQ(file->lines().size(), 1u);
        EXPECT_EQ(terminal->lines().size(), c.shown ? 1u : 0u);
    }
    // A line built while another is built keeps each its own mark.
    file->clear();
    terminal->clear();
    // Logs a complete line of its own while the outer message is still being put together. The
    // told mark must stay with the inner line: the file gets both, the terminal only the outer
    // one.
    const auto inner = [&] {
        TW_LOG(4, "Net", "C", "inner", "Caught " << told);
        return "outer";
    };
    TW_LOG(4, "Net", "C", "m", inner());
    EXPECT_EQ(file->lines().size(), 2u);
    ASSERT_EQ(terminal->lines().size(), 1u);
    EXPECT_NE(terminal->lines()[0].find("outer"), std::string::npos);
}

// The end of the log writes the count once: a report already written that still holds
// (no warning or worse since) is not written again.
TEST_F(AppLogTest, TheLogClosesWithOneCount)
{
    // The field reports is the total of count reports the logger holds after closing, including
    // the one written before when reportFirst is set.
    struct Case {
        const char* what;
        bool reportFirst;
        std::function<void()> between;
        std::size_t reports;
    };
    const Case cases[] = {
        {"no report before", false, [] {}, 1},
        {"a report that holds", true, [] { TW_LOG(7, "", "C", "m", "debug after the report"); }, 1},
        {"a warning after the report", true, [] { TW_LOG(4, "", "C", "m", "warning after the report"); }, 2},
        {"an error after the report", true, [] { TW_LOG(3, "", "C", "m", "error after the report"); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppLog::clearLoggers(2, "");
        // A warning before anything: the first report of the run is due.
        TW_LOG(4, "", "C", "m", "counted");
        auto file = makeCounted<TWTest::CapturingLogger>();
        AppLog::addLogger(SmartPointer<Logger>(file), "");
        // Writes the report but removes nothing, because mode 0 with an empty category keeps the
        // catch-all logger, the only one here.
        if (c.reportFirst)
            AppLog::clearLoggers(0, "");
        c.between();
        // Adds a report only if none was written or a level 4 or lower number came after it, then
        // removes the loggers. A debug line at level 7 leaves the earlier report valid.
        AppLog::closeLog();
        EXPECT_EQ(file->countOf("Count of logs by severity:"), c.reports);
        EXPECT_EQ(AppLog::loggerCount(), 0u);
    }
}
