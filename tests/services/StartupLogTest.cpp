// The start-up log: what [AppConfig] switches, where the previous run's file goes and
// when it is offered; the computer's report against what the system's own tools say,
// and the version report.
#include "foundation/AppLog.h"
#include "foundation/AConfigFile.h"
#include "foundation/SystemInfo.h"
#include "runtime/AppSettings.h"
#include "services/StartupLog.h"
#include "support/Run.h"
#include "support/TempFolder.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace TW;
namespace fs = std::filesystem;

// A file that is missing or cannot be opened reads as an empty string, so a check for its text
// fails instead of throwing.
std::string slurpFile(const fs::path& path)
{
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// Drops the newline that a shell command leaves. Without one, find() gives npos and the whole text
// is returned.
std::string firstLine(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

// Each test's loggers end with it.
class StartupLog : public ::testing::Test {
protected:
    void TearDown() override { AppLog::clearLoggers(2, ""); }

    // True means that the previous run's log is offered, with its path in `previous`. The settings
    // live only for this call, so each call sees `config` as the test last left it.
    bool setUp(TWString& previous)
    {
        AppSettings settings(config, TWString(dir.path()), nullptr);
        return setupStartupLog(settings, TWString(dir.path()), previous);
    }
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // set-up moves it. An existing file is replaced.
    void previousRun(const std::string& text) { std::ofstream(dir / "Tarnwick.log") << text; }

    TWTest::TempFolder dir{"tw-startup-log-"};
    MemoryConfigFile config;
};

TEST_F(StartupLog, DoLoggingFalseMakesNoFileWritesNoReportAndOffersNothing)
{
    previousRun("the run before\n");
    config.setValue("AppConfig", "DoLogging", IVariant(false));
    config.setValue("AppConfig", "AppRunning", IVariant(true));
    // Compared with the count before, not with zero, since other loggers may be registered
    // already.
    const std::size_t loggers = AppLog::loggerCount();
    // Filled beforehand to show that the set-up clears it when it has nothing to offer.
    TWString previous = "stale";
    EXPECT_FALSE(setUp(previous));
    EXPECT_TRUE(previous.empty());
    EXPECT_EQ(AppLog::loggerCount(), loggers);
    EXPECT_FALSE(fs::exists(dir / "logs"));
    EXPECT_EQ(slurpFile(dir / "Tarnwick.log"), "the run before\n");
}

TEST_F(StartupLog, AppRunningWithNothingMovedOffersNothing)
{
    // The flag alone speaks for an unclean run, but the new folder holds no earlier log, so there
    // is nothing to move and nothing to offer.
    config.setValue("AppConfig", "AppRunning", IVariant(true));
    TWString previous;
    EXPECT_FALSE(setUp(previous));
    EXPECT_TRUE(previous.empty());
    EXPECT_TRUE(fs::exists(dir / "Tarnwick.log"));
}

TEST_F(StartupLog, ThePreviousFileGoesIntoLogsAndIsOfferedOnlyAfterAnUncleanRun)
{
    struct Case {
        bool appRunning;
        bool offered;
    };
    // The file is moved in both turns; the flag decides only whether it is offered.
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(c.appRunning);
        // With the folder gone the moved file gets the number 0 again; the first turn's file would
        // otherwise still lie under that name.
        fs::remove_all(dir / "logs");
        previousRun("the run before\n");
        config.setValue("AppConfig", "AppRunning", IVariant(c.appRunning));
        TWString previous;
        EXPECT_EQ(setUp(previous), c.offered);
        EXPECT_EQ(previous, c.offered ? TWString((dir / "logs/Tarnwick.0.log")) : TWString());
        EXPECT_EQ(slurpFile(dir / "logs/Tarnwick.0.log"), "the run before\n");
        // The loggers end before the file is read, so that their lines are complete in it, and
        // before the next turn writes a new previous file over it.
        AppLog::clearLoggers(2, "");
        const std::string log = slurpFile(dir / "Tarnwick.log");
        EXPECT_NE(log.find("Running "), std::string::npos) << log;
        EXPECT_NE(log.find("Known Versions of various components:"), std::string::npos) << log;
    }
}

TEST_F(StartupLog, TheThreadIdIsInTheLinesOnlyWithLogThreadID)
{
    for (const bool threadIds : {false, true}) {
        SCOPED_TRACE(threadIds);
        // Both places are emptied, so the log read below holds only lines of this turn, written
        // with this turn's setting.
        fs::remove_all(dir / "logs");
        fs::remove(dir / "Tarnwick.log");
        config.setValue("AppConfig", "LogThreadID", IVariant(threadIds));
        TWString previous;
        setUp(previous);
        AppLog::clearLoggers(2, "");
        const std::string log = slurpFile(dir / "Tarnwick.log");
        EXPECT_NE(log.find("Known Versions"), std::string::npos);
        // Compares presence with the setting, so one line checks both that the id appears and that
        // it stays away.
        EXPECT_EQ(log.find("thread(") != std::string::npos, threadIds) << log;
    }
}

TEST_F(StartupLog, TheLevelNameSetsTheThreshold)
{
    config.setValue("AppConfig", "LogLevel", IVariant("note"));
    TWString previous;
    setUp(previous);
    // The two lines stand on either side of the threshold: "note" still lets Note through and
    // holds Info back.
    TW_LOG(LogLevel::Note, "RT", "Test", "run", "a note line");
    TW_LOG(LogLevel::Info, "RT", "Test", "run", "an info line");
    AppLog::clearLoggers(2, "");
    const std::string log = slurpFile(dir / "Tarnwick.log");
    EXPECT_NE(log.find("a note line"), std::string::npos);
    EXPECT_EQ(log.find("an info line"), std::string::npos);
    // The version report goes out at info: below the threshold.
    EXPECT_EQ(log.find("Known Versions"), std::string::npos);
}

TEST(SystemReport, TheTextAgreesWithTheSystemsOwnTools)
{
    int level = 0;
    const std::string text = systemReport(TWString(), level).std();
    SCOPED_TRACE(text);
    using TWTest::runCommand;
    EXPECT_EQ(level, LogLevel::Info);
    EXPECT_EQ(firstLine(text), "Running " + firstLine(runCommand("uname -s")) + ".");
    EXPECT_NE(text.find("\n  Build: 0, Major.Minor: 0.0\n  Patch Level: " + firstLine(runCommand("uname -r")) +
                        "\n\nCPU Info:\n"),
              std::string::npos);
    CpuInfo cpu;
    // A machine may not give its processor data. The report must then say so in place of the
    // figures, and the test follows whichever branch applies here.
    if (getCpuInfo(cpu)) {
        EXPECT_NE(text.find("  NumCPUs    : " + std::to_string(TWTest::processorsByNproc()) + "\n"), std::string::npos);
        EXPECT_NE(text.find("  PageSize   : " + firstLine(runCommand("getconf PAGESIZE")) + "\n\n"),
                  std::string::npos);
        EXPECT_NE(text.find("  Type       : " + cpu.architecture.std() + "\n"), std::string::npos);
        EXPECT_NE(text.find(" MHz\n"), std::string::npos);
    } else {
        EXPECT_NE(text.find("CPU Info:\n  ! Unable to retrieve CPU Info !\n"), std::string::npos);
    }
    // The kernel gives this figure in kB, the unit that the report prints, so the two compare
    // without conversion.
    const std::string memTotal = runCommand("awk '/^MemTotal:/ { print $2 }' /proc/meminfo");
    EXPECT_NE(text.find("Physical RAM:\t" + firstLine(memTotal) + " KB Total\t"), std::string::npos);
    EXPECT_NE(text.find("% Physical RAM used: "), std::string::npos);
    EXPECT_NE(text.find("PageFile RAM:\t"), std::string::npos);
    EXPECT_NE(text.find("Virtual RAM:\t"), std::string::npos);
    const std::string totalMB = firstLine(runCommand("df -m --output=size . | tail -1 | tr -d ' '"));
    // df rounds the megabytes up, the report shifts the bytes down.
    const std::size_t at = text.find(" MB free, out of ");
    ASSERT_NE(at, std::string::npos);
    // 17 is the length of " MB free, out of ", so the number starts right after it, and stol stops
    // at the first character that is no digit. A drive of 1000.5 MB is 1001 to df and 1000 in the
    // report, which is why one less is accepted and one more is not.
    const long reported = std::stol(text.substr(at + 17));
    EXPECT_GE(reported, std::stol(totalMB) - 1);
    EXPECT_LE(reported, std::stol(totalMB));
    EXPECT_EQ(text.substr(text.rfind('\n') + 1), "DirectX:   version:\t\t0.0");
}

TEST(SystemReport, AFailedDriveQueryGivesItsErrorAndTheErrorLevel)
{
    int level = 0;
    // A folder that does not exist makes the drive query fail. Its error text takes the place of
    // the drive line, and the level turns from Info to Error.
    const std::string text = systemReport("/no/such/folder/here", level).std();
    EXPECT_EQ(level, LogLevel::Error);
    EXPECT_EQ(text.find("Current drive has"), std::string::npos) << text;
    EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
}

TEST(SystemReport, TheVerdictTableJudgesWindowsVersionsOnly)
{
    struct Case {
        int family, code, level;
        const char* text;
    };
    // The same code means something else in another family: 6 is refused in family 1 and passes
    // with an empty text in family 2. Code 20 shows that family 1 has a version without objection
    // too.
    const Case cases[] = {
        {1, 0, 5, " !!Unknown Windows Version!!"},
        {1, 1, 3, " Windows NT 3.51 is NOT Supported!!!!"},
        {1, 2, 3, " Windows 95 is NOT supported!"},
        {1, 3, 3, " Windows NT 4 is NOT supported!"},
        {1, 4, 3, " Windows 98/Me is NOT supported!"},
        {1, 5, 3, " Windows 98/Me is NOT supported!"},
        {1, 8, 3, " Windows 98/Me is NOT supported!"},
        {1, 6, 3, " Windows 2000 is NOT supported!"},
        {1, 7, 5, " Windows XP and 2003 are deprecated and will not be supported much longer."},
        {1, 17, 5, " Windows XP and 2003 are deprecated and will not be supported much longer."},
        {1, 20, 6, ""},
        {2, 0, 6, ""},
        {2, 6, 6, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.family) + "/" + std::to_string(c.code));
        // Starts with old text, so the rows with an empty verdict prove that the text is cleared
        // and not merely left alone.
        TWString text = "old";
        EXPECT_EQ(osVerdict(c.family, c.code, text), c.level);
        EXPECT_EQ(text, TWString(c.text));
    }
}

TEST(VersionReport, SixLinesWithTheirWidths)
{
    // The first five values are written out and must be changed together with the versions they
    // report. The last is asked of the SQLite library in use, so another library does not break
    // the test.
    const std::string expected = std::string("Known Versions of various components:\n") +
                                 "Program   : ProductVer           = 2.0.852.20025\n"
                                 "Runtime   : RuntimeFormatVersion = 0x00090028\n"
                                 "Network   : NetSecurityVersion   = 0x02\n"
                                 "Supervisor: SUPER_STREAM_VERSION = 0x00000017\n"
                                 "Supervisor: SUPER_LOG_VERSION    = 0x00000003\n"
                                 "SQLiteDB  : Version              = " +
                                 sqlite3_libversion() + "\n";
    EXPECT_EQ(versionReport().std(), expected);
    TWTest::LogCapture capture;
    logVersionReport();
    // The heading and its six lines go out as one log message, not as seven.
    ASSERT_EQ(capture->levels().size(), 1u);
    EXPECT_EQ(capture->levels()[0], LogLevel::Info);
    // Searched for rather than compared, since the captured line may hold more than the message.
    EXPECT_NE(capture->lines()[0].find(expected), std::string::npos);
}

} // namespace
