// The scene graph's script class through the interpreter: made on activation,
// "onSceneLoaded" broadcast once, released on deactivation and destruction,
// failures logged as the graph goes on; the graph's own script handlers.
#include "SceneGraphDoubles.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace SceneTest;

namespace {

// The project name and the graph's name together form the class name the interpreter is asked for,
// here "Mathematics.Lesson". The class list must not be empty, since a graph without one makes no
// script class.
std::unique_ptr<TestSceneGraph> scriptedGraph(const char* name = "Lesson")
{
    auto graph = std::make_unique<TestSceneGraph>(name);
    graph->setProjectName(atom("Mathematics"));
    graph->setClassList({{atom("Lesson"), 3, true}, {atom("com.tarnwick.Util"), 1, false}});
    return graph;
}

using Strings = std::vector<std::string>;

} // namespace

TEST(SceneGraphScript, TheScriptClassIsMadeFromTheClassListAndAnnounced)
{
    GraphWorld w;
    auto graph = scriptedGraph();
    ASSERT_TRUE(graph->createOvoClassRef());
    // The order is fixed: the class is created first, and the handle that comes back, 41, is what
    // the broadcast carries and what scriptClass() then returns.
    EXPECT_EQ(w.ovo.calls, (Strings{"create Mathematics.Lesson 1", "broadcast Lesson 41"}));
    EXPECT_EQ(graph->scriptClass(), 41);
    // The cast turns the graph's address into that of its ISceneFile base, the type under which
    // the interpreter is given the graph.
    EXPECT_EQ(w.ovo.createdFor, static_cast<ISceneFile*>(graph.get()));
    ASSERT_EQ(w.ovo.passedClasses.size(), 2u);
    EXPECT_EQ(w.ovo.passedClasses[1].name, atom("com.tarnwick.Util"));
    // Made once: a second call finds it.
    EXPECT_TRUE(graph->createOvoClassRef());
    EXPECT_EQ(w.ovo.calls.size(), 2u);
}

// Three reasons for making nothing are tried: no class list, an interpreter that is not usable,
// and no interpreter at all. In each the answer is true, because having nothing to make does not
// count as a failure.
TEST(SceneGraphScript, NothingIsMadeWithoutClassesOrAUsableInterpreter)
{
    GraphWorld w;
    auto empty = std::make_unique<TestSceneGraph>();
    EXPECT_TRUE(empty->createOvoClassRef());
    w.ovo.usable = false;
    auto stopping = scriptedGraph();
    EXPECT_TRUE(stopping->createOvoClassRef());
    w.runtime.ovo = nullptr;
    // Made usable again so that the missing interpreter is the only thing left that can stop the
    // class from being made.
    w.ovo.usable = true;
    EXPECT_TRUE(stopping->createOvoClassRef());
    EXPECT_TRUE(w.ovo.calls.empty());
    EXPECT_EQ(stopping->scriptClass(), 0);
}

TEST(SceneGraphScript, FailuresAreLoggedAndTheGraphGoesOn)
{
    // The return value and the broadcast vary independently. An IException gives false and no
    // broadcast, another exception gives true and no broadcast, and a zero handle gives true with
    // a broadcast that carries 0. Only the two exceptions are logged.
    GraphWorld w;
    struct Case {
        TestInterpreter::Create create;
        bool answer;
        const char* category;
        const char* text;
        Strings calls;
    };
    for (const Case& c :
         {Case{TestInterpreter::Create::ThrowIException, false, "RT", "Class Lesson not found",
               {"create Mathematics.Lesson 1"}},
          Case{TestInterpreter::Create::ThrowOther, true, "Script", "Crash loading script for Lesson",
               {"create Mathematics.Lesson 1"}},
          // A class that cannot be had gives no handle; waiting scripts still hear of the graph.
          Case{TestInterpreter::Create::Zero, true, nullptr, nullptr,
               {"create Mathematics.Lesson 1", "broadcast Lesson 0"}}}) {
        SCOPED_TRACE(c.answer);
        w.ovo.calls.clear();
        w.ovo.create = c.create;
        // The format puts category, class and method into the line itself, which is what allows
        // the search for those parts further down. The capture is made anew for each case, so its
        // lines belong to that case alone.
        TWTest::LogCapture log("", 0x1FF, LogFormat::Category | LogFormat::Class | LogFormat::Method);
        auto graph = scriptedGraph();
        EXPECT_EQ(graph->createOvoClassRef(), c.answer);
        EXPECT_EQ(graph->scriptClass(), 0);
        EXPECT_EQ(w.ovo.calls, c.calls);
        // The case without a text must leave the loop here: its category and text are null
        // pointers, and the search below would build strings from them.
        if (!c.text) {
            EXPECT_TRUE(log->lines().empty());
            continue;
        }
        ASSERT_EQ(log->lines().size(), 1u);
        EXPECT_EQ(log->levels()[0], LogLevel::Error);
        const std::string line = log->lines()[0];
        for (const char* part : {c.category, "SceneGraph", "createOvoClassRef", c.text})
            EXPECT_NE(line.find(part), std::string::npos) << line;
    }
}

// The argument of Activate decides whether scripts take part. With false the graph and its
// children become active but the interpreter is not called; with true the script class is made as
// well.
TEST(SceneGraphScript, ActivationMakesTheClassOnlyForTheUpdateTraversal)
{
    GraphWorld w;
    auto graph = scriptedGraph();
    auto* child = new MGroup("Child");
    graph->AddChild(child);

    EXPECT_TRUE(graph->Activate(false));
    EXPECT_TRUE(graph->isActive());
    EXPECT_TRUE(child->isActive());
    EXPECT_FALSE(graph->updateTraversal());
    EXPECT_TRUE(w.ovo.calls.empty());
    // Deactivated in between, so that the next activation starts from an inactive graph. No class
    // was made, so there is none to release and the interpreter's list stays empty.
    EXPECT_TRUE(graph->Deactivate());

    EXPECT_TRUE(graph->Activate(true));
    EXPECT_TRUE(graph->updateTraversal());
    EXPECT_EQ(graph->scriptClass(), 41);
    // Activating a graph that is already active succeeds and keeps the class it has, so handle 41
    // is not replaced by a new one.
    EXPECT_TRUE(graph->Activate(true));
    // "onSceneLoaded" went out once.
    EXPECT_EQ(w.ovo.calls, (Strings{"create Mathematics.Lesson 1", "broadcast Lesson 41"}));
    // The record holds true for an activation and false for a deactivation, not the argument
    // passed: Activate(false), Deactivate and two times Activate(true) give true, false, true,
    // true.
    EXPECT_EQ(graph->activations, (std::vector<bool>{true, false, true, true}));
}

TEST(SceneGraphScript, DeactivationReleasesTheClassOnceAndClearsGlobalsAndDemoMode)
{
    GraphWorld w;
    auto graph = scriptedGraph();
    auto* contents = new MGroup("Contents");
    graph->AddChild(contents);
    graph->setContentsGroup(contents);
    // Registers the contents group in the table of global nodes. That entry is the single
    // reference counted below, and it goes away when deactivation empties the table.
    graph->FindStandardGroups();
    graph->Activate(true);
    graph->setDemoMode(true);
    EXPECT_TRUE(graph->isDemoMode());
    EXPECT_EQ(contents->referenceCount(), 1);

    EXPECT_TRUE(graph->Deactivate());
    EXPECT_FALSE(graph->isActive());
    EXPECT_FALSE(contents->isActive());
    EXPECT_FALSE(graph->isDemoMode());
    EXPECT_FALSE(graph->updateTraversal());
    EXPECT_EQ(graph->scriptClass(), 0);
    EXPECT_TRUE(graph->globalNodes().empty());
    EXPECT_EQ(contents->referenceCount(), 0);
    EXPECT_EQ(w.ovo.calls.back(), "release 41");

    // A second deactivation finds no class to release.
    const std::size_t before = w.ovo.calls.size();
    EXPECT_TRUE(graph->Deactivate());
    EXPECT_EQ(w.ovo.calls.size(), before);

    // The destructor releases a class still held.
    graph->Activate(true);
    // The second activation made a new class with handle 42, so the release seen here cannot be
    // mistaken for the earlier one of 41.
    graph.reset();
    EXPECT_EQ(w.ovo.calls.back(), "release 42");
}

TEST(SceneGraphScript, TheGraphsOwnHandlersGoThroughTheRuntimeByTheirPlainNames)
{
    GraphWorld w;
    auto graph = scriptedGraph();
    auto* origin = new MGroup("Origin");
    graph->AddChild(origin);
    // Only OnMessage has a handler. That is what HasMethod reports, while invokeHandler passes
    // OnCommand and OnEnter on to the runtime all the same.
    w.runtime.handlers["OnMessage"] = [](const std::vector<IVariant>&) { return IVariant(true); };

    SceneNotification message;
    message.name = atom("Ping");
    message.origin = origin;
    message.count = 3;
    message.data = IVariant(7);
    // Without script handlers nothing is called.
    graph->BubbleNotification(message);
    EXPECT_TRUE(w.runtime.calls.empty());
    // The flag is the switch for script calls: the same message sent before it was set reached
    // nobody, and now it makes one call.
    graph->setBaseflag(BaseFlag::ScriptHandlers, true);
    graph->BubbleNotification(message);
    ASSERT_EQ(w.runtime.calls.size(), 1u);
    const TestRuntime::Call& call = w.runtime.calls[0];
    EXPECT_EQ(call.method, "OnMessage");
    EXPECT_EQ(call.scene, static_cast<ISceneFile*>(graph.get()));
    // The handler's arguments come in a fixed order: the graph itself, the message name, the
    // origin, the count and the data. Scripts depend on these positions, and nodes travel as
    // values that nodeFromValue turns back into pointers.
    ASSERT_EQ(call.args.size(), 5u);
    EXPECT_EQ(nodeFromValue(call.args[0]), graph.get());
    EXPECT_EQ(call.args[1].toString(), "Ping");
    EXPECT_EQ(nodeFromValue(call.args[2]), origin);
    EXPECT_EQ(call.args[3].toInt(), 3);
    EXPECT_EQ(call.args[4].toInt(), 7);

    EXPECT_TRUE(graph->HasMethod(atom("OnMessage")));
    EXPECT_FALSE(graph->HasMethod(atom("OnCommand")));
    const TWString text("Tool.run");
    graph->invokeHandler(atom("OnCommand"), &text, 12);
    graph->invokeHandler(atom("OnEnter"));
    // One call from the message and two from invokeHandler; the HasMethod questions add none.
    ASSERT_EQ(w.runtime.calls.size(), 3u);
    EXPECT_EQ(w.runtime.calls[1].method, "OnCommand");
    EXPECT_EQ(w.runtime.calls[1].flags, 1);
    ASSERT_EQ(w.runtime.calls[1].args.size(), 2u);
    EXPECT_EQ(w.runtime.calls[1].args[0].toString(), "Tool.run");
    EXPECT_EQ(w.runtime.calls[1].args[1].toInt(), 12);
    EXPECT_EQ(w.runtime.calls[2].method, "OnEnter");
    // Without a text the argument is left out, not passed as an empty one, so the number moves to
    // the first place and defaults to 0.
    EXPECT_EQ(w.runtime.calls[2].args.size(), 1u);
    EXPECT_EQ(w.runtime.calls[2].args[0].toInt(), 0);
}
