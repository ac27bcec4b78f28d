// Idle time, the logoff, the logout clean-up and the process clean-up; with alice
// logged in at tw-standin where a logged-in user matters.
#include "SupervisorEventSupport.h"

#include "platform/Desktop.h"
#include "runtime/IRuntime.h"
#include "runtime/SceneRequests.h"
#include "runtime/Tools.h"
#include "scenegraph/InactivityTimer.h"
#include "scenegraph/SceneHooks.h"
#include "services/AdminFixture.h"
#include "supervisor/SupervisorLogin.h"
#include "visuals/VisualNodeFactories.h"

#include <chrono>
#include <thread>

namespace SupervisorTest {

namespace {

// The log texts below spell this oid out, as in "supervisor instance 1001", so a change here has
// to be made in both traces and in the loops that wait for the release line.
constexpr std::int32_t kAlice = 1001;

// The lines of the captured log that hold one of the texts, as those texts, in order.
std::vector<std::string> traceOf(const TWTest::CapturingLogger& log, const std::vector<std::string>& texts)
{
    std::vector<std::string> trace;
    // Walks the log and not the list of texts, so the result has the log's order; comparing it
    // with the list itself therefore checks order as well as presence. A text logged twice comes
    // out twice.
    for (const std::string& line : log.lines())
        for (const std::string& text : texts)
            if (line.find(text) != std::string::npos) {
                trace.push_back(text);
                // One line yields at most one entry, for the first text in the list that it holds.
                // Where one text is part of another, the longer has to be listed first.
                break;
            }
    return trace;
}

// Each record becomes "kind name value" with single blanks, so "16 A A" is kind 16 with the name A
// and the value A.
std::vector<std::string> recordsOf(const RecordingEventLog& events)
{
    std::vector<std::string> lines;
    for (const auto& record : events.records)
        lines.push_back(std::to_string(record.kind) + " " + record.name + " " + record.value);
    return lines;
}

// Compared whole with what traceOf finds, so a line that is missing, repeated or out of turn fails
// the test. The evaluator is deleted only after its checks have stopped, and the activities
// complete before the save.
const std::vector<std::string> kPreLogoutTrace = {
    "Recording logout to clickstream!",
    "Preparing to shutdown supervisor instance 1001",
    "Stopping prediction checks... ",
    "Stopped prediction checks... ",
    "Deleted evaluator... ",
    "Completing All Activities... ",
    "Saving Knowledge Base to the server...",
    "Finished Saving Knowledge Base to the server.",
    "Finished Processing SuperLogQueue.",
};

// Follows kPreLogoutTrace when the supervisor is also removed. The search is case-sensitive, so
// "Trying clear of IAssetProject cache..." does not match the line "Finished trying clear of
// IAssetProject cache..." and the two stay separate entries.
const std::vector<std::string> kPostLogoutTrace = {
    "Deleting AGData...",
    "Deleting Activity Graph...",
    "Deleted Activity Graph.",
    "Cleaning Fixup maps.",
    "Clearing Cached Deferrals.",
    "Trying clear of all IAssetDesc fixup maps...",
    "Finished trying clear of all IAssetDesc fixup maps...",
    "Trying clear of IAssetDesc name cache...",
    "Finished trying clear of IAssetDesc name cache...",
    "Trying clear of IAssetProject cache...",
    "Finished trying clear of IAssetProject cache...",
    "Finished Shutdown of supervisor instance 1001",
    "Preparing to release supervisor instance 1001",
    "Finished release of supervisor instance 1001",
};

// Takes the first list by value, so the constant passed in stays as it is and the extended copy is
// returned.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The inactivity parameters and the quit flag as they were.
struct IdleDefaults {
    // The parameters and the quit flag are static and would outlive a test. Doing this in a
    // destructor puts them back also when a failed assertion ends the test early.
    ~IdleDefaults()
    {
        CSupervisor::SetInactivityParams(CSupervisor::kDefaultIgnoreThreshold, CSupervisor::kDefaultLogoffTimeout,
                                         CSupervisor::kDefaultShutdownTimeout);
        Platform::clearQuitRequest();
    }
};

} // namespace

// Supervisors over a memory store with recording parts; alice logged in at tw-standin
// when a test asks for it.
class EndFixture : public TWTest::AdminFixture {
protected:
    // The base sets up first. Ending the session makes each test start with nobody logged in, and
    // clearing the quit flag keeps an earlier request from being taken for this test's.
    void SetUp() override
    {
        AdminFixture::SetUp();
        takePostedLines();
        IAdmin::instance().endSession();
        Platform::clearQuitRequest();
    }
    void TearDown() override
    {
        // Covers the oids the tests of this fixture use; a test seldom makes them all, so removing
        // an oid without a supervisor has to be harmless. It runs while the store and the
        // recorders below are still installed, since members are destroyed only after TearDown.
        for (std::int32_t oid : {kGraphUser, kAlice, 9})
            CSupervisor::removeFromMap(oid);
        // A test that ran Cleanup leaves the supervisors refusing with an exception; without
        // reopening them and the log, the tests after it in the same process would meet that
        // refusal.
        CSupervisor::reopenAfterCleanup();
        ISuperLog::reopenAfterShutdown();
        IAdmin::instance().endSession();
        takePostedLines();
        AdminFixture::TearDown();
    }
    // A failed ASSERT in a helper returns from the helper only: the test is marked as failed but
    // its body goes on.
    void logIn()
    {
        startStandin();
        ASSERT_EQ(IAdmin::instance().login("alice", "pw-secret", "school"), loginOk);
    }
    // alice's supervisor holding the activity A, its user status made.
    CountedPointer<CSupervisor> alice()
    {
        // Needs logIn first, because the current supervisor is the one of the logged-in user. The
        // caller gets a counted pointer, and a test that expects the supervisor to be released
        // must let go of it.
        auto sup = CSupervisor::GetCurrent();
        EXPECT_EQ(sup->GetUserOid(), kAlice);
        sup->getUserStatus();
        sup->BeginNewActivity(makeActivity("A"));
        return sup;
    }
    CountedPointer<CSupervisor> supervisor() { return CSupervisor::GetSupervisor(kGraphUser); }

    // Declared first and so destroyed last, after the recorders and the store have been taken out
    // again.
    IdleDefaults idleDefaults;
    std::shared_ptr<MemoryDataStore> store = std::make_shared<MemoryDataStore>();
    // Initialised from store, which therefore has to be declared above it.
    ScopedInstall<std::shared_ptr<AGDataStore>> storeInstalled{&AGData::setStore, store};
    RecordingEventLog events;
    SupervisorNodeServices services;
    SupervisorParts parts;
};

using SupervisorInactivity = EndFixture;

TEST_F(SupervisorInactivity, NobodyLoggedInQuitsAfterTheShutdownTimeout)
{
    struct Case {
        bool ended;
        std::int64_t idle;
        std::int32_t threshold;
        std::int32_t shutdown;
        bool quits;
        const char* logged; // null: nothing logged
    };
    // The shutdown limit is inclusive: 14400 quits, 14399 does not, and -1 turns it off even at
    // 20000. The message names the idle time and not the limit, as 61 against 60 shows. Rows with
    // ended set look at the threshold instead: 200 reaches 150, 149 does not, and -1 silences it.
    const Case cases[] = {
        {false, 14400, 150, 14400, true, "Automatic shutdown will occur. Timeout occurred after 14400"},
        {false, 14399, 150, 14400, false, nullptr},
        {false, 20000, 150, -1, false, nullptr},
        {false, 61, 150, 60, true, "Automatic shutdown will occur. Timeout occurred after 61"},
        {true, 200, 150, 14400, false, "Inactivity timer has reached 200"},
        {true, 149, 150, 14400, false, nullptr},
        {true, 5000, -1, 14400, false, nullptr},
    };
    // A supervisor that is not the logged-in user's counts as none.
    supervisor();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.idle) + (c.ended ? " ended" : ""));
        TWTest::LogCapture log;
        events.records.clear();
        // The flag stays set once a row has quit, so without this the second row would still see
        // the first one's request.
        Platform::clearQuitRequest();
        // The logoff timeout of 1200 is passed in every row and exceeded in several, yet nothing
        // comes of it: with nobody logged in only the shutdown timeout counts.
        CSupervisor::SetInactivityParams(c.threshold, 1200, c.shutdown);
        CSupervisor::HandleInactivity(c.idle, c.ended);
        EXPECT_EQ(Platform::quitRequested(), c.quits);
        // The -1 stands for a text that was not logged at all, so this line checks both the level
        // and the absence.
        EXPECT_EQ(levelOf(*log, "Running App Shutdown."), c.quits ? LogLevel::Info : -1);
        if (c.logged) {
            EXPECT_EQ(levelOf(*log, c.logged), c.ended ? LogLevel::Debug : LogLevel::Note);
        } else {
            EXPECT_FALSE(log->contains("Inactivity timer") || log->contains("Automatic"));
        }
        EXPECT_TRUE(events.records.empty());
    }
}

TEST_F(SupervisorInactivity, TheRuntimesIdleCheckReachesItFromNetworkStartToCleanup)
{
    // Kept for the end of the test, where Cleanup has to have put back whatever handler was there
    // before StartInactivityHandling.
    ISupervisorInactivity* before = supervisorInactivity();
    std::int64_t now = 1000000;
    // The clock reads now by reference, so hours of idleness pass without waiting. As now is
    // declared first, it outlives the installed clock.
    ScopedInstall<InactivityTimer::Clock> clock(&InactivityTimer::setClock,
                                                InactivityTimer::Clock([&now] { return now; }));
    CSupervisor::StartInactivityHandling();
    ASSERT_NE(supervisorInactivity(), nullptr);
    EXPECT_EQ(supervisorInactivity()->inactivityLimit(), 150);
    InactivityTimer& timer = InactivityTimer::instance();
    timer.restart();
    // Every 30 seconds of idleness the check reports; the quit comes at 14400.
    for (std::int64_t second = 0; second <= 14430 && !Platform::quitRequested(); second += 10) {
        // Moves in steps of 10 seconds, finer than the 30 between reports. The loop ends at the
        // first quit request, so now keeps the moment of the quit for the range check below.
        now = 1000000 + second;
        timer.checkIdle();
    }
    EXPECT_TRUE(Platform::quitRequested());
    EXPECT_GE(now - 1000000, 14400);
    // The quit can only come with a report, so it may lag the limit by up to one interval of 30
    // seconds.
    EXPECT_LE(now - 1000000, 14430);
    CSupervisor::Cleanup();
    EXPECT_EQ(supervisorInactivity(), before);
    timer.restart();
}

TEST_F(SupervisorInactivity, IdleStatesRecordsAndTheAutomaticLogoffOfTheLoggedInUser)
{
    logIn();
    struct Case {
        bool ended;
        std::int64_t idle;
        std::int32_t threshold;
        std::int32_t logoff;
        std::vector<std::string> status;
        std::vector<std::string> records;
        bool logsOff;
    };
    // Idleness sets state 2 and its end sets state 0, but an end below the threshold, or with the
    // threshold at -1, makes no call. The logoff limit is inclusive, as 1200 against 1200 shows,
    // and -1 turns it off even at 5000.
    const Case cases[] = {
        {false, 60, 150, 1200, {"state 2"}, {}, false},
        {false, 1200, 150, 1200, {"state 2"}, {"25 Timeout 1200", "16 A A"}, true},
        {false, 5000, 150, -1, {"state 2"}, {}, false},
        {true, 200, 150, 1200, {"state 0"}, {"25 Inactivity Ended 200"}, false},
        {true, 149, 150, 1200, {}, {}, false},
        {true, 5000, -1, 1200, {}, {}, false},
    };
    // Made once for all rows, so their order matters: the activity A has to be still running when
    // the second row logs off, or its "16 A A" record would be missing. The later rows run with an
    // empty stack.
    auto sup = alice();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.idle) + (c.ended ? " ended" : ""));
        TWTest::LogCapture log;
        events.records.clear();
        parts.statusCalls.clear();
        CSupervisor::SetInactivityParams(c.threshold, c.logoff, 14400);
        CSupervisor::HandleInactivity(c.idle, c.ended);
        EXPECT_EQ(parts.statusCalls, c.status);
        EXPECT_EQ(recordsOf(events), c.records);
        EXPECT_EQ(log->contains("Running Logoff."), c.logsOff);
        if (c.logsOff) {
            EXPECT_EQ(levelOf(*log, "Automatic logoff will occur. Timeout occurred after 1200"), LogLevel::Note);
            // The logoff completes the activities but keeps the supervisor, which the rows after
            // this one go on using.
            EXPECT_TRUE(sup->copyActivityStack().empty());
        }
        EXPECT_FALSE(Platform::quitRequested());
    }
}

// A logout on another thread that ends while the idle check is inside its call to the
// user status: the check holds the user status for its call.
TEST_F(SupervisorInactivity, TheIdleCheckHoldsTheUserStatusThatALogoutReleasesMeanwhile)
{
    logIn();
    CSupervisor::SetInactivityParams(150, 1200, 14400);
    const struct {
        bool ended;
        std::int64_t idle;
        std::string overtaken; // the user status's call during which the logout runs
    } cases[] = {{true, 200, "state 0"}, {false, 60, "state 2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.overtaken);
        // Has to exist before alice() makes the user status, so that the status made is the one
        // that reports to this trace.
        OvertakingUserStatus overtaking;
        alice();
        // Armed only after the setup, so the logout runs inside the call made by HandleInactivity
        // and not inside one made by alice(). The pointer alice() returned is already gone and
        // keeps nothing alive.
        overtaking.arm([] { CSupervisor::PreLogoutCleanup(kAlice); });
        CSupervisor::HandleInactivity(c.idle, c.ended);
        // Two halves of one rule: the object must survive the call that is under way, and it must
        // be gone once that call has returned, so holding it may not turn into a leak.
        EXPECT_FALSE(overtaking.trace->destroyedDuringCall) << "the logout freed the user status under its caller";
        EXPECT_TRUE(overtaking.trace->destroyed);
        // For the first case this reads "state 0", "metrics final", "state 0 went on": the logout
        // makes its final call on the same object in the middle of the interrupted one, which then
        // resumes.
        EXPECT_EQ(overtaking.trace->calls,
                  (std::vector<std::string>{c.overtaken, "metrics final", c.overtaken + " went on"}));
        EXPECT_FALSE(CSupervisor::Exists(kAlice));
    }
}

using SupervisorShutdown = EndFixture;

TEST_F(SupervisorShutdown, PreLogoutShutdownTwiceLogsTheLogoutOnceInOrder)
{
    logIn();
    TWTest::LogCapture log;
    auto sup = alice();
    // Called for its effect: there has to be an evaluator for the shutdown to stop and delete.
    sup->getEvaluator();
    // Reset after the setup so that only saves from here on count; the datum written next gives
    // the shutdown something to save.
    store->saves = 0;
    sup->GetAGData()->setData("Progress", "step", IVariant(3));
    events.records.clear();
    sup->preLogoutShutdown();
    // The second call must add nothing. A repeated step would show as an extra line in the trace,
    // an extra record, a second "metrics final" or a second save.
    sup->preLogoutShutdown();
    EXPECT_EQ(traceOf(*log, kPreLogoutTrace), kPreLogoutTrace);
    std::vector<std::string> kinds;
    for (const auto& record : events.records)
        kinds.push_back(std::to_string(record.kind) + " " + record.name);
    // The activity completes after the logout record.
    EXPECT_EQ(kinds, (std::vector<std::string>{"23 Logout", "16 A"}));
    EXPECT_NE(events.records[0].value.find("TotalTime"), std::string::npos);
    EXPECT_EQ(parts.statusCalls, (std::vector<std::string>{"metrics final"}));
    EXPECT_EQ(parts.evaluatorCalls.back(), "stop");
    EXPECT_EQ(store->saves, 1);
    EXPECT_TRUE(sup->shuttingDown());
    EXPECT_EQ(sup->getEvaluator(), nullptr);
    EXPECT_EQ(sup->getUserStatus(), nullptr);
    EXPECT_TRUE(sup->copyActivityStack().empty());
    // No messages reach it any more.
    postThreadMessage("Runtime", "VersionMismatch", IVariant());
    // Posted messages are delivered only when dispatched, so without this the check below would
    // pass whether or not the supervisor still listened.
    dispatchThreadMessages();
    EXPECT_FALSE(sup->logoffRequested());
}

TEST_F(SupervisorShutdown, PreLogoutCleanupRemovesTheSupervisorOnTheCallingThreadOrAFreeOne)
{
    logIn();
    for (bool async : {false, true}) {
        SCOPED_TRACE(async ? "async" : "calling thread");
        TWTest::LogCapture log;
        events.records.clear();
        {
            // The inner scope drops the test's pointer before the clean-up; held any longer, it
            // would keep the supervisor alive and the release lines could not be expected.
            auto sup = alice();
        }
        if (async) {
            CSupervisor::PreLogoutCleanupAsync(kAlice);
            // The asynchronous clean-up offers nothing to wait on, so the test polls for the last
            // line of kPostLogoutTrace. After 20 seconds it gives up, and the expectations below
            // report the failure.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!log->contains("Finished release of supervisor instance 1001") &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } else {
            CSupervisor::PreLogoutCleanup(kAlice);
        }
        EXPECT_FALSE(CSupervisor::Exists(kAlice));
        // Comparing both parts as one list also proves that the logout part ends before the
        // removal begins.
        EXPECT_EQ(traceOf(*log, joined(kPreLogoutTrace, kPostLogoutTrace)), joined(kPreLogoutTrace, kPostLogoutTrace));
        std::size_t logouts = 0;
        for (const auto& record : events.records)
            logouts += record.name == "Logout";
        // Releasing the supervisor after its logout shutdown must not record the logout a second
        // time.
        EXPECT_EQ(logouts, 1u);
    }
}

TEST_F(SupervisorShutdown, TheSessionsCleanUpWaitsForNothingOnlyWithoutARuntime)
{
    logIn();
    const std::shared_ptr<ILoginSupervisor> login = makeSupervisorLogin();
    for (bool withRuntime : {false, true}) {
        SCOPED_TRACE(withRuntime ? "runtime up" : "no runtime");
        TWTest::LogCapture log;
        std::unique_ptr<IRuntime> runtime;
        if (withRuntime)
            runtime = std::make_unique<IRuntime>();
        alice();
        login->preLogoutCleanup(kAlice);
        // The logout part always runs on the calling thread.
        EXPECT_EQ(levelOf(*log, "Finished Processing SuperLogQueue."), LogLevel::Debug);
        // With a runtime the removal may still be going on when the call returns, so its result is
        // checked at once only without one.
        if (!withRuntime) {
            EXPECT_FALSE(CSupervisor::Exists(kAlice)) << "removed before the call returned";
        }
        // Without a runtime the release line is already in the log and the loop ends at once; with
        // one it waits for the removal to finish.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!log->contains("Finished release of supervisor instance 1001") &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(CSupervisor::Exists(kAlice));
    }
}

// A logout on another thread that ends while a caller is inside its call to the
// evaluator: each caller holds the evaluator for its call, so the logout only stops it
// and the evaluator goes when the call is done.
TEST_F(SupervisorShutdown, EveryCallerHoldsTheEvaluatorThatALogoutReleasesMeanwhile)
{
    logIn();
    const std::shared_ptr<ILoginSupervisor> login = makeSupervisorLogin();
    // Installs the supervisor source for the length of one command and gives back the tool's
    // result, which the cases expect to be true although the logout runs in the middle of the
    // command.
    const auto toolCommand = [](const char* text) {
        ScopedInstall<SupervisorSource> source(&setSupervisorSource, SupervisorSource(&CSupervisor::runningCurrent));
        SupervisorTool tool(nullptr, nullptr);
        ToolCommand command;
        command.command = text;
        return tool.run(&command);
    };
    struct Case {
        const char* caller;
        std::function<void()> call;
        const char* overtaken; // the evaluator's call during which the logout runs
    };
    // Each row names the evaluator call its caller ends up in; two different callers arrive at
    // "check". The prefetch row also compares the returned size, which shows that the overtaken
    // call still delivers its result.
    const Case cases[] = {
        {"the tool's StartPredictionChecks", [&] { EXPECT_TRUE(toolCommand("StartPredictionChecks()")); }, "request"},
        {"the tool's CheckPredictionChange", [&] { EXPECT_TRUE(toolCommand("CheckPredictionChange()")); }, "check"},
        {"the login's prefetch of the first activity",
         [&] { EXPECT_EQ(login->preFetchDefaultActivity(), OvertakenPart::kBytes); }, "prefetch default"},
        {"a completion that waits for the download",
         [] { CSupervisor::GetCurrent()->NI_CompleteCurrentActivity(true); }, "prefetch"},
        {"a definition loaded",
         [] { CSupervisor::GetCurrent()->onSuperEvent(superEventSuper(), superEventLoadDef(), IVariant()); }, "check"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caller);
        OvertakingEvaluator overtaking;
        alice();
        // Armed after alice(), so that evaluator calls made during the setup cannot set off the
        // logout too early.
        overtaking.arm([] { CSupervisor::PreLogoutCleanup(kAlice); });
        c.call();
        EXPECT_FALSE(overtaking.trace->destroyedDuringCall) << "the logout freed the evaluator under its caller";
        EXPECT_TRUE(overtaking.trace->destroyed);
        // The first row gives "request", "stop", "request went on": the logout stops the evaluator
        // while the caller is still inside it, and the caller then finishes its call.
        EXPECT_EQ(overtaking.trace->calls,
                  (std::vector<std::string>{c.overtaken, "stop", std::string(c.overtaken) + " went on"}));
        EXPECT_FALSE(CSupervisor::Exists(kAlice));
        // Discards what this row posted so that it does not pile up into the next one.
        takePostedLines();
    }
}

TEST_F(SupervisorShutdown, AnotherUsersSupervisorIsRemovedWithoutALogout)
{
    logIn();
    TWTest::LogCapture log;
    auto other = CSupervisor::GetSupervisor(9);
    // Gives up the test's own reference; otherwise the release of supervisor 9 expected below
    // could not finish inside the call.
    other = {};
    CSupervisor::PreLogoutCleanup(9);
    EXPECT_FALSE(CSupervisor::Exists(9));
    EXPECT_FALSE(log->contains("Recording logout to clickstream!"));
    EXPECT_TRUE(log->contains("Finished release of supervisor instance 9"));
    // Nothing happens for an oid without a supervisor.
    log->clear();
    CSupervisor::PreLogoutCleanup(9);
    EXPECT_FALSE(log->contains("supervisor instance"));
}

TEST_F(SupervisorShutdown, CleanupShutsTheLogDownEmptiesTheMapAndRefusesFromThenOn)
{
    logIn();
    TWTest::LogCapture log;
    alice();
    CSupervisor::Cleanup();
    EXPECT_EQ(
        traceOf(*log, {"Calling ISuperLog::Shutdown.", "Clearing sm_SuperMap.", "Calling clearFactories."}),
        (std::vector<std::string>{"Calling ISuperLog::Shutdown.", "Clearing sm_SuperMap.", "Calling clearFactories."}));
    // The supervisor went with the map, logging its logout on the way.
    EXPECT_TRUE(log->contains("Recording logout to clickstream!"));
    EXPECT_FALSE(CSupervisor::Exists(kAlice));
    // The unary plus turns each captureless lambda into a plain function pointer. Two lambdas have
    // different types and could not share this list without it.
    for (auto get : {+[] { CSupervisor::GetCurrent(); }, +[] { CSupervisor::GetSupervisor(kAlice); }}) {
        try {
            get();
            ADD_FAILURE() << "no exception";
        } catch (const IException& e) {
            EXPECT_EQ(e.code(), 9219);
        }
    }
}

TEST_F(SupervisorShutdown, RunLogoffCompletesClosesDialogsAndSubmitsTheLogoffScene)
{
    // Requests left by an earlier test would be popped in place of the one this logoff submits.
    clearSceneRequests();
    const VisualNodeFactories visuals;
    IRuntime runtime;
    ScopedInstall<SupervisorLogoffHost> host(&setSupervisorLogoffHost,
                                             SupervisorLogoffHost([] { return LogoffSceneHost(); }));
    TWTest::LogCapture log;
    auto sup = supervisor();
    sup->BeginNewActivity(makeActivity("A"));
    // Two pauses, so that the count of 0 after the logoff shows all of them undone and not just
    // one.
    runtime.Pause(false);
    runtime.Pause(false);
    ASSERT_EQ(runtime.pauseCount(), 2);
    sup->RunLogoff();
    EXPECT_TRUE(sup->copyActivityStack().empty());
    EXPECT_EQ(runtime.pauseCount(), 0);
    SceneRequest request;
    ASSERT_TRUE(popSceneRequest(request));
    EXPECT_EQ(request.flags, SceneRequest::Submit);
    auto* scene = dynamic_cast<LogoffScene*>(request.graph);
    EXPECT_NE(scene, nullptr);
    // The popped request leaves its graph to the test, which has to delete it. The second pop then
    // shows that the logoff submitted one scene only.
    delete request.graph;
    EXPECT_FALSE(popSceneRequest(request));
    // The longer text comes first because "Finished Running Logoff." also holds "Running Logoff.";
    // in the other order both lines would be reported as the shorter text.
    EXPECT_EQ(traceOf(*log, {"Finished Running Logoff.", "Running Logoff."}),
              (std::vector<std::string>{"Running Logoff.", "Finished Running Logoff."}));
    EXPECT_EQ(levelOf(*log, "Running Logoff."), LogLevel::Info);
}

TEST_F(SupervisorShutdown, WithNobodyLoggedInTheLogoutCleanUpOnlyAbandonsTheTransaction)
{
    TWTest::LogCapture log;
    auto sup = supervisor();
    sup->beginTransaction();
    // The supervisor belongs to a user who is not logged in, so the call drops the open
    // transaction and stops there: no logout record, and the supervisor does not count as shutting
    // down.
    sup->preLogoutShutdown();
    EXPECT_FALSE(sup->InTransaction());
    EXPECT_FALSE(sup->shuttingDown());
    EXPECT_FALSE(log->contains("Recording logout to clickstream!"));
}

} // namespace SupervisorTest
