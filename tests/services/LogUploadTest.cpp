// The administration client's log upload and its report of this computer, against
// tw-standin: what text is sent for a file of each size, the time-out, the result
// message, failures without traffic, and the report's values in order.
#include "AdminFixture.h"

#include "foundation/PlatformCodes.h"
#include "foundation/SystemInfo.h"
#include "foundation/ThreadMessage.h"
#include "support/Run.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <thread>

namespace {

using namespace TW;
using TWTest::runCommand;

// The 64-bit type keeps products such as 10 * kMiB and the offsets worked out from them in 64
// bits.
constexpr std::uint64_t kMiB = 1048576;

// The ("IAdmin", "RecordLog") results posted so far, oldest first.
std::vector<CountedPointer<VDictionary>> takeUploadResults()
{
    ThreadMessageList messages;
    // The dispatcher is one instance for the whole process, and the tests rely on this call
    // emptying it: results handed out once must not turn up in the next call.
    ThreadMessageDispatcher::instance().takeAll(messages);
    std::vector<CountedPointer<VDictionary>> results;
    // Both source and name must match. Other messages fetched along with them are dropped here, so
    // a test that needs those must fetch them itself.
    for (const auto& m : messages)
        if (m->source().text() == "IAdmin" && m->name().text() == "RecordLog")
            results.push_back(m->value().toDictionary());
    return results;
}

// A failed upload's result: false, its handle and code, a text, no oid.
void expectFailedUpload(const VDictionary& r, std::int32_t handle, std::int32_t code)
{
    EXPECT_FALSE(r.find("retval")->toBool());
    EXPECT_EQ(r.find("handle")->toInt(), handle);
    EXPECT_EQ(r.find("errcode")->toInt(), code);
    EXPECT_FALSE(r.find("errMessage")->toString().empty());
    // A missing key is a null pointer from find. The lines above dereference without that check,
    // so a result lacking one of their keys would crash the test rather than fail it.
    EXPECT_EQ(r.find("oid"), nullptr);
}

// Reads up to count bytes from offset. A file that cannot be opened gives an empty string.
std::string fileBytes(const std::string& path, std::uint64_t offset, std::uint64_t count)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    // The buffer was filled with count zero bytes. Cutting it to what was read keeps that padding
    // out: asking for 10 bytes of a 4-byte file gives 4.
    return bytes.substr(0, static_cast<std::size_t>(in.gcount()));
}

class LogUpload : public TWTest::AdminFixture {
protected:
    void TearDown() override
    {
        // Results a test did not fetch are thrown away here, or the next test in this process
        // would count them as its own.
        takeUploadResults();
        NetApp::setOnlineQuery(m_savedOnline);
        AdminFixture::TearDown();
    }
    // A file of random bytes made by the system's tools.
    std::string randomFile(const char* name, std::uint64_t size)
    {
        const std::string file = path(name);
        // Random bytes hardly shrink under gzip, and a piece taken from a wrong offset will not
        // compare equal by chance.
        sh("head -c " + std::to_string(size) + " /dev/urandom > " + TWTest::shellQuote(file));
        return file;
    }
    void startWithUploads(const std::string& extra = std::string())
    {
        // Uploads are stored in the folder "up" of the test's own directory, where the tests look
        // for them.
        m_standin = std::make_unique<TWTest::StandinPeer>(TW_STANDIN_TOOL, TW_TEST_DATA_DIR, extra, 60,
                                                          std::vector<std::string>{"--upload-dir", path("up")});
        NetApp::setNameServer("127.0.0.1", static_cast<std::uint16_t>(m_standin->port()));
        ASSERT_TRUE(NetApp::realInit());
    }
    // This initializer runs when the fixture is built: it installs an empty query and keeps the
    // one that was there, which TearDown puts back.
    NetApp::OnlineQuery m_savedOnline = NetApp::setOnlineQuery({});
};

TEST_F(LogUpload, UpToThreeMiBIsSentWholeAndAboveAsThreePiecesWithTwoMarkers)
{
    struct Case {
        std::uint64_t size;
        int markers;
        const char* skipped;
    };
    // Three pieces of 1 MiB are kept, so 10 MiB loses 7 MiB, half of it in each gap: 3.5 MiB, or
    // 3584 kbytes. One byte over the limit already brings both markers, with 0 kbytes after
    // rounding down.
    for (const Case c : {Case{3 * kMiB, 0, ""}, Case{3 * kMiB + 1, 2, "skipped 0 kbytes"},
                         Case{10 * kMiB, 2, "skipped 3584 kbytes"}, Case{1, 0, ""}}) {
        SCOPED_TRACE(c.size);
        const std::string file = randomFile("piece.log", c.size);
        std::string text;
        TWString error;
        ASSERT_TRUE(IAdmin::readLogForUpload(file, text, error)) << error;
        if (c.markers == 0) {
            EXPECT_EQ(text, fileBytes(file, 0, c.size));
            continue;
        }
        // The middle piece is centred on the file. For 10 MiB it starts at 4.5 MiB and ends at 5.5
        // MiB, leaving 3.5 MiB on both sides. For 3 MiB + 1 it starts at 1 MiB, right after the
        // first piece, and the single skipped byte lies in the second gap.
        const std::uint64_t middle = c.size / 2 - kMiB / 2;
        const std::string marker = std::string("\n\n ... ") + c.skipped + " ...\n\n";
        EXPECT_EQ(text, fileBytes(file, 0, kMiB) + marker + fileBytes(file, middle, kMiB) + marker +
                            fileBytes(file, c.size - kMiB, kMiB));
        // Three pieces make 3145728 bytes, and two markers of 32 characters bring the 10 MiB case
        // to 3145792, just below this bound.
        EXPECT_LT(text.size(), 3146000u);
    }
}

TEST_F(LogUpload, TheTimeOutGrowsWithTheGzipSize)
{
    // The values fit one second for every 16 KiB, with a floor of ten seconds: 320 KiB / 16 KiB =
    // 20, while 160 KiB is the last size here that still gives 10.
    const std::pair<std::size_t, std::int32_t> cases[] = {
        {0, 10}, {1, 10}, {160 * 1024 - 1, 10}, {160 * 1024, 10}, {320 * 1024, 20}, {1600 * 1024, 100}};
    for (const auto& [bytes, seconds] : cases) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(IAdmin::uploadTimeout(bytes), seconds);
    }
}

TEST_F(LogUpload, AMissingOrEmptyFileGives7168WithoutARequest)
{
    startWithUploads();
    const std::string empty = path("empty.log");
    sh(": > " + TWTest::shellQuote(empty));
    for (const std::string& file : {empty, path("missing.log")}) {
        SCOPED_TRACE(file);
        // With true as the last argument the call posts its result before it returns, so the
        // result can be fetched at once without waiting.
        const std::int32_t handle = IAdmin::recordLog(file, "test", "school", true);
        const auto results = takeUploadResults();
        // This must be an ASSERT, since the next line takes the first element.
        ASSERT_EQ(results.size(), 1u);
        expectFailedUpload(*results[0], handle, IAdmin::LogFileError);
    }
    EXPECT_EQ(m_standin->countOf("Security::recordLog"), 0u);
    // The folder may not exist when nothing was uploaded. That is asked first because is_empty
    // throws for a missing path.
    EXPECT_TRUE(!std::filesystem::exists(path("up")) || std::filesystem::is_empty(path("up")));
}

TEST_F(LogUpload, OfflineNothingIsSentAndTheResultSaysTrueWithoutAnOid)
{
    NetApp::setOnlineQuery([] { return false; });
    const std::string file = randomFile("small.log", 4096);
    const std::int32_t handle = IAdmin::recordLog(file, "test", "school", true);
    const auto results = takeUploadResults();
    ASSERT_EQ(results.size(), 1u);
    const VDictionary& r = *results[0];
    // Two entries are the handle and the return value, which leaves no room for an oid or an error
    // code.
    EXPECT_EQ(r.size(), 2u);
    EXPECT_TRUE(r.find("retval")->toBool());
    EXPECT_EQ(r.find("handle")->toInt(), handle);
}

TEST_F(LogUpload, TheGzipBlobReachesTheServiceAndItsOidComesBack)
{
    startWithUploads();
    // At 10 MiB the file is over the 3 MiB limit, so what must arrive is the shortened text and
    // not the file itself.
    const std::string file = randomFile("big.log", 10 * kMiB);
    const std::int32_t first = IAdmin::recordLog(file, "autosend", "school", true);
    // The next one runs on a worker and posts later.
    const std::int32_t second = IAdmin::recordLog(path("missing.log"), "autosend", "school", false);
    // The handle is given out by the call itself, before the worker has finished, and the two
    // calls follow each other without a gap.
    EXPECT_EQ(second, first + 1);
    std::vector<CountedPointer<VDictionary>> results = takeUploadResults();
    // Waits up to 3000 times 10 ms, about 30 seconds, and stops as soon as both results are there.
    for (int i = 0; i < 3000 && results.size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto more = takeUploadResults();
        results.insert(results.end(), more.begin(), more.end());
    }
    ASSERT_EQ(results.size(), 2u);
    // The first upload had posted before the second call began, so its result comes first in the
    // list.
    const VDictionary& r = *results[0];
    EXPECT_TRUE(r.find("retval")->toBool());
    EXPECT_EQ(r.find("handle")->toInt(), first);
    EXPECT_EQ(r.find("oid")->toInt(), 1);
    EXPECT_EQ(results[1]->find("handle")->toInt(), second);
    EXPECT_EQ(results[1]->find("errcode")->toInt(), IAdmin::LogFileError);

    std::string expected;
    TWString error;
    ASSERT_TRUE(IAdmin::readLogForUpload(file, expected, error));
    const std::string unpacked = runCommand("gzip -dc " + TWTest::shellQuote(path("up/upload-0.gz")));
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of random bytes, as
    // EXPECT_EQ would.
    EXPECT_TRUE(unpacked == expected);
    // The missing file fails before any request is made, so the service has seen just the first
    // upload.
    EXPECT_EQ(m_standin->countOf("Security::recordLog"), 1u);
}

// The network's shutdown deletes the client: an upload still queued, or already waiting
// for its reply, ends first with its oid, not under a deleted client or after the network.
TEST_F(LogUpload, TheClientsShutdownWaitsForAnUploadQueuedOrUnderWay)
{
    // The reply comes a second after the service has the request.
    startWithUploads("[Fault.Security.recordLog]\nDelay = 1\n");
    const std::string file = randomFile("small.log", 4096);
    struct Case {
        const char* name;
        bool underWay;
    };
    std::size_t sent = 0;
    for (const Case c : {Case{"queued", false}, Case{"under way", true}}) {
        SCOPED_TRACE(c.name);
        // As the network starts: from its shutdown on, no upload is taken until the next start.
        openCache();
        const std::int32_t handle = IAdmin::recordLog(file, "test", "school", false);
        ++sent;
        // Once the service has counted the request, its reply is still held back for a second, so
        // the shutdown below meets an upload that is waiting. The queued round shuts down straight
        // after the call.
        if (c.underWay) {
            ASSERT_TRUE(TWTest::waitUntil([&] { return m_standin->countOf("Security::recordLog") >= sent; }));
        }
        IAdmin::deinitialize();
        // There is no polling here on purpose: the result must already be posted when deinitialize
        // returns.
        const auto results = takeUploadResults();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_TRUE(results[0]->find("retval")->toBool());
        EXPECT_EQ(results[0]->find("handle")->toInt(), handle);
        ASSERT_NE(results[0]->find("oid"), nullptr);
        EXPECT_EQ(results[0]->find("oid")->toInt(), static_cast<std::int32_t>(sent));
        EXPECT_EQ(m_standin->countOf("Security::recordLog"), sent);
    }
}

TEST_F(LogUpload, AFailingServiceGivesFalseWithItsCodeAndText)
{
    startWithUploads("[Fault.Security.recordLog]\nException = 2054\n");
    const std::string file = randomFile("small.log", 4096);
    const std::int32_t handle = IAdmin::recordLog(file, "test", "school", true);
    const auto results = takeUploadResults();
    ASSERT_EQ(results.size(), 1u);
    expectFailedUpload(*results[0], handle, 2054);
    EXPECT_NE(results[0]->find("errMessage")->toString().find("Stand-in fault for recordLog"), std::string::npos);
}

TEST_F(LogUpload, HandlesTakenOnSeveralThreadsAreDistinctAndConsecutive)
{
    constexpr int kThreads = 8, kEach = 40;
    // The outer vector has its full size before the threads start and each thread appends to its
    // own list, so the lists need no lock.
    std::vector<std::vector<std::int32_t>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                taken[t].push_back(IAdmin::recordLog(path("missing.log"), "test", "school", true));
        });
    for (std::thread& t : threads)
        t.join();
    std::set<std::int32_t> all;
    for (const auto& list : taken) {
        // The handles one thread receives rise from call to call, even with other threads taking
        // some in between.
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
        all.insert(list.begin(), list.end());
    }
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
    // 8 threads with 40 calls give 320 distinct handles. If the highest is 319 above the lowest,
    // no number between them was skipped.
    EXPECT_EQ(*all.rbegin() - *all.begin(), kThreads * kEach - 1);
    EXPECT_EQ(takeUploadResults().size(), static_cast<std::size_t>(kThreads * kEach));
}

// --- The report of this computer.

class ServiceReport : public TWTest::AdminFixture {};
// The display summary in the report is taken once per process: the case that installs the
// display modes it is to hold runs in a process of its own.
class ServiceReportChild : public TWTest::AdminFixture { };

// Strips the line end and any padding from a command's output. Blank text gives an empty string.
std::string firstWord(const std::string& text)
{
    std::stringstream in(text);
    std::string word;
    in >> word;
    return word;
}

// Empty fields between tabs are kept, but a tab at the very end adds no further field: "a", tab,
// tab, "b", tab gives "a", "" and "b".
std::vector<std::string> splitTabs(const std::string& line)
{
    std::vector<std::string> parts;
    std::stringstream in(line);
    for (std::string part; std::getline(in, part, '\t');)
        parts.push_back(part);
    return parts;
}

TEST_F(ServiceReport, TheValuesGoInOrderSecureAndTheWishComesBack)
{
    std::string out;
    EXPECT_EQ(TWTest::runChildCase("ServiceReportChild.DISABLED_TheValuesGoInOrderSecureAndTheWishComesBack", out), 0)
        << out;
    // The exit code is not enough, since GoogleTest also returns 0 when the filter matches no
    // test. This line shows that the one case did run.
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

// The DISABLED_ prefix keeps a normal run from starting this case. Its full name is repeated as
// text in the parent case above, so both must be changed together.
TEST_F(ServiceReportChild, DISABLED_TheValuesGoInOrderSecureAndTheWishComesBack)
{
    // Distinct modes, so that the order of the pairs shows.
    const auto provider = setDisplayModeProvider([](SystemRecord& r) {
        // The report is expected to send the second pair first, then the first and the third:
        // 1920x1080, 640x480, 1280x1024. With equal modes a wrong order would go unnoticed.
        r.displayModePairs[0][0] = 640, r.displayModePairs[0][1] = 480;
        r.displayModePairs[1][0] = 1920, r.displayModePairs[1][1] = 1080;
        r.displayModePairs[2][0] = 1280, r.displayModePairs[2][1] = 1024;
        r.displayModeFlags[0] = true, r.displayModeFlags[1] = false;
    });
    startStandin("[Standin]\nWantLog = 1\n");
    EXPECT_TRUE(IAdmin::requestLog("school", true));
    // The former provider goes back before the first ASSERT, which could end the test early.
    setDisplayModeProvider(provider);
    ASSERT_EQ(m_standin->countOf("Security::requestLog "), 1u);
    std::string line;
    // The prefix "Security::requestLog " is 21 characters long, so the cut leaves the
    // tab-separated values alone.
    for (const std::string& l : m_standin->requests())
        if (l.rfind("Security::requestLog ", 0) == 0)
            line = l.substr(21);
    const std::vector<std::string> values = splitTabs(line);
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values[0], "secure");

    // The report has five more values when the processor is known, so the expected list asks the
    // same function first.
    CpuInfo cpu;
    const bool cpuKnown = getCpuInfo(cpu);
    // Tags: 7 string, 4 byte, 3 short, 2 long, 1 long long; "*" any value.
    std::vector<std::pair<std::string, std::string>> expected = {
        {"7", "school"},
        {"7", NetApp::getHostName().std()},
        {"7", NetApp::getHostIPAddress().std()},
        {"4", std::to_string(getOSCode())},
        {"4", "1"},
        {"2", "*"},
        {"2", firstWord(runCommand("awk '/^MemTotal:/ { print $2 }' /proc/meminfo"))},
    };
    for (int i = 0; i < 5; ++i)
        expected.push_back({"2", "*"});
    expected.push_back({"4", "1"});
    expected.push_back({"1", "*"});
    // df gives the size in bytes of the file system holding the current directory. The values on
    // either side can change between the report and this check, so only their tags are compared.
    expected.push_back({"1", firstWord(runCommand("df -B1 --output=size . | tail -1 | tr -d ' '"))});
    expected.push_back({"1", "*"});
    expected.push_back({"4", cpuKnown ? "1" : "0"});
    if (cpuKnown) {
        expected.push_back({"7", cpu.architecture.std()});
        expected.push_back({"7", cpu.processorName.std()});
        expected.push_back({"2", std::to_string(cpu.speedMHz)});
        expected.push_back({"2", std::to_string(TWTest::processorsByNproc())});
        expected.push_back({"2", firstWord(runCommand("getconf PAGESIZE"))});
    }
    for (const auto& v : std::vector<std::pair<std::string, std::string>>{
             {"4", "1"}, {"2", "0"}, {"4", "1"},
             {"7", firstWord(runCommand("uname -r"))}, {"3", "0"}, {"3", "0"}, {"2", "0"},
             {"4", "0"}, {"4", "0"}, {"4", "0"}, {"4", "0"}, {"4", "0"}, {"7", ""},
             {"4", "1"}, {"4", "1"},
             {"3", "1920"}, {"3", "1080"}, {"3", "640"}, {"3", "480"}, {"3", "1280"}, {"3", "1024"},
             {"4", "1"}, {"4", "0"}})
        expected.push_back(v);
    // One value more than expected, for the leading "secure". This must be an ASSERT because the
    // loop below indexes both lists.
    ASSERT_EQ(values.size(), expected.size() + 1) << line;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string& got = values[i + 1];
        // Splits at the first equals sign, so a value may itself contain one.
        const std::size_t eq = got.find('=');
        ASSERT_NE(eq, std::string::npos) << got;
        EXPECT_EQ(got.substr(0, eq), expected[i].first);
        if (expected[i].second != "*") {
            EXPECT_EQ(got.substr(eq + 1), expected[i].second);
        }
    }
}

TEST_F(ServiceReport, AnUnwantedLogIsFalse)
{
    startStandin("[Standin]\nWantLog = 0\n");
    EXPECT_FALSE(IAdmin::requestLog("school", false));
    // Though the answer is no, the request was made, and it began with the secure mark and the
    // school as a string value.
    ASSERT_EQ(m_standin->countOf("Security::requestLog secure\t7=school\t"), 1u);
}

TEST_F(ServiceReport, AFailingServiceIsLoggedAtNoteAndAnswersFalse)
{
    // The service is set to want the log, so a false answer can come from the exception alone.
    startStandin("[Standin]\nWantLog = 1\n[Fault.Security.requestLog]\nException = 2059\n");
    TWTest::LogCapture capture("IAdmin");
    EXPECT_FALSE(IAdmin::requestLog("school", true));
    const auto lines = capture->lines();
    const auto levels = capture->levels();
    std::size_t caught = 0;
    // The captured lines and levels belong together by index, so the level tested is that of the
    // line that was found.
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find("Caught ") != std::string::npos && lines[i].find("Stand-in fault for requestLog") != std::string::npos) {
            ++caught;
            EXPECT_EQ(levels[i], LogLevel::Note);
        }
    EXPECT_EQ(caught, 1u);
}

} // namespace
