// The system overlay: its four switches and their "off" children, the default
// waiting and pause graphics, dialogs pushed as clones with their command
// handler, the pause graphic's reinstall rule, the custom mouse and the command
// routing; and the print manager's jobs.
#include "app/SystemOverlay.h"
#include "foundation/ScopedInstall.h"
#include "runtime/IRuntime.h"
#include "runtime/PrintManager.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "scenegraph/MBehavior.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/NodeHandles.h"
#include "support/TestRuntime.h"
#include "visuals/ICanvasNode.h"
#include "visuals/ISimpleShape2d.h"
#include "visuals/ISwitchNode.h"
#include "visuals/IVisualText.h"
#include "visuals/VisualNodeFactories.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace TW;

namespace {

// A switch that counts how often the overlay picks its child.
class CountingSwitch : public ISwitchNode {
public:
    explicit CountingSwitch(const char* name = nullptr) : ISwitchNode(name) { }
    bool SetActiveChildIndex(std::int32_t index, bool force) override
    {
        // Counts the call before the base class decides anything, so a pick that changes nothing
        // is counted too. That lets a test prove the overlay made no call at all, which is
        // stronger than finding the same child active.
        ++s_picks;
        return ISwitchNode::SetActiveChildIndex(index, force);
    }
    // Copy-constructs the derived type. Without this override a cloned switch would lose the
    // counting.
    ISceneGNode* Clone() const override { return new CountingSwitch(*this); }
    // One counter for all switches, and no test resets it. A test must read it first and compare
    // with that reading, not with zero.
    static inline int s_picks = 0;
};

// A plain function without arguments, because a factory slot holds a function to call. The caller
// receives a bare new node.
ISceneGNode* makeCountingSwitch()
{
    return new CountingSwitch();
}

// Lists the names in child order, so one comparison checks the count, the order and the identity
// of the children together.
std::vector<std::string> childNames(const MGroup* group)
{
    std::vector<std::string> names;
    // The null check sits in the loop condition, so a null group gives an empty list and the
    // comparison fails readably instead of crashing.
    for (std::int32_t i = 0; group && i < group->childCount(); ++i)
        names.push_back(std::string(group->GetChild(i)->name().text().view()));
    return names;
}

// A component that takes commands (the dialog's handler).
class CommandComponent : public MGroup, public ICommandTarget {
public:
    explicit CommandComponent(const char* name) : MGroup(name) { }
    // Answers true on purpose: the overlay is expected to answer false for the same command, which
    // shows that it does not pass the handler's answer on.
    bool takeCommand(ToolCommand& command) override
    {
        heard.push_back(std::string(command.getTarget().view()));
        return true;
    }
    std::vector<std::string> heard;
};

// The declaration order matters here. Members are built from top to bottom, so the runtime, the
// node factories and the counting switch maker exist before the overlay is built from the factory.
struct Overlay {
    Overlay() : scene(new SystemOverlayScene(factory, "Liberation Sans", 1024, 768)) { }
    // Runs before any member is destroyed, so the overlay goes while the factory, the installed
    // makers and the runtime are still there.
    ~Overlay() { delete scene; }
    SceneTest::TestRuntime runtime;
    const VisualNodeFactories visuals;
    // Declared after visuals, so it is built later and destroyed earlier. Swapping the two would
    // change which of them has the last word on the switch slot.
    ScopedInstall<NodeFactory> switches{nodeFactorySlot(NodeClass::ISwitchNode), &makeCountingSwitch};
    ISceneGraphFactory factory;
    SystemOverlayScene* scene;
};

// Needs a pause graphic at child 1, since child 0 is "off". It finds the canvas by name, hands it
// back through the out parameter, then looks for the rectangle inside it. A missing canvas gives
// null for both results.
ISceneGNode* defaultPauseCanvasRect(SystemOverlayScene& o, ICanvasNode** canvas)
{
    MGroup* pause = o.pauseSwitch()->GetChild(1)->asGroup();
    *canvas = dynamic_cast<ICanvasNode*>(pause->FindChild(1, NameAtomTable::intern("pauseCanvas")));
    return *canvas ? (*canvas)->FindChild(1, NameAtomTable::intern("pauseRect")) : nullptr;
}

} // namespace

TEST(SystemOverlay, IsBuiltWithFourSwitchesAndTheDefaultGraphics)
{
    Overlay o;
    EXPECT_EQ(o.scene->name().text(), "systemOverlay");
    // The dialog switch's parent holds all four switches, so their order is read from there.
    const MGroup* root = o.scene->dialogSwitch()->parent();
    EXPECT_EQ(childNames(root), (std::vector<std::string>{"Dialog", "Waiting", "PauseGraphic", "Mouse"}));
    // Proves that the overlay makes its switches through the factory slot. If it built them
    // directly, the pick counts in the waiting test would mean nothing.
    EXPECT_NE(dynamic_cast<CountingSwitch*>(o.scene->dialogSwitch()), nullptr);
    // Unlike the other three switches, the dialog switch starts with no "off" child, so its child
    // count is the number of dialogs.
    EXPECT_EQ(childNames(o.scene->dialogSwitch()), std::vector<std::string>{});
    EXPECT_EQ(childNames(o.scene->waitingSwitch()), (std::vector<std::string>{"off", "defaultWaiting"}));
    EXPECT_EQ(childNames(o.scene->pauseSwitch()), (std::vector<std::string>{"off", "pause"}));
    EXPECT_EQ(childNames(o.scene->mouseSwitch()), (std::vector<std::string>{"off"}));
    EXPECT_FALSE(o.scene->mouseSwitch()->isInputEnabled());
    EXPECT_TRUE(o.scene->defaultPauseGraphicInstalled());

    MGroup* waiting = o.scene->getWaitingGraphic()->asGroup();
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->GetClassID(), 12);
    auto* text = dynamic_cast<IVisualText*>(waiting->FindChild(1, NameAtomTable::intern("waitingText")));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->getText(), "Waiting...");
    EXPECT_EQ(text->getFontDescriptor().face, "Liberation Sans");
    EXPECT_EQ(text->getFontDescriptor().pointSize, 50);
    EXPECT_EQ(text->getTextStyle().textColour, 0xFFFF0000u);
    EXPECT_EQ(childNames(waiting).front(), "waitingShadow"); // drawn first, under the text

    ICanvasNode* canvas = nullptr;
    auto* rect = dynamic_cast<ISimpleShape2d*>(defaultPauseCanvasRect(*o.scene, &canvas));
    ASSERT_TRUE(rect);
    const FRect r = rect->getRect(0);
    // The rectangle is centred on the origin and reaches one unit past the desktop on each checked
    // side: 1024 / 2 + 1 = 513 to the left and 768 / 2 + 1 = 385 at the bottom.
    EXPECT_EQ(r.left, -513.0f);
    EXPECT_EQ(r.bottom, 385.0f);
}

TEST(SystemOverlay, WaitingShowsOnlyWithAGraphic)
{
    Overlay o;
    // Shown first, so that removing the graphic below has a visible state to undo.
    o.scene->showWaiting(true);
    EXPECT_TRUE(o.scene->getWaitingShown());
    // False means that no graphic is installed afterwards. The removal itself has happened, and
    // the waiting state is switched off with it.
    EXPECT_FALSE(o.scene->setWaitingGraphic(nullptr));
    EXPECT_EQ(o.scene->getWaitingGraphic(), nullptr);
    EXPECT_FALSE(o.scene->getWaitingShown());
    // Taken after the removal, because removing the graphic may itself pick a child.
    const int picks = CountingSwitch::s_picks;
    o.scene->showWaiting(true);
    EXPECT_EQ(CountingSwitch::s_picks, picks); // no graphic: nothing changes
    EXPECT_FALSE(o.scene->getWaitingShown());

    MGroup spinner("Spinner");
    // Hidden on purpose: the installed node must be visible even when the node handed in is not.
    spinner.SetVisible(false);
    EXPECT_TRUE(o.scene->setWaitingGraphic(&spinner));
    ISceneGNode* installed = o.scene->getWaitingGraphic();
    ASSERT_NE(installed, nullptr);
    // The overlay keeps a node of its own, so the local spinner can leave scope without touching
    // the scene.
    EXPECT_NE(installed, &spinner);
    EXPECT_TRUE(installed->isVisible());
    o.scene->showWaiting(true);
    EXPECT_TRUE(o.scene->getWaitingShown());
    o.scene->showWaiting(false);
    EXPECT_FALSE(o.scene->getWaitingShown());
}

TEST(SystemOverlay, PauseGraphicsFollowTheReinstallRuleAndOnlyTheDefaultFollowsTheDesktop)
{
    Overlay o;
    o.scene->showPauseGraphic(true);
    EXPECT_EQ(o.scene->pauseSwitch()->activeIndex(), 1);
    // With null, the second argument decides: false leaves just "off" and answers false, true
    // brings the default graphic back and answers true.
    EXPECT_FALSE(o.scene->setPauseGraphic(nullptr, false));
    EXPECT_EQ(childNames(o.scene->pauseSwitch()), (std::vector<std::string>{"off"}));
    EXPECT_FALSE(o.scene->defaultPauseGraphicInstalled());
    EXPECT_TRUE(o.scene->setPauseGraphic(nullptr, true));
    EXPECT_EQ(childNames(o.scene->pauseSwitch()), (std::vector<std::string>{"off", "pause"}));
    EXPECT_TRUE(o.scene->defaultPauseGraphicInstalled());

    o.runtime.desktopWidth = 800;
    o.runtime.desktopHeight = 600;
    // The size fields are set first because the notification carries no size, just the runtime to
    // read it from.
    o.scene->SystemNotification(IRuntime::DesktopSizeChanged, &o.runtime);
    ICanvasNode* canvas = nullptr;
    auto* rect = dynamic_cast<ISimpleShape2d*>(defaultPauseCanvasRect(*o.scene, &canvas));
    ASSERT_TRUE(rect);
    // The same rule as at start-up with the new width: 800 / 2 + 1 = 401.
    EXPECT_EQ(rect->getRect(0).right, 401.0f);

    MGroup own("OwnPause");
    // Input is disabled on the source so that the check on child 1 shows the overlay enabling it
    // on what it installs.
    own.SetInputEnabled(false);
    // Replacing a graphic keeps the shown state, so it has to be showing before the replacement
    // for index 1 to prove anything.
    o.scene->showPauseGraphic(true);
    EXPECT_TRUE(o.scene->setPauseGraphic(&own, false));
    EXPECT_EQ(childNames(o.scene->pauseSwitch()), (std::vector<std::string>{"off", "OwnPause"}));
    EXPECT_TRUE(o.scene->pauseSwitch()->GetChild(1)->isInputEnabled());
    EXPECT_EQ(o.scene->pauseSwitch()->activeIndex(), 1); // shown before, shown now
    EXPECT_FALSE(o.scene->defaultPauseGraphicInstalled());
    o.scene->SystemNotification(IRuntime::DesktopSizeChanged, &o.runtime); // nothing to resize
    o.scene->showPauseGraphic(false);
    EXPECT_EQ(o.scene->pauseSwitch()->activeIndex(), 0);
}

TEST(SystemOverlay, DialogsArePushedAsClonesAndCommandsReachTheTopHandlerAnsweringFalse)
{
    Overlay o;
    EXPECT_EQ(o.scene->pushDialog(nullptr, IVariant(0)), nullptr);
    // The overlay's window lets the pointer through while nothing of it shows.
    ISceneGNode* view = o.scene->GetDefaultView();
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->isInputEnabled());
    MGroup ask("Ask");
    CommandComponent handler("Handler");
    // A variant of 0 stands for no handler, so no handler variable is stored on this clone. The
    // same source node is pushed twice, which works because each push makes a new node.
    ISceneGNode* first = o.scene->pushDialog(&ask, IVariant(0));
    ASSERT_TRUE(first);
    EXPECT_NE(first, &ask);
    IVariant stored;
    EXPECT_FALSE(first->getDynamicVariable("__SD_onCommandHandler", stored));
    // The handler travels as a node handle in a 32-bit integer, not as a pointer.
    ISceneGNode* second =
        o.scene->pushDialog(&ask, IVariant(static_cast<std::int32_t>(NodeHandles::handleOf(&handler))));
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->getDynamicVariable("__SD_onCommandHandler", stored));
    EXPECT_EQ(o.scene->dialogCount(), 2);
    EXPECT_TRUE(view->isInputEnabled());
    EXPECT_EQ(o.scene->dialogSwitch()->activeChild(), second);

    // The handler hears "Ok", the part of "Ok.pressed" before the dot. It answers true, yet
    // HandleCommand answers false.
    EXPECT_FALSE(o.scene->HandleCommand(ToolCommand("Ok.pressed")));
    EXPECT_EQ(handler.heard, (std::vector<std::string>{"Ok"}));

    o.scene->popDialog();
    EXPECT_EQ(o.scene->dialogCount(), 1);
    EXPECT_FALSE(o.scene->HandleCommand(ToolCommand("Ok.pressed"))); // no handler on this one
    EXPECT_EQ(handler.heard.size(), 1u);
    o.scene->popDialog();
    // Two dialogs were pushed and this is the third pop. Popping with none left changes nothing,
    // and the count stays 0 instead of going negative.
    o.scene->popDialog();
    EXPECT_EQ(o.scene->dialogCount(), 0);
    EXPECT_FALSE(o.scene->hasDialog());
    EXPECT_FALSE(view->isInputEnabled());
    // A pause graphic opens the view to input just as a dialog does, so the view follows whatever
    // is showing and not the dialog count alone.
    o.scene->showPauseGraphic(true);
    EXPECT_TRUE(view->isInputEnabled());
}

TEST(SystemOverlay, TheCustomMouseIsACursorComponentCopy)
{
    Overlay o;
    // Created with class id 12, the id the default waiting graphic reports too. The test keeps
    // ownership, and can install the same node twice, because the overlay works on a copy.
    std::unique_ptr<ISceneGNode> cursor(o.factory.CreateNode(12, "Arrow"));
    const FloatPoint at{10, 20};
    EXPECT_TRUE(o.scene->installCustomMouse(cursor.get(), 3, &at));
    ISceneGNode* installed = o.scene->customMouse();
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->name().text(), "SysCustomMouse");
    EXPECT_FALSE(installed->isInputEnabled());
    EXPECT_EQ(childNames(o.scene->mouseSwitch()), (std::vector<std::string>{"off", "SysCustomMouse"}));
    EXPECT_EQ(o.scene->mouseSwitch()->activeIndex(), 1);
    // Hiding does two things, making the switch invisible and picking "off". Showing must bring
    // the index back to 1.
    o.scene->showMouse(false);
    EXPECT_FALSE(o.scene->mouseSwitch()->isVisible());
    EXPECT_EQ(o.scene->mouseSwitch()->activeIndex(), 0);
    o.scene->showMouse(true);
    EXPECT_EQ(o.scene->mouseSwitch()->activeIndex(), 1);
    // A second cursor replaces the first.
    EXPECT_TRUE(o.scene->installCustomMouse(cursor.get(), 1, nullptr));
    // Two children are "off" and one cursor. A first cursor left in place would make three.
    EXPECT_EQ(o.scene->mouseSwitch()->childCount(), 2);

    MGroup notACursor("Group");
    // A refused node still costs the old cursor: the call answers false, and the switch is back to
    // "off" alone.
    EXPECT_FALSE(o.scene->installCustomMouse(&notACursor, 1, nullptr));
    EXPECT_EQ(o.scene->customMouse(), nullptr);
    EXPECT_EQ(childNames(o.scene->mouseSwitch()), (std::vector<std::string>{"off"}));
    o.scene->setMouseType(2); // without a cursor: nothing
    o.scene->moveMouse(1, 1);
}

namespace {

class RecordingJob : public IPrintJob {
public:
    // Keeps a reference to the log but a copy of the confirm flag. The log must outlive the job,
    // and changing the flag later affects only jobs made after the change.
    RecordingJob(std::vector<std::string>& log, bool confirm) : m_log(log), m_confirm(confirm) { }
    // Marks the moment the manager lets go of a job, which the test could not see otherwise.
    ~RecordingJob() override { m_log.push_back("gone"); }
    bool showPrintDialog() override
    {
        m_log.push_back("dialog");
        return m_confirm;
    }
    bool printDocument() override
    {
        m_log.push_back("direct");
        return true;
    }

private:
    std::vector<std::string>& m_log;
    bool m_confirm;
};

class RecordingPrinting : public IPrintServices {
public:
    std::unique_ptr<IPrintJob> createPrintJob(IPrintJobHandler*, std::int32_t zoom) override
    {
        log.push_back("job " + std::to_string(zoom));
        return std::make_unique<RecordingJob>(log, confirm);
    }
    bool pageSetupDialog() override { return confirm; }
    bool printDialog() override { return confirm; }
    std::vector<std::string> log;
    bool confirm = false;
};

} // namespace

TEST(PrintManager, KeepsItsJobsAndACancelledDialogAnswersFalse)
{
    IPrintManager none;
    // Without print services both calls answer false, and the attempt leaves no job behind.
    EXPECT_FALSE(none.print(nullptr, true)); // no printing installed
    EXPECT_FALSE(none.pageSetup());
    EXPECT_EQ(none.jobCount(), 0u);

    // Declared outside the manager's block, so the log still exists when the manager's jobs write
    // "gone" into it.
    RecordingPrinting printing;
    ScopedInstall<IPrintServices*> installed(&setPrintServices, &printing);
    {
        IPrintManager manager;
        EXPECT_FALSE(manager.print(nullptr, false));
        // A direct print skips the dialog, so it succeeds while confirm is still false.
        EXPECT_TRUE(manager.print(nullptr, true));
        printing.confirm = true;
        EXPECT_TRUE(manager.print(nullptr, false));
        EXPECT_TRUE(manager.printSetup());
        EXPECT_TRUE(manager.pageSetup());
        // The three print calls each keep a job, the cancelled one included. The two setup calls
        // add none, which the log below confirms.
        EXPECT_EQ(manager.jobCount(), 3u);
        EXPECT_EQ(printing.log,
                  (std::vector<std::string>{"job 100", "dialog", "job 100", "direct", "job 100", "dialog"}));
    }
    EXPECT_EQ(printing.log.back(), "gone");
    EXPECT_EQ(std::count(printing.log.begin(), printing.log.end(), "gone"), 3);
}
