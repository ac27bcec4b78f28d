// Natives as a scene's script calls them, on a started runtime whose interpreter
// is the program's (the class files of tests/data/natives in the runtime's
// store): the content node of windows and forms, a radio group's active button as
// its path, a message that reaches the handlers with both of its ints, and a
// submitted scene's window laid out and maximized.
#include "../runtime/RuntimeFixture.h"
#include "StoredClasses.h"
#include "foundation/LogChannelTable.h"
#include "foundation/ScopedInstall.h"
#include "natives/NativeBuilders.h"
#include "ovo/Interpreter.h"
#include "ovo/JClassLoader.h"
#include "ovo/NativeInterface.h"
#include "runtime/IRuntime.h"
#include "runtime/InterpreterServices.h"
#include "scenegraph/IScene.h"
#include "scenegraph/MGroup.h"
#include "ui/ScreenComponentFactories.h"
#include "ui/UIBehaviors.h"
#include "ui/UIDialogBehaviors.h"
#include "ui/UIScrollingForm.h"
#include "ui/UIWindow.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace {
using namespace TW;

// Runs natives through script classes on a started runtime and checks what they did to the scene
// graph. A test builds nodes with scene() and child(), then hands their integer handles to a
// static script method through run(), whose raw 32-bit result is turned back into a node or a
// string. The builders and the interpreter factory are installed as members, so they are in place
// when SetUp starts the runtime. The four aliases below give this one fixture a suite name for
// each group of natives.
class SceneScript : public testing::Test {
protected:
    void SetUp() override
    {
        // The 800 by 600 given here is the rectangle the maximized window is held against in the
        // submit test, so the two change together.
        vm = NativesTest::startScriptRuntime(runtime, app, 800, 600);
        ASSERT_NE(vm, nullptr);
    }
    void TearDown() override
    {
        // After this line vm no longer points at anything usable. The channel table goes last,
        // once the runtime that may still use it is gone.
        runtime.reset();
        LogChannelTable::reset();
    }

    // A new empty scene of that name, with the script class of the same name when asked.
    IScene* scene(const char* name, bool scripted = false)
    {
        IScene* s = IScene::findOrCreateScene(NameAtomTable::intern("Unit1"), NameAtomTable::intern(name));
        // Order matters: the class list is set before InitNewScene, and the script object is made
        // after it. With the name TwoInts the class looked up is Unit1.TwoInts.
        if (scripted)
            s->setClassList({KeyAssetClass{NameAtomTable::intern(std::string("Unit1.") + name), 1, true}});
        EXPECT_TRUE(s->InitNewScene());
        if (scripted) {
            EXPECT_TRUE(s->createOvoClassRef());
        }
        return s;
    }
    // A static method of a script class with int arguments; its raw result (an int,
    // or a string's handle).
    std::int32_t run(const char* cls, const char* method, std::initializer_list<std::int32_t> args)
    {
        // EXPECT does not leave the function, so a null class needs the explicit return below. The
        // 0 it gives reads as a null handle or a plain zero in the caller.
        JClass* c = vm->loader().LoadClassFile(NameAtomTable::intern(cls), {});
        EXPECT_NE(c, nullptr) << cls;
        if (!c)
            return 0;
        vm->loader().initClass(c, {});
        IVariant result;
        std::int32_t raw = 0;
        // The 0 after the class is the object slot, empty because the method is static. The answer
        // is taken from raw; the variant is only there to satisfy the call.
        vm->executeMethod(result, c, 0, NameAtomTable::intern(method), args, true, &raw);
        return raw;
    }
    // Copies the characters out, so the result can be compared after further script calls.
    std::string text(std::int32_t handle) { return std::string(vm->stringText(handle).view()); }
    static std::int32_t handle(ISceneGNode* node) { return NativeInterface::valueOf(node); }

    // Members are destroyed in reverse order, so the builders, the factory, the app and the boxes
    // outlive the runtime declared below them.
    std::unique_ptr<NativeBuilders> builders = installNativeBuilders();
    const ScreenComponentFactories components;
    ScopedInstall<InterpreterFactory> factory{&setInterpreterFactory,
                                              InterpreterFactory([] { return std::make_unique<Interpreter>(); })};
    RuntimeTest::TestApp app;
    RuntimeTest::Boxes boxes;
    std::unique_ptr<IRuntime> runtime;
    // Not owned here; null until SetUp has run.
    Interpreter* vm = nullptr;
};

using ContentNodeNatives = SceneScript;
using ActiveButtonPathText = SceneScript;
using NodeMessageTwoInts = SceneScript;
using SceneSubmitNatives = SceneScript;

// Adds the node and returns it with its own type, so a tree can be built in nested declarations.
// Naming T explicitly, as in child<MGroup>, makes the result a plain group pointer.
template <class T>
T* child(MGroup* parent, T* node)
{
    EXPECT_TRUE(parent->AddChild(node, -1));
    return node;
}

// The rows run in order on one scene, and a call may change it: asking for the content of the
// second window renames its scroller, which is checked after the loop.
TEST_F(ContentNodeNatives, WindowsAndFormsAnswerTheGroupThatHoldsTheirContent)
{
    IScene* lesson = scene("Windows");
    MGroup* contents = lesson->contentsGroup();
    auto* framed = child(contents, new UIWindow("Framed"));
    auto* area = child<MGroup>(framed, new UIScrollingForm("ClientArea"));
    auto* scrolled = child(contents, new UIWindow("Scrolled"));
    // Starts out with this name and has no sibling called ClientArea, so the native has to fall
    // back on it.
    auto* scroller = child(static_cast<MGroup*>(scrolled), new MGroup("Scroller"));
    auto* bare = child(contents, new UIWindow("Bare"));
    auto* form = child(contents, new UIScrollingForm("Form"));
    auto* plain = child(contents, new UIScreenComponent("Plain"));
    auto* group = child(contents, new MGroup("Group"));
    struct Case {
        const char* what;
        ISceneGNode* node;
        // Null where the native must answer without a node.
        ISceneGNode* content;
    };
    const Case cases[] = {
        {"a window: its client area", framed, area},
        {"a window: its scroller, which becomes the client area", scrolled, scroller},
        {"a window without either: itself", bare, bare},
        {"a scrolling form: itself", form, form},
        {"the scene's own window: its client area", lesson->GetDefaultView(),
         lesson->GetDefaultView()->asGroup()->FindChild(1, NameAtomTable::intern("ClientArea"))},
        {"a component without content: none", plain, nullptr},
        {"a group that is no component: none", group, nullptr},
        {"a scene: its contents", lesson, contents},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Stops before a null node is turned into a handle; the default view is the one entry here
        // that the test did not create itself.
        ASSERT_NE(c.node, nullptr);
        EXPECT_EQ(NativeInterface::nodeOf(run("ComponentChecks", "contentNode", {handle(c.node)})), c.content);
    }
    // Seen only after the loop, since the rename is a side effect of the second row.
    EXPECT_EQ(scroller->name().text(), "ClientArea");
}

// One button sits directly in the radio group and one inside Row, so the answer must be relative
// to the group: "First" for the one, "Row.Second" for the other.
TEST_F(ActiveButtonPathText, GetPropGivesTheActiveButtonsPathFromTheGroup)
{
    IScene* lesson = scene("Radio");
    auto* group = child(lesson->contentsGroup(), new UIRadioButtonBehavior("Choice"));
    auto* row = child(static_cast<MGroup*>(group), new MGroup("Row"));
    std::vector<UIScreenComponent*> buttons;
    // The first pass adds to the group and the second to Row; the empty vector is what picks the
    // name "First".
    for (MGroup* parent : {static_cast<MGroup*>(group), row}) {
        auto* button = child(parent, new UIScreenComponent(buttons.empty() ? "First" : "Second"));
        auto* fsm = child(static_cast<MGroup*>(button), new UIButtonBehavior_FSM("RB"));
        fsm->setStyleFlags(UIButtonBehavior_FSM::StyleToggle);
        // Both buttons share id 1 as well as the toggle style, and the check below expects the
        // group to count both as members.
        fsm->setGroupId(1);
        buttons.push_back(button);
    }
    // Run once both buttons have their behaviors in the tree; the member count is checked right
    // after it, before any selection depends on it.
    lesson->contentsGroup()->onActiveTraversal(true);
    ASSERT_EQ(group->members().size(), 2u);
    const std::pair<UIScreenComponent*, const char*> cases[] = {{buttons[0], "First"}, {buttons[1], "Row.Second"}};
    for (const auto& [button, path] : cases) {
        SCOPED_TRACE(path);
        group->select(button);
        EXPECT_EQ(text(run("ComponentChecks", "activeButton", {handle(group)})), path);
    }
    // Row is a group and no screen component, so selecting it leaves the native with an empty
    // path.
    group->select(row);
    EXPECT_EQ(text(run("ComponentChecks", "activeButton", {handle(group)})), "") << "no active button";
}

// Leaf sends a pair that climbs from Inner to Outer, then a direct message that only Inner
// records. The order of the lines in the text is therefore part of the check.
TEST_F(NodeMessageTwoInts, TheHandlersHearBothInts)
{
    // Unit1.TwoInts: Outer (resid 4) and Inner (resid 5) write down what reaches them.
    IScene* lesson = scene("TwoInts", true);
    auto* outer = child(lesson->contentsGroup(), new MGroup("Outer"));
    auto* inner = child(outer, new MGroup("Inner"));
    auto* leaf = child(inner, new MGroup("Leaf"));
    // Counts up through the loop: Outer gets 4, Inner 5 and Leaf 6, matching the ids the script
    // class handles.
    std::uint32_t resid = 4;
    for (MGroup* g : {outer, inner, leaf}) {
        g->bindToScene(resid++, lesson);
        g->setBaseflag(BaseFlag::ScriptHandlers, true);
    }
    lesson->contentsGroup()->onActiveTraversal(true);
    // The values differ within each message, so swapped or doubled ints would show; -7 and
    // 2147483647 also cover the sign and the largest int.
    EXPECT_EQ(text(run("Unit1.TwoInts", "send", {handle(leaf), handle(inner)})),
              "Inner pair from Leaf 3 4\n"
              "Outer pair from Leaf 3 4\n"
              "Inner direct from Leaf -7 2147483647");
}

// Follows one window through three states: moved but not laid out, submitted and maximized, then
// restored to the rectangle it was given.
TEST_F(SceneSubmitNatives, TheWindowIsLaidOutAtItsRectangleAndMaximized)
{
    IScene* lesson = scene("Submitted");
    auto* window = dynamic_cast<UIWindow*>(lesson->GetDefaultView());
    ASSERT_NE(window, nullptr);
    // A normal window moved by a script, not laid out since.
    window->restore();
    // Differs from the full 800 by 600 rectangle in all four numbers, so the stored and the
    // maximized rectangle cannot be confused.
    const FRect stored{100, 50, 420, 290};
    window->setRect(stored, true);
    ASSERT_EQ(window->windowState(), UIWindow::StateNormal);
    // A precondition: if the screen rectangle already matched, the check after the submit would
    // pass without any layout having happened.
    ASSERT_NE(window->getScreenRect(), (IRect{100, 50, 420, 290}));

    run("ComponentChecks", "submit", {handle(lesson)});
    EXPECT_TRUE(runtime->isActiveScene(lesson));
    EXPECT_TRUE(lesson->isActive());
    // Laid out at its rectangle before it went on the screen...
    EXPECT_EQ(window->getScreenRect(), (IRect{100, 50, 420, 290}));
    // ...and with the state bit 0x2 set: maximized, it runs as the full-screen dialog.
    EXPECT_EQ(window->windowState() & 0x2, 0x2);
    EXPECT_EQ(runtime->getFullScreenDialog(), window);
    // The maximized window covers the whole display while the stored rectangle is kept aside for
    // restore.
    EXPECT_EQ(window->getRect(0), (FRect{0, 0, 800, 600}));
    window->restore();
    EXPECT_EQ(window->getRect(0), stored) << "the rectangle it had comes back on restore";
    // One more frame shows that restoring the window did not take the scene off the screen.
    runtime->runFrame();
    EXPECT_TRUE(runtime->isActiveScene(lesson));
}

} // namespace
