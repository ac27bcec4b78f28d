// Actor-transition, factory and connector natives on nodes made here and on a written scene.
#include "NativeTestSupport.h"
#include "ovo/JObject.h"
#include "ovo/NativeSupport.h"
#include "scenegraph/IPinConnectionsNode.h"
#include "scenegraph/IPinPackage.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/PropertyValue.h"
#include "foundation/MemStorage.h"
#include "scenegraph/IScene.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "support/Run.h"
#include "support/TempFolder.h"
#include "support/TestSceneGraph.h"
#include "scenegraph/DebugTrace.h"
#include "visuals/VisualNodeFactories.h"
#include "visuals/AnimationFactory.h"
#include "visuals/IActorTransitions.h"
#include "visuals/ISwitchNode.h"
#include "visuals/PathMotion.h"
#include "ui/UIScreenComponent.h"

#include <fstream>
#include <iterator>

namespace NativesTest {
namespace {

// Natives take nodes as 32-bit values. A null node goes through here too: the control-node test
// compares handle(nullptr) with the reference of a node that has no switch.
std::int32_t handle(ISceneGNode* node)
{
    return NativeInterface::valueOf(node);
}

// Script arrays made for a call (the test runs no collection meanwhile).
std::int32_t ints(Natives& n, std::initializer_list<std::int32_t> values)
{
    // Elements lie back to back, four bytes each, so the whole list is copied in one go.
    const std::int32_t array = n.vm->newArray(static_cast<std::int32_t>(values.size()), JType::Int);
    std::memcpy(static_cast<JArray*>(n.vm->entryOf(array)->data)->bytes(), values.begin(), values.size() * 4);
    return array;
}

// Builds a String array whose elements are the handles of the strings, four bytes each, so the
// third one lands at offset 8. The array's data is looked up again after each string is made, so
// no pointer into it is held while the interpreter allocates.
std::int32_t strings(Natives& n, std::initializer_list<const char*> texts)
{
    const std::int32_t array =
        n.vm->newObjectArray(static_cast<std::int32_t>(texts.size()), NameAtomTable::intern("ovo.lang.String"));
    std::size_t i = 0;
    for (const char* text : texts) {
        const std::int32_t h = n.str(text);
        std::memcpy(static_cast<JArray*>(n.vm->entryOf(array)->data)->bytes() + 4 * i++, &h, 4);
    }
    return array;
}

// Lists the target names in order. A null name becomes "", which is how the leading dead-time
// entry shows up in the expected lists.
std::vector<std::string> targets(const IActorTransitions& node)
{
    std::vector<std::string> out;
    for (NameAtom name : node.names())
        out.push_back(name.isNull() ? "" : name.text());
    return out;
}

// Adds the holds up independently of the node, as the yardstick for what getTotalTime answers.
std::int32_t holdSum(const IActorTransitions& node)
{
    std::int32_t sum = 0;
    for (std::uint32_t h : node.holds())
        sum += static_cast<std::int32_t>(h);
    return sum;
}

// The cases run in order on one node, each starting from the list the one before it left. Moving
// or adding a case changes what the later ones expect.
TEST(ActorTransitionNatives, EdgeCasesKeepTheTotalTheSumOfTheHolds)
{
    Natives n;
    auto node = std::make_unique<IActorTransitions>("Poses");
    const std::int32_t h = handle(node.get());
    const char* T = "com.tarnwick.ActorTransition";
    // The first entry has an empty target and is the dead time; the list starts as "", B, C with
    // holds adding up to 2500.
    for (auto [hold, target] : {std::pair{500, ""}, std::pair{1000, "B"}, std::pair{1000, "C"}})
        n.one(T, "addTransition", {h, hold, n.str(target)});
    struct Case {
        const char* what;
        std::function<std::int32_t()> call;
        std::int32_t answer;
        std::vector<std::string> after;
    };
    // Refused calls answer 0 and leave the list alone, but 0 can also be a success: removing B,
    // the first entry, answers 0 just like removing the unknown Z. The names after each call tell
    // the two apart. insertTransition answers the index used, so -1 on B, C appends A and gives 2.
    // setDeadTime(0) takes the leading "" out, and a second one finds nothing to remove.
    const std::vector<Case> cases = {
        {"remove an unknown target", [&] { return n.one(T, "removeTransition", {h, n.str("Z")}); }, 0, {"", "B", "C"}},
        {"setTransitions one too long",
         [&] { return n.one(T, "setTransitions", {h, strings(n, {"X", "Y", "Z", "W"})}); }, 0,
         {"", "B", "C"}},
        {"setDeadTime(5)", [&] { return n.call(T, "setDeadTime", {h, 5}); }, 0, {"", "B", "C"}},
        {"setDeadTime(5) again", [&] { return n.call(T, "setDeadTime", {h, 5}); }, 0, {"", "B", "C"}},
        {"setDeadTime(0)", [&] { return n.call(T, "setDeadTime", {h, 0}); }, 0, {"B", "C"}},
        {"setDeadTime(0) without one", [&] { return n.call(T, "setDeadTime", {h, 0}); }, 0, {"B", "C"}},
        {"insertTransition(-1)", [&] { return n.one(T, "insertTransition", {h, -1, 300, n.str("A")}); }, 2,
         {"B", "C", "A"}},
        {"insertTransition(1)", [&] { return n.one(T, "insertTransition", {h, 1, 40, n.str("D")}); }, 1,
         {"B", "D", "C", "A"}},
        {"remove the first", [&] { return n.one(T, "removeTransition", {h, n.str("B")}); }, 0, {"D", "C", "A"}},
        {"setHoldCount past the end", [&] { return n.one(T, "setHoldCount", {h, 3, 7}); }, 0, {"D", "C", "A"}},
        {"setHoldCount", [&] { return n.one(T, "setHoldCount", {h, 2, 7}); }, 1, {"D", "C", "A"}},
        {"setTransition past the end", [&] { return n.one(T, "setTransition", {h, 3, n.str("E")}); }, 0,
         {"D", "C", "A"}},
        {"setTransition", [&] { return n.one(T, "setTransition", {h, 0, n.str("E")}); }, 1, {"E", "C", "A"}},
        {"setHoldCounts too short", [&] { return n.one(T, "setHoldCounts", {h, ints(n, {1, 2})}); }, 0,
         {"E", "C", "A"}},
        {"setTransitionValues of two lengths",
         [&] {
             // Two holds against one target is refused as a whole; nothing of the shorter part is
             // applied.
             return n.one(T, "setTransitionValues", {h, ints(n, {1, 2}), strings(n, {"P"})});
         },
         0, {"E", "C", "A"}},
        {"setTransitionValues",
         [&] {
             // With equal lengths the call replaces the list even when its size changes, here from
             // three entries to two. setTransitions and setHoldCounts, by contrast, are refused
             // above when their array does not fit the three entries present.
             return n.one(T, "setTransitionValues",
                          {h, ints(n, {9, 8}), strings(n, {"P", "Q"})});
         },
         1, {"P", "Q"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.answer);
        EXPECT_EQ(targets(*node), c.after);
        // Compared after every case, including the refused ones, so an edit that changes the holds
        // without the total shows up at the case that did it.
        EXPECT_EQ(n.one(T, "getTotalTime", {h}), holdSum(*node));
        EXPECT_EQ(n.one(T, "transitionCount", {h}), static_cast<std::int32_t>(c.after.size()));
    }
    // The second of the holds 9 and 8 given by the last case.
    EXPECT_EQ(n.one(T, "getHoldCount", {h, 1}), 8);
    // Outside the list: 0, "" and nothing removed.
    EXPECT_EQ(n.one(T, "getHoldCount", {h, 2}), 0);
    EXPECT_EQ(n.one(T, "getHoldCount", {h, -1}), 0);
    EXPECT_EQ(n.text(T, "getTransition", {h, 5}), "");
    EXPECT_EQ(n.text(T, "getNthTransitionPath", {h, 5}), "");
    EXPECT_EQ(n.text(T, "removeTransitionIdx", {h, 5}), "");
    EXPECT_EQ(n.text(T, "removeTransitionIdx", {h, 0}), "P");
    // Removing P took its hold of 9 out of the total of 17, which leaves the 8 of Q.
    EXPECT_EQ(n.one(T, "getTotalTime", {h}), 8);
    // No switch: a move is stored and refused, also a negative one.
    for (std::int32_t index : {0, -3}) {
        EXPECT_EQ(n.one(T, "setActiveChildIndex", {h, index}), 0);
        EXPECT_EQ(n.one(T, "getActiveChildIndex", {h}), index);
    }
    EXPECT_EQ(n.one(T, "getSwitchReference", {h}), 0);
    // Another kind of node is the failure.
    MGroup group("G");
    EXPECT_TRUE(n.fails(T, "transitionCount", {handle(&group)}));
    // A zero handle fails as well, instead of answering a count of 0.
    EXPECT_TRUE(n.fails(T, "transitionCount", {0}));
}

// The switch sits inside the window and the transitions node beside it, so a move has to reach
// from one branch to the other: it selects a child of the switch and makes the window above it
// visible.
TEST(ActorTransitionNatives, MovesActivateTheTargetAndShowTheWindowAfterTheDeadTime)
{
    Natives n;
    const char* T = "com.tarnwick.ActorTransition";
    MGroup root("Root");
    auto* window = new UIScreenComponent("Window");
    root.AddChild(window);
    auto* sw = new ISwitchNode("Sw");
    window->AddChild(sw);
    for (const char* pose : {"A", "B", "C"})
        sw->AddChild(new MGroup(pose));
    auto* poses = new IActorTransitions("Poses");
    root.AddChild(poses);
    poses->setSwitchTarget(sw, false);
    const std::int32_t h = handle(poses);
    // The list is the dead time at 0, B at 1, "<no_action>" at 2, a name without a matching child
    // at 3 and C at 4. Transition indices are therefore not child indices: transition 4 leads to
    // child 2.
    for (auto [hold, target] : {std::pair{500, ""}, std::pair{1000, "B"}, std::pair{1000, "<no_action>"},
                                std::pair{1000, "Missing"}, std::pair{1000, "C"}})
        n.one(T, "addTransition", {h, hold, n.str(target)});
    EXPECT_EQ(n.one(T, "getSwitchReference", {h}), handle(sw));
    EXPECT_EQ(n.one(T, "getNthTransitionReference", {h, 1}), handle(sw->GetChild(1)));
    // "<no_action>" stands for no node, so it has neither a reference nor a path.
    EXPECT_EQ(n.one(T, "getNthTransitionReference", {h, 2}), 0);
    EXPECT_EQ(n.text(T, "getNthTransitionPath", {h, 2}), "");
    // Inactive: stored and refused.
    EXPECT_EQ(n.one(T, "setActiveChildIndex", {h, 1}), 0);
    EXPECT_EQ(n.one(T, "getActiveChildIndex", {h}), 1);
    // Until this traversal a move is refused even with the switch connected, as the one just
    // before shows.
    root.onActiveTraversal(true);
    // Hidden by hand, so that the table can show which move brings the window back.
    window->show(false);
    struct Move {
        std::int32_t index;
        bool answer;
        std::int32_t activeChild;
        bool windowShown;
    };
    // Move 0 is the dead time: accepted, but the switch stays on the child it had when this table
    // was built and the window stays hidden. Move 1 selects B and shows the window. Moves 2 and 3
    // are refused and leave B active, move 4 selects C, and 7 lies past the end.
    const std::vector<Move> moves = {{0, true, sw->activeIndex(), false}, {1, true, 1, true},
                                     {2, false, 1, true},                  {3, false, 1, true},
                                     {4, true, 2, true},                   {7, false, 2, true}};
    for (const Move& m : moves) {
        SCOPED_TRACE(m.index);
        EXPECT_EQ(n.one(T, "setActiveChildIndex", {h, m.index}), m.answer ? 1 : 0);
        // The requested index is stored even when the move is refused, so after move 7 this reads
        // 7 while the switch is still on child 2.
        EXPECT_EQ(n.one(T, "getActiveChildIndex", {h}), m.index);
        EXPECT_EQ(sw->activeIndex(), m.activeChild);
        EXPECT_EQ(window->isVisible(), m.windowShown);
    }
    root.onActiveTraversal(false);
}

// setControlNode is given a holder node and the name of a pin on it; the pin's node reference
// leads to the node to connect. One pin leads to a switch and the other to a plain group.
TEST(ActorTransitionNatives, ControlNodeOtherThanASwitchIsLoggedAndLeavesNoSwitch)
{
    Natives n;
    const char* T = "com.tarnwick.ActorTransition";
    SceneTest::TestSceneGraph graph;
    graph.InitNew(false);
    MGroup& root = *graph.contentsGroup();
    auto* sw = new ISwitchNode("Sw");
    for (const char* pose : {"A", "B"})
        sw->AddChild(new MGroup(pose));
    root.AddChild(sw);
    root.AddChild(new MGroup("Plain"));
    auto* holder = new MGroup("Holder");
    root.AddChild(holder);
    auto* poses = new IActorTransitions("Poses");
    root.AddChild(poses);
    // The paths start at the holder, so "../Sw" goes up to the contents group and down to its
    // child Sw.
    for (auto [pin, target] : {std::pair{"ToSwitch", "../Sw"}, std::pair{"ToGroup", "../Plain"}}) {
        IPin made(NameAtomTable::intern(pin), propertyDescriptor(PropId::Visible), PinFlag::In);
        made.setNdref(NameAtomTable::intern(target));
        ASSERT_TRUE(holder->GetPinPackage()->addPin(made));
    }
    graph.onActiveTraversal(true);
    const std::int32_t h = handle(poses);
    // Compared as a whole string, so a change to the logged wording breaks this test, while other
    // trace lines are not counted.
    const std::string refused = "IActorTransitions: Attempting to connectToSwitch but Node='Plain' is NOT a Switch!";
    struct Case {
        const char* pin;
        std::size_t logged;
        ISceneGNode* resolved;
    };
    // The order matters. The first ToGroup starts without a switch, ToSwitch connects one, and the
    // second ToGroup shows that a refused node also drops the switch connected before it.
    for (const Case& c : {Case{"ToGroup", 1, nullptr}, Case{"ToSwitch", 0, sw}, Case{"ToGroup", 1, nullptr}}) {
        SCOPED_TRACE(c.pin);
        {
            // Declared before the hook that appends to it, so it is destroyed after the hook.
            // Being inside the loop, it starts empty for each case.
            std::vector<std::string> traces;
            ScopedInstall<DebugTraceHook> hook(&setDebugTraceHook,
                                               [&](const TWString& t) { traces.emplace_back(t.c_str()); });
            n.none(T, "setControlNode", {h, handle(holder), n.str(c.pin)});
            EXPECT_EQ(std::count(traces.begin(), traces.end(), refused), static_cast<std::ptrdiff_t>(c.logged));
        }
        EXPECT_EQ(n.one(T, "getSwitchReference", {h}), handle(c.resolved));
    }
    graph.onActiveTraversal(false);
}

// The cases build on one another: the range is 0 to 5 at first and each call replaces one end of
// what the previous call left.
TEST(FactoryNatives, NumericRangesReadBackAsSet)
{
    Natives n;
    std::unique_ptr<ISceneGNode> owner(makeFactoryNumericNode());
    auto& node = dynamic_cast<IFactoryNumericNode&>(*owner);
    const std::int32_t h = handle(&node);
    const char* F = "com.tarnwick.FactoryNumeric";
    node.numeric().setRange(0.0f, 5.0f);
    struct Case {
        const char* method;
        float value, start, end;
        bool reversed;
    };
    // From 0 to 5, a start of 10 gives 10 to 5, which descends; an end of 20 turns it upward
    // again. Equal ends, 20 to 20, count as descending here. The current value goes to the start
    // after each call, also when it was the end that changed.
    for (const Case& c : {Case{"setStartVal", 10.0f, 10.0f, 5.0f, true}, Case{"setEndVal", 20.0f, 10.0f, 20.0f, false},
                          Case{"setStartVal", 20.0f, 20.0f, 20.0f, true}, Case{"setEndVal", -1.0f, 20.0f, -1.0f, true}}) {
        SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.value));
        // Floats travel to and from the natives as their bit pattern in an int slot, hence bits()
        // here and asFloat() on the way back.
        n.none(F, c.method, {h, Natives::bits(c.value)});
        EXPECT_EQ(Natives::asFloat(n.one(F, "getStartVal", {h})), c.start);
        EXPECT_EQ(Natives::asFloat(n.one(F, "getEndVal", {h})), c.end);
        EXPECT_EQ(Natives::asFloat(n.one(F, "getCurrentValue", {h})), c.start);
        EXPECT_EQ(node.numeric().descending(), c.reversed);
    }
    n.none(F, "setDuration", {h, Natives::bits(2.5f)});
    EXPECT_EQ(Natives::asFloat(n.one(F, "getDuration", {h})), 2.5f);
    EXPECT_EQ(n.one(F, "isPaused", {h}), 0);
    n.none(F, "pause", {h});
    EXPECT_EQ(n.one(F, "isPaused", {h}), 1);
    n.none(F, "resume", {h});
    EXPECT_EQ(n.one(F, "isPaused", {h}), 0);
}

// Writes the path as "x,y x,y". The number of points comes from the node itself and the
// coordinates come from the natives, so the text shows what a script would read at each valid
// index.
std::string pointsOf(Natives& n, std::int32_t h)
{
    std::string out;
    const char* P = "com.tarnwick.FactoryPath2d";
    for (std::int32_t i = 0;; ++i) {
        IFactoryPath2dNode& node = dynamic_cast<IFactoryPath2dNode&>(*NativeInterface::nodeOf(h));
        std::vector<FloatPoint> points;
        node.factory().path().toPoints(points, true);
        if (i >= static_cast<std::int32_t>(points.size()))
            return out;
        // getX and getY answer whole numbers with the fraction cut off towards zero: the inserted
        // point 7.9, -3.5 reads as 7,-3.
        out += (out.empty() ? "" : " ") + std::to_string(n.one(P, "getX", {h, i})) + "," +
            std::to_string(n.one(P, "getY", {h, i}));
    }
}

// Each case gets a fresh node, so unlike the transition cases these are independent of their
// order.
TEST(FactoryNatives, PathEditsKeepTwoPointsAndWaitForAStoppedFactory)
{
    Natives n;
    const char* P = "com.tarnwick.FactoryPath2d";
    struct Case {
        const char* what;
        std::vector<FloatPoint> start;
        bool running;
        std::function<void(std::int32_t)> edit;
        std::string after;
    };
    const std::vector<FloatPoint> five{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {5, 5}};
    const std::vector<FloatPoint> two{{0, 0}, {10, 0}};
    // A path keeps at least two points: removeAllPoints cuts five down to the first two, and
    // removePoint on two does nothing. An index of -1 appends and 0 puts the point in front. On a
    // running factory insertPoint has no effect, while removePoint goes through; indices past the
    // end are ignored.
    const std::vector<Case> cases = {
        {"removeAllPoints of five", five, false, [&](std::int32_t h) { n.none(P, "removeAllPoints", {h}); }, "0,0 10,0"},
        {"removeAllPoints of two", two, false, [&](std::int32_t h) { n.none(P, "removeAllPoints", {h}); }, "0,0 10,0"},
        {"removePoint of two", two, false, [&](std::int32_t h) { n.none(P, "removePoint", {h, 0}); }, "0,0 10,0"},
        {"removePoint(1) of five", five, true, [&](std::int32_t h) { n.none(P, "removePoint", {h, 1}); },
         "0,0 10,10 0,10 5,5"},
        {"removePoint past the end", five, false, [&](std::int32_t h) { n.none(P, "removePoint", {h, 5}); },
         "0,0 10,0 10,10 0,10 5,5"},
        {"insertPoint(-1) stopped", two, false,
         [&](std::int32_t h) { n.none(P, "insertPoint", {h, -1, Natives::bits(7.9f), Natives::bits(-3.5f)}); },
         "0,0 10,0 7,-3"},
        {"insertPoint(0) stopped", two, false,
         [&](std::int32_t h) { n.none(P, "insertPoint", {h, 0, Natives::bits(1.0f), Natives::bits(2.0f)}); },
         "1,2 0,0 10,0"},
        {"insertPoint(-1) running", two, true,
         [&](std::int32_t h) { n.none(P, "insertPoint", {h, -1, Natives::bits(7.0f), Natives::bits(3.0f)}); },
         "0,0 10,0"},
        {"setXY", two, false,
         [&](std::int32_t h) { n.none(P, "setXY", {h, 1, Natives::bits(4.0f), Natives::bits(6.0f)}); }, "0,0 4,6"},
        {"setXY past the end", two, false,
         [&](std::int32_t h) { n.none(P, "setXY", {h, 2, Natives::bits(4.0f), Natives::bits(6.0f)}); }, "0,0 10,0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<ISceneGNode> owner(makeFactoryPath2dNode());
        auto& node = dynamic_cast<IFactoryPath2dNode&>(*owner);
        GeoPath2d path;
        path.fromPoints(c.start, true);
        node.factory().setPath(path);
        // A known duration set before the edit, so the check after it can tell whether removing or
        // adding points altered the total.
        node.factory().setDuration(4.0f);
        // Activating the node is what makes it run; the matching call below stops it before it is
        // destroyed at the end of the turn.
        if (c.running)
            node.onActiveTraversal(true);
        const std::int32_t h = handle(&node);
        c.edit(h);
        EXPECT_EQ(pointsOf(n, h), c.after);
        // The duration stays and spreads over the segments.
        EXPECT_EQ(Natives::asFloat(n.one(P, "getDuration", {h})), 4.0f);
        if (c.running)
            node.onActiveTraversal(false);
    }
    // Outside the path: zeros.
    std::unique_ptr<ISceneGNode> owner(makeFactoryPath2dNode());
    const std::int32_t h = handle(owner.get());
    EXPECT_EQ(Natives::asFloat(n.one(P, "getSegmentDuration", {h, 9})), 0.0f);
    // An index outside the path still gives an object, with its x at 0.
    const std::int32_t pt = n.one(P, "getPt", {h, 9});
    EXPECT_EQ(getObjectFloatField(*n.vm, pt, NameAtomTable::intern("x")), 0.0f);
    EXPECT_EQ(n.one(P, "getX", {h, -1}), 0);
}

// The motion scene's "Mover" walks (0, 0), (3, 0), (3, 1) over 4 s.
TEST(FactoryNatives, PathEditsOnTheMotionSceneRunningAndStopped)
{
    TWTest::TempFolder folder("tw-path-edit-");
    int status = 0;
    // The scene file is written by a Python script into a temporary folder, so the test needs
    // python3 on the path. Quoting the arguments keeps paths with spaces in one piece.
    TWTest::runCommand("python3 " + TWTest::shellQuote(std::string(TW_TEST_SOURCE_DIR) + "/../visuals/path_scenes.py") +
                           " motion " + TWTest::shellQuote(folder.path()),
                       &status);
    ASSERT_EQ(status, 0);
    std::ifstream in(folder.path() + "/TW/Tests/Motion.irt", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Opening a missing file gives an empty string rather than an error, so this is where a scene
    // that was not written stops the test.
    ASSERT_GT(bytes.size(), 1u);

    Natives n;
    const char* P = "com.tarnwick.FactoryPath2d";
    const VisualNodeFactories visuals;
    ISceneGraphFactory factory;
    struct Case {
        const char* what;
        bool running;
        std::function<void(std::int32_t)> edit;
        std::string after;
    };
    // Packs a point for the natives: first is the bit pattern of x, second that of y.
    const auto at = [](float x, float y) { return std::pair{Natives::bits(x), Natives::bits(y)}; };
    // Starting from 0,0 3,0 3,1, the removals and setXY give their result on a running factory
    // too. Only the insertion depends on the state: stopped it adds 5,1 at the end, running it
    // leaves the three points.
    const std::vector<Case> cases = {
        {"as loaded", false, [](std::int32_t) {}, "0,0 3,0 3,1"},
        {"insertPoint(-1) stopped", false,
         [&](std::int32_t h) { n.none(P, "insertPoint", {h, -1, at(5, 1).first, at(5, 1).second}); },
         "0,0 3,0 3,1 5,1"},
        {"insertPoint(-1) running", true,
         [&](std::int32_t h) { n.none(P, "insertPoint", {h, -1, at(5, 1).first, at(5, 1).second}); },
         "0,0 3,0 3,1"},
        {"removePoint(1) running", true, [&](std::int32_t h) { n.none(P, "removePoint", {h, 1}); }, "0,0 3,1"},
        {"removePoint(1) stopped", false, [&](std::int32_t h) { n.none(P, "removePoint", {h, 1}); }, "0,0 3,1"},
        {"removeAllPoints running", true, [&](std::int32_t h) { n.none(P, "removeAllPoints", {h}); }, "0,0 3,0"},
        {"setXY stopped", false,
         [&](std::int32_t h) { n.none(P, "setXY", {h, 2, at(3, 4).first, at(3, 4).second}); }, "0,0 3,0 3,4"},
        {"setXY running", true,
         [&](std::int32_t h) { n.none(P, "setXY", {h, 0, at(-2, 0).first, at(-2, 0).second}); }, "-2,0 3,0 3,1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Loaded anew for each case, so an edit cannot carry over into the next one.
        IScene graph("Motion");
        graph.setFactory(&factory);
        {
            // A first read for its error text: the load itself reports only failure.
            IScene probe("Motion");
            probe.setFactory(&factory);
            MemStorage in(bytes, false);
            try {
                probe.readFile(in);
            } catch (const IException& e) {
                FAIL() << e.toString().c_str();
            }
        }
        // The probe read its own storage; the real load gets a second one over the same bytes and
        // so starts at the beginning.
        MemStorage storage(bytes, false);
        ASSERT_TRUE(graph.LoadSceneFromStorage(storage, nullptr));
        // The cast gives null when the child is missing and also when it is another kind of node;
        // the assertion covers both.
        auto* mover = dynamic_cast<IFactoryPath2dNode*>(graph.FindChild(-1, NameAtomTable::intern("Mover")));
        ASSERT_NE(mover, nullptr);
        if (c.running)
            mover->onActiveTraversal(true);
        const std::int32_t h = handle(mover);
        c.edit(h);
        EXPECT_EQ(pointsOf(n, h), c.after);
        // The scene's duration stays and is spread again over the segments.
        EXPECT_EQ(Natives::asFloat(n.one(P, "getDuration", {h})), 4.0f);
        // Adds up the segments' own durations. With the point at 5,1 inserted there are three
        // segments instead of two, and their sum still has to be 4. The float comparison allows
        // for rounding in the parts.
        float spread = 0;
        for (std::int32_t i = 0; i < n.one(P, "getNumSegments", {h}); ++i)
            spread += Natives::asFloat(n.one(P, "getSegmentDuration", {h, i}));
        EXPECT_FLOAT_EQ(spread, 4.0f);
        if (c.running)
            mover->onActiveTraversal(false);
    }
}

// What differs between the script classes that hold connections. make returns a new node that the
// caller owns, list reaches the native list directly so that results can be checked without going
// through the natives, and the three names are the spellings each class uses.
struct ConnectorCase {
    const char* cls;
    std::function<ISceneGNode*()> make;
    std::function<const ConnSpecList&(ISceneGNode*)> list;
    const char* get;
    const char* count;
    const char* removeAll;
};

// The underscores are not uniform: FactoryPath2d has one only on its removal, Connector on all
// three names, FactoryNumeric on none. The names used directly in the test, _addConnectionObj and
// _removeConnection, are the same for the three classes.
std::vector<ConnectorCase> connectionClasses()
{
    // The written return types are needed: without them the lambdas would return a copy of the
    // list, and the reference handed out by std::function would point to a temporary that is
    // already gone.
    return {
        {"com.tarnwick.FactoryNumeric", [] { return makeFactoryNumericNode(); },
         [](ISceneGNode* n) -> const ConnSpecList& { return dynamic_cast<IFactoryNumericNode*>(n)->connections().specs(); },
         "getConnection", "getNumConnections", "removeAllConnections"},
        {"com.tarnwick.FactoryPath2d", [] { return makeFactoryPath2dNode(); },
         [](ISceneGNode* n) -> const ConnSpecList& { return dynamic_cast<IFactoryPath2dNode*>(n)->connections().specs(); },
         "getConnection", "getNumConnections", "_removeAllConnections"},
        {"com.tarnwick.Connector", [] { return new IPinConnectionsNode("Wiring"); },
         [](ISceneGNode* n) -> const ConnSpecList& { return dynamic_cast<IPinConnectionsNode*>(n)->connSpecs(); },
         "_getConnection", "_getNumConnections", "_removeAllConnections"},
    };
}

// Runs the same steps on each class: add two connections as script objects, read them back, remove
// one, then remove the rest.
TEST(ConnectorNatives, ListsAreReplacedWholeAndConnectionsRoundTripFieldByField)
{
    Natives n;
    // The script class of the connection objects is loaded and initialised before connSpecToScript
    // makes the first one.
    n.vm->loader().initClass(n.vm->loader().LoadClassFile(NameAtomTable::intern("com.tarnwick.Connection"), {}), {});
    for (const ConnectorCase& c : connectionClasses()) {
        SCOPED_TRACE(c.cls);
        std::unique_ptr<ISceneGNode> node(c.make());
        const std::int32_t h = handle(node.get());
        // The values of the first connection differ from one another, so two swapped fields would
        // show; the second one covers the empty expression.
        ConnSpec first(TWString("Src"), TWString("Value"), TWString("Dst"), TWString("X"), 0x6, 2.5f, -1.0f,
                       TWString("v*2"));
        ConnSpec second(TWString("S2"), TWString("P2"), TWString("D2"), TWString("Q2"), 0x1, 0.5f, 3.0f, TWString());
        for (const ConnSpec* spec : {&first, &second})
            n.none(c.cls, "_addConnectionObj", {h, connSpecToScript(spec, *n.vm)});
        ASSERT_EQ(n.one(c.cls, c.count, {h}), 2);
        // Each read back as an object and read in again gives the same connection.
        for (std::int32_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            const std::int32_t obj = n.one(c.cls, c.get, {h, i});
            // Turns the script object back into a ConnSpec, so the fields are compared after
            // passing through both conversions.
            std::unique_ptr<ConnSpec> back = connSpecFromScript(*n.vm, obj);
            ASSERT_TRUE(back);
            const ConnSpec& want = i == 0 ? first : second;
            EXPECT_EQ(back->fromName, want.fromName);
            EXPECT_EQ(back->fromPin, want.fromPin);
            EXPECT_EQ(back->toName, want.toName);
            EXPECT_EQ(back->toPin, want.toPin);
            EXPECT_EQ(back->ioflags, want.ioflags);
            EXPECT_EQ(back->scale, want.scale);
            EXPECT_EQ(back->offset, want.offset);
            EXPECT_EQ(back->expr, want.expr);
        }
        // Past the count: an object with its fields unset.
        const std::int32_t unset = n.one(c.cls, c.get, {h, 2});
        ASSERT_NE(unset, 0);
        EXPECT_EQ(getObjectField(*n.vm, unset, NameAtomTable::intern("m_fromNodeName")), 0);
        // An index past the end removes nothing, so both connections are still there.
        n.none(c.cls, "_removeConnection", {h, 5});
        EXPECT_EQ(c.list(node.get()).size(), 2u);
        n.none(c.cls, "_removeConnection", {h, 0});
        ASSERT_EQ(c.list(node.get()).size(), 1u);
        // After index 0 is removed the second connection moves up into its place, unchanged.
        EXPECT_EQ(c.list(node.get())[0], second);
        n.none(c.cls, c.removeAll, {h});
        EXPECT_EQ(n.one(c.cls, c.count, {h}), 0);
    }
}

// Connections added by their four names get defaults for the rest, and the longer form sets every
// field.
TEST(ConnectorNatives, AddConnectionGivesItsFlagsAndAStoppedConnectorKeepsIt)
{
    Natives n;
    IPinConnectionsNode connector("Wiring");
    n.none("com.tarnwick.Connector", "_addConnection",
           {handle(&connector), n.str("A"), n.str("Out"), n.str("B"), n.str("In")});
    ASSERT_EQ(connector.connSpecs().size(), 1u);
    // The connector's _addConnection stores flags of 0x18 and a scale of 1.
    EXPECT_EQ(connector.connSpecs()[0].ioflags, 0x18u);
    EXPECT_EQ(connector.connSpecs()[0].scale, 1.0f);
    // The connector was not activated, so the connection is only stored and none is live.
    EXPECT_EQ(connector.liveConnectionCount(), 0u);

    std::unique_ptr<ISceneGNode> owner(makeFactoryNumericNode());
    const char* F = "com.tarnwick.FactoryNumeric";
    n.none(F, "addConnection", {handle(owner.get()), n.str("A"), n.str("Out"), n.str("B"), n.str("In")});
    // The native takes scale, offset, expression and then flags, while the ConnSpec constructor
    // compared below takes flags, scale, offset and then expression. The 4 at the end here is
    // therefore the first value after the names there.
    n.none(F, "addConnection2", {handle(owner.get()), n.str("A"), n.str("Out"), n.str("C"), n.str("In"),
                                 Natives::bits(3.0f), Natives::bits(1.0f), n.str("v+1"), 4});
    const ConnSpecList& specs = dynamic_cast<IFactoryNumericNode&>(*owner).connections().specs();
    ASSERT_EQ(specs.size(), 2u);
    EXPECT_EQ(specs[0], ConnSpec(TWString("A"), TWString("Out"), TWString("B"), TWString("In")));
    EXPECT_EQ(specs[1], ConnSpec(TWString("A"), TWString("Out"), TWString("C"), TWString("In"), 4, 3.0f, 1.0f,
                                 TWString("v+1")));
    // The connector keeps connections too, but the natives of FactoryNumeric accept only their own
    // kind of node, so its handle makes the call fail.
    EXPECT_TRUE(n.fails(F, "getNumConnections", {handle(&connector)}));
}

} // namespace
} // namespace NativesTest
