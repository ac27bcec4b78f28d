/*
 * Runs the log targets against real files in a temporary folder, then reads the disk to see where
 * the lines and the rotated copies went. A FileLogger writes the lines and lets its rotation
 * strategy name and move the old file, both on roll() and after a failed write. Numbered
 * strategies shift their copies up by one; dated ones count up within a day. Further tests cover
 * targets without a file name: a stream, the debugger output, and a background logger that hands
 * its work to a one-thread policy. AppLog, the debug sink and the thread policies are shared by
 * the whole process, so several tests clear up what they changed there.
 */
#include "foundation/ScopedInstall.h"
#include "foundation/FileLogger.h"
#include "foundation/LoggerRotationStrategy.h"
#include "foundation/ThreadManager.h"
#include "platform/DebugOutput.h"
#include "support/Run.h"
#include "support/TempFolder.h"
#include "support/TestLog.h"
#include "WaitHelpers.h"

#include <cstdio>
#include <ctime>
#include <fnmatch.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace TW;
using TWTest::eventually;
namespace fs = std::filesystem;

namespace {

using LogFolder = TWTest::TempFolder;
using TWTest::readAll;
using TWTest::writeAll;

// A log name through which every write fails (no space left) until a rotation moves
// the name away; false where the system has no such device.
bool failingLog(const std::string& log)
{
    if (!fs::exists("/dev/full"))
        return false;
    // A rename moves the link and not the device behind it, so the name becomes free and the next
    // open creates an ordinary file.
    fs::create_symlink("/dev/full", log);
    return true;
}

SmartPointer<NumberedRotationStrategy> numbered(const std::string& log, const std::string& copies, bool onAttach)
{
    // Keeps up to 10 copies, numbered 0 to 9. The flag is set here, before a logger takes the
    // strategy, because the start-up rotation happens while the logger is being constructed.
    auto strategy = makeCounted<NumberedRotationStrategy>(log, copies, 10);
    strategy->setRotateOnAttach(onAttach);
    return SmartPointer<NumberedRotationStrategy>(strategy);
}

CountedPointer<FileLogger> mainLog(const std::string& log, const SmartPointer<NumberedRotationStrategy>& strategy)
{
    return makeCounted<FileLogger>(log, SmartPointer<ALoggerRotationStrategy>(strategy),
                                   parseLogLevelMask("debug", false), 0x1F);
}

} // namespace

TEST(LogFile, StartRotationWithTenCopiesShiftsThemAndStartsAnEmptyLog)
{
    LogFolder dir;
    const std::string log = dir / "Tarnwick.log";
    fs::create_directories(dir / "logs");
    writeAll(log, "previous run\n");
    // Fills all ten places, so the rotation has to give up one copy: "copy 9" must go to make
    // room.
    for (int n = 0; n < 10; ++n)
        writeAll(dir / ("logs/Tarnwick." + std::to_string(n) + ".log"), "copy " + std::to_string(n) + "\n");

    auto logger = mainLog(log, numbered(log, dir / "logs", true));
    ASSERT_TRUE(logger->hasFile());
    // The new log starts empty; copy 0 is the previous log as it was (the start-up
    // rotation happens before the logger has a file to write a notice into).
    EXPECT_EQ(fs::file_size(log), 0u);
    EXPECT_EQ(readAll(dir / "logs/Tarnwick.0.log"), "previous run\n");
    EXPECT_EQ(logger->lastRotatedName(), dir.path() + "/logs/Tarnwick.0.log");
    // The oldest went; the others moved up by one.
    for (int n = 1; n < 10; ++n)
        EXPECT_EQ(readAll(dir / ("logs/Tarnwick." + std::to_string(n) + ".log")), "copy " + std::to_string(n - 1) + "\n");
    // Still ten files: the oldest was deleted and not moved on to a number 10.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "logs"), fs::directory_iterator()), 10);

    EXPECT_TRUE(logger->write(7, "first line of the new run\n"));
    EXPECT_EQ(readAll(log), "first line of the new run\n");
}

TEST(LogFile, FirstStartCreatesTheCopyFolderAndMakesNoCopy)
{
    LogFolder dir;
    const std::string log = dir / "Tarnwick.log";
    // Rotation on attach is asked for, but there is no earlier log to move, so the folder stays
    // empty and no rotated name is recorded.
    auto logger = mainLog(log, numbered(log, dir / "logs", true));
    EXPECT_TRUE(fs::is_directory(dir / "logs"));
    EXPECT_TRUE(fs::is_empty(dir / "logs"));
    EXPECT_TRUE(fs::exists(log));
    EXPECT_EQ(logger->lastRotatedName(), "");
    EXPECT_TRUE(logger->write(7, "hello\n"));
    EXPECT_EQ(readAll(log), "hello\n");
}

TEST(LogFile, RollThroughTheLogRotatesAndTheNextLinesGoToTheNewFile)
{
    LogFolder dir;
    const std::string log = dir / "Tarnwick.log";
    auto logger = mainLog(log, numbered(log, dir / "logs", false));
    AppLog::addLogger(SmartPointer<Logger>(logger), "");
    AppLog::log("C", "m", "before", "Cat", 6, "F.cpp", "1");
    AppLog::rollAll();
    AppLog::log("C", "m", "after", "Cat", 6, "F.cpp", "2");
    // Takes the logger out of the shared list, so that later log calls do not reach a file in this
    // test's folder.
    AppLog::clearLoggers(2, "");
    const std::string copy0 = readAll(dir / "logs/Tarnwick.0.log");
    EXPECT_NE(copy0.find("before"), std::string::npos);
    // The notice, with the local time, closes the old file.
    const std::string notice = "*From (C::m): before\n\n\nNOTIFY: */*/* *:*:* Renaming " + log + " to " + dir.path() +
                               "/logs/Tarnwick.0.log";
    // The stars stand for the date and time; without flags fnmatch lets them match slashes too.
    // The pattern has no star at its end, so the new name must be the very last text of the old
    // file, without even a newline after it.
    EXPECT_EQ(fnmatch(notice.c_str(), copy0.c_str(), 0), 0) << copy0;
    EXPECT_EQ(copy0.find("after"), std::string::npos);
    const std::string current = readAll(log);
    // rfind with position 0 looks at the start only, so this is a "starts with" test: the new file
    // opens with the log line itself and carries no notice.
    EXPECT_EQ(current.rfind("INFO:   Cat: ", 0), 0u) << current;
    EXPECT_NE(current.find("From (C::m): after\n"), std::string::npos) << current;
    EXPECT_EQ(current.find("before"), std::string::npos);
}

TEST(LogFile, DatedRotationNamesByTheLogsDateAndDeletesNothingWithoutAnAgeLimit)
{
    LogFolder dir;
    const std::string log = dir / "App.log";
    writeAll(log, "old\n");
    // The log was last written on 2016-08-01.
    TWTest::runCommand("touch -d '2016-08-01 12:00' " + TWTest::shellQuote(log));
    // Given no strategy, the logger makes a dated one itself, with -1 for no age limit.
    FileLogger logger(log, 0xFF, 0);
    auto* dated = dynamic_cast<DatedRotationStrategy*>(logger.strategy());
    ASSERT_NE(dated, nullptr);
    EXPECT_EQ(dated->ageLimitDays(), -1);
    // The name takes the day of the file's last write, 20160801, and not the day of the roll. The
    // checks below look only at the start of the copies because the rename notice follows the old
    // text.
    logger.roll();
    EXPECT_EQ(readAll(dir / "App.20160801.0.log").rfind("old\n", 0), 0u);
    EXPECT_EQ(logger.lastRotatedName(), dir / "App.20160801.0.log");
    // The next name uses the day of that rotation; a second one that day counts up.
    const std::string today = ITime::now().format("%Y%m%d");
    logger.write(6, "one\n");
    logger.roll();
    EXPECT_EQ(readAll(dir / ("App." + today + ".0.log")).rfind("one\n", 0), 0u);
    logger.write(6, "two\n");
    // App.<today>.0.log is taken by the roll before it, so this copy gets number 1.
    logger.roll();
    EXPECT_EQ(readAll(dir / ("App." + today + ".1.log")).rfind("two\n", 0), 0u);
    // False means that nothing was deleted; without a limit even the copy from 2016 stays.
    EXPECT_FALSE(dated->runMaintenance());
    EXPECT_TRUE(fs::exists(dir / "App.20160801.0.log"));
}

TEST(LogFile, DatedMaintenanceDeletesOnlyOldMatchingFiles)
{
    LogFolder dir;
    const std::string log = dir / "App.log";
    struct File {
        const char* name;
        int daysOld;
        bool kept;
    };
    // The age comes from the modification time and not from the date in the name: the limit is 2
    // days, so 20160802 goes at 3 days while 20160803, written today, stays. The other two are 40
    // days old but do not have the form App.<date>.<number>.log.
    const File files[] = {
        {"App.20160801.0.log", 40, false}, {"App.20160802.3.log", 3, false},
        {"App.20160803.0.log", 0, true},   {"Other.20160801.0.log", 40, true},
        {"App.log", 40, true},
    };
    for (const File& f : files) {
        writeAll(dir / f.name, "x");
        TWTest::runCommand("touch -d '" + std::to_string(f.daysOld) + " days ago' " + TWTest::shellQuote(dir / f.name));
    }
    auto strategy = makeCounted<DatedRotationStrategy>(log, 2);
    EXPECT_TRUE(strategy->runMaintenance());
    for (const File& f : files)
        EXPECT_EQ(fs::exists(dir / f.name), f.kept) << f.name;
    // The first run left nothing to delete, so the second reports false.
    EXPECT_FALSE(strategy->runMaintenance());

    // With maintenance on, a rotation queues it on the default policy.
    writeAll(dir / "App.20160804.0.log", "x");
    TWTest::runCommand("touch -d '9 days ago' " + TWTest::shellQuote(dir / "App.20160804.0.log"));
    strategy->setMaintenance(true);
    FileLogger logger(log, SmartPointer<ALoggerRotationStrategy>(strategy), 0xFF, 0);
    logger.roll();
    // The deletion runs on a thread of the default policy after roll() has returned, so the result
    // has to be polled for.
    EXPECT_TRUE(eventually([&] { return !fs::exists(dir / "App.20160804.0.log"); }));
    // Waits for the task to end as well, since the temporary folder goes away when the test
    // returns.
    EXPECT_TRUE(ThreadManager::getDefaultPolicy()->waitUntilIdle(20));
}

TEST(LogFile, FailedWriteRotatesAndWritesTheLineAgain)
{
    LogFolder dir;
    const std::string log = dir / "Tarnwick.log";
    if (!failingLog(log))
        GTEST_SKIP() << "no /dev/full";
    auto logger = mainLog(log, numbered(log, dir / "logs", false));
    ASSERT_TRUE(logger->hasFile());
    // The write to the full device fails, the strategy moves the name away, and the line is
    // written again to the new file; the caller sees just the success.
    EXPECT_TRUE(logger->write(6, "kept after all\n"));
    // The copy is the link itself, which shows that the log was renamed and not copied.
    EXPECT_TRUE(fs::is_symlink(dir / "logs/Tarnwick.0.log"));
    EXPECT_EQ(readAll(log), "kept after all\n");
}

namespace {

// Turns the log's name into a folder when asked to rename the file, so the log
// cannot be opened again.
class BlockingStrategy : public NumberedRotationStrategy {
public:
    using NumberedRotationStrategy::NumberedRotationStrategy;
    // Answers true, so the logger takes the rename as done and goes on to reopen the name. The
    // name has to be removed first, because a folder cannot be created over the link.
    bool renameFile(const TWString& from, const TWString&, TWString&, int&) override
    {
        fs::remove(from.c_str());
        fs::create_directory(from.c_str());
        return true;
    }
};

} // namespace

TEST(LogFile, LogThatCannotBeReopenedDropsOnlyItsTarget)
{
    LogFolder dir;
    const std::string log = dir / "Tarnwick.log";
    if (!failingLog(log))
        GTEST_SKIP() << "no /dev/full";
    auto strategy = makeCounted<BlockingStrategy>(log, dir / "logs", 10);
    auto broken = makeCounted<FileLogger>(log, SmartPointer<ALoggerRotationStrategy>(strategy), 0x1FF, 0);
    TWTest::LogCapture other;
    AppLog::addLogger(SmartPointer<Logger>(broken), "");
    EXPECT_EQ(AppLog::loggerCount(), 2u);
    // This one line sets off the whole chain: the write fails, the rotation puts a folder at the
    // name, the reopening fails and the logger is left without a file.
    AppLog::log("", "", "first", "", 6, nullptr, nullptr);
    EXPECT_FALSE(broken->hasFile());
    EXPECT_FALSE(broken->write(6, "again\n"));
    // The broken logger has left the list, and only the capturing one remains.
    EXPECT_EQ(AppLog::loggerCount(), 1u);
    AppLog::log("", "", "second", "", 6, nullptr, nullptr);
    // The other target received the line during which the first one broke, as well as the one
    // after it.
    EXPECT_EQ(other->lines(), (std::vector<std::string>{"first\n", "second\n"}));
}

TEST(LogFile, FailedRenameKeepsTheFileAndRecordsTheError)
{
    LogFolder dir;
    const std::string log = dir / "Tarnwick.log";
    writeAll(log, "kept\n");
    // A plain file where the copy folder should be: the copy cannot be made.
    auto strategy = numbered(log, dir / "logs", false);
    // Clears the way for the plain file, in case the folder is already there. A path below a plain
    // file fails with ENOTDIR, which is the 20 in the expected warning.
    fs::remove_all(dir / "logs");
    writeAll(dir / "logs", "in the way");
    auto logger = mainLog(log, strategy);
    logger->roll();
    EXPECT_TRUE(logger->write(6, "continued\n"));
    const std::string text = readAll(log);
    // The notice is written before the rename is tried, so it stays in the old file, followed by
    // the warning and then by the next line. The logger keeps using the same file.
    EXPECT_EQ(text.rfind("kept\n\n\nNOTIFY: ", 0), 0u) << text;
    EXPECT_NE(text.find("\n\nWARNING: Rename error has occurred. Not a directory (20)\ncontinued\n"), std::string::npos)
        << text;
    EXPECT_EQ(logger->lastRotatedName(), "");
}

TEST(LogFile, LinesOfManyThreadsStayWhole)
{
    LogFolder dir;
    const std::string log = dir / "Tarnwick.log";
    auto logger = mainLog(log, numbered(log, dir / "logs", false));
    const std::string filler(300, 'x');
    std::vector<std::thread> writers;
    for (int t = 0; t < 6; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                EXPECT_TRUE(logger->write(6, "t" + std::to_string(t) + " " + std::to_string(i) + " " + filler + "\n"));
                if (t == 0 && i % 100 == 99)
                    logger->roll();
            }
        });
    }
    for (auto& w : writers)
        w.join();
    // Every line is whole, and each thread's lines come in its order across the files.
    std::vector<int> next(6, 0);
    // Goes from the oldest file to the newest. Copies move up at each roll, so number 2 holds the
    // first lines and the log itself the last ones; in any other order the counting below would
    // fail.
    for (const std::string& file : {dir / "logs/Tarnwick.2.log", dir / "logs/Tarnwick.1.log",
                                    dir / "logs/Tarnwick.0.log", log}) {
        std::istringstream in(readAll(file));
        std::string line;
        while (std::getline(in, line)) {
            // Rotation notices and the blank lines around them belong to no thread.
            if (line.empty() || line.rfind("NOTIFY: ", 0) == 0)
                continue;
            int t = -1, i = -1;
            // Has room for the 300 characters of filler and the closing zero; %399s keeps a
            // longer, merged line from running past the end.
            char rest[400] = {};
            ASSERT_EQ(std::sscanf(line.c_str(), "t%d %d %399s", &t, &i, rest), 3) << line;
            ASSERT_TRUE(t >= 0 && t < 6) << line;
            // A lost, repeated or overtaken line would break the count of its thread.
            EXPECT_EQ(i, next[t]) << line;
            EXPECT_EQ(rest, filler);
            next[t] = i + 1;
        }
    }
    EXPECT_EQ(next, std::vector<int>(6, 300));
}

TEST(LogFile, StreamLoggerWritesAndNeverRotates)
{
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    {
        // The inner block ends the logger before the stream is read. The stream is still used and
        // closed afterwards, so the logger must not close it.
        FileLogger logger(stream, 0xFF, 0);
        EXPECT_TRUE(logger.write(6, "a\n"));
        logger.roll();
        EXPECT_TRUE(logger.write(6, "b\n"));
        EXPECT_EQ(logger.path(), "");
        EXPECT_EQ(logger.lastRotatedName(), "");
    }
    std::rewind(stream);
    char buffer[16] = {};
    // Exactly the two lines of two bytes: roll() added no notice between them.
    EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, stream), 4u);
    EXPECT_STREQ(buffer, "a\nb\n");
    std::fclose(stream);
}

TEST(LogFile, DebugOutputLoggerWritesToTheDebuggerOutput)
{
    std::string seen;
    {
        ScopedInstall<std::function<void(std::string_view)>> sink(
            &Platform::setDebugOutputSink, [&](std::string_view text) { seen.append(text); });
        DebugOutputLogger logger(0xFF, 0);
        EXPECT_TRUE(logger.write(6, "to the debugger\n"));
        logger.roll();
    }
    EXPECT_EQ(seen, "to the debugger\n");
}

// The debugger output goes into the log file: what comes before the file waits for it,
// up to kHeldBytes (a line that would pass them goes to the standard error); once the
// program ends nothing routes it any more.
TEST(LogFile, DebugOutputWaitsForTheLogFileAndGoesIntoIt)
{
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    // Leaves room for exactly the 5 bytes of "held\n". The "P" after them would be one byte too
    // many, so it does not wait for the file and is missing from the expected text.
    const std::string filler(DebugOutputToLog::kHeldBytes - 5, 'x');
    DebugOutputToLog::hold();
    Platform::writeDebugOutput(filler);
    Platform::writeDebugOutput("held\n");
    Platform::writeDebugOutput("P");
    // Writes the waiting text first and then routes later output straight to the file, which keeps
    // the order.
    DebugOutputToLog::toFile(SmartPointer<FileLogger>(makeCounted<FileLogger>(stream, 0xFF, 0)));
    Platform::writeDebugOutput("in the file\n");
    DebugOutputToLog::end();
    // Installing a sink hands back the previous one; an empty one shows that end() had already
    // taken its own away.
    const std::function<void(std::string_view)> after = Platform::setDebugOutputSink({});
    EXPECT_FALSE(after);
    std::rewind(stream);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stream)) > 0;)
        text.append(buffer, n);
    std::fclose(stream);
    EXPECT_EQ(text, filler + "held\nin the file\n");
}

TEST(LogFile, BackgroundLoggerWritesInOrderOnItsPolicy)
{
    auto inner = makeCounted<TWTest::CapturingLogger>(0x7F, 0x05);
    BackgroundLogger background{SmartPointer<Logger>(inner)};
    EXPECT_EQ(background.levelMask(), 0x7F);
    EXPECT_EQ(background.formatFlags(), 0x05);
    ASSERT_NE(background.policy(), nullptr);
    EXPECT_EQ(background.policy()->name(), "BackgroundLogger");
    // One thread is what keeps the order: with two, a later line could be written before an
    // earlier one.
    auto* pool = dynamic_cast<PoolThreadPolicy*>(background.policy());
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->maximumThreads(), 1);

    // The inner target takes the background logger's mask and flags on the next write.
    background.setLevelMask(0xFF);
    std::vector<std::string> expected;
    for (int i = 0; i < 2000; ++i) {
        expected.push_back("line " + std::to_string(i) + "\n");
        EXPECT_TRUE(background.write(i % 8, expected.back()));
    }
    // write() only queues the line, so the test waits until all 2000 have arrived before comparing
    // them.
    ASSERT_TRUE(eventually([&] { return inner->lines().size() == expected.size(); }));
    EXPECT_EQ(inner->lines(), expected);
    EXPECT_EQ(inner->levelMask(), 0xFF);

    BackgroundLogger empty{SmartPointer<Logger>()};
    EXPECT_FALSE(empty.write(6, "nowhere\n"));

    // After the policy has been shut down the inner target is written at once.
    ThreadManager::ClearPolicy("BackgroundLogger");
    // With no thread left to take the line, it is written before write() returns, so the next
    // check needs no waiting.
    EXPECT_TRUE(background.write(6, "late\n"));
    EXPECT_EQ(inner->lines().back(), "late\n");
}

TEST(LogFile, BackgroundLoggerRollsItsInnerTargetInOrder)
{
    LogFolder dir;
    const std::string log = dir / "Tarnwick.log";
    auto file = mainLog(log, numbered(log, dir / "logs", false));
    BackgroundLogger background{SmartPointer<Logger>(file)};
    background.write(6, "one\n");
    background.roll();
    background.write(6, "two\n");
    // Holds a reference of its own, so the policy stays alive while its counters are polled.
    SmartPointer<ThreadPolicy> policy(background.policy());
    // An empty queue is not enough: the last task may have been taken off it and still be writing.
    ASSERT_TRUE(eventually([&] { return policy->queuedCount() == 0 && policy->runningCount() == 0; }));
    // The roll waits in the same queue as the lines, so it falls between "one" and "two".
    EXPECT_EQ(readAll(dir / "logs/Tarnwick.0.log").rfind("one\n", 0), 0u);
    EXPECT_EQ(readAll(log), "two\n");
    ThreadManager::ClearPolicy("BackgroundLogger");
}
