// The Supervisor's natives on supervisors of the user 7 built in code: start
// points of a deferred graph, an activity range run under the runtime's hold, the
// look-ahead's calls, and data handles and borrowed values as the data they name
// comes and goes.
#include "../runtime/RuntimeFixture.h"
#include "../supervisor/SupervisorEventSupport.h"
#include "NativeTestSupport.h"
#include "services/AdminFixture.h"

#include "activity/DeferralWork.h"
#include "ovo/NativeSupport.h"
#include "runtime/IRuntime.h"

#include <string>
#include <vector>

namespace SupervisorTest {
using NativesTest::Natives;

class SupervisorNatives : public SupervisorFixture {
protected:
    Natives n;

    // The strings of a String[] field of an object (empty for a null field).
    std::vector<std::string> stringsOf(std::int32_t object, const char* field)
    {
        std::vector<std::string> out;
        const std::int32_t array = getObjectField(*n.vm, object, NameAtomTable::intern(field));
        if (array == 0)
            return {"null"};
        const auto* a = static_cast<JArray*>(n.vm->entryOf(array)->data);
        for (std::uint32_t i = 0; i < a->length(); ++i) {
            std::int32_t s = 0;
            std::memcpy(&s, a->bytes() + 4 * i, 4);
            out.push_back(std::string(n.vm->stringText(s).view()));
        }
        return out;
    }
};

// A deferred graph answers its definition's oid and no arrays; a loaded one its names.
TEST_F(SupervisorNatives, StartPointsOfLoadedAndDeferredGraphs)
{
    auto nowDef = makeGraphDefinition("NowDef");
    addStart(*nowDef, "Begin", activity("A"));
    auto hiddenOne = activity("H");
    hiddenOne->SetVisible(false);
    addStart(*nowDef, "Other", hiddenOne);
    auto now = makeGraph("Now", nowDef);
    auto later = makeGraph("Later", makeStub("LaterDef", 4712));
    auto sup = loadedWith(now);
    addStart(*dynamic_cast<IActivityGraphDefinition*>(sup->GetSchedule()->GetDefinition().get()), "late", later);

    const struct {
        const char* path;
        bool hidden;
        std::int32_t deferred;
        std::vector<std::string> startPoints, activities;
    } cases[] = {
        {"Now", true, 0, {"Begin", "Other", "A"}, {"H"}},
        {"Now", false, 0, {"Begin", "Other", "A"}, {}},
        {"Later", true, 4712, {"null"}, {"null"}},
        {"Nowhere", false, 0, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.hidden ? " with hidden" : ""));
        const std::int32_t points =
            n.one("com.tarnwick.Supervisor", "GetStartPoints", {kGraphUser, n.str(c.path), c.hidden ? 1 : 0});
        ASSERT_NE(points, 0);
        EXPECT_EQ(getObjectField(*n.vm, points, NameAtomTable::intern("m_deferred")), c.deferred);
        EXPECT_EQ(stringsOf(points, "m_startPoints"), c.startPoints);
        EXPECT_EQ(stringsOf(points, "m_activities"), c.activities);
    }
    IActivityGraphDefinitionFactory::ClearCachedDeferrals();
}

// The range's first activity runs while the runtime is held; the hold ends with the call.
TEST_F(SupervisorNatives, ActivityRangeRunsUnderTheRuntimeHold)
{
    RuntimeTest::TestApp app;
    IRuntime runtime;
    DisplaySettings display;
    display.width = 320;
    display.height = 240;
    ASSERT_TRUE(runtime.Init(display, &app));
    std::vector<std::string> seen;
    class PauseRecorder : public AGAction {
    public:
        PauseRecorder(std::vector<std::string>& seen, IRuntime& runtime)
            : AGAction("null", false), m_seen(seen), m_runtime(runtime)
        {
        }
        bool Execute(const CountedPointer<AGNode>& node) override
        {
            m_seen.push_back(node->GetName().std() + (m_runtime.isPaused() ? " paused" : " running"));
            return true;
        }

    private:
        std::vector<std::string>& m_seen;
        IRuntime& m_runtime;
    };
    auto first = activity("First", 0, false);
    first->GetActivityDefinition()->SetAction(makeCounted<PauseRecorder>(seen, runtime));
    auto second = activity("Second");
    auto link = makeJoin(IJoinNode::Link, "l");
    first->AddFollower(link);
    link->AddFollower(second);
    loadedWith(first);

    EXPECT_EQ(n.one("com.tarnwick.Supervisor", "ExecuteActivityRange",
                    {kGraphUser, n.str("First"), n.str("Second"), 1}),
              1);
    EXPECT_EQ(seen, std::vector<std::string>{"First paused"});
    EXPECT_FALSE(runtime.isPaused());
    // An unresolved range: the Supervisor's answer, no failure, and no hold left.
    EXPECT_EQ(n.one("com.tarnwick.Supervisor", "ExecuteActivityRange",
                    {kGraphUser, n.str("Nowhere"), n.str(""), 0}),
              0);
    EXPECT_FALSE(runtime.isPaused());
}

// The look-ahead natives reach the Supervisor's evaluator, made on first use.
TEST_F(SupervisorNatives, LookAheadCallsGoToTheEvaluator)
{
    std::vector<std::string> calls;
    class RecordingEvaluator : public ISupervisorEvaluator {
    public:
        explicit RecordingEvaluator(std::vector<std::string>& calls) : m_calls(calls) {}
        void RequestPredictionCheck() override { m_calls.push_back("check"); }
        void CheckPredictionChangeAsync() override { m_calls.push_back("async"); }
        void PreFetchNextActivity(bool immediate) override
        {
            m_calls.push_back(std::string("next ") + (immediate ? "1" : "0"));
        }
        void PreFetchDefaultActivity(bool) override {}
        void StopPredictionChecks() override {}
        void AddRangeToDownload(const TWString& start, const TWString& stop, bool before) override
        {
            m_calls.push_back("range " + start.std() + " " + stop.std() + (before ? " 1" : " 0"));
        }
        void ClearDownloadRanges() override { m_calls.push_back("clear"); }
        void PreFetchActivityRanges(bool onWorker) override
        {
            m_calls.push_back(std::string("ranges ") + (onWorker ? "1" : "0"));
        }

    private:
        std::vector<std::string>& m_calls;
    };
    ScopedInstall<SupervisorEvaluatorFactory> factory(
        &setSupervisorEvaluatorFactory,
        SupervisorEvaluatorFactory([&](std::int32_t) { return std::make_unique<RecordingEvaluator>(calls); }));
    loadedWith(activity("A"));
    const char* s = "com.tarnwick.Supervisor";
    n.none(s, "runPrediction", {kGraphUser});
    n.none(s, "DownloadNextActivity", {kGraphUser});
    n.none(s, "addRangeToDownload", {kGraphUser, n.str("G.A"), n.str("G.B"), 1});
    n.none(s, "downloadRanges", {kGraphUser, 0});
    n.none(s, "clearDownloadRanges", {kGraphUser});
    n.none(s, "LogAssessment", {kGraphUser, n.str("q1"), 1});
    EXPECT_EQ(calls, (std::vector<std::string>{"check", "next 1", "range G.A G.B 1", "ranges 0", "clear", "check"}));
}

// alice (1001) logged in at tw-standin, her Supervisor over a memory store.
class LoggedInSupervisorNatives : public TWTest::AdminFixture {
protected:
    static constexpr std::int32_t kAlice = 1001;
    void SetUp() override
    {
        AdminFixture::SetUp();
        takePostedLines();
        startStandin();
        ASSERT_EQ(IAdmin::instance().login("alice", "pw-secret", "school"), loginOk);
    }
    void TearDown() override
    {
        CSupervisor::removeFromMap(kAlice);
        IAdmin::instance().endSession();
        takePostedLines();
        AdminFixture::TearDown();
    }

    std::shared_ptr<MemoryDataStore> store = std::make_shared<MemoryDataStore>();
    ScopedInstall<std::shared_ptr<AGDataStore>> storeInstalled{&AGData::setStore, store};
    RecordingEventLog events;
    SupervisorNodeServices services;
    Natives n;
};

// A logout on another thread that ends while a look-ahead native is inside its call to
// the evaluator: the native holds the evaluator for its call, so the logout only stops it
// and the evaluator goes when the native is done.
TEST_F(LoggedInSupervisorNatives, LookAheadNativesHoldTheEvaluatorThatALogoutReleasesMeanwhile)
{
    const char* s = "com.tarnwick.Supervisor";
    const struct {
        const char* method;
        std::int32_t tail[3]; // the slots after the oid
        const char* overtaken; // the evaluator's call during which the logout runs
    } cases[] = {
        {"runPrediction", {}, "request"},
        {"LogAssessment", {n.str("q1"), 1}, "request"},
        {"DownloadNextActivity", {}, "prefetch"},
        {"addRangeToDownload", {n.str("G.A"), n.str("G.B"), 1}, "range"},
        {"clearDownloadRanges", {}, "clear ranges"},
        {"downloadRanges", {0}, "ranges"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        OvertakingEvaluator overtaking;
        CSupervisor::GetCurrent()->getEvaluator();
        overtaking.arm([] { CSupervisor::PreLogoutCleanup(kAlice); });
        n.none(s, c.method, {kAlice, c.tail[0], c.tail[1], c.tail[2]});
        EXPECT_FALSE(overtaking.trace->destroyedDuringCall) << "the logout freed the evaluator under the native";
        EXPECT_TRUE(overtaking.trace->destroyed);
        EXPECT_EQ(overtaking.trace->calls,
                  (std::vector<std::string>{c.overtaken, "stop", std::string(c.overtaken) + " went on"}));
        EXPECT_FALSE(CSupervisor::Exists(kAlice));
    }
}

// A data handle names the data while its Supervisor holds it: the same id each time,
// values found again through it, and the failure once the Supervisor went.
using DataNatives = SupervisorNatives;

TEST_F(DataNatives, DataHandlesAndBorrowedValuesFollowTheirSupervisor)
{
    loadedWith(activity("A"));
    const char* d = "com.tarnwick.Data";
    const std::int32_t data = n.one("com.tarnwick.Supervisor", "getData", {kGraphUser});
    EXPECT_EQ(n.one("com.tarnwick.Supervisor", "getData", {kGraphUser}), data);
    const std::int32_t value = n.one(d, "getVariant", {data, n.str("S"), n.str("k")});
    n.none("com.tarnwick.Variant", "setInt", {value, 5});
    EXPECT_EQ(supervisor()->GetAGData()->getData("S", "k").toInt(), 5);
    const std::int32_t copy = n.one("com.tarnwick.Dictionary", "getVariant",
                                    {n.one(d, "getSection", {data, n.str("S")}), n.str("k"), 0});
    EXPECT_EQ(n.one("com.tarnwick.Variant", "toInt", {copy}), 5);
    // Erased and read again: the same place, now null.
    n.none(d, "eraseData", {data, n.str("S"), n.str("k")});
    EXPECT_EQ(n.one(d, "getVariant", {data, n.str("S"), n.str("k")}), value);
    EXPECT_EQ(n.one("com.tarnwick.Variant", "isNull", {value}), 1);

    for (const std::int32_t bad : {0, data + 1, -data}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(n.fails(d, "isDataNull", {bad, n.str("S"), n.str("k")}));
    }
    CSupervisor::removeFromMap(kGraphUser);
    EXPECT_TRUE(n.fails(d, "isDataNull", {data, n.str("S"), n.str("k")}));
    EXPECT_TRUE(n.fails("com.tarnwick.Variant", "toInt", {value}));
    // A new Supervisor for the user: a new handle; the old one stays refused.
    const std::int32_t fresh = n.one("com.tarnwick.Supervisor", "getData", {kGraphUser});
    EXPECT_NE(fresh, data);
    EXPECT_EQ(n.one(d, "isDataNull", {fresh, n.str("S"), n.str("k")}), 1);
    EXPECT_TRUE(n.fails(d, "isDataNull", {data, n.str("S"), n.str("k")}));
    EXPECT_TRUE(n.fails("com.tarnwick.Supervisor", "getData", {-1}));
}

} // namespace SupervisorTest
