// The runtime's input over test components that record the hit tests and the
// events they get: the delivery order, the click over two frames, hover
// sequences, the capture, the keyboard focus and the clean-up when nodes go.
#include "RuntimeFixture.h"
#include "SceneWorld.h"
#include "runtime/KeyCommands.h"
#include "scenegraph/IScene.h"
#include "scenegraph/MBehavior.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/SceneEvents.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

namespace {

using namespace TW;
using namespace RuntimeTest;

std::vector<std::string>* g_events = nullptr;

// A screen component: records "<name> <kind>[ <key>]", handles what it is told to
// and accepts or refuses the focus.
class Comp : public MGroup, public IScreenComponent {
public:
    explicit Comp(const char* name, IRect rect = {}) : MGroup(name), m_rect(rect) {}
    ISceneGNode* HandleEvent(IEvent* event) override
    {
        std::string line = name().text() + " " + std::to_string(event->kind());
        if (event->kind() <= 1 || event->kind() == 10 || event->kind() == 18 || event->kind() == 19)
            line += " " + std::to_string(event->key());
        if (g_events)
            g_events->push_back(line);
        return handles ? this : nullptr;
    }
    IRect desktopRect() const override { return m_rect; }
    bool setFocus(bool gaining) override
    {
        if (g_events)
            g_events->push_back(name().text() + (gaining ? " focus" : " blur"));
        return !gaining || acceptsFocus;
    }
    std::int32_t GetCursorType() const override { return cursor; }

    bool handles = true;
    bool acceptsFocus = true;
    std::int32_t cursor = 0;

private:
    IRect m_rect;
};

// The hit test answers from a table of rectangles (the last match wins, a
// component's parent being its target); it may be told to throw.
class HitRuntime : public IRuntime {
public:
    struct Area {
        IRect rect;
        ISceneGNode* target;
        ISceneGNode* sub;
    };
    std::vector<Area> areas;
    std::vector<std::string> hitTests;
    bool throwInHitTest = false;

protected:
    void desktopHitTest(std::int32_t x, std::int32_t y, ISceneGNode* dragged, ISceneGNode*& target,
                        ISceneGNode*& sub) override
    {
        hitTests.push_back(std::to_string(x) + "," + std::to_string(y) + (dragged ? " dragging" : ""));
        if (throwInHitTest)
            throw std::runtime_error("hit test");
        target = sub = nullptr;
        for (const Area& a : areas)
            if (x >= a.rect.left && x < a.rect.right && y >= a.rect.top && y < a.rect.bottom) {
                target = a.target;
                sub = a.sub;
            }
    }
};

class InputFixture : public testing::Test {
protected:
    void SetUp() override
    {
        g_events = &events;
        runtime = std::make_unique<HitRuntime>();
        DisplaySettings display;
        display.width = 800;
        display.height = 600;
        ASSERT_TRUE(runtime->Init(display, &app));
        scene = new IScene("Lesson");
        a = add(scene, new Comp("A", {0, 0, 100, 100}));
        a1 = add(a, new Comp("A1", {10, 10, 50, 50}));
        b = add(scene, new Comp("B", {200, 0, 300, 100}));
        runtime->areas = {{{0, 0, 100, 100}, a, nullptr}, {{10, 10, 50, 50}, a, a1}, {{200, 0, 300, 100}, b, nullptr}};
        events.clear();
    }
    void TearDown() override
    {
        runtime.reset();
        delete scene;
        g_events = nullptr;
        LogChannelTable::reset();
    }
    template <class T>
    T* add(MGroup* parent, T* node)
    {
        EXPECT_TRUE(parent->AddChild(node, -1));
        return node;
    }
    void post(std::unique_ptr<IEvent> e) { runtime->eventQueue().push(std::move(e)); }
    static std::unique_ptr<IEvent> key(std::int32_t kind, std::int32_t k, std::int32_t x = 0, std::int32_t y = 0,
                                       std::uint16_t modifiers = 0)
    {
        return std::make_unique<IEvent>(kind, k, modifiers, false, x, y);
    }
    static std::unique_ptr<IEvent> move(std::int32_t x, std::int32_t y) { return std::make_unique<IEvent>(x, y, 0); }
    // Moves the pointer and runs the hover update, as a frame does.
    void pointAt(std::int32_t x, std::int32_t y)
    {
        post(move(x, y));
        runtime->processEvents();
        runtime->DetermineBrowsingActor();
    }
    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }

    std::vector<std::string> events;
    std::vector<std::string> scriptCalls;
    TestApp app;
    Boxes boxes;
    ScopedInstall<InterpreterFactory> interpreter{&setInterpreterFactory, InterpreterFactory([this] {
                                                      auto made = std::make_unique<RecordingInterpreter>(scriptCalls);
                                                      script = made.get();
                                                      return made;
                                                  })};
    RecordingInterpreter* script = nullptr;
    std::unique_ptr<HitRuntime> runtime;
    IScene* scene = nullptr;
    Comp* a = nullptr;
    Comp* a1 = nullptr;
    Comp* b = nullptr;
};

using InputRouting = InputFixture;
using Hover = InputFixture;
using CaptureFocus = InputFixture;

TEST_F(InputRouting, ALeftClickQueuedInOneFrameIsDeliveredOverTwo)
{
    pointAt(220, 20);
    take();
    post(key(EventKind::ButtonDown, 1, 220, 20));
    post(key(EventKind::ButtonUp, 1, 220, 20));
    post(key(EventKind::ButtonDown, 1, 220, 20));
    runtime->processEvents();
    EXPECT_EQ(take(), (std::vector<std::string>{"B focus", "B 0 1"}));
    EXPECT_EQ(runtime->eventQueue().size(), 2u);
    runtime->processEvents();
    // The second down of the queue goes in the same frame as the up before it; the
    // loop stops again only at an up after a delivered down.
    EXPECT_EQ(take(), (std::vector<std::string>{"B 1 1", "B 0 1"}));
    EXPECT_TRUE(runtime->eventQueue().empty());
    // Other keys are not held back.
    post(key(EventKind::ButtonDown, 'K', 220, 20));
    post(key(EventKind::ButtonUp, 'K', 220, 20));
    runtime->processEvents();
    EXPECT_EQ(take(), (std::vector<std::string>{"B 0 75", "B 1 75"}));
}

TEST_F(InputRouting, KeysGoToTheFocusCharactersToTheEditControlWheelNotToClientArea)
{
    pointAt(20, 20);
    post(key(EventKind::ButtonDown, 1, 20, 20));
    runtime->processEvents();
    EXPECT_EQ(runtime->getKeyboardFocus(), a);
    take();
    // Focus on A: keys and characters go to A although the pointer moves over B.
    pointAt(220, 20);
    take();
    post(key(EventKind::ButtonDown, 'K', 220, 20));
    post(key(EventKind::Character, 'k', 220, 20));
    runtime->processEvents();
    EXPECT_EQ(take(), (std::vector<std::string>{"A 0 75", "A 3"}));
    // An edit control takes the keys but not the left button.
    runtime->setKeyEditControl(a1);
    post(key(EventKind::ButtonDown, 'K', 220, 20));
    post(key(EventKind::Character, 'k', 220, 20));
    runtime->processEvents();
    EXPECT_EQ(take(), (std::vector<std::string>{"A1 0 75", "A1 3"}));
    // The wheel goes to the node under the pointer, unless it is the client area.
    post(key(EventKind::Wheel, 120, 220, 20));
    runtime->processEvents();
    EXPECT_EQ(take(), (std::vector<std::string>{"B 19 120"}));
    b->SetName(TWString("ClientArea"));
    post(key(EventKind::Wheel, 120, 220, 20));
    runtime->processEvents();
    EXPECT_TRUE(take().empty());
}

TEST_F(InputRouting, UnhandledKeysReachTheScenesInputHandlers)
{
    scene->setClassList({KeyAssetClass{NameAtomTable::intern("Unit1.Lesson"), 1, true}});
    scene->createOvoClassRef();
    ASSERT_NE(scene->scriptClass(), 0);
    runtime->setCurrentSceneGraph(scene);
    b->handles = false;
    pointAt(220, 20);
    scriptCalls.clear();
    IEvent down(EventKind::ButtonDown, 'K', 0, false, 220, 20);
    runtime->setCurrentSceneGraph(scene);
    EXPECT_FALSE(runtime->onKeyDown(&down));
    IEvent up(EventKind::ButtonUp, 'K', 0, false, 220, 20);
    runtime->setCurrentSceneGraph(scene);
    EXPECT_FALSE(runtime->onKeyUp(&up));
    ASSERT_EQ(scriptCalls.size(), 2u);
    EXPECT_EQ(scriptCalls[0].rfind("script OnButtonPressed Lesson Lesson ", 0), 0u) << scriptCalls[0];
    EXPECT_EQ(scriptCalls[1].rfind("script OnButtonReleased Lesson Lesson ", 0), 0u) << scriptCalls[1];
    // A scene that takes no input hears nothing.
    scene->SetInputEnabled(false);
    runtime->setCurrentSceneGraph(scene);
    EXPECT_FALSE(runtime->onKeyDown(&down));
    EXPECT_EQ(scriptCalls.size(), 2u);
}

TEST_F(InputRouting, DemoModeDropsHardwareEventsAndEventsOfGoneTargetsAreDeleted)
{
    pointAt(220, 20);
    take();
    scene->setDemoMode(true);
    post(key(EventKind::ButtonDown, 'K', 220, 20));
    auto posted = key(EventKind::ButtonDown, 'J', 220, 20);
    posted->setHardwareEvent(false);
    post(std::move(posted));
    runtime->processEvents();
    EXPECT_EQ(take(), (std::vector<std::string>{"B 0 74"}));
    scene->setDemoMode(false);
    // The target dies: the next events find nobody and are deleted.
    ASSERT_TRUE(scene->RemoveChild(b, false));
    delete b;
    b = nullptr;
    runtime->areas.pop_back();
    post(key(EventKind::ButtonDown, 'K', 220, 20));
    post(key(EventKind::Wheel, 120, 220, 20));
    runtime->processEvents();
    EXPECT_TRUE(runtime->eventQueue().empty());
}

TEST_F(Hover, EnterOverAndLeaveFollowTargetAndSubTarget)
{
    struct Step {
        std::int32_t x, y;
        std::vector<std::string> events;
    };
    const Step steps[] = {
        {5, 5, {"A 7", "A 6"}},              // onto A
        {6, 6, {"A 6"}},                     // over A
        {20, 20, {"A 12", "A1 11", "A1 6"}}, // into A's child: only the sub-target changed
        {220, 20, {"A1 8", "B 7", "B 6"}},   // onto B: the target changed
        {500, 500, {"B 8"}},                 // onto nothing
        {501, 500, {}},                      // still nothing
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.x) + "," + std::to_string(s.y));
        pointAt(s.x, s.y);
        EXPECT_EQ(take(), s.events);
    }
    // Without a move the hover update sends nothing.
    pointAt(20, 20);
    take();
    runtime->DetermineBrowsingActor();
    EXPECT_TRUE(take().empty());
}

TEST_F(Hover, OutsideTheDesktopThereIsNoTargetAndTheLastPositionIsFarAway)
{
    pointAt(20, 20);
    take();
    pointAt(900, 20);
    std::int32_t x = 0, y = 0;
    runtime->getLastPointerPosition(x, y);
    EXPECT_EQ(x, -10000);
    EXPECT_EQ(y, -10000);
    ISceneGNode* target = a;
    ISceneGNode* sub = a;
    runtime->getMouseTargets(target, sub);
    EXPECT_EQ(target, nullptr);
    EXPECT_EQ(sub, nullptr);
    EXPECT_EQ(take(), (std::vector<std::string>{"A1 8"}));
    // Edges are inside: the hit test is asked at the corner.
    runtime->hitTests.clear();
    pointAt(800, 600);
    EXPECT_EQ(runtime->hitTests, (std::vector<std::string>{"800,600"}));
}

TEST_F(Hover, AFailingHitTestIsLoggedAndClearsTheTargets)
{
    pointAt(20, 20);
    TWTest::LogCapture log;
    runtime->throwInHitTest = true;
    pointAt(30, 30);
    ISceneGNode* target = a;
    ISceneGNode* sub = a;
    runtime->getMouseTargets(target, sub);
    EXPECT_EQ(target, nullptr);
    EXPECT_EQ(sub, nullptr);
    EXPECT_TRUE(log->contains("Error - crash in detbractr"));
    const auto levels = log->levels();
    ASSERT_FALSE(levels.empty());
    EXPECT_EQ(levels.back(), LogLevel::Warning);
}

TEST_F(Hover, TheDraggedComponentIsPassedToTheHitTestAndBecomesTheTarget)
{
    runtime->setDragComponent(a1);
    ISceneGNode* target = nullptr;
    ISceneGNode* sub = a;
    runtime->getMouseTargets(target, sub);
    EXPECT_EQ(target, a1);
    EXPECT_EQ(sub, nullptr);
    runtime->hitTests.clear();
    pointAt(220, 20);
    EXPECT_EQ(runtime->hitTests, (std::vector<std::string>{"220,20 dragging"}));
}

TEST_F(CaptureFocus, CaptureIsExclusiveAndTakesTheLeftButton)
{
    pointAt(20, 20);
    EXPECT_TRUE(runtime->CaptureMouse(true, b));
    EXPECT_FALSE(runtime->CaptureMouse(true, a));
    EXPECT_FALSE(runtime->CaptureMouse(false, a));
    EXPECT_EQ(runtime->getMouseCapture(), b);
    take();
    post(key(EventKind::ButtonDown, 1, 20, 20));
    runtime->processEvents();
    post(key(EventKind::ButtonUp, 1, 20, 20));
    post(move(25, 25));
    runtime->processEvents();
    // The capture gets the button and the moves (as kind 6).
    EXPECT_EQ(take(), (std::vector<std::string>{"B 0 1", "B 1 1", "B 6"}));
    EXPECT_TRUE(runtime->CaptureMouse(false, b));
    EXPECT_EQ(runtime->getMouseCapture(), nullptr);
}

TEST_F(CaptureFocus, ANodeDeletedDuringACaptureIsForgottenEverywhere)
{
    pointAt(20, 20);
    runtime->CaptureMouse(true, a1);
    runtime->setKeyboardFocus(a1, false);
    runtime->GrabTextCursor(a1);
    ASSERT_TRUE(a->RemoveChild(a1, false));
    delete a1;
    a1 = nullptr;
    runtime->areas = {{{0, 0, 100, 100}, a, nullptr}};
    EXPECT_EQ(runtime->getMouseCapture(), nullptr);
    EXPECT_EQ(runtime->getKeyboardFocus(), nullptr);
    EXPECT_EQ(runtime->getKeyEditControl(), nullptr);
    ISceneGNode* target = nullptr;
    ISceneGNode* sub = nullptr;
    runtime->getMouseTargets(target, sub);
    EXPECT_EQ(sub, nullptr);
    take();
    post(key(EventKind::ButtonDown, 1, 20, 20));
    post(key(EventKind::Character, 'x', 20, 20));
    runtime->processEvents();
    // Nobody holds the capture: the click moves the focus to the node under the pointer.
    EXPECT_EQ(take(), (std::vector<std::string>{"A focus", "A 0 1", "A 3"}));
    // A new capture may be taken again.
    EXPECT_TRUE(runtime->CaptureMouse(true, a));
}

TEST_F(CaptureFocus, ARefusedFocusStaysInTheSceneOnlyWhenAsked)
{
    EXPECT_EQ(runtime->setKeyboardFocus(a, false), a);
    b->acceptsFocus = false;
    take();
    // Kept in the scene: the old focus is asked again.
    EXPECT_EQ(runtime->setKeyboardFocus(b, true), a);
    EXPECT_EQ(take(), (std::vector<std::string>{"A blur", "B focus", "A focus"}));
    EXPECT_EQ(runtime->getKeyReceiver(), a);
    // Not kept: nobody has the focus.
    EXPECT_EQ(runtime->setKeyboardFocus(b, false), nullptr);
    EXPECT_EQ(runtime->getKeyReceiver(), nullptr);
    // A node that does not take input, or whose ancestor does not, is not focused.
    a->SetInputEnabled(false);
    EXPECT_EQ(runtime->setKeyboardFocus(a1, false), nullptr);
    a->SetInputEnabled(true);
    EXPECT_EQ(runtime->setKeyboardFocus(a1, false), a1);
    // Disabling an ancestor of the focus clears it.
    take();
    a->SetInputEnabled(false);
    EXPECT_EQ(runtime->getKeyboardFocus(), nullptr);
    EXPECT_EQ(take(), (std::vector<std::string>{"A1 blur"}));
}

TEST_F(CaptureFocus, TheTextCursorAndTheOnScreenKeyboard)
{
    auto* cursor = new MGroup("TextCursor");
    runtime->setTextCursor(cursor);
    EXPECT_EQ(runtime->GrabTextCursor(b), cursor);
    EXPECT_EQ(cursor->parent(), b);
    EXPECT_EQ(runtime->getTextCursorOwner(), b);
    EXPECT_EQ(runtime->getKeyEditControl(), b);
    // Focus on the owner asks for the keyboard; a click on it again too.
    runtime->setKeyboardFocus(b, false);
    EXPECT_EQ(runtime->keyboardRequest(), 2);
    pointAt(220, 20);
    runtime->runFrame();
    EXPECT_EQ(runtime->keyboardRequest(), 0);
    IEvent click(EventKind::ButtonDown, 1, 0, false, 220, 20);
    runtime->onKeyDown(&click);
    EXPECT_EQ(runtime->keyboardRequest(), 2);
    // Moving the focus away hides it and lets the cursor go.
    runtime->setKeyboardFocus(nullptr, false);
    EXPECT_EQ(runtime->keyboardRequest(), 1);
    EXPECT_EQ(cursor->parent(), nullptr);
    EXPECT_EQ(runtime->getTextCursorOwner(), nullptr);
    EXPECT_EQ(runtime->setKeyEditControl(b), nullptr);
    EXPECT_EQ(runtime->setKeyEditControl(b), nullptr);
    delete cursor;
}

TEST_F(CaptureFocus, DetachingASceneSendsLeaveAndClearsItsInput)
{
    pointAt(20, 20);
    runtime->setKeyboardFocus(a, false);
    take();
    runtime->detachInputFromScene(scene);
    EXPECT_EQ(take(), (std::vector<std::string>{"A1 8"}));
    EXPECT_EQ(runtime->getKeyboardFocus(), nullptr);
    ISceneGNode* target = a;
    ISceneGNode* sub = a;
    runtime->getMouseTargets(target, sub);
    EXPECT_EQ(target, nullptr);
    // A component that leaves the tree lets go of the pointer too.
    pointAt(220, 20);
    take();
    runtime->releaseMouseTarget(scene);
    EXPECT_EQ(take(), (std::vector<std::string>{"B 8"}));
}

TEST_F(CaptureFocus, CursorTypesAndCustomCursors)
{
    runtime->setCursorType(0, true);
    EXPECT_EQ(runtime->cursorType(), 1);
    runtime->setCursorType(5, false);
    EXPECT_EQ(runtime->cursorType(), 5);
    // Only cursor components are custom cursors.
    auto* notACursor = new MGroup("NotACursor");
    EXPECT_FALSE(runtime->setCustomCursor(notACursor));
    EXPECT_FALSE(runtime->InstallSystemMouseCursor(notACursor));
    delete notACursor;
    // The frame applies the cursor the node under the pointer asks for.
    b->cursor = 3;
    pointAt(220, 20);
    runtime->runFrame();
    EXPECT_EQ(runtime->cursorType(), 3);
}

// Records the key commands the runtime hands on.
class RecordingKeyCommands : public IKeyCommands {
public:
    void timeScaling(IRuntime&, const IEvent& e) override { calls.push_back("scale " + std::to_string(e.key())); }
    bool developerCommand(IRuntime&, const TWString& c) override
    {
        calls.push_back("dev " + c.std());
        return true;
    }
    void requestStretchToggle(IRuntime&) override { calls.push_back("stretch"); }
    void saveScreenCapture(IRuntime&) override { calls.push_back("capture"); }
    std::vector<std::string> calls;
};

TEST_F(InputRouting, KeyCommandsShortcutsAndThePauseKeyComeFirst)
{
    RecordingKeyCommands commands;
    ScopedInstall<IKeyCommands*> installed(&setKeyCommands, &commands);
    ASSERT_TRUE(runtime->keyShortcuts().parse("<Ctrl-e>  RoutingPathToClipboard"));
    runtime->setKeyboardFocus(b, false);
    take();
    struct Row {
        std::int32_t key;
        std::uint16_t modifiers;
        const char* call;
    };
    const Row rows[] = {{99, EventModifier::Ctrl, "scale 99"},
                        {'E', EventModifier::Ctrl, "dev RoutingPathToClipboard"},
                        {121, EventModifier::Shift | EventModifier::Ctrl, "stretch"},
                        {122, EventModifier::Shift, "capture"},
                        {99, 0, nullptr}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        commands.calls.clear();
        IEvent e(EventKind::ButtonDown, r.key, r.modifiers, false, 0, 0);
        runtime->onKeyDown(&e);
        EXPECT_EQ(commands.calls, r.call ? std::vector<std::string>{r.call} : std::vector<std::string>{});
        // The keys still reach the focus.
        EXPECT_EQ(take(), (std::vector<std::string>{"B 0 " + std::to_string(r.key)}));
    }
    // Alt+P is the pause key.
    IEvent altP(EventKind::ButtonDown, 'P', EventModifier::Alt, false, 0, 0);
    runtime->onKeyDown(&altP);
    EXPECT_TRUE(runtime->isPaused());
    runtime->onKeyDown(&altP);
    EXPECT_FALSE(runtime->isPaused());
    EXPECT_TRUE(runtime->keyState('P'));
    IEvent upP(EventKind::ButtonUp, 'P', EventModifier::Alt, false, 0, 0);
    runtime->onKeyUp(&upP);
    EXPECT_FALSE(runtime->keyState('P'));
}

} // namespace
