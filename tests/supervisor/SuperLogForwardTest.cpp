// Forwarding the record files to "SuperLog" on tw-standin: order, removal, refusal,
// unreadable files, and the forward timer with the network's status.
#include "SuperLogTestSupport.h"

#include "foundation/MNotificationSender.h"
#include "foundation/NameAtom.h"
#include "support/StandinPeer.h"
#include "support/WaitUntil.h"

#include <functional>
#include <sstream>

namespace SuperLogTest {

class SuperLogForward : public SuperLogFixture {
public:
    void TearDown() override
    {
        SuperLogFixture::TearDown();
        NetApp::shutdown();
        m_standin.reset();
    }
    // tw-standin with the standard users and, when refusing, the refusal fixture; with
    // refusals, only the first that many uploads are refused.
    void startService(bool refusing, int refusals = 0)
    {
        std::string extra;
        if (refusals > 0) {
            extra = "[Fault.SuperLog.sendLogEx]\nResult = 0\nTimes = " + std::to_string(refusals) + "\n";
        } else if (refusing) {
            std::ifstream in(std::string(TW_TEST_DATA_DIR) + "/standin/superlog-refuse.ini");
            std::stringstream text;
            text << in.rdbuf();
            extra = text.str();
        }
        m_standin = std::make_unique<TWTest::StandinPeer>(TW_STANDIN_TOOL, TW_TEST_DATA_DIR, extra);
        NetApp::setNameServer("127.0.0.1", static_cast<std::uint16_t>(m_standin->port()));
        ASSERT_TRUE(NetApp::realInit());
    }
    // One stored record per activity, a minute apart.
    void storeRecords(const std::vector<const char*>& activities)
    {
        for (const char* activity : activities) {
            host.info.name = activity;
            // Timers already waiting (the network layer's) see the new time at once.
            now += 60;
            TWTimer::wakeWorker();
            ISuperLog::Log("Q1", 19);
            ISuperLog::finishCurrentLog();
        }
    }
    std::vector<std::string> sentStarts() const
    {
        std::vector<std::string> starts;
        for (const std::string& line : m_standin->requests())
            if (line.rfind("SuperLog::sendLogEx", 0) == 0) {
                std::istringstream in(line);
                std::string command, version, user, start;
                in >> command >> version >> user >> start;
                starts.push_back(user + " " + start);
            }
        return starts;
    }
    std::unique_ptr<TWTest::StandinPeer> m_standin;
};

TEST_F(SuperLogForward, EveryFileInNumberOrderThenRemoved)
{
    storeRecords({"A1", "A2", "A3"});
    touchRecord("10000000");
    ASSERT_EQ(recordFiles(), (std::vector<std::string>{"00000001", "00000002", "00000003", "10000000"}));
    startService(false);
    TWTest::LogCapture log;
    EXPECT_EQ(SuperLog::forwardLogs(), 0);
    // A number of eight digits that does not begin with 0 is never sent.
    EXPECT_EQ(recordFiles(), std::vector<std::string>{"10000000"});
    const std::int64_t first = 1765000000 + 60;
    EXPECT_EQ(sentStarts(), (std::vector<std::string>{"77 " + std::to_string(first), "77 " + std::to_string(first + 60),
                                                      "77 " + std::to_string(first + 120)}));
    EXPECT_TRUE(log->contains("About to process 3 clickstream records"));
    EXPECT_EQ(log->countOf("} removing file."), 3u);
    EXPECT_FALSE(log->contains("Deferring upload"));
}

TEST_F(SuperLogForward, RefusedUploadKeepsEveryFile)
{
    storeRecords({"A1", "A2", "A3"});
    startService(true);
    TWTest::LogCapture log;
    EXPECT_EQ(SuperLog::forwardLogs(), 3);
    EXPECT_EQ(recordFiles(), (std::vector<std::string>{"00000001", "00000002", "00000003"}));
    EXPECT_EQ(sentStarts().size(), 1u);
    EXPECT_TRUE(log->contains("NSuperLog::sendLogEx() returned false for activity in " + folder() +
                              "/00000001.  Suspending upload."));
    EXPECT_TRUE(log->contains("Deferring upload with 3 files remaining"));
}

TEST_F(SuperLogForward, UnreadableFilesAreRemovedUnsent)
{
    touchRecord("00000001");
    writeFile("superlog/00000002", std::string(48, 'x'));
    ISuperLog::Log("Q1", 19);
    ISuperLog::finishCurrentLog();
    ASSERT_EQ(recordFiles(), (std::vector<std::string>{"00000001", "00000002", "00000003"}));
    startService(false);
    TWTest::LogCapture log;
    EXPECT_EQ(SuperLog::forwardLogs(), 0);
    EXPECT_TRUE(recordFiles().empty());
    EXPECT_EQ(sentStarts().size(), 1u);
    for (const char* name : {"00000001", "00000002"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(log->contains("Removing corrupt Supervisor Logfile: " + folder() + "/" + name));
        EXPECT_TRUE(log->contains("Removing file without uploading: " + folder() + "/" + name));
    }
}

TEST_F(SuperLogForward, TimerSendsWhileOnlineAndEndsWhenNothingIsLeft)
{
    storeRecords({"A1", "A2"});
    startService(false);
    online = true;
    // The first log of the process starts forwarding at once when online.
    ISuperLog::Shutdown();
    ISuperLog::reopenAfterShutdown();
    ASSERT_NE(ISuperLog::instance(), nullptr);
    EXPECT_TRUE(TWTest::waitUntil([&] { return recordFiles().empty() && !SuperLog::forwardTimerRunning(); }));
    EXPECT_EQ(sentStarts().size(), 2u);
}

TEST_F(SuperLogForward, OfflineStepLeavesTheTimer)
{
    storeRecords({"A1", "A2"});
    startService(true);
    online = true;
    TWTest::LogCapture log;
    SuperLog::startForwarding();
    ASSERT_TRUE(SuperLog::forwardTimerRunning());
    // Refused: the files and the timer stay for the next try.
    ASSERT_TRUE(TWTest::waitUntil([&] { return log->contains("Deferring upload with 2 files remaining"); }));
    EXPECT_TRUE(SuperLog::forwardTimerRunning());
    online = false;
    SuperLog::forwardStep();
    EXPECT_TRUE(SuperLog::forwardTimerRunning());
    EXPECT_EQ(recordFiles().size(), 2u);
    EXPECT_EQ(sentStarts().size(), 1u);
}

TEST_F(SuperLogForward, NetworkStatusChangeStartsForwardingAgain)
{
    startService(false);
    // Offline: storing starts no timer.
    storeRecords({"A1", "A2"});
    EXPECT_FALSE(SuperLog::forwardTimerRunning());
    NetApp::notifier().notify(NameAtomTable::intern("NetworkStatusChange"));
    EXPECT_FALSE(SuperLog::forwardTimerRunning());
    online = true;
    NetApp::notifier().notify(NameAtomTable::intern("NetworkStatusChange"));
    EXPECT_TRUE(TWTest::waitUntil([&] { return recordFiles().empty() && !SuperLog::forwardTimerRunning(); }));
    EXPECT_EQ(sentStarts().size(), 2u);
}

// A failed upload leaves the timer waiting out its interval; a record stored meanwhile, or
// the network coming back, sends the files at once (the clock never reaches the interval),
// not minutes later. The service refuses its first record only.
class SuperLogForwardAfterARefusal : public SuperLogForward {
public:
    // Two files wait after the refusal; kick comes; every file goes, with sends uploads in all.
    void sentAtOnceAfter(const std::function<void()>& kick, std::size_t sends)
    {
        storeRecords({"A1", "A2"});
        startService(false, 1);
        TWTest::LogCapture log;
        online = true;
        SuperLog::startForwarding();
        ASSERT_TRUE(TWTest::waitUntil([&] { return log->contains("Deferring upload with 2 files remaining"); }));
        ASSERT_TRUE(SuperLog::forwardTimerRunning());
        const std::int64_t refusedAt = now;
        kick();
        EXPECT_TRUE(TWTest::waitUntil([&] { return recordFiles().empty() && !SuperLog::forwardTimerRunning(); }));
        EXPECT_LT(now - refusedAt, static_cast<std::int64_t>(SuperLog::kForwardIntervalSeconds));
        EXPECT_EQ(sentStarts().size(), sends);
    }
};

TEST_F(SuperLogForwardAfterARefusal, ARecordStoredSendsAtOnce)
{
    sentAtOnceAfter([&] { storeRecords({"A3"}); }, 4);
}

TEST_F(SuperLogForwardAfterARefusal, TheNetworkBackSendsAtOnce)
{
    sentAtOnceAfter([] { NetApp::notifier().notify(NameAtomTable::intern("NetworkStatusChange")); }, 3);
}

} // namespace SuperLogTest
