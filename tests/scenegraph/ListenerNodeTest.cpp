// The listener node: made for class 82, the handler bits it probes on
// activation, the events it turns into script calls (inside its component's
// rectangle or not), notifications that stop at it, and its answers to the
// component's cursor, focus and command questions.
#include "SceneGraphDoubles.h"
#include "scenegraph/IListenerNode.h"
#include "scenegraph/IVisitor.h"
#include "scenegraph/MBehavior.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/SceneEvents.h"
#include "support/TestInterpreter.h"
#include "support/TestSceneGraph.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace SceneTest;

namespace {

// The rectangle is given by its edges, not by a size: x runs from 100 up to but not including 200,
// so a point at x = 200 is already outside. The button test depends on these numbers.
class Component : public MGroup, public IScreenComponent {
public:
    explicit Component(const char* name) : MGroup(name) {}
    IRect desktopRect() const override { return {100, 100, 200, 150}; }
    bool setFocus(bool) override { return true; }
};

// Contents > Button (a component) > L (the listener), in a graph with a script.
struct ListenerWorld {
    // Without a script the class list stays unset, and scriptClass() is still 0 after activation.
    // The graph is left inactive, so a test can install its script methods with answer() before it
    // calls Activate.
    explicit ListenerWorld(bool withScript = true)
    {
        if (withScript)
            graph.setClassList({KeyAssetClass{atom("Lesson"), 1, true}});
        auto* contents = new MGroup("Contents");
        graph.AddChild(contents);
        contents->AddChild(button = new Component("Button"));
        button->AddChild(listener = new IListenerNode("L"));
        // Its script methods are named after its handler prefix; "L" stands for it here.
        listener->bindToScene(0x21, &graph);
        prefix = listener->handlerPrefix().text();
    }
    // "<method> <args>" of every call; nodes as their names, an event handle as
    // "E" (its kinds are in seenKinds), no value as "-".
    std::vector<std::string> calls() const
    {
        std::vector<std::string> out;
        for (const TestRuntime::Call& c : w.runtime.calls) {
            // rfind with position 0 matches only at the start, so this is a "begins with" test.
            // Methods without the prefix keep their full name.
            std::string line = c.method.rfind(prefix, 0) == 0 ? "L" + c.method.substr(prefix.size()) : c.method;
            for (const IVariant& a : c.args) {
                // The order of the checks matters: a node is printed by name before its raw value
                // is looked at. Integers from 0x40000000 up are taken for event handles, so a test
                // cannot see a plain number that large.
                if (ISceneGNode* n = nodeFromValue(a))
                    line += " " + n->name().text();
                else if (a.isNull())
                    line += " -";
                else if (a.type() == IVariant::TInt && a.toInt() >= 0x40000000)
                    line += " E";
                else
                    line += " " + a.toString().std();
            }
            out.push_back(line);
        }
        return out;
    }
    // The answer of the script method "L<suffix>".
    void answer(const char* method, IVariant value)
    {
        // method + 1 steps over the leading "L", so "LOnButton" is stored under the prefix
        // followed by "OnButton"; the name must not be empty. A second answer for the same method
        // replaces the first, along with any wrapper recordEvents put around it.
        w.runtime.handlers[prefix + (method + 1)] = [value](const std::vector<IVariant>&) { return value; };
    }
    // The event handle is resolved while the call runs: the recorded line is made then.
    void recordEvents()
    {
        // Only handlers present now are wrapped, so call this after the answers are set. The
        // wrappers keep a pointer to this object, which must therefore not be copied or moved
        // afterwards.
        for (auto& [name, handler] : w.runtime.handlers) {
            // The copy is needed because the next statement overwrites the map entry; a wrapper
            // that referred to the entry would call itself without end.
            Handler inner = handler;
            handler = [this, inner](const std::vector<IVariant>& args) {
                if (args.size() > 1)
                    if (IEvent* e = EventHandleScope::resolve(args[1].toInt()))
                        seenKinds.push_back(e->kind());
                return inner(args);
            };
        }
    }
    using Handler = TestRuntime::Handler;

    // Members are destroyed in reverse order, so the graph goes before the world it was used with.
    // Keep w declared first.
    GraphWorld w;
    TestSceneGraph graph{"Lesson"};
    Component* button = nullptr;
    IListenerNode* listener = nullptr;
    std::vector<std::int32_t> seenKinds;
    std::string prefix;
};

IEvent keyEvent(std::int32_t kind, std::int32_t key, std::int32_t x, std::int32_t y)
{
    return IEvent(kind, key, 0, false, x, y);
}

} // namespace

TEST(ListenerNode, TheFactoryMakesItForClass82AndCopiesKeepTheHandlerWord)
{
    // No graph is involved here: the node is activated by hand, and the word goes from 0 to all
    // bits but 0x20.
    ISceneGraphFactory factory;
    std::unique_ptr<ISceneGNode> made(factory.CreateNode(82, "L"));
    auto* listener = dynamic_cast<IListenerNode*>(made.get());
    ASSERT_TRUE(listener);
    EXPECT_EQ(listener->GetClassDescription()->category(), NodeCategory::Behavior);
    EXPECT_EQ(listener->handlerWord(), 0u);
    listener->onActiveTraversal(true);
    EXPECT_EQ(listener->handlerWord(), ~0x20u);
    std::unique_ptr<ISceneGNode> copy(listener->Clone());
    // The copy itself was never activated, so its word can only have come from the original.
    EXPECT_EQ(static_cast<IListenerNode*>(copy.get())->handlerWord(), ~0x20u);
    void* out = nullptr;
    EXPECT_EQ(listener->QueryInterface(QueryKind::Behavior, &out), 0);
    // With several base classes each interface lies at its own address inside the object. The
    // returned pointer has to equal the cast to that very base, as the caller will cast it back
    // from void*.
    EXPECT_EQ(out, static_cast<MBehavior*>(listener));
    EXPECT_EQ(listener->QueryInterface(QueryKind::CommandTarget, &out), 0);
    EXPECT_EQ(out, static_cast<ICommandTarget*>(listener));

    struct Visits : IVisitor {
        void visit(ISceneGNode*) override { seen.push_back("node"); }
        void visitListenerNode(ISceneGNode*) override { seen.push_back("listener"); }
        std::vector<std::string> seen;
    } visits;
    listener->accept(visits);
    // Exactly one entry shows that accept goes straight to the listener method and does not also
    // visit it as a plain node.
    EXPECT_EQ(visits.seen, std::vector<std::string>{"listener"});
}

TEST(ListenerNode, ActivationProbesTheScriptButNeverTheCommandBit)
{
    struct Row {
        std::vector<const char*> methods;
        std::uint32_t word;
    };
    // Bits start set and are cleared for methods the script lacks. With none of them, 0x20, 0x10,
    // 0x04 and 0x80 go, leaving 0xFFFFFF4B. The second row keeps 0x20 and 0x10, the third keeps
    // 0x04 and 0x80. OnCommand is missing in the first two rows, yet no further bit is cleared for
    // it.
    const Row rows[] = {
        {{}, ~(0x20u | 0x10u | 0x04u | 0x80u)},
        {{"LOnFocusChange", "LOnSetCursor"}, ~(0x04u | 0x80u)},
        {{"LOnBrowseOver", "LOnMessage", "LOnCommand"}, ~(0x20u | 0x10u)},
    };
    for (const Row& r : rows) {
        ListenerWorld l;
        for (const char* m : r.methods)
            l.answer(m, IVariant(true));
        l.graph.Activate(true);
        // Without a script class the probes would have nothing to ask, and the comparison below
        // would prove little.
        ASSERT_NE(l.graph.scriptClass(), 0);
        EXPECT_EQ(l.listener->handlerWord(), r.word);
    }
}

TEST(ListenerNode, ButtonEventsInsideTheComponentOrOfTheLeftButtonCallOnButton)
{
    ListenerWorld l;
    l.answer("LOnButton", IVariant(true));
    l.graph.Activate(true);
    ISceneGNode* target = l.button;
    // The runtime's mouse target is what arrives as the third script argument, checked below. The
    // browse test leaves it unset and gets an empty value there.
    l.w.runtime.mouseTarget = target;
    l.recordEvents();
    struct Row {
        std::int32_t kind, key, x, y;
        bool called;
    };
    const Row rows[] = {
        {EventKind::ButtonDown, 2, 150, 120, true},   // right button inside
        {EventKind::ButtonDown, 2, 200, 120, false},  // right edge is outside
        {EventKind::ButtonDown, 2, 10, 10, false},    // right button outside
        {EventKind::ButtonDown, 1, 10, 10, true},     // the left button anywhere
        {EventKind::Character, 'a', 100, 100, true},  // top-left corner is inside
        {EventKind::DoubleClickUp, 1, 0, 0, true},    // up after a double click
        {EventKind::Wheel, 120, 150, 120, false},     // not a button
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.kind) + "/" + std::to_string(r.key) + " at " + std::to_string(r.x));
        l.w.runtime.calls.clear();
        IEvent e = keyEvent(r.kind, r.key, r.x, r.y);
        // A consumed event returns the listener itself, and one that is not consumed returns null.
        // The script answers true throughout, so a null here means that the method was not called.
        EXPECT_EQ(l.listener->HandleEvent(&e), r.called ? l.listener : nullptr);
        EXPECT_EQ(l.calls().size(), r.called ? 1u : 0u);
    }
    l.w.runtime.calls.clear();
    l.seenKinds.clear();
    IEvent press = keyEvent(EventKind::ButtonDown, 1, 0, 0);
    l.listener->HandleEvent(&press);
    // ButtonDown is kind 0. The kind was read through the handle while the call was running, which
    // is the only time the handle resolves.
    EXPECT_EQ(l.seenKinds, std::vector<std::int32_t>{0});
    // This refers into the runtime's call list, so it must not be used once another event has been
    // handled or the list cleared.
    const auto& call = l.w.runtime.calls.at(0);
    ASSERT_EQ(call.args.size(), 4u);
    EXPECT_EQ(nodeFromValue(call.args[0]), l.listener);
    EXPECT_EQ(nodeFromValue(call.args[2]), l.button);
    EXPECT_TRUE(call.args[3].isNull() || nodeFromValue(call.args[3]) == nullptr);
    // Once the call is over the event's handle names nothing.
    EXPECT_EQ(EventHandleScope::resolve(call.args[1].toInt()), nullptr);

    // Keys of the edit control count anywhere; a false answer consumes nothing.
    l.w.runtime.keyEditControl = l.button;
    // The point (10, 10) is outside the component and 'K' is not the left button, so only the edit
    // control makes this event count.
    IEvent key = keyEvent(EventKind::ButtonDown, 'K', 10, 10);
    EXPECT_EQ(l.listener->HandleEvent(&key), l.listener);
    l.answer("LOnButton", IVariant(false));
    EXPECT_EQ(l.listener->HandleEvent(&key), nullptr);
}

TEST(ListenerNode, BrowseEventsAndTheOverBit)
{
    ListenerWorld l;
    l.answer("LOnBrowseEnter", IVariant());
    l.answer("LOnBrowseLeave", IVariant());
    l.graph.Activate(true);
    l.recordEvents();
    struct Row {
        std::int32_t kind;
        const char* method;
        bool consumed;
    };
    // Kinds 7 and 11 both lead to the enter method, 8 and 12 to the leave method. The script's
    // empty answer still consumes them, and so does a position of (5, 5), outside the component.
    // Kind 6 is passed over because this script has no method for it.
    const Row rows[] = {{6, nullptr, false},          {7, "LOnBrowseEnter", true}, {11, "LOnBrowseEnter", true},
                        {8, "LOnBrowseLeave", true},  {12, "LOnBrowseLeave", true}, {2, nullptr, false},
                        {19, nullptr, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.kind);
        l.w.runtime.calls.clear();
        l.seenKinds.clear();
        IEvent e(r.kind, 0, 0, false, 5, 5);
        EXPECT_EQ(l.listener->HandleEvent(&e) != nullptr, r.consumed);
        EXPECT_EQ(l.calls(), r.method ? std::vector<std::string>{std::string(r.method) + " L E - -"}
                                      : std::vector<std::string>{});
        EXPECT_EQ(l.seenKinds, r.method ? std::vector<std::int32_t>{r.kind} : std::vector<std::int32_t>{});
    }
    // With "OnBrowseOver" in the script, kind 6 calls it and is consumed.
    ListenerWorld over;
    over.answer("LOnBrowseOver", IVariant());
    over.graph.Activate(true);
    IEvent e(EventKind::BrowseOver, 0, 0, false, 5, 5);
    EXPECT_EQ(over.listener->HandleEvent(&e), over.listener);
    // The list was not cleared after activation, so only the last call is looked at, and only its
    // beginning.
    EXPECT_EQ(over.calls().back().rfind("LOnBrowseOver L", 0), 0u);
}

TEST(ListenerNode, InactiveOrDisabledItConsumesNothingAndNotificationsStillStop)
{
    ListenerWorld l;
    l.answer("LOnMessage", IVariant(true));
    l.answer("LOnButton", IVariant(true));
    // Inside the component, with a script that answers true: once active the listener would take
    // this press, so each null below comes from its state.
    IEvent press = keyEvent(EventKind::ButtonDown, 1, 150, 120);
    // Not yet active.
    EXPECT_EQ(l.listener->HandleEvent(&press), nullptr);
    l.graph.Activate(true);
    SceneNotification n;
    n.name = atom("Ping");
    n.sender = l.button;
    n.count = 3;
    n.data = IVariant("x");
    l.w.runtime.calls.clear();
    l.listener->BubbleNotification(n);
    EXPECT_FALSE(n.continues);
    // The arguments after the listener are the notification's name, sender, count and data, in
    // that order.
    EXPECT_EQ(l.calls(), std::vector<std::string>{"LOnMessage L Ping Button 3 x"});

    l.listener->SetInputEnabled(false);
    l.w.runtime.calls.clear();
    SceneNotification again;
    again.name = atom("Ping");
    l.listener->BubbleNotification(again);
    // Disabled input suppresses the script call but not the stop: the notification still goes no
    // further.
    EXPECT_FALSE(again.continues);
    EXPECT_EQ(l.listener->HandleEvent(&press), nullptr);
    EXPECT_TRUE(l.calls().empty());
}

TEST(ListenerNode, CursorFocusAndCommandAnswers)
{
    // Without a script object nothing useful is offered.
    {
        ListenerWorld bare(false);
        bare.graph.Activate(true);
        EXPECT_EQ(bare.graph.scriptClass(), 0);
        EXPECT_EQ(bare.listener->cursorQuery(), 0);
        // With no script to ask, a focus change is allowed, whereas the cursor query gives 0.
        EXPECT_TRUE(bare.listener->focusChangeQuery(true));
        ToolCommand command("Go.now", bare.button);
        // "OnCommand" is offered but the empty answer takes nothing.
        EXPECT_FALSE(bare.listener->takeCommand(command));
    }
    ListenerWorld l;
    l.answer("LOnSetCursor", IVariant(7));
    l.answer("LOnFocusChange", IVariant(false));
    l.answer("LOnCommand", IVariant(true));
    // Before the first activation nothing is answered or taken.
    ToolCommand command("Go.now", l.button);
    EXPECT_FALSE(l.listener->takeCommand(command));
    EXPECT_EQ(l.listener->cursorQuery(), 0);
    l.graph.Activate(true);
    l.w.runtime.mouseTarget = l.button;
    l.w.runtime.calls.clear();
    EXPECT_EQ(l.listener->cursorQuery(), 7);
    EXPECT_FALSE(l.listener->focusChangeQuery(true));
    EXPECT_TRUE(l.listener->takeCommand(command));
    // The command "Go.now" reaches the script as "Go". The extra parentheses keep the preprocessor
    // from splitting the macro's arguments at the commas inside the braces.
    EXPECT_EQ(l.calls(), (std::vector<std::string>{"LOnSetCursor L Button -", "LOnFocusChange L true",
                                                   "LOnCommand L Go Button"}));
    l.answer("LOnCommand", IVariant(false));
    EXPECT_FALSE(l.listener->takeCommand(command));
    EXPECT_FALSE(l.listener->thirdQuery());
}
