// Time metrics and the time rule on a stepped server clock; the logged-in user's
// status ticking on the stepped timer clock against tw-standin: the status section
// every five seconds, the heartbeat and the memory line every minute.
#include "services/AdminFixture.h"
#include "supervisor/SupervisorLogin.h"
#include "supervisor/SupervisorTestSupport.h"
#include "supervisor/UserStatus.h"

#include "foundation/ThreadManager.h"
#include "foundation/ThreadMessage.h"
#include "foundation/TWTimer.h"
#include "support/PythonPeer.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

using namespace TW;
using namespace TWTest;

namespace {

constexpr std::int64_t kStatusEpoch = 1765000000;

// The server time the metrics read, stepped by the test.
class SteppedServerTime {
public:
    SteppedServerTime()
    {
        IAdmin::setClock({[this] { return ITime(seconds.load()); }, {}});
    }
    ~SteppedServerTime() { IAdmin::setClock({}); }
    SteppedServerTime(const SteppedServerTime&) = delete;
    SteppedServerTime& operator=(const SteppedServerTime&) = delete;

    std::atomic<std::int64_t> seconds{kStatusEpoch};
};

std::uint64_t meminfoMegabytes(const char* key)
{
    std::ifstream in("/proc/meminfo");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(key)) {
            std::istringstream fields(line.substr(std::string(key).size()));
            std::uint64_t kilobytes = 0;
            fields >> kilobytes;
            return kilobytes / 1024;
        }
    return 0;
}

} // namespace

TEST(TimerMetrics, StretchesOnTheServerTime)
{
    SteppedServerTime clock;
    TimerMetrics metrics;
    struct Step {
        const char* name;
        std::int64_t advance;
        int state; // -1: stays
        std::uint32_t session, work, play, idle, stateSeconds;
    };
    const Step steps[] = {
        {"work grows from the start", 30, -1, 30, 30, 0, 0, 30},
        {"the same state changes nothing", 0, 0, 30, 30, 0, 0, 30},
        {"going idle closes the work stretch", 10, 2, 40, 40, 0, 0, 0},
        {"idle grows, work does not", 25, -1, 65, 40, 0, 25, 25},
        {"back to work closes the idle stretch", 5, 0, 70, 40, 0, 30, 0},
        {"work grows again", 7, -1, 77, 47, 0, 30, 7},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        clock.seconds += s.advance;
        if (s.state >= 0)
            metrics.setState(s.state);
        EXPECT_EQ(metrics.sessionSeconds(), s.session);
        EXPECT_EQ(metrics.workSeconds(), s.work);
        EXPECT_EQ(metrics.playSeconds(), s.play);
        EXPECT_EQ(metrics.idleSeconds(), s.idle);
        EXPECT_EQ(metrics.stateSeconds(), s.stateSeconds);
        EXPECT_EQ(metrics.getPlayCredit(), 0u);
    }
}

TEST(TimerMetrics, WriteToLongAndShortNames)
{
    SteppedServerTime clock;
    TimerMetrics metrics;
    clock.seconds += 12;
    metrics.setState(TimerMetrics::Idle);
    clock.seconds += 3;
    VDictionary longNames;
    metrics.writeTo(longNames, true);
    EXPECT_EQ(longNames.size(), 3u);
    EXPECT_EQ(longNames["Session Time (seconds)"].toInt(), 15);
    EXPECT_EQ(longNames["Work Time (seconds)"].toInt(), 12);
    EXPECT_EQ(longNames["Play Time (seconds)"].toInt(), 0);
    VDictionary shortNames;
    metrics.writeTo(shortNames, false);
    EXPECT_EQ(shortNames.size(), 4u);
    EXPECT_EQ(shortNames["SessionTime"].toInt(), 15);
    EXPECT_EQ(shortNames["WorkTime"].toInt(), 12);
    EXPECT_EQ(shortNames["PlayTime"].toInt(), 0);
    EXPECT_EQ(shortNames["IdleTime"].toInt(), 3);
}

TEST(TimerMetrics, DestructorLogsTheTotals)
{
    SteppedServerTime clock;
    LogCapture log("Supervisor");
    {
        TimerMetrics metrics;
        clock.seconds += 20;
        metrics.setState(TimerMetrics::Idle);
        clock.seconds += 4;
    }
    EXPECT_TRUE(log->contains("Closing TimerMetrics:\n\tTotal:\t24 seconds.\n\tWork:\t20 seconds.\n\tPlay:\t0 "
                              "seconds.\n\tIdle:\t4 seconds."));
}

TEST(TimeRule, AnswersInOrder)
{
    SteppedServerTime clock;
    struct Case {
        const char* name;
        std::function<void(TimeRule&)> limits;
        int state;
        std::int64_t elapsed;
        int expected;
    };
    const Case cases[] = {
        {"initial thresholds, work", [](TimeRule&) {}, TimerMetrics::Work, 100000, 0},
        {"initial thresholds, play", [](TimeRule&) {}, TimerMetrics::Play, 100000, 0},
        {"initial thresholds, idle", [](TimeRule&) {}, TimerMetrics::Idle, 100000, 0},
        {"session limit reached", [](TimeRule& r) { r.sessionLimit = 60; }, TimerMetrics::Work, 60, 2},
        {"session limit not yet", [](TimeRule& r) { r.sessionLimit = 60; }, TimerMetrics::Work, 59, 0},
        {"session limit before the second",
         [](TimeRule& r) {
             r.sessionLimit = 60;
             r.secondSessionLimit = 30;
         },
         TimerMetrics::Work, 60, 2},
        {"second session limit", [](TimeRule& r) { r.secondSessionLimit = 30; }, TimerMetrics::Idle, 30, 3},
        {"play limit", [](TimeRule& r) { r.playLimit = 10; }, TimerMetrics::Play, 10, 1},
        {"stretch limit in play", [](TimeRule& r) { r.stretchLimit = 10; }, TimerMetrics::Play, 10, 1},
        {"stretch limit in work", [](TimeRule& r) { r.stretchLimit = 10; }, TimerMetrics::Work, 10, 1},
        {"stretch limit not in idle", [](TimeRule& r) { r.stretchLimit = 10; }, TimerMetrics::Idle, 10, 0},
        {"no play credit, no default for work", [](TimeRule& r) { r.playCreditLimit = 0; }, TimerMetrics::Work, 5,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock.seconds = kStatusEpoch;
        TimerMetrics metrics;
        metrics.setState(c.state);
        clock.seconds += c.elapsed;
        TimeRule rule;
        c.limits(rule);
        EXPECT_EQ(rule.evaluate(metrics), c.expected);
    }
}

namespace StatusTests {

// Counts the ticks and the heartbeats that have run.
class CountingTarget : public TW::UserStatusTarget {
public:
    void tick(TW::UserStatus& status) override
    {
        TW::UserStatusTarget::tick(status);
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_ticks;
        m_ticked.notify_all();
    }
    void heartbeat(TW::UserStatus& status) override
    {
        TW::UserStatusTarget::heartbeat(status);
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_refreshes;
        m_ticked.notify_all();
    }
    bool waitForRefreshes(int count)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_ticked.wait_for(hold, std::chrono::seconds(30), [&] { return m_refreshes >= count; });
    }
    bool waitForTicks(int count)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_ticked.wait_for(hold, std::chrono::seconds(30), [&] { return m_ticks >= count; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_ticked;
    int m_ticks = 0;
    int m_refreshes = 0;
};

// Its heartbeats wait for the test's release, counted.
class GatedTarget : public CountingTarget {
public:
    void heartbeat(TW::UserStatus&) override
    {
        std::unique_lock<std::mutex> hold(m_gateLock);
        ++m_heartbeats;
        m_changed.notify_all();
        m_changed.wait(hold, [&] { return m_open; });
    }
    bool waitForHeartbeats(int count)
    {
        std::unique_lock<std::mutex> hold(m_gateLock);
        return m_changed.wait_for(hold, std::chrono::seconds(30), [&] { return m_heartbeats >= count; });
    }
    int heartbeats()
    {
        std::lock_guard<std::mutex> hold(m_gateLock);
        return m_heartbeats;
    }
    void open(bool on)
    {
        std::lock_guard<std::mutex> hold(m_gateLock);
        m_open = on;
        m_changed.notify_all();
    }

private:
    std::mutex m_gateLock;
    std::condition_variable m_changed;
    int m_heartbeats = 0;
    bool m_open = false;
};

// Named like the class it tests: inside this namespace the name is the fixture's.
class UserStatus : public AdminFixture {
protected:
    void SetUp() override
    {
        AdminFixture::SetUp();
        startStandin();
        ASSERT_EQ(IAdmin::instance().login("alice", "pw-secret", "school"), loginOk);
        m_oid = IAdmin::instance().getLoginInfo().number;
        NetApp::setOnlineQuery([this] { return m_online.load(); });
        m_supervisor = CSupervisor::GetSupervisor(m_oid);
        ASSERT_EQ(m_supervisor->Load(), 5);
        ThreadMessageList drained;
        ThreadMessageDispatcher::instance().takeAll(drained);
    }
    void TearDown() override
    {
        m_status.reset();
        m_ticks = nullptr;
        m_supervisor.reset();
        CSupervisor::removeFromMap(m_oid);
        CSupervisor::reopenAfterCleanup();
        NetApp::setOnlineQuery(nullptr);
        IAdmin::instance().endSession();
        AdminFixture::TearDown();
    }
    // The logged-in user's status, ticking through a counting target of the given kind
    // (the status owns it).
    template <class Target = CountingTarget>
    Target& startStatus()
    {
        auto target = std::make_unique<Target>();
        Target& held = *target;
        m_ticks = &held;
        m_status = makeCounted<TW::UserStatus>(std::move(target));
        return held;
    }
    // The tick of the second that makes `count`, the two clocks moved together.
    void stepTo(int count)
    {
        while (m_ticked < count) {
            ++m_ticked;
            ++m_seconds;
            m_server.seconds = m_seconds.load();
            TWTimer::wakeWorker();
            ASSERT_TRUE(m_ticks->waitForTicks(m_ticked)) << "tick " << m_ticked;
        }
    }
    bool waitForCount(const std::string& line, std::size_t count)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (m_standin->countOf(line) < count && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return m_standin->countOf(line) == count;
    }
    IVariant status(const char* key) { return m_supervisor->GetAGData()->getTransientData("Status", key); }
    std::size_t logoffsPosted()
    {
        ThreadMessageList posted;
        ThreadMessageDispatcher::instance().takeAll(posted);
        std::size_t count = 0;
        for (const auto& m : posted)
            if (m->source() == superEventSuper() && m->name() == superEventRunLogoff())
                ++count;
        return count;
    }

    std::atomic<bool> m_online{true};
    std::atomic<std::int64_t> m_seconds{kStatusEpoch};
    SteppedServerTime m_server;
    ScopedInstall<TWTimer::Clock> m_timerClock{&TWTimer::setClock, [this] { return m_seconds.load(); }};
    std::int32_t m_oid = 0;
    int m_ticked = 0;
    std::shared_ptr<SupervisorTest::MemoryDataStore> m_store = std::make_shared<SupervisorTest::MemoryDataStore>();
    ScopedInstall<std::shared_ptr<AGDataStore>> m_storeInstalled{&AGData::setStore, m_store};
    SupervisorTest::ScriptedEntryPoints m_entryPoints;
    SupervisorNodeServices m_services;
    CountedPointer<CSupervisor> m_supervisor;
    CountedPointer<TW::UserStatus> m_status;
    CountingTarget* m_ticks = nullptr;
};

TEST_F(UserStatus, StatusSectionEveryFiveSeconds)
{
    startStatus();
    EXPECT_FALSE(m_status->proxyOff());
    stepTo(4);
    EXPECT_TRUE(status("SessionTime").isNull());
    stepTo(5);
    const char* keys[] = {"SessionTime", "WorkTime", "PlayTime", "IdleTime", "NetworkActive", "CurrentTime"};
    for (const char* key : keys) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(status(key).isNull());
    }
    EXPECT_EQ(status("SessionTime").toInt(), 5);
    EXPECT_EQ(status("WorkTime").toInt(), 5);
    EXPECT_EQ(status("IdleTime").toInt(), 0);
    EXPECT_TRUE(status("NetworkActive").toBool());
    m_status->metrics().setState(TimerMetrics::Idle);
    stepTo(9);
    EXPECT_EQ(status("SessionTime").toInt(), 5);
    m_online = false;
    stepTo(10);
    EXPECT_EQ(status("SessionTime").toInt(), 10);
    EXPECT_EQ(status("WorkTime").toInt(), 5);
    EXPECT_EQ(status("IdleTime").toInt(), 5);
    EXPECT_FALSE(status("NetworkActive").toBool());
    // With the initial thresholds the check never logs the user off.
    EXPECT_EQ(logoffsPosted(), 0u);
    m_status->DoTimeBasedAction();
    EXPECT_EQ(logoffsPosted(), 0u);
}

TEST_F(UserStatus, RuleAnsweringTwoPostsTheLogoff)
{
    startStatus();
    m_status->timeRule().sessionLimit = 7;
    stepTo(5);
    EXPECT_EQ(logoffsPosted(), 0u);
    stepTo(10);
    EXPECT_EQ(logoffsPosted(), 1u);
}

TEST_F(UserStatus, HeartbeatAndMemoryEveryMinute)
{
    LogCapture log("Supervisor");
    startStatus();
    const std::string located = "UserStatus::setLocation " + std::to_string(m_oid);
    stepTo(59);
    EXPECT_EQ(log->countOf("RAM: "), 0u);
    stepTo(60);
    ASSERT_TRUE(m_standin->waitFor(located));
    ASSERT_EQ(log->countOf("RAM: "), 1u);
    std::smatch parts;
    std::string line;
    for (const std::string& l : log->lines())
        if (l.find("RAM: ") != std::string::npos)
            line = l;
    ASSERT_TRUE(std::regex_search(line, parts, std::regex("RAM: (\\d+) MB free, (\\d+) MB total, (\\d+)% used\\.")))
        << line;
    EXPECT_EQ(std::stoull(parts[2]), meminfoMegabytes("MemTotal:"));
    EXPECT_LE(std::stoull(parts[1]), std::stoull(parts[2]));
    EXPECT_LE(std::stoi(parts[3]), 100);
    stepTo(119);
    EXPECT_EQ(m_standin->countOf(located), 1u);
    // A heartbeat still finishing would make the next minute's skip it.
    ASSERT_TRUE(ThreadManager::getPolicy("heartbeat")->waitUntilIdle(30));
    stepTo(120);
    ASSERT_TRUE(waitForCount(located, 2));
    EXPECT_EQ(log->countOf("RAM: "), 2u);
}

TEST_F(UserStatus, SetProxyLocationOfflineAndFailing)
{
    startStatus();
    m_online = false;
    m_status->setProxyLocation();
    EXPECT_FALSE(m_status->statusValues()["NetworkActive"].toBool());
    m_online = true;
    m_status->setProxyLocation();
    EXPECT_TRUE(m_standin->waitFor("UserStatus::setLocation " + std::to_string(m_oid)));
    EXPECT_TRUE(m_status->statusValues()["NetworkActive"].toBool());
    // The service cannot be reached: the call throws and the network counts as down.
    m_standin.reset();
    LogCapture log("Supervisor");
    m_status->setProxyLocation();
    EXPECT_FALSE(m_status->statusValues()["NetworkActive"].toBool());
    EXPECT_TRUE(log->contains("Caught "));
}

TEST_F(UserStatus, AnotherUsersStatusNeverTicksNorReports)
{
    const auto other = makeCounted<TW::UserStatus>(m_oid + 1);
    EXPECT_TRUE(other->proxyOff());
    other->refreshLocation();
    EXPECT_TRUE(other->statusValues().empty());
}

TEST_F(UserStatus, GetUserStatusIsTheSupervisorsOwn)
{
    ScopedInstall<SupervisorUserStatusFactory> statuses{&setSupervisorUserStatusFactory, makeUserStatusFactory()};
    const CountedPointer<TW::UserStatus> first = CSupervisor::GetUserStatus();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->userOid(), m_oid);
    EXPECT_FALSE(first->proxyOff());
    EXPECT_EQ(CSupervisor::GetUserStatus().get(), first.get());
    // What the Supervisor's inactivity and logout reach is the same status.
    const std::shared_ptr<ISupervisorUserStatus> held = m_supervisor->getUserStatus();
    ASSERT_NE(held, nullptr);
    m_server.seconds += 8;
    held->setTimerState(ISupervisorUserStatus::Idle);
    m_server.seconds += 2;
    EXPECT_EQ(first->metrics().idleSeconds(), 2u);
    VDictionary logout;
    held->fillTimerMetrics(logout, true);
    EXPECT_EQ(logout.size(), 3u);
    EXPECT_EQ(logout["Work Time (seconds)"].toInt(), 8);
    // Another user's Supervisor gets a quiet one.
    const CountedPointer<CSupervisor> other = CSupervisor::GetSupervisor(m_oid + 1);
    const auto quiet = std::dynamic_pointer_cast<SupervisorUserStatus>(other->getUserStatus());
    ASSERT_NE(quiet, nullptr);
    EXPECT_TRUE(quiet->status()->proxyOff());
    CSupervisor::removeFromMap(m_oid + 1);
    CSupervisor::removeFromMap(m_oid);
    EXPECT_FALSE(CSupervisor::GetUserStatus());
}

TEST_F(UserStatus, HeartbeatSkippedWhileThePreviousRuns)
{
    GatedTarget& gated = startStatus<GatedTarget>();
    stepTo(60);
    ASSERT_TRUE(gated.waitForHeartbeats(1));
    // The first still runs: the next minute's is skipped.
    stepTo(120);
    gated.open(true);
    ASSERT_TRUE(ThreadManager::getPolicy("heartbeat")->waitUntilIdle(30));
    EXPECT_EQ(gated.heartbeats(), 1);
    stepTo(180);
    ASSERT_TRUE(gated.waitForHeartbeats(2));
}

TEST_F(UserStatus, SharingAccountNeverReportsItsLocation)
{
    startStatus();
    m_status->setProxyOff(true);
    stepTo(60);
    ASSERT_TRUE(m_ticks->waitForRefreshes(1));
    // Once proxy off is cleared the location goes out: the one line is this one's.
    m_status->setProxyOff(false);
    m_status->refreshLocation();
    ASSERT_TRUE(m_standin->waitFor("UserStatus::setLocation"));
    EXPECT_EQ(m_standin->countOf("UserStatus::setLocation"), 1u);
}

TEST_F(UserStatus, TimeBasedAction)
{
    struct Case {
        const char* name;
        std::function<void(TimeRule&)> limits;
        std::size_t logoffs; // run so far
    };
    const Case cases[] = {
        {"initial thresholds: nothing", [](TimeRule&) {}, 0},
        {"session limit: log off", [](TimeRule& r) { r.sessionLimit = 0; }, 1},
        {"second session limit: log off", [](TimeRule& r) { r.secondSessionLimit = 0; }, 2},
        {"stretch limit: the default activity, no logoff", [](TimeRule& r) { r.stretchLimit = 0; }, 2},
    };
    // On the main thread the logoff runs at once.
    LogCapture log("Supervisor");
    startStatus();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_status->timeRule() = TimeRule();
        c.limits(m_status->timeRule());
        m_status->DoTimeBasedAction();
        EXPECT_EQ(log->countOf("Finished Running Logoff."), c.logoffs);
        EXPECT_EQ(logoffsPosted(), 0u);
    }
}

TEST_F(UserStatus, TheLoginStartsIt)
{
    ScopedInstall<SupervisorUserStatusFactory> statuses{&setSupervisorUserStatusFactory, makeUserStatusFactory()};
    // The login makes and loads the Supervisor itself.
    m_supervisor.reset();
    CSupervisor::removeFromMap(m_oid);
    const std::shared_ptr<ILoginSupervisor> login = makeSupervisorLogin();
    ASSERT_EQ(login->load(m_oid), ILoginSupervisor::Loaded);
    m_supervisor = CSupervisor::GetSupervisor(m_oid);
    const CountedPointer<TW::UserStatus> mine = CSupervisor::GetUserStatus();
    ASSERT_TRUE(mine);
    // The section is there as soon as the data is loaded.
    EXPECT_EQ(status("SessionTime").toInt(), 0);
    EXPECT_TRUE(status("NetworkActive").toBool());
    EXPECT_FALSE(mine->proxyOff());
    login->setProxyLocation(NetApp::connMgr().getLocalEndpoint());
    EXPECT_TRUE(m_standin->waitFor("UserStatus::setLocation " + std::to_string(m_oid)));
    login->setSharingAccount();
    EXPECT_TRUE(mine->proxyOff());
}

TEST_F(UserStatus, UpdateStatusSendsTheTextAndFlag)
{
    startStatus();
    const std::string sent = "UserStatus::updateStatus " + std::to_string(m_oid) + " ";
    struct Case {
        const char* name;
        bool online;
        bool serviceUp;
        const char* text;
        std::int32_t flag;
        bool throws;
        std::size_t sentSoFar;
        bool networkActive;
    };
    // The stand-in goes away before the last case.
    const Case cases[] = {
        {"online", true, true, "In class", 3, false, 1, true},
        {"the largest flag a byte carries", true, true, "Away", 255, false, 2, true},
        {"a flag no byte carries is refused", true, true, "Away", 256, true, 2, true},
        {"a negative flag is refused", true, true, "Away", -1, true, 2, true},
        {"offline: nothing goes out", false, true, "Gone", 1, false, 2, false},
        {"back online", true, true, "Back", 0, false, 3, true},
        {"the service cannot be reached", true, false, "Lost", 1, false, 3, false},
    };
    LogCapture log("Supervisor");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_online = c.online;
        if (!c.serviceUp && m_standin) {
            ASSERT_TRUE(waitForCount(sent, c.sentSoFar));
            m_standin.reset();
        }
        if (c.throws) {
            EXPECT_THROW(m_status->updateStatus(c.text, c.flag), IException);
            continue;
        }
        m_status->updateStatus(c.text, c.flag);
        if (m_standin) {
            ASSERT_TRUE(waitForCount(sent, c.sentSoFar));
            if (c.online) {
                EXPECT_TRUE(m_standin->waitFor(sent + c.text + " " + std::to_string(c.flag)));
            }
        }
        EXPECT_EQ(m_status->statusValues()["NetworkActive"].toBool(), c.networkActive);
    }
    EXPECT_EQ(log->countOf("Caught "), 1u);
}

TEST_F(UserStatus, PlayCreditMakesTheRuleAskForTheDefaultActivity)
{
    // The schedule's default start point leads to one recorded activity.
    std::vector<std::string> journal;
    auto* schedule = dynamic_cast<IActivityGraphDefinition*>(m_supervisor->GetSchedule()->GetDefinition().get());
    ASSERT_NE(schedule, nullptr);
    const auto lesson = ActivityTest::makeActivity("Lesson");
    lesson->GetActivityDefinition()->SetAction(makeCounted<ActivityTest::RecordingAction>(journal));
    lesson->SetUserOid(m_oid);
    ActivityTest::addStart(*schedule, "main", lesson)->SetUserOid(m_oid);
    schedule->SetDefaultStartPointName("main");
    startStatus();
    TimerMetrics& metrics = m_status->metrics();
    struct Step {
        const char* name;
        std::function<void()> change;
        std::uint32_t credit;
        int answer;
        std::size_t defaults; // runs of the default activity so far
    };
    const Step steps[] = {
        {"no credit: nothing", [] {}, 0, 0, 0},
        {"credit at its limit: nothing", [&] { metrics.addPlayCredit(1); }, 1, 0, 0},
        {"credit above its limit while working: the default activity", [&] { metrics.addPlayCredit(1); }, 2, 4, 1},
        {"playing: the play limit is not reached", [&] { metrics.setState(TimerMetrics::Play); }, 2, 0, 1},
        {"play spends the credit", [&] {
             m_server.seconds += 5;
             metrics.setState(TimerMetrics::Work);
         },
         0, 0, 1},
        {"the credit stops at its top",
         [&] {
             metrics.addPlayCredit(0xFFFFFFF0u);
             metrics.addPlayCredit(0x100u);
         },
         0xFFFFFFFFu, 4, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        EXPECT_EQ(metrics.getPlayCredit(), step.credit);
        EXPECT_EQ(m_status->timeRule().evaluate(metrics), step.answer);
        m_status->DoTimeBasedAction();
        EXPECT_EQ(std::count(journal.begin(), journal.end(), "run Lesson"), static_cast<std::ptrdiff_t>(step.defaults));
        // Leaves the activity so that the next default runs it again.
        m_supervisor->GetSuperState().stack.clear();
    }
    EXPECT_EQ(metrics.playSeconds(), 5u);
    // The five-second check only logs off: an answer of 4 is the scripts' to act on.
    stepTo(5);
    EXPECT_EQ(logoffsPosted(), 0u);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "run Lesson"), 2);
}

} // namespace StatusTests

namespace StatusTests {

// Counts its ticks and remembers the timer's thread, leaving the heartbeat's path alone.
class TickingTarget : public TW::UserStatusTarget {
public:
    explicit TickingTarget(std::shared_ptr<std::atomic<std::thread::id>> timerThread)
        : m_timerThread(std::move(timerThread))
    {
    }
    void tick(TW::UserStatus& status) override
    {
        m_timerThread->store(std::this_thread::get_id());
        TW::UserStatusTarget::tick(status);
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_ticks;
        m_ticked.notify_all();
    }
    bool waitForTicks(int count)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_ticked.wait_for(hold, std::chrono::seconds(30), [&] { return m_ticks >= count; });
    }

private:
    std::shared_ptr<std::atomic<std::thread::id>> m_timerThread;
    std::mutex m_lock;
    std::condition_variable m_ticked;
    int m_ticks = 0;
};

TEST_F(UserStatus, ReleasingWaitsForTheRunningHeartbeat)
{
    // The heartbeat policy's own stop gives up at once here: only the status may wait.
    const int previousWait = ThreadManager::stopWaitSeconds();
    ThreadManager::setStopWaitSeconds(0);
    struct Gate {
        std::mutex lock;
        std::condition_variable changed;
        bool entered = false;
        bool open = false;
        bool released = false;
    };
    const auto gate = std::make_shared<Gate>();
    const auto timerThread = std::make_shared<std::atomic<std::thread::id>>();
    auto target = std::make_unique<TickingTarget>(timerThread);
    TickingTarget& ticks = *target;
    const auto status =
        std::make_shared<CountedPointer<TW::UserStatus>>(makeCounted<TW::UserStatus>(std::move(target)));
    const std::thread::id testThread = std::this_thread::get_id();
    // The heartbeat's online check holds until the gate opens; the tick's own checks pass.
    NetApp::setOnlineQuery([gate, timerThread, testThread] {
        const std::thread::id self = std::this_thread::get_id();
        if (self == testThread || self == timerThread->load())
            return true;
        std::unique_lock<std::mutex> hold(gate->lock);
        gate->entered = true;
        gate->changed.notify_all();
        gate->changed.wait(hold, [&] { return gate->open; });
        return true;
    });
    struct Opener {
        std::shared_ptr<Gate> gate;
        int wait;
        ~Opener()
        {
            {
                std::lock_guard<std::mutex> hold(gate->lock);
                gate->open = true;
            }
            gate->changed.notify_all();
            ThreadManager::setStopWaitSeconds(wait);
        }
    } opener{gate, previousWait};

    for (int tick = 1; tick <= 60; ++tick) {
        ++m_seconds;
        m_server.seconds = m_seconds.load();
        TWTimer::wakeWorker();
        ASSERT_TRUE(ticks.waitForTicks(tick)) << "tick " << tick;
    }
    {
        std::unique_lock<std::mutex> hold(gate->lock);
        ASSERT_TRUE(gate->changed.wait_for(hold, std::chrono::seconds(30), [&] { return gate->entered; }));
    }
    // The last reference goes while the heartbeat runs: the release must wait for it.
    std::thread releaser([status, gate] {
        status->reset();
        {
            std::lock_guard<std::mutex> hold(gate->lock);
            gate->released = true;
        }
        gate->changed.notify_all();
    });
    bool releasedFirst = false;
    {
        std::unique_lock<std::mutex> hold(gate->lock);
        releasedFirst = gate->changed.wait_for(hold, std::chrono::seconds(2), [&] { return gate->released; });
        gate->open = true;
    }
    gate->changed.notify_all();
    releaser.join();
    EXPECT_FALSE(releasedFirst);
    EXPECT_TRUE(gate->released);
}

// Its first tick holds until the test opens it; it notes whether it ever ran on, or
// was destroyed, out of order.
struct HeldTick {
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
    bool ended = false;
    bool destroyed = false;
    bool destroyedDuringTick = false;
};

class HeldTickTarget : public TW::UserStatusTarget {
public:
    explicit HeldTickTarget(std::shared_ptr<HeldTick> held) : m_held(std::move(held)) { }
    ~HeldTickTarget() override
    {
        std::lock_guard<std::mutex> hold(m_held->lock);
        m_held->destroyedDuringTick = m_held->entered && !m_held->ended;
        m_held->destroyed = true;
        m_held->changed.notify_all();
    }
    void tick(TW::UserStatus& status) override
    {
        TW::UserStatusTarget::tick(status);
        std::unique_lock<std::mutex> hold(m_held->lock);
        if (m_held->entered)
            return;
        m_held->entered = true;
        m_held->changed.notify_all();
        m_held->changed.wait(hold, [&] { return m_held->open; });
        ++m_ticksHeld;
        m_held->ended = true;
    }

private:
    std::shared_ptr<HeldTick> m_held;
    int m_ticksHeld = 0;
};

TEST_F(UserStatus, ReleasedWhileATickRunsEndsTheTickFirst)
{
    // The last reference goes while a tick runs: the release waits for the tick, and the
    // target the tick runs on goes only after it.
    const auto held = std::make_shared<HeldTick>();
    auto status = makeCounted<TW::UserStatus>(std::make_unique<HeldTickTarget>(held));
    ++m_seconds;
    m_server.seconds = m_seconds.load();
    TWTimer::wakeWorker();
    {
        std::unique_lock<std::mutex> hold(held->lock);
        ASSERT_TRUE(held->changed.wait_for(hold, std::chrono::seconds(30), [&] { return held->entered; }));
    }
    std::thread releaser([&status] { status.reset(); });
    // Until the release waits for the tick (or, wrongly, has destroyed what it runs on).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(held->lock);
            if (held->destroyed || TWTimer::waitingCancels() > 0 || std::chrono::steady_clock::now() > end) {
                EXPECT_FALSE(held->destroyed) << "the target went while its tick ran";
                held->open = true;
                held->changed.notify_all();
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    releaser.join();
    std::lock_guard<std::mutex> hold(held->lock);
    EXPECT_TRUE(held->ended);
    EXPECT_TRUE(held->destroyed);
    EXPECT_FALSE(held->destroyedDuringTick);
}

// "NetworkActive" with the connection manager's failure list: the servers of
// "Supervisor" (the stand-in) and "Download" (a servant of the test's) found through a
// name server of the test's, then failing one after the other.
using UserStatusNetworkActive = UserStatus;

TEST_F(UserStatusNetworkActive, FalseWhileTheSupervisorOrTheDownloadServerIsFailing)
{
    TWTest::PythonPeer download(TW_PEERS_DIR, "servant.py", {});
    const Endpoint supervisorServer("127.0.0.1", static_cast<std::uint16_t>(m_standin->port()));
    const Endpoint downloadServer("127.0.0.1", static_cast<std::uint16_t>(download.port()));
    TWTest::PythonPeer names(TW_PEERS_DIR, "nameserver.py",
                             {"--serve", "Supervisor=127.0.0.1:" + std::to_string(m_standin->port()), "--serve",
                              "Download=127.0.0.1:" + std::to_string(download.port())});
    NetApp::setNameServer("127.0.0.1", static_cast<std::uint16_t>(names.port()));
    ConnectionManager& manager = NetApp::connMgr();
    manager.clearServiceCache();
    ASSERT_TRUE(manager.connectToInterface("Supervisor", true));
    ASSERT_TRUE(manager.connectToInterface("Download", true));
    struct Case {
        const char* name;
        std::vector<Endpoint> failures;
        bool active;
    };
    const Case cases[] = {
        {"nothing failing", {}, true},
        {"one failure of the Supervisor's server", {supervisorServer}, true},
        {"the Supervisor's server failing", {supervisorServer, supervisorServer}, false},
        {"the Download server failing", {downloadServer, downloadServer}, false},
        {"both failing", {supervisorServer, supervisorServer, downloadServer, downloadServer}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Endpoint& server : {supervisorServer, downloadServer})
            manager.removeFromFailureList(server);
        for (const Endpoint& failing : c.failures)
            ConnectionManager::addToFailureList(failing);
        // A status of its own each time: a false "NetworkActive" stays false until a
        // service call goes out again.
        startStatus();
        m_status->updateStatusData();
        EXPECT_EQ(status("NetworkActive").toBool(), c.active);
        EXPECT_EQ(m_status->statusValues()["NetworkActive"].toBool(), c.active);
    }
    for (const Endpoint& server : {supervisorServer, downloadServer})
        manager.removeFromFailureList(server);
    manager.clearServiceCache();
    NetApp::setNameServer("127.0.0.1", static_cast<std::uint16_t>(m_standin->port()));
}

} // namespace StatusTests
