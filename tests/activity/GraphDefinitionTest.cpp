/*
 * Builds small activity graphs in code and checks how a graph definition lists its nodes, passes
 * oids down, survives a write and read, and picks the node a run begins at. The first group mostly
 * uses a two-level graph, so lists of one level can be compared with lists that step into the
 * nested definition. The second group changes the start points, then searches or runs the
 * definition and compares the supervisor's recorded calls and the actions' journal with expected
 * text. Graph nodes hold definitions and definitions hold start nodes, so a graph that can contain
 * itself needs its start points cleared before the test ends.
 */
#include "GraphTestSupport.h"
#include "foundation/ThreadFixupMap.h"
#include "support/TestLog.h"
#include "wire/Request.h"

#include <gtest/gtest.h>

namespace ActivityTest {

namespace {

// Start "begin" -> A -> link -> G (nested: start "in" -> B) -> stop.
struct TwoLevels {
    // The other members are initialized before this body runs, but nested starts null, so it has
    // to be made before it is linked behind link.
    TwoLevels()
    {
        addStart(*inner, "in", b);
        nested = makeGraph("G", inner);
        a->AddFollower(link);
        link->AddFollower(nested);
        nested->AddFollower(stop);
        addStart(*outer, "begin", a);
    }
    // Each definition has its own start point map, so clearing the outer one does not empty the
    // inner one.
    ~TwoLevels()
    {
        outer->ClearStartPoints();
        inner->ClearStartPoints();
    }
    CountedPointer<IActivityGraphDefinition> outer = makeGraphDefinition("Outer");
    CountedPointer<IActivityGraphDefinition> inner = makeGraphDefinition("Inner");
    CountedPointer<IActivity> a = makeActivity("A");
    CountedPointer<IActivity> b = makeActivity("B");
    CountedPointer<IJoinNode> link = makeJoin(IJoinNode::Link, "link");
    CountedPointer<IJoinNode> stop = makeJoin(IJoinNode::Stop, "stop");
    CountedPointer<IActivityGraph> nested;
};

// A definition that counts its live instances.
struct CountedDefinition : IActivityGraphDefinition {
    // The counter is held by reference and touched again in the destructor, so the caller's int
    // must outlive the definition.
    explicit CountedDefinition(int& live) : IActivityGraphDefinition("Looped"), m_live(live) { ++m_live; }
    ~CountedDefinition() override { --m_live; }
    int& m_live;
};

} // namespace

// The four lists differ in two ways: the Activities lists leave out the start, link and stop
// nodes, and the All lists also enter nested graphs.
TEST(GraphDefinition, FourCaches)
{
    TwoLevels g;
    // The graph node G counts as one node of the outer level; nothing of its inside shows here.
    EXPECT_EQ(namesOf(g.outer->GetNodes()), (std::vector<std::string>{"begin", "A", "link", "G", "stop"}));
    EXPECT_EQ(namesOf(g.outer->GetActivities()), (std::vector<std::string>{"A", "G"}));
    // The inside of G comes directly after G and before its follower stop, so five outer nodes
    // plus "in" and "B" make seven.
    EXPECT_EQ(namesOf(g.outer->GetAllNodes()), (std::vector<std::string>{"begin", "A", "link", "G", "in", "B", "stop"}));
    EXPECT_EQ(namesOf(g.outer->GetAllActivities()), (std::vector<std::string>{"A", "G", "B"}));
    // Built once: a change in the nested graph shows only after invalidation.
    auto c = makeActivity("C");
    // This adds two nodes to the inner level, the start "other" and C, so a fresh outer list would
    // hold nine.
    addStart(*g.inner, "other", c);
    EXPECT_EQ(g.outer->GetAllNodes().size(), 7u);
    // Only the outer caches are dropped here; the rebuild then picks up the inner level as it
    // stands now, with C in it.
    g.outer->InvalidateCaches();
    EXPECT_EQ(namesOf(g.outer->GetAllActivities()), (std::vector<std::string>{"A", "G", "B", "C"}));
    EXPECT_TRUE(g.inner->GetNodes().Contains(c.get()));
}

TEST(GraphDefinition, CollectReachableStepsIntoNestedGraphs)
{
    TwoLevels g;
    // The same walk runs twice: without nesting it gives four nodes, with nesting "in" and "B"
    // join between G and stop.
    for (bool nested : {false, true}) {
        SCOPED_TRACE(nested);
        AGNodeList list;
        // The walk follows followers from A onwards, so the start node "begin", which lies before
        // A, is in neither list.
        AGNode::CollectReachable(list, g.a, nested);
        EXPECT_EQ(namesOf(list), nested ? (std::vector<std::string>{"A", "link", "G", "in", "B", "stop"})
                                        : (std::vector<std::string>{"A", "link", "G", "stop"}));
    }
}

TEST(GraphDefinition, SelfNestingDefinitionIsEnteredOnce)
{
    // Two sections of a definition file can make a graph that contains itself.
    auto def = makeGraphDefinition("Self");
    auto a = makeActivity("A");
    // The graph node Self gets the very definition it will be a node of, which closes the loop
    // through def.
    auto self = makeGraph("Self", def);
    auto link = makeJoin(IJoinNode::Link, "link");
    a->AddFollower(link);
    link->AddFollower(self);
    addStart(*def, "begin", a);
    // Self is listed as a node, but its definition is the one already being walked, so its inside
    // is not added a second time.
    EXPECT_EQ(namesOf(def->GetAllNodes()), (std::vector<std::string>{"begin", "A", "link", "Self"}));
    EXPECT_EQ(namesOf(def->GetAllActivities()), (std::vector<std::string>{"A", "Self"}));
    // The deep variant meets def again through Self and has to end there instead of calling itself
    // without limit.
    def->InvalidateCachesDeep();
    EXPECT_EQ(namesOf(def->GetActivities()), (std::vector<std::string>{"A", "Self"}));
    AGNodeList list;
    AGNode::CollectReachable(list, self, true);
    // Started at the graph node, the walk has not entered def yet, so its nodes do appear once;
    // link then leads back to Self, which is already in the list.
    EXPECT_EQ(namesOf(list), (std::vector<std::string>{"Self", "begin", "A", "link"}));
    std::vector<TWString> path;
    // An unknown name is the worst case for the search, since no early hit ends it; the depth of 3
    // and the loop must still give a plain false.
    EXPECT_FALSE(def->FindStartPointPath("nowhere", 3, "Self", path));
    // Passing the user oid and resetting the oids end too.
    def->SetOid(8);
    // The helpers make nodes for user 7, so 12 can only come from this call, which also reaches
    // def again through Self.
    def->SetUserOid(12);
    for (const auto& node : def->GetNodes())
        EXPECT_EQ(node->GetUserOid(), 12) << node->GetName().std();
    def->ResetOid();
    EXPECT_EQ(def->GetOid(), 0);
    // The loop through the definition is the owner's to break.
    def->ClearStartPoints();
}

TEST(GraphDefinition, InvalidateCachesDeepReachesEveryLevel)
{
    TwoLevels g;
    // Both levels are listed first so that their caches are filled; otherwise the later lists
    // would be built fresh and show the change without any invalidation.
    EXPECT_EQ(namesOf(g.outer->GetActivities()), (std::vector<std::string>{"A", "G"}));
    EXPECT_EQ(namesOf(g.inner->GetNodes()), (std::vector<std::string>{"in", "B"}));
    // A change through the nodes, which the caches do not see.
    auto after = makeJoin(IJoinNode::Link, "after");
    // The follower is added on the node itself, so neither definition is told that its level has
    // grown.
    g.b->AddFollower(after);
    EXPECT_EQ(namesOf(g.inner->GetNodes()), (std::vector<std::string>{"in", "B"}));
    // Called on the outer definition alone, it must go through G for the inner list to show
    // "after" next.
    g.outer->InvalidateCachesDeep();
    EXPECT_EQ(namesOf(g.inner->GetNodes()), (std::vector<std::string>{"in", "B", "after"}));
    EXPECT_EQ(namesOf(g.outer->GetAllNodes()),
              (std::vector<std::string>{"begin", "A", "link", "G", "in", "B", "after", "stop"}));
}

TEST(GraphDefinition, UserOidAndOidReachEveryNodeOfTheLevel)
{
    TwoLevels g;
    g.a->SetId(5);
    g.outer->SetOid(9);
    // The nodes were made for user 7, so finding 33 on them shows that the definition passed the
    // value on.
    g.outer->SetUserOid(33);
    for (const auto& node : g.outer->GetNodes())
        EXPECT_EQ(node->GetUserOid(), 33) << node->GetName().std();
    // The nested graph node passes it to its definition.
    EXPECT_EQ(g.inner->GetUserOid(), 33);
    // The definition's oid goes from 9 back to 0, and the reset covers the nodes of the level as
    // well.
    g.outer->ResetOid();
    EXPECT_EQ(g.outer->GetOid(), 0);
    EXPECT_EQ(g.a->GetOid(), 0);
}

TEST(GraphDefinition, LoopedGraphIsFreed)
{
    // Declared outside the block, because the definition's destructor still writes to it when the
    // block ends.
    int live = 0;
    {
        // The new object's first reference is taken over by the pointer. Declared first, def is
        // released last, when the local node pointers are gone and only the graph's own references
        // hold the ring.
        auto def = CountedPointer<IActivityGraphDefinition>::adopt(new CountedDefinition(live));
        auto a = makeActivity("A");
        auto b = makeActivity("B");
        auto toB = makeJoin(IJoinNode::Link, "toB");
        auto toA = makeJoin(IJoinNode::Link, "toA");
        a->AddFollower(toB);
        toB->AddFollower(b);
        b->AddFollower(toA);
        // Closes the ring A, toB, B, toA, A. The test leaves out ClearStartPoints on purpose,
        // since cleaning up in the destructor is what it checks.
        toA->AddFollower(a);
        addStart(*def, "begin", a);
        // The start node and the four nodes of the ring; coming back to A ends the walk instead of
        // listing it again.
        EXPECT_EQ(def->GetNodes().size(), 5u);
    }
    // The definition broke the loop on its way out (the address sanitizer checks the nodes).
    EXPECT_EQ(live, 0);
}

TEST(GraphDefinition, BodyRoundTrip)
{
    // The factory is shared by the whole process, so the creators registered here are taken out
    // again at the end of the test.
    AActivityDefinitionFactory::instance().RegisterDefaultCreators();
    TwoLevels g;
    g.outer->SetDescription("two levels");
    g.outer->SetOid(501);
    Request out("Test", "graph");
    // Taken from both levels, because the nested graph's nodes need ids for the write too; begin
    // is first and so gets id 1.
    const AGNodeList nodes = g.outer->GetAllNodes();
    {
        // The guard limits the id map to this block. Registering in list order fixes the ids, and
        // it has to happen before writeTo refers to the nodes by id.
        ThreadFixupMapGuard guard;
        for (const auto& node : nodes)
            AGNodeFactory::instance().RegisterNode(node);
        g.outer->writeTo(out);
    }
    out.finalize(false);
    out.seekToBody();
    // Starts without a name, so the name, description and oid checked below must come from the
    // body.
    auto back = makeGraphDefinition("");
    // Keeps the placeholder nodes alive and in order, so that the pointer read back can be
    // compared with them after the guard is gone.
    std::vector<CountedPointer<AGNode>> bound;
    {
        ThreadFixupMapGuard guard;
        // Registers as many placeholders as nodes were written, seven here, so that an id in the
        // body finds a node: id 1 gives bound[0], id 2 gives bound[1].
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            bound.push_back(makeJoin(IJoinNode::Link, "bound"));
            AGNodeFactory::instance().RegisterNode(bound.back());
        }
        back->readFrom(out);
    }
    EXPECT_EQ(back->GetName().std(), "Outer");
    EXPECT_EQ(back->GetDescription().std(), "two levels");
    EXPECT_EQ(back->GetOid(), 501);
    EXPECT_EQ(back->GetClass().std(), "AG");
    EXPECT_EQ(back->GetDefaultStartPointName().std(), "begin");
    ASSERT_EQ(back->GetStartPoints().size(), 1u);
    // The start node had the first id of the write.
    EXPECT_EQ(back->GetStartPoints().begin()->second.get(), bound[0].get());
    back->ClearStartPoints();
    AActivityDefinitionFactory::instance().ClearCreators();
}

// --- Start points ---

TEST(GraphStartPoints, DefaultFollowsTheMap)
{
    auto def = makeGraphDefinition("Def");
    // The rows run in order on one definition, so each depends on those before it: m stays the
    // default while c and x join, removing m hands it to c, removing x changes nothing, and
    // removing c leaves none.
    struct Step {
        const char* action;
        const char* name;
        const char* defaultAfter;
    };
    const Step steps[] = {
        {"add", "m", "m"},     {"add", "c", "m"},    {"add", "x", "m"}, {"remove", "m", "c"},
        {"remove", "x", "c"},  {"remove", "c", ""},  {"add", "q", "q"}, {"clear", "", ""},
        {"add", "k", "k"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.action) + " " + s.name);
        if (std::string(s.action) == "add")
            def->AddStartPoint(s.name, makeJoin(IJoinNode::Start, s.name));
        else if (std::string(s.action) == "remove")
            def->RemoveStartPoint(s.name);
        else
            def->ClearStartPoints();
        EXPECT_EQ(def->GetDefaultStartPointName().std(), s.defaultAfter);
        // The name and the node must agree: an empty default name goes with a null node.
        const CountedPointer<AGNode> defaultNode = def->GetDefaultStartPoint();
        EXPECT_EQ(defaultNode ? defaultNode->GetName().std() : "", s.defaultAfter);
    }
    // By the node's name; a present name is replaced by AddStartPoint, kept by AddStartPoints.
    auto first = makeJoin(IJoinNode::Start, "s");
    auto second = makeJoin(IJoinNode::Start, "s2");
    def->AddStartPoint(first);
    // "s" is taken, so first stays there. "t" is free and receives second, whose own name is "s2",
    // so the key given counts and not the node's name.
    def->AddStartPoints({{"s", second}, {"t", second}});
    EXPECT_EQ(def->GetStartPoints().at("s").get(), first.get());
    EXPECT_EQ(def->GetStartPoints().at("t").get(), second.get());
    def->AddStartPoint("s", second);
    EXPECT_EQ(def->GetStartPoints().at("s").get(), second.get());
    std::vector<std::string> names;
    for (const auto& [name, node] : def->GetStartPoints())
        names.push_back(name.std());
    // "k" is left over from the last row of the steps above.
    EXPECT_EQ(names, (std::vector<std::string>{"k", "s", "t"}));
}

TEST(GraphStartPoints, FindStartPointMakesStartNodesForActivities)
{
    TwoLevels g;
    // With exactOnly, only the start points are searched. Without it, an activity of this level
    // will do and gets a start node made for it: A and G qualify, while B lies in the nested graph
    // and link is no activity.
    struct Case {
        const char* name;
        bool exactOnly;
        bool found;
        bool made;
    };
    const Case cases[] = {
        {"begin", true, true, false}, {"A", true, false, false}, {"A", false, true, true},
        {"G", false, true, true},     {"B", false, false, false}, {"link", false, false, false},
    };
    // The cases share one graph, so the exact search for A must run before the one that makes a
    // start point named A.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.exactOnly ? " exact" : ""));
        const std::size_t before = g.outer->GetStartPoints().size();
        const CountedPointer<AGNode> found = g.outer->FindStartPoint(c.name, c.exactOnly);
        EXPECT_EQ(static_cast<bool>(found), c.found);
        EXPECT_EQ(g.outer->GetStartPoints().size(), before + (c.made ? 1 : 0));
        if (c.made) {
            // The map and the search deal in AGNode pointers; the cast relies on a made start
            // point being a join node, and the kind is checked next.
            auto* start = static_cast<IJoinNode*>(found.get());
            EXPECT_EQ(start->GetKind(), IJoinNode::Start);
            EXPECT_EQ(start->GetUserOid(), kGraphUser);
            EXPECT_EQ(start->GetFollower()->GetName().std(), c.name);
            // Found again as a start point, not made twice.
            EXPECT_EQ(g.outer->FindStartPoint(c.name, true).get(), found.get());
        }
    }
    // Start points made on demand come in beside the existing ones and do not take over the
    // default.
    EXPECT_EQ(g.outer->GetDefaultStartPointName().std(), "begin");
}

TEST(GraphStartPoints, PathDownTheLevels)
{
    // Outer -> G1 -> G2 -> "deep" (a start point of the innermost level only).
    auto outer = makeGraphDefinition("Outer");
    auto mid = makeGraphDefinition("Mid");
    auto innermost = makeGraphDefinition("Inner");
    auto deep = makeActivity("Deep");
    addStart(*innermost, "deep", deep);
    auto g2 = makeGraph("G2", innermost);
    addStart(*mid, "midStart", g2);
    auto g1 = makeGraph("G1", mid);
    addStart(*outer, "outerStart", g1);
    // The depth counts the levels searched, this one included: "deep" on the third level needs 3
    // and fails with 2, and a depth of 0 fails even for outerStart.
    struct Case {
        const char* startPoint;
        int depth;
        bool found;
        std::vector<std::string> path;
    };
    // A path starts with the name passed in, lists the graph nodes entered and ends with the name
    // sought. "Deep" is the activity, not the start point "deep", and is found as well.
    const Case cases[] = {
        {"deep", 3, true, {"Root", "G1", "G2", "deep"}},
        {"deep", 2, false, {}},
        {"midStart", 2, true, {"Root", "G1", "midStart"}},
        {"outerStart", 1, true, {"Root", "outerStart"}},
        {"outerStart", 0, false, {}},
        {"Deep", 3, true, {"Root", "G1", "G2", "Deep"}},
        {"nowhere", 3, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.startPoint) + " depth " + std::to_string(c.depth));
        std::vector<TWString> path;
        EXPECT_EQ(outer->FindStartPointPath(c.startPoint, c.depth, "Root", path), c.found);
        std::vector<std::string> names;
        for (const auto& name : path)
            names.push_back(name.std());
        // The path is compared only after a hit; what a failed search leaves in it is not part of
        // the check.
        if (c.found) {
            EXPECT_EQ(names, c.path);
        }
    }
    outer->ClearStartPoints();
    mid->ClearStartPoints();
    innermost->ClearStartPoints();
}

TEST(GraphStartPoints, RunFromTheSavedTagOrTheDefault)
{
    struct Case {
        const char* name;
        const char* tag;
        std::vector<std::string> calls;
        std::vector<std::string> runs;
    };
    // Start points: "begin" -> A (default); activities A and C; C is not a start point.
    const Case cases[] = {
        {"no tag: default", nullptr, {"begin Unit"}, {"run A"}},
        {"tag names a start point", "second", {"begin Unit"}, {"run C"}},
        {"tag names an activity", "C", {"begin Unit"}, {"run C"}},
        {"unknown tag: default", "nowhere", {"begin Unit"}, {"run A"}},
    };
    // Supervisors, log, journal and graph are made anew for each case, so a start point or call
    // from one case cannot show up in the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSupervisors supervisors;
        TWTest::LogCapture log;
        std::vector<std::string> journal;
        auto def = makeGraphDefinition("UnitDef");
        auto a = makeActivity("A");
        auto cNode = makeActivity("C");
        for (const auto& node : {a, cNode})
            node->GetActivityDefinition()->SetAction(makeCounted<RecordingAction>(journal));
        // C also lies behind A, so the journal tells where the run began; "run A" alone further
        // shows that Run does not carry on to C by itself.
        auto toC = makeJoin(IJoinNode::Link, "toC");
        a->AddFollower(toC);
        toC->AddFollower(cNode);
        addStart(*def, "begin", a);
        def->AddStartPoint("second", makeJoin(IJoinNode::Start, "second"));
        static_cast<IJoinNode*>(def->GetStartPoints().at("second").get())->AddFollower(cNode);
        // The saved tag is looked up under the graph node's name, "Unit", and has to be there
        // before Run asks for it.
        if (c.tag)
            supervisors.user->startTags["Unit"] = c.tag;
        auto graph = makeGraph("Unit", def);
        def->Run(graph);
        std::vector<std::string> calls = c.calls;
        // Drops the four characters of "run " so that "run A" gives the expected supervisor call
        // "begin A".
        calls.push_back("begin " + c.runs[0].substr(4));
        EXPECT_EQ(supervisors.user->calls, calls);
        EXPECT_EQ(journal, c.runs);
        // C was only an activity before the run, so its presence in the map shows that Run made a
        // start point for it.
        if (c.tag && std::string(c.tag) == "C") {
            EXPECT_TRUE(def->GetStartPoints().count("C"));
        }
        if (c.tag && std::string(c.tag) == "nowhere") {
            EXPECT_TRUE(log->contains("We are reverting to the default starting point (begin), not nowhere"));
        }
        def->ClearStartPoints();
    }
}

TEST(GraphStartPoints, StartPointTwoLevelsDownSavesEveryTag)
{
    RecordingSupervisors supervisors;
    TWTest::LogCapture log;
    std::vector<std::string> journal;
    auto outer = makeGraphDefinition("Outer");
    auto mid = makeGraphDefinition("Mid");
    auto innermost = makeGraphDefinition("Inner");
    auto deep = makeActivity("Deep");
    deep->GetActivityDefinition()->SetAction(makeCounted<RecordingAction>(journal));
    auto other = makeActivity("Other");
    // Added first, so "first" is the innermost default. Reaching Deep therefore depends on the tag
    // saved for G2.
    addStart(*innermost, "first", other);
    addStart(*innermost, "target", deep);
    auto g2 = makeGraph("G2", innermost);
    addStart(*mid, "midStart", g2);
    auto g1 = makeGraph("G1", mid);
    addStart(*outer, "outerStart", g1);
    auto root = makeGraph("Root", outer);

    // "target" is not on the outer level, so the path down is sought first. Each graph's tag names
    // the next step, and all three are saved before the first begin; the graphs then start one
    // after another from those tags.
    outer->Execute(root, "target");
    EXPECT_EQ(supervisors.user->calls,
              (std::vector<std::string>{"tag Root=G1", "tag G1=G2", "tag G2=target", "begin Root", "begin G1",
                                        "begin G2", "begin Deep"}));
    EXPECT_EQ(journal, (std::vector<std::string>{"run Deep"}));
    EXPECT_TRUE(log->contains("We have found a starting point in the descendant of this node (Root), not target"));
    outer->ClearStartPoints();
    mid->ClearStartPoints();
    innermost->ClearStartPoints();
}

TEST(GraphStartPoints, EdgesOfTheWalk)
{
    struct Case {
        const char* name;
        bool flowOnly;
        bool noStartPoints;
        std::vector<std::string> calls;
        const char* line;
        int level;
    };
    // A walk that meets only flow nodes begins the graph and completes it at once with a Debug
    // line; without a start point the graph is not begun, and the supervisor is asked for its
    // default with an Error line.
    const Case cases[] = {
        {"flow nodes only", true, false, {"begin Unit", "complete Unit next"},
         "Ran through graph without encountering an IActivity. We'll complete this graph and start the next.",
         LogLevel::Debug},
        {"no start point at all", false, true, {"default"},
         "We could not find a starting point for this node (Unit), trying to run ", LogLevel::Error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSupervisors supervisors;
        TWTest::LogCapture log;
        std::vector<std::string> journal;
        auto def = makeGraphDefinition("UnitDef");
        // The start node is left, never executed.
        auto start = makeJoin(IJoinNode::Start, "begin");
        auto l1 = makeJoin(IJoinNode::Link, "l1");
        auto l2 = makeJoin(IJoinNode::Link, "l2");
        auto stop = makeJoin(IJoinNode::Stop, "stop");
        start->AddFollower(l1);
        l1->AddFollower(l2);
        l2->AddFollower(stop);
        if (!c.noStartPoints)
            def->AddStartPoint("begin", start);
        auto graph = makeGraph("Unit", def);
        def->Run(graph);
        EXPECT_EQ(supervisors.user->calls, c.calls);
        // levelOf answers -1 when no captured line holds the text, so one check covers both the
        // line and its level.
        EXPECT_EQ(levelOf(*log, c.line), c.level);
        def->ClearStartPoints();
    }
}

TEST(GraphStartPoints, FlowNodesLoopingAmongThemselvesEndTheWalk)
{
    RecordingSupervisors supervisors;
    TWTest::LogCapture log;
    auto def = makeGraphDefinition("UnitDef");
    auto l1 = makeJoin(IJoinNode::Link, "l1");
    auto l2 = makeJoin(IJoinNode::Link, "l2");
    l1->AddFollower(l2);
    // Closes a ring of two links without an activity, so the walk has neither a stop node nor
    // something to execute that would end it.
    l2->AddFollower(l1);
    addStart(*def, "begin", l1);
    auto graph = makeGraph("Unit", def);
    def->Run(graph);
    // The graph is completed just as when the flow nodes lead to a stop.
    EXPECT_EQ(supervisors.user->calls, (std::vector<std::string>{"begin Unit", "complete Unit next"}));
    EXPECT_TRUE(log->contains("flow nodes without an activity"));
    def->ClearStartPoints();
    // Clearing the start points leaves l1 and l2 still holding each other, so the ring is opened
    // by hand.
    l1->ClearFollowers();
}

} // namespace ActivityTest
