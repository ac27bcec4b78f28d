#include "SupervisorTestSupport.h"

#include "activity/DeferralWork.h"

namespace SupervisorTest {

using StartTags = SupervisorFixture;

TEST_F(StartTags, SavePointKindsOnTopOfTwoGraphs)
{
    struct Case {
        std::int32_t kind;
        std::map<std::string, std::string> tags;
        int saves;
        const char* record;
    };
    const Case cases[] = {
        {0, {}, 0, nullptr},
        {1, {{"G0", "G1"}, {"G1", "A"}}, 1, nullptr},
        {2, {{"G0", "G1"}}, 1, nullptr},
        {3, {}, 0, nullptr},
        {4, {{"G0", "G1"}, {"G1", "A"}}, 1, "SavePoint(All)"},
        {5, {{"G0", "G1"}}, 1, "SavePoint(Parent)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        auto sup = supervisor();
        store->saves = 0;
        events.records.clear();
        sup->BeginNewActivity(makeGraph("G0", makeGraphDefinition("D0")));
        sup->BeginNewActivity(makeGraph("G1", makeGraphDefinition("D1")));
        sup->BeginNewActivity(activity("A", c.kind));
        std::map<std::string, std::string> tags;
        if (const auto section = sup->GetAGData()->getSection("StartTags"))
            for (const auto& [key, value] : *section)
                tags[std::string(key)] = value.toString().std();
        EXPECT_EQ(tags, c.tags);
        EXPECT_EQ(store->saves, c.saves);
        if (c.record) {
            ASSERT_EQ(events.records.size(), 1u);
            EXPECT_EQ(events.records[0].kind, 28);
            EXPECT_EQ(events.records[0].name, c.record);
        } else {
            EXPECT_TRUE(events.records.empty());
        }
        EXPECT_EQ(stackNames(*sup), (std::vector<std::string>{"G0", "G1", "A"}));
        CSupervisor::removeFromMap(kGraphUser);
    }
}

TEST_F(StartTags, AChangedTagClearsTheTagsBelowIt)
{
    auto sup = supervisor();
    sup->SetStartTag("G0", "G1");
    sup->SetStartTag("G1", "A");
    sup->SetStartTag("G0", "G1"); // equal: kept
    TWString child;
    EXPECT_TRUE(sup->GetStartTag("G1", child));
    EXPECT_EQ(child, "A");
    sup->SetStartTag("G0", "G2");
    EXPECT_FALSE(sup->GetStartTag("G1", child));
    EXPECT_TRUE(sup->GetStartTag("G0", child));
    EXPECT_EQ(child, "G2");
    // A cycle of tags ends the clearing.
    sup->SetStartTag("G2", "G0");
    sup->clearStartTags("G0");
    EXPECT_FALSE(sup->GetStartTag("G0", child));
    EXPECT_FALSE(sup->GetStartTag("G2", child));
}

TEST_F(StartTags, LogoffRequestedRunsTheLogoffAtASavePoint)
{
    SuperMessages messages;
    auto sup = supervisor();
    sup->setLogoffRequested(true);
    auto a = activity("A", 3);
    a->SetInformation(makeCounted<IActivityInformation>("A", "Teach", 1, ""));
    sup->BeginNewActivity(a);
    EXPECT_TRUE(messages.take().empty());
    EXPECT_EQ(sup->getCurrentInformation()->m_name, "A");
    sup->BeginNewActivity(activity("B", 1));
    EXPECT_EQ(messages.take(), (std::vector<std::string>{"RunLogoff "}));
    EXPECT_TRUE(sup->logoffRequested());
}

using SupervisorWalk = SupervisorFixture;

TEST_F(SupervisorWalk, CompletingTheMiddlePopsEverythingAbove)
{
    auto sup = supervisor();
    auto g0 = makeGraph("G0", makeGraphDefinition("D0"));
    auto g1 = makeGraph("G1", makeGraphDefinition("D1"));
    auto a = activity("A");
    for (const auto& node : std::vector<CountedPointer<AGNode>>{g0, g1, a})
        sup->BeginNewActivity(node);
    sup->GetAGData()->setTransientData("Scenes", "Options", IVariant(1));
    sup->CompleteActivity(g1, false);
    EXPECT_EQ(stackNames(*sup), (std::vector<std::string>{"G0"}));
    EXPECT_TRUE(sup->GetAGData()->getTransientData("Scenes", "Options").isNull());
    EXPECT_EQ(sup->GetCurrentActivity().get(), g0.get());
}

TEST_F(SupervisorWalk, CompletingAnUnknownActivityWarnsAndKeepsTheStack)
{
    TWTest::LogCapture log;
    auto sup = supervisor();
    sup->BeginNewActivity(activity("A"));
    sup->CompleteActivity(activity("B"), true);
    EXPECT_EQ(levelOf(*log, "Activity not found! Unable to complete activity: B"), LogLevel::Warning);
    EXPECT_EQ(stackNames(*sup), (std::vector<std::string>{"A"}));
}

TEST_F(SupervisorWalk, WalksOnThroughJoinsAndFinishesTheNestedGraph)
{
    // Schedule: main -> G1 (A1 -> link -> A2) -> B.
    auto inner = makeGraphDefinition("Inner");
    auto a1 = activity("A1", 1);
    auto a2 = activity("A2", 1);
    auto link = makeJoin(IJoinNode::Link, "l");
    a1->AddFollower(link);
    link->AddFollower(a2);
    addStart(*inner, "in", a1);
    inner->SetDefaultStartPointName("in");
    auto g1 = makeGraph("G1", inner);
    g1->SetSavePoint(1);
    auto b = activity("B");
    auto link2 = makeJoin(IJoinNode::Link, "l2");
    g1->AddFollower(link2);
    link2->AddFollower(b);
    auto sup = loadedWith(g1);
    sup->RunDefaultActivity();
    EXPECT_EQ(stackNames(*sup), (std::vector<std::string>{"G1", "A1"}));
    TWString child;
    ASSERT_TRUE(sup->GetStartTag("G1", child));
    EXPECT_EQ(child, "A1");
    TWString path;
    EXPECT_TRUE(sup->GetActivityPath(path));
    EXPECT_EQ(path, "G1.A1");

    sup->CompleteCurrentActivity(true);
    EXPECT_EQ(stackNames(*sup), (std::vector<std::string>{"G1", "A2"}));
    sup->CompleteCurrentActivity(true);
    EXPECT_EQ(stackNames(*sup), (std::vector<std::string>{"B"}));
    EXPECT_FALSE(sup->GetStartTag("G1", child));
    EXPECT_EQ(journal, (std::vector<std::string>{"run A1", "run A2", "run B"}));
    // A nested graph answers IsActivity too.
    EXPECT_EQ(sup->GetFirstDefaultActivity().get(), g1.get());
}

TEST_F(SupervisorWalk, AnEscapingExceptionIsLoggedCriticalAndRethrown)
{
    class Refusing : public IActivity {
    public:
        bool OnComplete() override { throw IException(5, "broken"); }
    };
    auto sup = supervisor();
    auto node = makeCounted<Refusing>();
    node->SetName("R");
    sup->BeginNewActivity(node);
    TWTest::LogCapture log;
    EXPECT_THROW(sup->CompleteCurrentActivity(false), IException);
    EXPECT_EQ(levelOf(*log, "Caught broken, this is a fatal error. Rethrowing!"), LogLevel::Critical);
}

using ActivityRange = SupervisorFixture;

TEST_F(ActivityRange, CompletingTheRangeEndNotifiesWithThePath)
{
    SuperMessages messages;
    auto sup = supervisor();
    auto a = activity("A");
    sup->BeginNewActivity(a);
    sup->GetSuperState().rangeEnd = a;
    sup->CompleteActivity(a, false);
    EXPECT_EQ(messages.take(), (std::vector<std::string>{"RunStartEndFinished A"}));
    EXPECT_FALSE(sup->GetSuperState().rangeEnd);
}

using DefaultActivity = SupervisorFixture;

TEST_F(DefaultActivity, BehaviourEightPostsThenRunsTheDefault)
{
    SuperMessages messages;
    auto sup = loadedWith(activity("A"));
    sup->SetDefaultBehavior(8);
    sup->RunDefaultActivity();
    EXPECT_EQ(messages.take(), (std::vector<std::string>{"RunDefaultOverridden 8"}));
    EXPECT_EQ(journal, (std::vector<std::string>{"run A"}));
}

TEST_F(DefaultActivity, BehaviourBitsTable)
{
    struct Case {
        std::int32_t bits;
        std::vector<std::string> messages;
        std::vector<std::string> runs;
    };
    const Case cases[] = {
        {1, {}, {"run B"}},
        {4, {"ResumeCurrentActivity "}, {}},
        {16, {"RunLogoff "}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        SuperMessages messages;
        journal.clear();
        auto a = activity("A");
        auto b = activity("B");
        auto link = makeJoin(IJoinNode::Link, "l");
        a->AddFollower(link);
        link->AddFollower(b);
        auto sup = loadedWith(a);
        sup->GetAGData()->setTransientData("Supervisor", "overrideDefault", IVariant("B"));
        sup->SetDefaultBehavior(c.bits);
        sup->RunDefaultActivity();
        std::vector<std::string> got = messages.take();
        for (auto& line : got)
            line = line.substr(0, line.find(' ') + 1);
        EXPECT_EQ(got, c.messages);
        EXPECT_EQ(journal, c.runs);
        CSupervisor::removeFromMap(kGraphUser);
    }
}

TEST_F(DefaultActivity, APathWithoutActivitiesStopsInsteadOfRecursing)
{
    TWTest::LogCapture log;
    // The default start point leads to a graph whose definition holds no activity.
    auto empty = makeGraphDefinition("Empty");
    addStart(*empty, "s", makeJoin(IJoinNode::Stop, "end"));
    empty->SetDefaultStartPointName("s");
    auto sup = loadedWith(makeGraph("G", empty));
    sup->RunDefaultActivity();
    EXPECT_EQ(levelOf(*log, "Default activity re-entered without waiting; not running it again."), LogLevel::Critical);
}

TEST_F(DefaultActivity, SelfCompletingActivitiesStopAfterTheLimit)
{
    TWTest::LogCapture log;
    auto a = makeActivity("A");
    a->GetActivityDefinition()->SetAction(makeCounted<SelfCompletingAction>(journal));
    auto sup = loadedWith(a);
    sup->RunDefaultActivity();
    EXPECT_EQ(levelOf(*log, "Default activity re-entered without waiting; not running it again."), LogLevel::Critical);
    // Sixteen runs on one call chain; the seventeenth entry stops.
    EXPECT_EQ(journal.size(), 16u);
}

using ActivityPath = SupervisorFixture;

TEST_F(ActivityPath, PathsResolveOrWarn)
{
    auto inner = makeGraphDefinition("Inner");
    addStart(*inner, "s", activity("A"));
    auto g1 = makeGraph("G1", inner);
    auto top = activity("Top");
    auto link = makeJoin(IJoinNode::Link, "l");
    top->AddFollower(link);
    link->AddFollower(g1);
    auto sup = loadedWith(top);
    struct Case {
        const char* path;
        bool resolves;
        std::vector<std::string> graphs;
        const char* warning;
    };
    const Case cases[] = {
        {"Top", true, {}, nullptr},
        {"G1.A", true, {"G1"}, nullptr},
        {"Top.G2.A", false, {"Top"}, "Unable to resolve Top.G2 past Top"},
        {"G1.X.A", false, {"G1"}, "Unable to resolve X to a node in G1.X"},
        {"", false, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        TWTest::LogCapture log;
        std::vector<CountedPointer<AGNode>> graphs;
        CountedPointer<AGNode> node;
        EXPECT_EQ(sup->ResolveActivity(c.path, graphs, node, true), c.resolves);
        std::vector<std::string> names;
        for (const auto& g : graphs)
            names.push_back(g->GetName().std());
        EXPECT_EQ(names, c.graphs);
        if (c.warning) {
            EXPECT_EQ(levelOf(*log, c.warning), LogLevel::Warning);
        }
    }
    EXPECT_TRUE(sup->ExecuteNewActivity("G1.A"));
    EXPECT_EQ(stackNames(*sup), (std::vector<std::string>{"G1", "A"}));
}

TEST_F(ActivityPath, AnEmptyPathRunsTheDefaultSilently)
{
    auto sup = loadedWith(activity("A"));
    TWTest::LogCapture log;
    EXPECT_FALSE(sup->ExecuteNewActivity(""));
    EXPECT_FALSE(log->contains("Unable to resolve activity for"));
    EXPECT_EQ(journal, (std::vector<std::string>{"run A"}));
}

using RuntimeContext = SupervisorFixture;

TEST_F(RuntimeContext, ValuesOverwriteOnlyWhenAsked)
{
    auto sup = supervisor();
    IVariant value;
    EXPECT_FALSE(sup->getRuntimeContext("k", value));
    EXPECT_TRUE(sup->setRuntimeContextValue("k", IVariant(1), false));
    EXPECT_FALSE(sup->setRuntimeContextValue("k", IVariant(2), false));
    EXPECT_TRUE(sup->getRuntimeContext("k", value));
    EXPECT_EQ(value.toString(), "1");
    EXPECT_TRUE(sup->setRuntimeContextValue("k", IVariant(3), true));
    EXPECT_EQ(sup->getRuntimeContext(TWString("k")).toString(), "3");
    VDictionary snapshot;
    sup->snapshotRuntimeContext(snapshot);
    EXPECT_TRUE(snapshot.contains("k"));
    sup->eraseRuntimeContext("k");
    EXPECT_FALSE(sup->getRuntimeContext("k", value));
    sup->clearRuntimeContext();
    sup->snapshotRuntimeContext(snapshot);
    EXPECT_FALSE(snapshot.contains("k"));
}

} // namespace SupervisorTest

namespace SupervisorTest {

using StartPointList = SupervisorFixture;

TEST_F(StartPointList, DefaultFirstThenOwnActivitiesWithGraphsAndHiddenApart)
{
    auto inner = makeGraphDefinition("Inner");
    addStart(*inner, "s", activity("A"));
    auto g1 = makeGraph("G1", inner);
    auto hidden = activity("H");
    hidden->SetVisible(false);
    auto top = activity("Top");
    auto l1 = makeJoin(IJoinNode::Link, "l1");
    auto l2 = makeJoin(IJoinNode::Link, "l2");
    top->AddFollower(l1);
    l1->AddFollower(g1);
    g1->AddFollower(l2);
    l2->AddFollower(hidden);
    auto sup = loadedWith(top);
    auto* def = dynamic_cast<IActivityGraphDefinition*>(sup->GetSchedule()->GetDefinition().get());
    addStart(*def, "another", makeJoin(IJoinNode::Stop, "x"));

    struct Case {
        bool includeHidden;
        std::vector<TWString> hidden;
    };
    for (const Case& c : {Case{false, {}}, Case{true, {"H"}}}) {
        SCOPED_TRACE(c.includeHidden);
        std::vector<TWString> points, graphs, hiddenNames;
        EXPECT_EQ(sup->GetStartPoints("", points, graphs, hiddenNames, c.includeHidden), 0);
        EXPECT_EQ(points, (std::vector<TWString>{"main", "another", "Top"}));
        EXPECT_EQ(graphs, (std::vector<TWString>{"G1"}));
        EXPECT_EQ(hiddenNames, c.hidden);
    }
    std::vector<TWString> points, graphs, hiddenNames;
    EXPECT_EQ(sup->GetStartPoints("G1", points, graphs, hiddenNames, false), 0);
    EXPECT_EQ(points, (std::vector<TWString>{"s", "A"}));
    // An activity's path lists nothing.
    EXPECT_EQ(sup->GetStartPoints("Top", points, graphs, hiddenNames, true), 0);
    EXPECT_TRUE(points.empty());
}

TEST_F(StartPointList, ADeferredGraphHandsBackItsOid)
{
    auto g1 = makeGraph("G1", makeStub("Later", 4711));
    auto sup = loadedWith(g1);
    TWTest::LogCapture log;
    std::vector<TWString> points, graphs, hiddenNames;
    EXPECT_EQ(sup->GetStartPoints("G1", points, graphs, hiddenNames, false), 4711);
    EXPECT_TRUE(points.empty());
    std::vector<CountedPointer<AGNode>> chain;
    std::int32_t deferredOid = 0;
    EXPECT_FALSE(sup->ParseActivityString("G1.A", chain, false, deferredOid));
    EXPECT_EQ(deferredOid, 4711);
    EXPECT_EQ(levelOf(*log, "Unable to Parse 'G1.A'. Try again soon."), LogLevel::Warning);
    IActivityGraphDefinitionFactory::ClearCachedDeferrals();
}

TEST_F(RuntimeContext, CurrentInformationIsEvaluated)
{
    auto sup = supervisor();
    IActivityInfo record;
    bool score = true;
    EXPECT_FALSE(sup->getCurrentActivityInfo(record, true, score));
    EXPECT_EQ(record.name, "Error Averted Activity");
    EXPECT_EQ(record.category, "Super");
    EXPECT_FALSE(score);
    sup->setCurrentActivityInfo(makeCounted<IActivityInformation>("\"Lesson 1\"", "Teach", 3, "1"));
    EXPECT_TRUE(sup->getCurrentActivityInfo(record, true, score));
    EXPECT_EQ(record.name, "Lesson 1");
    EXPECT_EQ(record.category, "Teach");
    EXPECT_EQ(record.difficulty, 3);
    EXPECT_TRUE(score);
}

} // namespace SupervisorTest

namespace SupervisorTest {

TEST_F(ActivityRange, TheEndSetsTheStopOrTheRangeEndUnlessItLeadsToNoActivity)
{
    struct Case {
        const char* end;
        bool stopBefore;
        const char* stop;
        const char* rangeEnd;
    };
    // An activity's path resolves to its start node, which leads to the activity.
    const Case cases[] = {{"B", true, "B", nullptr},
                          {"B", false, nullptr, "B"},
                          {"", false, nullptr, "A"},
                          {"x", false, nullptr, nullptr},
                          {"x", true, nullptr, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.end) + (c.stopBefore ? " stop" : ""));
        journal.clear();
        auto a = activity("A");
        auto b = activity("B");
        auto link = makeJoin(IJoinNode::Link, "l");
        a->AddFollower(link);
        link->AddFollower(b);
        auto sup = loadedWith(a);
        auto* def = dynamic_cast<IActivityGraphDefinition*>(sup->GetSchedule()->GetDefinition().get());
        addStart(*def, "x", makeJoin(IJoinNode::Stop, "end"));
        EXPECT_TRUE(sup->ExecuteActivityRange("A", c.end, c.stopBefore));
        EXPECT_EQ(journal, (std::vector<std::string>{"run A"}));
        const auto& state = sup->GetSuperState();
        EXPECT_EQ(state.stopActivity ? state.stopActivity->GetName().std() : "", c.stop ? c.stop : "");
        EXPECT_EQ(state.rangeEnd ? state.rangeEnd->GetName().std() : "", c.rangeEnd ? c.rangeEnd : "");
        CSupervisor::removeFromMap(kGraphUser);
    }
}

TEST_F(ActivityRange, ReachingTheStopActivityEndsTheRangeAndAsksForTheDefault)
{
    auto a = activity("A");
    auto b = activity("B");
    auto link = makeJoin(IJoinNode::Link, "l");
    a->AddFollower(link);
    link->AddFollower(b);
    auto sup = loadedWith(a);
    SuperMessages messages;
    sup->ExecuteActivityRange("A", "B", true);
    sup->CompleteCurrentActivity(true);
    EXPECT_EQ(journal, (std::vector<std::string>{"run A"}));
    EXPECT_EQ(messages.take(), (std::vector<std::string>{"RunStartEndFinished ", "RunDefault "}));
    EXPECT_FALSE(sup->GetSuperState().stopActivity);
}

} // namespace SupervisorTest
