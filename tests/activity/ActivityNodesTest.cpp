#include "GraphTestSupport.h"
#include "activity/DeferralWork.h"
#include "foundation/ThreadFixupMap.h"
#include "support/TestLog.h"
#include "support/Thrown.h"
#include "wire/Request.h"

#include <gtest/gtest.h>

namespace ActivityTest {

namespace {

// Counts hits in the raw bytes of a request, which shows how often a string was really written and
// not just what a reader made of it. The search resumes one byte after each hit, so overlapping
// matches count: "AA" in "AAA" gives 2.
std::size_t occurrences(const Request& request, const std::string& text)
{
    const std::string bytes(reinterpret_cast<const char*>(request.data()), request.size());
    std::size_t n = 0;
    for (std::size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1))
        ++n;
    return n;
}

// Writes the nodes in one stream (each registered first) and reads them back into fresh
// nodes of the same kinds, again in one stream.
template <class Node>
std::vector<CountedPointer<Node>> roundTrip(const std::vector<CountedPointer<Node>>& nodes, Request& out)
{
    {
        // This guard covers the whole write and ends with the inner scope, before the reading
        // guard below is made. The two directions therefore never share one guard.
        ThreadFixupMapGuard guard;
        // Registration is a separate loop so that every node is known before the first body is
        // written. A body may then refer to a node that comes later in the list.
        for (const auto& node : nodes)
            AGNodeFactory::instance().RegisterNode(node);
        for (const auto& node : nodes)
            node->writeTo(out);
    }
    out.finalize(false);
    out.seekToBody();
    std::vector<CountedPointer<Node>> back;
    ThreadFixupMapGuard guard;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        // Fresh nodes are registered in the same order as the written ones, giving each the
        // position of its counterpart. Nothing is read until all of them are registered, so
        // references between them can be bound.
        back.push_back(makeCounted<Node>());
        AGNodeFactory::instance().RegisterNode(back.back());
    }
    // The bodies lie one after another in the stream, so they have to be read in the order in
    // which they were written.
    for (const auto& node : back)
        node->readFrom(out);
    return back;
}

// Scoped registration: the constructor fills the shared definition factory and action registry,
// and the destructor empties them, so no creators leak into the next test. Tests that read
// definitions or actions from a stream, or create them by name, keep one of these alive. A test
// may clear the factory early, and the destructor then clears it a second time.
struct Definitions {
    Definitions()
    {
        AActivityDefinitionFactory::instance().RegisterDefaultCreators();
        AGActionRegistry::registerAll();
    }
    ~Definitions()
    {
        AActivityDefinitionFactory::instance().ClearCreators();
        AGActionRegistry::clear();
    }
};

} // namespace

TEST(ActivityNodes, SavePointLetters)
{
    // Only an exact, upper-case, single letter is recognised. Everything else, including the empty
    // string, a doubled letter and a leading space, gives 0, which is also the value of "N", so a
    // caller cannot tell bad input from an explicit "N".
    const std::pair<const char*, std::int32_t> table[] = {{"N", 0}, {"A", 1}, {"P", 2},  {"L", 3}, {"S", 4},
                                                          {"H", 5}, {"a", 0}, {"h", 0},  {"", 0},  {"AA", 0},
                                                          {"X", 0}, {" A", 0}};
    for (const auto& [text, kind] : table) {
        SCOPED_TRACE(text);
        EXPECT_EQ(AActivityDefinition::parseSavePoint(text), kind);
    }
}

TEST(ActivityNodes, TypeNamesHoweverMade)
{
    // A local factory is used here, so the shared instance is left untouched. Four creator names
    // lead to the one type name "AG", which means that the name a node was created under cannot be
    // recovered from GetTypeName.
    AGNodeFactory factory;
    registerActivityNodeCreators(factory);
    const std::tuple<const char*, const char*, bool> table[] = {
        {"Activity", "Activity", false}, {"AG", "AG", true}, {"Topic", "AG", true},
        {"Subject", "AG", true},         {"Lesson", "AG", true}};
    for (const auto& [creator, typeName, graph] : table) {
        SCOPED_TRACE(creator);
        const CountedPointer<AGNode> node = factory.CreateNode(creator);
        EXPECT_EQ(node->GetTypeName().std(), typeName);
        EXPECT_TRUE(node->IsActivity());
        EXPECT_EQ(node->IsGraph(), graph);
        EXPECT_FALSE(node->IsFlowNode());
        EXPECT_FALSE(node->IsConnector());
    }
}

TEST(ActivityNodes, FollowerMustBeOneFlowNode)
{
    for (bool graphNode : {false, true}) {
        SCOPED_TRACE(graphNode ? "graph" : "activity");
        // Both branches are cast to the base pointer because the conditional operator needs one
        // common type. The same rules are then checked through the base class for both kinds of
        // node.
        const CountedPointer<AActivityDefinition> node =
            graphNode ? CountedPointer<AActivityDefinition>(makeGraph("G", makeGraphDefinition("G")))
                      : CountedPointer<AActivityDefinition>(makeActivity("A"));
        const auto join = makeJoin(IJoinNode::Link, "join");
        const auto other = makeJoin(IJoinNode::Link, "other");
        // Null, an activity and a graph are all refused by return value, without a throw, and
        // leave the single follower slot free for the join that comes next.
        EXPECT_FALSE(node->AddFollower(nullptr));
        EXPECT_FALSE(node->AddFollower(makeActivity("B")));
        EXPECT_FALSE(node->AddFollower(makeGraph("H", makeGraphDefinition("H"))));
        EXPECT_TRUE(node->AddFollower(join));
        // A second flow node is refused and does not replace the first: the list still holds only
        // "join" afterwards.
        EXPECT_FALSE(node->AddFollower(other));
        std::vector<CountedPointer<AGNode>> followers;
        node->GetFollowers(followers);
        ASSERT_EQ(followers.size(), 1u);
        EXPECT_EQ(followers[0].get(), join.get());
        // Removing a node that is not the follower reports false and keeps the real one, which is
        // why the next removal still succeeds. Once the slot is empty, the node refused earlier is
        // accepted.
        EXPECT_FALSE(node->RemoveFollower(other));
        EXPECT_TRUE(node->RemoveFollower(join));
        EXPECT_FALSE(node->GetFollower());
        EXPECT_TRUE(node->AddFollower(other));
        node->ClearFollowers();
        followers.clear();
        node->GetFollowers(followers);
        EXPECT_TRUE(followers.empty());
    }
}

TEST(ActivityNodes, DefinitionRules)
{
    struct Case {
        const char* name;
        bool graph;
    };
    for (const Case& c : {Case{"activity", false}, Case{"graph", true}}) {
        SCOPED_TRACE(c.name);
        CountedPointer<AActivityDefinition> node;
        if (c.graph)
            node = makeGraph("Lesson", nullptr);
        else
            node = makeActivity("Lesson", false);
        // Without a definition.
        for (auto call : {+[](AActivityDefinition& n) { n.GetDefinitionChecked(); },
                          +[](AActivityDefinition& n) { n.IsDeferred(); }}) {
            // The unary plus turns each lambda into a plain function pointer, which gives the
            // braced list a single element type. Both calls must throw code 2, and the text says
            // IActivityGraph even when the node is a plain activity.
            const auto e = TWTest::thrownBy([&] { call(*node); });
            EXPECT_EQ(e.code(), 2);
            EXPECT_EQ(e.message().std(), "IActivityGraph 'Lesson' has no definition!");
        }
        // Unlike the checked calls above, these getters tolerate a missing definition: the
        // definition name falls back to the node's own name and the description is empty.
        EXPECT_EQ(node->GetDefinitionName().std(), "Lesson");
        EXPECT_EQ(node->GetDescription().std(), "");
        EXPECT_TRUE(node->IsVisible());
        EXPECT_EQ(node->GetSavePoint(), 0);

        // The other kind is ignored; its own kind is stored and takes the user oid.
        const CountedPointer<AGDefinition> own = c.graph ? CountedPointer<AGDefinition>(makeGraphDefinition("Def"))
                                                         : CountedPointer<AGDefinition>(makeActivityDefinition("Def"));
        const CountedPointer<AGDefinition> wrong = c.graph
                                                       ? CountedPointer<AGDefinition>(makeActivityDefinition("Wrong"))
                                                       : CountedPointer<AGDefinition>(makeGraphDefinition("Wrong"));
        // The oid is zeroed first, so finding kGraphUser on the definition later proves that
        // SetDefinition put it there. The wrong kind is tried while the slot is still empty, which
        // shows that it is dropped silently and not stored.
        own->SetUserOid(0);
        node->SetDefinition(wrong);
        EXPECT_FALSE(node->GetDefinition());
        node->SetDefinition(own);
        EXPECT_EQ(node->GetDefinition().get(), own.get());
        EXPECT_EQ(own->GetUserOid(), kGraphUser);
        EXPECT_EQ(node->GetDefinitionName().std(), "Def");
        EXPECT_FALSE(node->IsDeferred());
        // The node keeps no deferred state of its own to go stale: changing the flag on the
        // definition shows through the node at once.
        own->SetDeferred(true);
        EXPECT_TRUE(node->IsDeferred());

        own->SetOid(44);
        // The node passes oid changes down to the definition it holds. Setting the user oid to 9
        // reaches the definition, and ResetOid turns the definition's 44 into 0 along with the
        // node's own oid.
        node->SetUserOid(9);
        EXPECT_EQ(own->GetUserOid(), 9);
        node->SetId(3);
        node->ResetOid();
        EXPECT_EQ(node->GetOid(), 0);
        EXPECT_EQ(own->GetOid(), 0);

        node->SetDefinition(nullptr);
        EXPECT_FALSE(node->GetDefinition());
    }
}

TEST(ActivityNodes, GraphGivesItsUserOidOnlyWhenSet)
{
    // Neither node is given a user oid here, and both definitions start at 5. The graph leaves the
    // 5 alone, whereas the activity overwrites it with its own 0, so the two kinds must not be
    // merged into one rule.
    auto graph = makeCounted<IActivityGraph>();
    auto def = makeGraphDefinition("Def");
    def->SetUserOid(5);
    graph->SetDefinition(def);
    EXPECT_EQ(def->GetUserOid(), 5);
    auto activity = makeCounted<IActivity>();
    auto activityDef = makeActivityDefinition("Def");
    activityDef->SetUserOid(5);
    activity->SetDefinition(activityDef);
    EXPECT_EQ(activityDef->GetUserOid(), 0);
}

TEST(ActivityNodes, DefinitionFactoryByTypeName)
{
    Definitions registered;
    // Lookup goes by the short type name and not by the class name: "A" creates a definition whose
    // class is "Activity", while asking for "Activity" itself fails below. The lookup is also
    // case-sensitive, so "a" is unknown.
    const std::tuple<const char*, const char*, bool> table[] = {{"A", "Activity", false}, {"G", "AG", true}};
    for (const auto& [typeName, className, graph] : table) {
        SCOPED_TRACE(typeName);
        const CountedPointer<AGDefinition> def = AActivityDefinitionFactory::instance().CreateDefinition(typeName);
        EXPECT_EQ(def->GetTypeName().std(), typeName);
        EXPECT_EQ(def->GetClass().std(), className);
        EXPECT_EQ(def->IsGraphDefinition(), graph);
        EXPECT_EQ(def->GetOid(), 0);
    }
    for (const char* bad : {"a", "Activity", "", "GG"}) {
        SCOPED_TRACE(bad);
        // An unknown name throws code 3 with the name at the front of the message. For the empty
        // string the message therefore begins with a space.
        const auto e = TWTest::thrownBy([&] { AActivityDefinitionFactory::instance().CreateDefinition(bad); });
        EXPECT_EQ(e.code(), 3);
        EXPECT_EQ(e.message().std(), std::string(bad) + " is not a registered factory!");
    }
}

TEST(ActivityNodes, ClonesShareTheDefinition)
{
    CountingGroups groups;
    RecordingSupervisors supervisors;
    auto follower = makeJoin(IJoinNode::Link, "after");
    auto info = makeCounted<IActivityInformation>("Info", "Teach", 2, "10");

    auto graph = makeGraph("G", makeGraphDefinition("GDef"));
    graph->AddFollower(follower);
    graph->SetSavePoint(AActivityDefinition::Leaf);
    graph->SetVisible(false);
    graph->SetInformation(info);

    auto activity = makeActivity("A");
    activity->AddFollower(follower);
    activity->SetSavePoint(AActivityDefinition::All);
    activity->AddParameter("Bag", AGActivityParameter::asset("Unit1.Bag", "one"));
    activity->AddActivityValue("Score", "=3");
    activity->SetInformation(info);
    // The group is created before cloning so that there is one to share. The last check of the
    // test compares the group pointers of original and copy.
    activity->CreateAssetGroupDesc(*supervisors.user->data);
    ASSERT_TRUE(activity->assetGroup());

    for (const CountedPointer<AActivityDefinition>& original :
         {CountedPointer<AActivityDefinition>(graph), CountedPointer<AActivityDefinition>(activity)}) {
        SCOPED_TRACE(original->GetName().std());
        const CountedPointer<AGNode> copy = original->Clone();
        // The cast is valid because both originals derive from AActivityDefinition and a clone has
        // the same type name as its original.
        auto* clone = static_cast<AActivityDefinition*>(copy.get());
        EXPECT_NE(clone, original.get());
        EXPECT_EQ(clone->GetName(), original->GetName());
        EXPECT_EQ(clone->GetTypeName(), original->GetTypeName());
        EXPECT_EQ(clone->GetUserOid(), kGraphUser);
        // Follower and definition are compared by pointer: a clone refers to the same objects and
        // does not copy them, so a later change to the definition is seen by both nodes. The
        // information is the exception and is left out of the clone.
        EXPECT_EQ(clone->GetFollower().get(), follower.get());
        EXPECT_EQ(clone->GetSavePoint(), original->GetSavePoint());
        EXPECT_EQ(clone->IsVisible(), original->IsVisible());
        EXPECT_EQ(clone->GetDefinition().get(), original->GetDefinition().get());
        EXPECT_FALSE(clone->GetInformation());
    }
    const CountedPointer<AGNode> copy = activity->Clone();
    MAssetAware::Parameters parameters;
    MAssetAware::Values values;
    copy->GetParameters(parameters);
    copy->GetActivityValues(values);
    EXPECT_EQ(parameters.size(), 1u);
    EXPECT_EQ(values.size(), 1u);
    EXPECT_EQ(copy->assetGroup().get(), activity->assetGroup().get());
}

TEST(ActivityNodes, GraphWithStubPredictsNone)
{
    RecordingSupervisors supervisors;
    TW::AGData& data = *supervisors.user->data;
    auto follower = makeJoin(IJoinNode::Link, "after");
    auto stub = makeStub("Stub", 71);
    auto graph = makeGraph("G", stub);
    graph->AddFollower(follower);
    AGNodeList downloads;
    // While the definition is a stub, prediction stops at this graph and returns nothing, even
    // though a follower is set. Clearing the deferred flag is enough to make the same call return
    // the follower.
    EXPECT_FALSE(graph->PredictNext(nullptr, data, downloads));
    stub->SetDeferred(false);
    EXPECT_EQ(graph->PredictNext(nullptr, data, downloads).get(), follower.get());
    EXPECT_EQ(graph->GetNext(nullptr, true).get(), follower.get());
    EXPECT_EQ(graph->GetNext(nullptr, false).get(), follower.get());
}

TEST(ActivityNodes, ActivityPredictsItsDefinitionGroupOnce)
{
    RecordingSupervisors supervisors;
    CountingGroups groups;
    TW::AGData& data = *supervisors.user->data;
    auto follower = makeJoin(IJoinNode::Link, "after");
    auto activity = makeActivity("Lesson1");
    activity->AddFollower(follower);
    activity->GetActivityDefinition()->AddAsset(AssetDescKeyEx("Main.login", 1));
    AGNodeList downloads;
    // The first pass makes the group and puts it in the download list. The two later passes must
    // find it there: the list stays at one entry and only one group is ever made.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(activity->PredictNext(nullptr, data, downloads).get(), follower.get());
        EXPECT_EQ(downloads.size(), 1u);
    }
    ASSERT_EQ(groups.made.size(), 1u);
    EXPECT_EQ(groups.made[0]->name, "Definition: Lesson1");
    EXPECT_EQ(groups.made[0]->members, (std::vector<AssetDescKeyEx>{AssetDescKeyEx("Main.login", 1)}));
    // Prediction only collects what would be needed. It starts no download itself, so the count is
    // still 0 after three calls.
    EXPECT_EQ(groups.made[0]->downloads, 0);
}

TEST(ActivityNodes, AssetOperationsTakeTheDefinitionFirst)
{
    RecordingSupervisors supervisors;
    CountingGroups groups;
    TW::AGData& data = *supervisors.user->data;
    // Says which side of the activity has assets and whether downloads fail. The ready flag is the
    // expected result both of the fetch and of IsReady afterwards, and groupsMade is the number of
    // asset groups the fetch should create.
    struct Case {
        const char* name;
        bool definitionAssets;
        bool nodeAssets;
        bool fail;
        bool ready;
        int groupsMade;
    };
    // In "both", the definition's group and the node's own group are made, hence 2. In "definition
    // fails", the one group is made and tried, but the activity stays not ready.
    const Case cases[] = {
        {"nothing to fetch", false, false, false, true, 0},
        {"definition only", true, false, false, true, 1},
        {"both", true, true, false, true, 2},
        {"definition fails", true, false, true, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The group recorder outlives the single case, so its list and failure switch are set
        // again each time. Otherwise groups from an earlier case would be counted in this one.
        groups.made.clear();
        groups.fail = c.fail;
        auto activity = makeActivity("Lesson1");
        if (c.definitionAssets)
            activity->GetActivityDefinition()->AddAsset(AssetDescKeyEx("Main.login", 1));
        if (c.nodeAssets)
            activity->AddAsset(AssetDescKeyEx("Main.node", 1));
        // Before any fetch, an activity is ready only if neither its definition nor the node
        // itself has assets.
        EXPECT_EQ(activity->IsReady(), !c.definitionAssets && !c.nodeAssets);
        EXPECT_EQ(activity->FetchData(data, 1), c.ready);
        EXPECT_EQ(activity->IsReady(), c.ready);
        ASSERT_EQ(static_cast<int>(groups.made.size()), c.groupsMade);
        if (c.groupsMade > 0) {
            // The first group made must be the definition's, which fixes the order: definition
            // assets come before the node's own.
            EXPECT_EQ(groups.made[0]->name, "Definition: Lesson1");
            EXPECT_EQ(groups.made[0]->downloads, 1);
        }
        // A second fetch of a ready activity downloads nothing more.
        activity->FetchData(data, 1);
        // A failed fetch can be repeated: the same group is downloaded again and reaches 2. If a
        // new group were made for the retry, it would show a count of 1 and fail here.
        for (const auto& group : groups.made)
            EXPECT_EQ(group->downloads, c.ready ? 1 : 2);
        activity->AbortFetch();
        // Aborting touches only unfinished work. Groups that are already complete see no abort,
        // and the failed one sees exactly one.
        for (const auto& group : groups.made)
            EXPECT_EQ(group->aborts.size(), c.ready ? 0u : 1u);
    }
    // A stub definition is never ready; an activity without one takes it as done.
    auto stubbed = makeActivity("Stubbed");
    stubbed->GetActivityDefinition()->SetDeferred(true);
    EXPECT_FALSE(stubbed->IsReady());
    EXPECT_TRUE(makeActivity("Bare", false)->IsReady());
}

TEST(ActivityNodes, BodiesRoundTrip)
{
    Definitions registered;
    std::vector<std::string> journal;
    auto info = makeCounted<IActivityInformation>("Shared info", "Fluency", 4, "80");
    auto def = makeActivityDefinition("SharedDef");
    def->SetOid(12);
    def->AddAsset(AssetDescKeyEx("Main.login", 1));
    auto action = AGActionRegistry::create("script");
    action->setAssignment("pkg.Main.run");
    def->SetAction(action);
    auto follower = makeJoin(IJoinNode::Link, "after");
    auto first = makeActivity("First", false);
    auto second = makeActivity("Second", false);
    for (const auto& node : {first, second}) {
        node->SetDefinition(def);
        node->SetInformation(info);
        node->SetSavePoint(AActivityDefinition::ParentStart);
        node->SetVisible(false);
    }
    // Only the first node gets a follower, so the read side covers both a bound reference and an
    // absent one.
    first->AddFollower(follower);

    Request out("Test", "graph");
    std::vector<CountedPointer<AGNode>> written = {first, second, follower};
    {
        // The follower is registered but its body is never written; the stream carries only a
        // reference to it. The reader has to register its own counterpart in the same third place.
        ThreadFixupMapGuard guard;
        for (const auto& node : written)
            AGNodeFactory::instance().RegisterNode(node);
        first->writeTo(out);
        second->writeTo(out);
    }
    // The information and the definition are written in full once.
    EXPECT_EQ(occurrences(out, "Shared info"), 1u);
    // The description is counted and not the bare name, because "SharedDef" is also part of
    // "SharedDef text" and would be found more than once in a single full copy.
    EXPECT_EQ(occurrences(out, "SharedDef text"), 1u);
    EXPECT_EQ(occurrences(out, "pkg.Main.run"), 1u);
    out.finalize(false);
    out.seekToBody();

    auto firstBack = makeCounted<IActivity>();
    auto secondBack = makeCounted<IActivity>();
    // The name differs from the written "after" on purpose: the reference still has to bind to
    // this node, so binding cannot depend on names.
    auto followerBack = makeJoin(IJoinNode::Link, "bound");
    {
        ThreadFixupMapGuard guard;
        for (const CountedPointer<AGNode>& node : {CountedPointer<AGNode>(firstBack), CountedPointer<AGNode>(secondBack),
                                                   CountedPointer<AGNode>(followerBack)})
            AGNodeFactory::instance().RegisterNode(node);
        firstBack->readFrom(out);
        secondBack->readFrom(out);
    }
    EXPECT_EQ(firstBack->GetName().std(), "First");
    EXPECT_EQ(firstBack->GetFollower().get(), followerBack.get());
    EXPECT_FALSE(secondBack->GetFollower());
    EXPECT_EQ(firstBack->GetSavePoint(), AActivityDefinition::ParentStart);
    EXPECT_FALSE(firstBack->IsVisible());
    ASSERT_TRUE(firstBack->GetInformation());
    // Equal pointers, not just equal contents, are required: two nodes that shared an object
    // before writing must share one object after reading.
    EXPECT_EQ(firstBack->GetInformation().get(), secondBack->GetInformation().get());
    EXPECT_EQ(firstBack->GetInformation()->m_category.std(), "Fluency");
    EXPECT_EQ(firstBack->GetInformation()->m_difficulty, 4);
    EXPECT_EQ(firstBack->GetInformation()->m_score.std(), "80");
    const CountedPointer<IActivityDefinition> defBack = firstBack->GetActivityDefinition();
    ASSERT_TRUE(defBack);
    EXPECT_EQ(defBack.get(), secondBack->GetActivityDefinition().get());
    EXPECT_EQ(defBack->GetOid(), 12);
    EXPECT_EQ(defBack->GetName().std(), "SharedDef");
    EXPECT_EQ(defBack->GetDescription().std(), "SharedDef text");
    EXPECT_EQ(defBack->GetClass().std(), "Activity");
    EXPECT_EQ(defBack->GetAssets(), def->GetAssets());
    ASSERT_TRUE(defBack->GetAction());
    EXPECT_EQ(defBack->GetAction()->kind().std(), "script");
    EXPECT_EQ(defBack->GetAction()->assignment().std(), "pkg.Main.run");
}

TEST(ActivityNodes, StubDefinitionLeavesOutAssetsAndAction)
{
    Definitions registered;
    std::vector<std::string> journal;
    for (bool deferred : {false, true}) {
        SCOPED_TRACE(deferred ? "stub" : "loaded");
        auto def = makeActivityDefinition("Def");
        def->AddAsset(AssetDescKeyEx("Main.unique_asset", 1));
        def->SetAction(makeCounted<RecordingAction>(journal));
        // The defer setting and the deferred state are separate flags. The first is true in both
        // passes and must survive both, while the second follows the loop.
        def->SetDefer(true);
        def->SetDeferred(deferred);
        auto node = makeActivity("Node", false);
        node->SetDefinition(def);
        Request out("Test", "graph");
        const auto back = roundTrip<IActivity>({node}, out);
        // Looking at the bytes shows that a stub's assets are left out by the writer. An empty
        // list after reading could also come from a reader that skipped them.
        EXPECT_EQ(occurrences(out, "Main.unique_asset"), deferred ? 0u : 1u);
        const CountedPointer<IActivityDefinition> defBack = back[0]->GetActivityDefinition();
        ASSERT_TRUE(defBack);
        EXPECT_EQ(defBack->IsDeferred(), deferred);
        EXPECT_TRUE(defBack->GetDefer());
        EXPECT_EQ(defBack->GetAssets().size(), deferred ? 0u : 1u);
        EXPECT_EQ(static_cast<bool>(defBack->GetAction()), !deferred);
    }
}

TEST(ActivityNodes, UnknownDefinitionTypeInABody)
{
    Definitions registered;
    auto node = makeActivity("Node");
    Request out("Test", "graph");
    {
        ThreadFixupMapGuard guard;
        AGNodeFactory::instance().RegisterNode(node);
        node->writeTo(out);
    }
    out.finalize(false);
    out.seekToBody();
    // The creators are removed between writing and reading, so the stream names type "A" but the
    // reader can no longer build it. The failure surfaces from readFrom as the factory's own code
    // 3.
    AActivityDefinitionFactory::instance().ClearCreators();
    auto back = makeCounted<IActivity>();
    ThreadFixupMapGuard guard;
    AGNodeFactory::instance().RegisterNode(back);
    const auto e = TWTest::thrownBy([&] { back->readFrom(out); });
    EXPECT_EQ(e.code(), 3);
    EXPECT_EQ(e.message().std(), "A is not a registered factory!");
}

// --- Information ---

TEST(ActivityInformation, EightCategoriesExactly)
{
    for (const char* good : {"Bench", "Fluency", "IP", "Teach", "Super", "PTI", "PreTI", "Review"}) {
        SCOPED_TRACE(good);
        EXPECT_TRUE(IActivityInformation::IsValidCategory(good));
    }
    // Matching is exact: wrong case, as in "Ip" or "PreTi", and a trailing space are enough to be
    // rejected, and so is the empty string.
    for (const char* bad : {"bench", "REVIEW", "", "Ip", "Teach ", "Other", "PreTi"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(IActivityInformation::IsValidCategory(bad));
    }
}

TEST(ActivityInformation, ResetClearsEverything)
{
    IActivityInformation info("Name", "Teach", 3, "90");
    info.Reset();
    EXPECT_EQ(info.m_name.std(), "");
    EXPECT_EQ(info.m_category.std(), "");
    EXPECT_EQ(info.m_difficulty, 0);
    EXPECT_EQ(info.m_score.std(), "");
}

TEST(ActivityInformation, ReferenceOncePerStream)
{
    auto shared = makeCounted<IActivityInformation>("Shared", "Review", 1, "5");
    auto other = makeCounted<IActivityInformation>("Other", "IP", 2, "6");
    Request out("Test", "info");
    {
        ThreadFixupMapGuard guard;
        // The order covers a first use, a repeat and a null: shared, other, shared, null, other.
        // The null needs its cast because a bare nullptr would give the braced list a second
        // element type.
        for (const IActivityInformation* info : {shared.get(), other.get(), shared.get(),
                                                 static_cast<IActivityInformation*>(nullptr), other.get()})
            IActivityInformation::writeReference(out, info);
    }
    EXPECT_EQ(occurrences(out, "Shared"), 1u);
    EXPECT_EQ(occurrences(out, "Other"), 1u);
    out.finalize(false);
    out.seekToBody();
    // There must be one holder for each of the five references written, since they are read back
    // in sequence. Entry 2 must then point to the object of entry 0, entry 4 to that of entry 1,
    // and entry 3 stays empty.
    std::vector<CountedPointer<IActivityInformation>> back(5);
    {
        ThreadFixupMapGuard guard;
        for (auto& holder : back)
            IActivityInformation::readReference(out, holder);
    }
    ASSERT_TRUE(back[0] && back[1]);
    EXPECT_EQ(back[0]->m_name.std(), "Shared");
    EXPECT_EQ(back[1]->m_name.std(), "Other");
    EXPECT_EQ(back[2].get(), back[0].get());
    EXPECT_FALSE(back[3]);
    EXPECT_EQ(back[4].get(), back[1].get());
    // Dropping the maps of every thread is harmless when none are left.
    IActivityInformation::CleanupFixupMaps();
    AActivityDefinitionFactory::instance().CleanupFixupMaps();
}

TEST(ActivityInformation, VisitorReachesDefinitionAndInformation)
{
    struct Visitor : AGNodeVisitor {
        std::vector<std::string> seen;
        bool VisitActivity(IActivity& a) override
        {
            seen.push_back("activity " + a.GetName().std());
            return true;
        }
        bool VisitActivityDefinition(IActivityDefinition& d) override
        {
            seen.push_back("definition " + d.GetName().std());
            return true;
        }
        bool VisitActivityInformation(IActivityInformation& i) override
        {
            seen.push_back("info " + i.m_name.std());
            return true;
        }
        bool VisitAction(AGAction&) override
        {
            seen.push_back("action");
            return true;
        }
    };
    std::vector<std::string> journal;
    auto info = makeCounted<IActivityInformation>("Info", "IP", 1, "");
    auto first = makeActivity("First");
    first->GetActivityDefinition()->SetAction(makeCounted<RecordingAction>(journal));
    first->SetInformation(info);
    auto second = makeActivity("Second", false);
    // Both activities share one definition and one information record, so a repeated visit to
    // either would add an extra entry to the list.
    second->SetDefinition(first->GetDefinition());
    second->SetInformation(info);
    Visitor visitor;
    AGVisitedSet visited;
    // The visited set is carried across all three calls. The first call reports the node, its
    // definition, the definition's action and the information, in that order. The second adds only
    // "activity Second", and the third returns false and adds nothing.
    first->Accept(visitor, visited);
    second->Accept(visitor, visited);
    EXPECT_FALSE(first->Accept(visitor, visited));
    EXPECT_EQ(visitor.seen, (std::vector<std::string>{"activity First", "definition First", "action", "info Info",
                                                      "activity Second"}));
}

// --- Execute ---

TEST(ActivityExecute, ActivityByWhatItHas)
{
    // The lists hold what the user supervisor and the action must record, in order. A null line
    // means that the case expects no particular log message.
    struct Case {
        const char* name;
        bool definition;
        bool action;
        bool failingAssets;
        std::vector<std::string> calls;
        std::vector<std::string> runs;
        const char* line;
        int level;
    };
    // The outcomes differ by cause. A missing action still completes the activity, so the user
    // moves on, but a missing definition or failed assets end in a logoff. Only the asset failure
    // is logged as a warning; the other two are errors.
    const Case cases[] = {
        {"runs its action", true, true, false, {"begin Lesson1"}, {"run Lesson1"}, nullptr, 0},
        {"no action completes", true, false, false, {"begin Lesson1", "NI complete wait"}, {},
         "Skipping Execute. action.is_nil()!!!!.", LogLevel::Error},
        {"no definition logs off", false, false, false, {"begin Lesson1", "NI logoff"}, {},
         "Skipping Execute. theDef.is_nil()!!!!.", LogLevel::Error},
        {"not ready logs off", true, true, true, {"begin Lesson1", "NI logoff"}, {},
         "Skipping Execute. IsReady() returned false!!!!.", LogLevel::Warning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorders are built anew for each case and before Execute, so the exact comparisons
        // below see the calls of one run only.
        RecordingSupervisors supervisors;
        RecordingEventLog events;
        CountingGroups groups;
        groups.fail = c.failingAssets;
        TWTest::LogCapture log;
        std::vector<std::string> journal;
        auto activity = makeActivity("Lesson1", c.definition);
        if (c.definition) {
            // The definition is renamed so that it differs from the node. Without that, the checks
            // on the event value and the log line could not tell which of the two names was used.
            activity->GetActivityDefinition()->SetName("Def1");
            if (c.action)
                activity->GetActivityDefinition()->SetAction(makeCounted<RecordingAction>(journal));
            if (c.failingAssets)
                activity->GetActivityDefinition()->AddAsset(AssetDescKeyEx("Main.login", 1));
        }
        activity->Execute();
        EXPECT_EQ(supervisors.user->calls, c.calls);
        EXPECT_EQ(journal, c.runs);
        // The begin event is recorded once in every case, including those where no action runs.
        // Its value is the definition's name, or the node's own name when there is no definition.
        ASSERT_EQ(events.records.size(), 1u);
        EXPECT_EQ(events.records[0].kind, AGEventKind::ActivityBegin);
        EXPECT_EQ(events.records[0].name, "Lesson1");
        EXPECT_EQ(events.records[0].value, c.definition ? "Def1" : "Lesson1");
        EXPECT_TRUE(log->contains(std::string("Executing Lesson1, def = ") + (c.definition ? "Def1" : "Lesson1")));
        EXPECT_TRUE(log->contains("Applying data for activity."));
        EXPECT_TRUE(log->contains("Preparing to begin activity."));
        if (c.line) {
            EXPECT_EQ(levelOf(*log, c.line), c.level);
        }
    }
}

TEST(ActivityExecute, OnCompleteRecordsOnlyForActivities)
{
    RecordingSupervisors supervisors;
    RecordingEventLog events;
    auto activity = makeActivity("Lesson1");
    activity->GetActivityDefinition()->SetName("Def1");
    EXPECT_TRUE(activity->OnComplete());
    // The graph also reports success but leaves no record, so the single event checked below has
    // to be the activity's.
    EXPECT_TRUE(makeGraph("G", makeGraphDefinition("GDef"))->OnComplete());
    ASSERT_EQ(events.records.size(), 1u);
    EXPECT_EQ(events.records[0].kind, AGEventKind::ActivityComplete);
    EXPECT_EQ(events.records[0].name, "Lesson1");
    EXPECT_EQ(events.records[0].value, "Def1");
}

TEST(ActivityExecute, WithoutSupervisorNothingRuns)
{
    RecordingEventLog events;
    std::vector<std::string> journal;
    auto activity = makeActivity("Lesson1");
    activity->GetActivityDefinition()->SetAction(makeCounted<RecordingAction>(journal));
    // No supervisors have been set up in this test. Execute has to return quietly before the begin
    // event is recorded, so both the journal and the event log stay empty.
    activity->Execute();
    EXPECT_TRUE(journal.empty());
    EXPECT_TRUE(events.records.empty());
}

TEST(ActivityExecute, StubGraphThatCannotLoadRunsTheDefault)
{
    // Cached deferrals are dropped first, so that a result left by an earlier test cannot
    // influence how this stub is brought local.
    IActivityGraphDefinitionFactory::ClearCachedDeferrals();
    RecordingSupervisors supervisors;
    SuperMessages messages;
    TWTest::LogCapture log;
    auto graph = makeGraph("Unit", makeStub("UnitDef", 4711));
    graph->Execute();
    // The default activity is the only call the user sees: there is no "begin Unit", because the
    // graph never starts when its definition cannot be loaded.
    EXPECT_EQ(supervisors.user->calls, (std::vector<std::string>{"default"}));
    EXPECT_EQ(messages.take(), (std::vector<std::string>{"ExecuteError UnitDef"}));
    const std::pair<const char*, int> expected[] = {
        {"Trying to execute a deferred activity graph. Bringing UnitDef local.", LogLevel::Note},
        {"Attempting to execute UnitDef, but bringLocal() failed. Running default activity.", LogLevel::Critical},
        {"Error recovery: Running default activity.", LogLevel::Critical},
    };
    for (const auto& [text, level] : expected) {
        SCOPED_TRACE(text);
        EXPECT_EQ(levelOf(*log, text), level);
    }
    // The failed load must not mark the stub as loaded; the graph is still deferred afterwards.
    EXPECT_TRUE(graph->IsDeferred());
}

TEST(ActivityExecute, GraphRunsItsDefinition)
{
    RecordingSupervisors supervisors;
    std::vector<std::string> journal;
    auto def = makeGraphDefinition("UnitDef");
    auto lesson = makeActivity("Lesson1");
    lesson->GetActivityDefinition()->SetAction(makeCounted<RecordingAction>(journal));
    // The lesson is reachable only through this start point, so its run proves that executing the
    // graph went through the definition.
    addStart(*def, "begin", lesson);
    auto graph = makeGraph("Unit", def);
    graph->Execute();
    // The graph announces itself before its first activity does, and the action runs once as part
    // of the same Execute call.
    EXPECT_EQ(supervisors.user->calls, (std::vector<std::string>{"begin Unit", "begin Lesson1"}));
    EXPECT_EQ(journal, (std::vector<std::string>{"run Lesson1"}));
    def->ClearStartPoints();
}

} // namespace ActivityTest
