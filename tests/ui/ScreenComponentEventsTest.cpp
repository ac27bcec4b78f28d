// Screen components take input through the runtime's routing: their behaviours
// first, the scene script's handler whether or not one took it, then the parent;
// keyboard focus asks the behaviours; a drag behaviour moves its component.
#include "ui/UIScreenComponent.h"
#include "visuals/BehaviourDoubles.h"
#include "visuals/IBehaviorDrag.h"
#include "visuals/IBehaviorDrop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace TW;
using BehaviourTest::DragWorld;

// A behaviour that writes down what reaches it and answers as it is told.
class RecordingBehaviour : public IBehaviorDrop {
public:
    // The member and the parameter share a name: log(log) binds the reference to the caller's
    // vector. Several behaviours can so write to one list, and the list shows the order in which
    // they were asked.
    RecordingBehaviour(const char* name, std::vector<std::string>& log) : IBehaviorDrop(name), log(log) {}
    // Returning itself takes the event and null lets it pass. Only ButtonDown is logged, but the
    // answer depends on takes alone, so a behaviour that takes a press takes every other event it
    // is given too.
    ISceneGNode* HandleEvent(IEvent* event) override
    {
        if (event->kind() == EventKind::ButtonDown)
            log.push_back(name().text() + " down");
        return takes ? this : nullptr;
    }
    bool takeCommand(ToolCommand&) override
    {
        log.push_back(name().text() + " command");
        return takesCommands;
    }
    bool focusChangeQuery(bool gaining) override
    {
        log.push_back(name().text() + (gaining ? " gains" : " loses"));
        return allowsFocus;
    }
    std::vector<std::string>& log;
    bool takes = false;
    bool takesCommands = false;
    bool allowsFocus = true;
};

// An outer component holding an inner one, each with a recording behaviour, laid
// out in desktop pixels.
struct Nest {
    DragWorld world;
    std::vector<std::string> log;
    UIScreenComponent* outer = nullptr;
    UIScreenComponent* inner = nullptr;
    RecordingBehaviour* outerBehaviour = nullptr;
    RecordingBehaviour* innerBehaviour = nullptr;

    Nest()
    {
        // The inner rectangle is in its parent's coordinates and written as left, top, right,
        // bottom: 100 by 80 pixels at (10, 10). The point (50, 50) used by the tests lies in both
        // components, so either of them could handle a press there.
        outer = world.add(world.contents, placed(new UIScreenComponent("Outer"), {0, 0, 300, 200}));
        inner = world.add<UIScreenComponent>(outer, placed(new UIScreenComponent("Inner"), {10, 10, 110, 90}));
        outerBehaviour = world.add(outer, new RecordingBehaviour("OuterB", log));
        innerBehaviour = world.add(inner, new RecordingBehaviour("InnerB", log));
        world.activate();
        // The bounds are brought up to date by hand once the tree is complete, before any input is
        // sent.
        UpdateFrame frame;
        world.contents->updateBounds(frame);
        world.runtime->targets = {outer, inner};
    }
    static UIScreenComponent* placed(UIScreenComponent* c, const FRect& rect)
    {
        // The corner, not the centre, is made the reference point and the size mode is cleared
        // before the rectangle is set. The component is handed back so that the call can stand
        // inside world.add.
        c->setActorLocationIsCenter(false);
        c->clearSizeMode();
        c->setRect(rect, true);
        return c;
    }
    // The script's handler calls of the inner component.
    int scriptCalls(const std::string& suffix) const { return world.script->callsStartingWith(suffix); }
};

TEST(ScreenComponentEvents, BehavioursThenTheScriptThenTheParent)
{
    struct Case {
        const char* what;
        bool behaviourTakes;
        bool scriptConsumes;
        bool inputEnabled;
        std::vector<std::string> reached;
        int scriptOffers;
    };
    const Case cases[] = {
        {"a behaviour takes it: the script is still offered it, the parent is not", true, false, true,
         {"InnerB down"}, 1},
        {"the script consumes it: the parent is not reached", false, true, true, {"InnerB down"}, 1},
        {"neither: it goes up to the parent", false, false, true, {"InnerB down", "OuterB down"}, 2},
        {"input off: the component handles nothing, nothing goes up", false, false, false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Nest nest;
        nest.innerBehaviour->takes = c.behaviourTakes;
        // The handler has to be known to the script before the press, or there would be no offers
        // to count.
        nest.world.script->methods.insert("OnButtonPressed");
        if (c.scriptConsumes)
            nest.world.script->answers["OnButtonPressed"] = IVariant(true);
        if (!c.inputEnabled)
            nest.inner->SetInputEnabled(false);
        nest.world.press(50, 50);
        // The behaviours write focus and command lines to the same log, so only the presses are
        // kept for the comparison.
        std::vector<std::string> presses;
        for (const std::string& line : nest.log)
            if (line.ends_with(" down"))
                presses.push_back(line);
        EXPECT_EQ(presses, c.reached);
        // The text is matched as a prefix without a component name, so offers to both components
        // count. When nobody takes the press this gives 2, one for the inner and one for the outer
        // component.
        EXPECT_EQ(nest.scriptCalls("OnButtonPressed"), c.scriptOffers);
        nest.world.release(50, 50);
    }
}

TEST(ScreenComponentEvents, FocusIsTheAndOfTheBehaviours)
{
    struct Case {
        const char* what;
        bool allows;
        bool focused;
    };
    const Case cases[] = {{"the behaviour allows it", true, true}, {"the behaviour refuses it", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Nest nest;
        nest.innerBehaviour->allowsFocus = c.allows;
        // The second behaviour keeps its default of allowing focus. When InnerB refuses, the
        // result is false and true, so false, yet SecondB must still be asked: the query may not
        // stop at the first refusal.
        nest.world.add(nest.inner, new RecordingBehaviour("SecondB", nest.log));
        EXPECT_EQ(nest.inner->setFocused(true), c.allows);
        // setFocused has already asked both behaviours, so the log is emptied to hold just the
        // questions that setKeyboardFocus causes.
        nest.log.clear();
        nest.world.runtime->setKeyboardFocus(nest.inner, false);
        EXPECT_EQ(nest.world.runtime->getKeyboardFocus() == nest.inner, c.focused);
        EXPECT_EQ(nest.log, (std::vector<std::string>{"InnerB gains", "SecondB gains"})) << "every behaviour is asked";
    }
    UIScreenComponent alone;
    EXPECT_TRUE(alone.setFocused(true)) << "no behaviours: true";
}

TEST(ScreenComponentEvents, CommandsBehavioursThenOnCommandThenUp)
{
    struct Case {
        const char* what;
        bool behaviourTakes;
        IVariant scriptAnswer;
        bool outerTakes;
        bool answer;
        std::vector<std::string> offered;
    };
    // The result and the stopping are separate. A script answer of true ends the way up but still
    // returns false, which is why outerTakes is true in the second case: OuterB would accept, but
    // is not asked. In the third case the same OuterB is reached and its acceptance becomes the
    // inner component's answer.
    const Case cases[] = {
        {"a behaviour accepts: true", true, IVariant(), false, true, {"InnerB command"}},
        {"OnCommand answers true: stopped, but false", false, IVariant(true), true, false, {"InnerB command"}},
        {"otherwise up to the parent component", false, IVariant(false), true, true,
         {"InnerB command", "OuterB command"}},
        {"nobody takes it: false", false, IVariant(), false, false, {"InnerB command", "OuterB command"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Nest nest;
        nest.innerBehaviour->takesCommands = c.behaviourTakes;
        nest.outerBehaviour->takesCommands = c.outerTakes;
        nest.world.script->methods.insert("OnCommand");
        nest.world.script->answers["OnCommand"] = c.scriptAnswer;
        ToolCommand command(TWString("Go"), nest.inner);
        EXPECT_EQ(nest.inner->OnCommand(command), c.answer);
        EXPECT_EQ(nest.log, c.offered);
        // The prefix names the inner component, so a call made for the outer one on the way up
        // does not count. The expected number stays 1 even where the command reaches OuterB.
        EXPECT_EQ(nest.scriptCalls("OnCommand Inner Go"), c.behaviourTakes ? 0 : 1)
            << "the script gets the component, the target text and the sender";
    }
}

TEST(ScreenComponentEvents, ADragBehaviourMovesItsComponent)
{
    Nest nest;
    nest.world.add(nest.inner, new IBehaviorDrag("Drag"));
    // The outer component keeps what is dropped on it.
    nest.world.add(nest.outer, new IBehaviorDrop("Keep"));
    nest.world.press(50, 50);
    // The pointer goes from 50 to 250 in steps of 10, so the drag sees a run of moves and not one
    // jump. The total of 200 added to the inner component's left edge of 10 gives the expected
    // 210.
    for (int x = 60; x <= 250; x += 10)
        nest.world.moveTo(x, 50);
    nest.world.release(250, 50);
    nest.world.settle();
    EXPECT_FLOAT_EQ(nest.inner->getRect(0).left, 210.0f);
}

} // namespace
