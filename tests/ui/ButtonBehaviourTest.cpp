// The button state machine: its table cell for cell, then whole presses through
// the runtime's event queue (look, firing, toggles, one-shot buttons, keys), and
// the radio group that keeps toggles exclusive and reports its active button as a
// node or as its path.
#include "runtime/IRuntime.h"
#include "scenegraph/PropertyIds.h"
#include "ui/UIBehaviors.h"
#include "ui/UIDialogBehaviors.h"
#include "ui/UIScreenComponent.h"
#include "visuals/BehaviourDoubles.h"
#include "visuals/ISwitchNode.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace TW;
using BehaviourTest::DragWorld;

// Builds a component whose rectangle is exactly the one given: the location is not taken as a
// centre and the size mode is cleared before the rectangle is set. The caller attaches the
// returned raw pointer to a world.
UIScreenComponent* placedComponent(const char* name, const FRect& rect)
{
    auto* c = new UIScreenComponent(name);
    c->setActorLocationIsCenter(false);
    c->clearSizeMode();
    c->setRect(rect, true);
    return c;
}

// A component "Btn" at (10, 10)-(110, 60) with a button behaviour "BtnB" and a
// "States" switch with the five looks.
struct ButtonWorld {
    DragWorld world;
    UIScreenComponent* button = nullptr;
    UIButtonBehavior_FSM* fsm = nullptr;
    ISwitchNode* states = nullptr;

    // The order matters to the tests: the switch and its looks exist before the behaviour is
    // added, and the style and command are set before the world is activated. The bounds pass then
    // places the button, and the runtime's targets name it, so that posted pointer events have
    // something to reach.
    explicit ButtonWorld(std::int32_t style = 0, const char* command = nullptr)
    {
        button = world.add(world.contents, placedComponent("Btn", {10, 10, 110, 60}));
        states = world.add(button, new ISwitchNode("States"));
        for (const char* look : {"Up", "Down", "Hilited", "Disabled", "DownNotHi"})
            world.add(states, new MGroup(look));
        fsm = world.add(button, new UIButtonBehavior_FSM("BtnB"));
        fsm->setStyleFlags(style);
        if (command)
            fsm->setCommand(command);
        world.activate();
        UpdateFrame frame;
        world.contents->updateBounds(frame);
        world.runtime->targets = {button};
    }
    // The behaviour's own script handler: one call per firing.
    int fired() const
    {
        int n = 0;
        // rfind from position 0 can only match at the start, so this is a prefix test and whatever
        // follows the name does not matter. The calls are never cleared here, so the result is a
        // running total for the life of the world.
        for (const std::string& call : world.script->calls)
            if (call.rfind("<own> BtnB", 0) == 0)
                ++n;
        return n;
    }
    // Runs Update before reading the switch, so the look belongs to the current state and not to
    // the one of the last frame. Calling it therefore changes the "States" switch. It returns an
    // empty string when no child is active.
    std::string look()
    {
        UpdateFrame frame;
        fsm->Update(frame);
        ISceneGNode* active = states->activeChild();
        return active ? active->name().text() : "";
    }
    // Posts a press and a release of the same key, then runs a single frame for both, so the
    // caller sees the state after the whole keystroke and not the one in between.
    void key(std::int32_t code)
    {
        world.post(std::make_unique<IEvent>(EventKind::ButtonDown, code, 0, false, 50, 30));
        world.post(std::make_unique<IEvent>(EventKind::ButtonUp, code, 0, false, 50, 30));
        world.frame();
    }
};

// Each row puts the machine straight into a state and hands it a single event, bypassing the
// queue, so a failure points to one cell and not to a sequence.
TEST(ButtonStateTable, EveryCell)
{
    constexpr std::int32_t Enter = EventKind::BrowseEnter, Leave = EventKind::BrowseLeave;
    constexpr std::int32_t Down = EventKind::ButtonDown, Up = EventKind::ButtonUp;
    constexpr std::int32_t Dbl = EventKind::DoubleClick, DblUp = EventKind::DoubleClickUp;
    // The first six fields are the input and the last three the expected result. In the key field
    // 1 is the left button, 13 Enter and 32 Space; the rows with 9 and 27 show keys that are
    // ignored.
    struct Case {
        std::int32_t state, action, key;
        bool toggle, fireOnPress, se98;
        std::int32_t next;
        bool fired, handled;
    };
    // Chained, the rows give whole clicks. Plain: 2, press to 1, release to 2 and fire. Toggle: 2,
    // press to 1, release stays at 1 and fires; the next press goes to 2, and its release stays at
    // 2 and fires again. A toggle left by the pointer in state 1 waits in 4 and comes back to 1 on
    // enter. Fired, handled and a change of state are separate: a fire-on-press button released in
    // 1 moves to 2 yet neither fires nor handles the event.
    const Case cases[] = {
        // Plain buttons.
        {0, Enter, 0, false, false, false, 2, false, true},
        {0, Down, 1, false, false, false, 0, false, false},
        {0, Up, 1, false, false, false, 0, false, false},
        {0, Leave, 0, false, false, false, 0, false, false},
        {2, Down, 1, false, false, false, 1, false, true},
        {2, Dbl, 13, false, false, false, 1, false, true},
        {2, Down, 32, false, false, false, 1, false, true},
        {2, Down, 9, false, false, false, 2, false, false},
        {2, Down, 1, false, true, false, 1, true, true},
        {2, Leave, 0, false, false, false, 0, false, true},
        {2, Up, 1, false, false, false, 2, false, false},
        {1, Up, 1, false, false, false, 2, true, true},
        {1, DblUp, 32, false, false, false, 2, true, true},
        {1, Up, 1, false, true, false, 2, false, false},
        {1, Up, 27, false, false, false, 1, false, false},
        {1, Down, 1, false, false, false, 1, false, true},
        {1, Leave, 0, false, false, false, 0, false, true},
        {4, Enter, 0, false, false, false, 4, false, false},
        {3, Down, 1, false, false, false, 3, false, false},
        {3, Enter, 0, false, false, false, 3, false, false},
        // Toggles.
        {0, Enter, 0, true, false, false, 2, false, true},
        {0, Up, 1, true, false, false, 0, true, true},
        {0, Up, 1, true, true, false, 0, false, false},
        {2, Down, 1, true, false, false, 1, false, true},
        {1, Up, 1, true, false, false, 1, true, true},
        {1, Down, 1, true, false, false, 2, false, true},
        {1, Down, 1, true, true, false, 2, true, true},
        {2, Up, 13, true, false, false, 2, true, true},
        {1, Leave, 0, true, false, false, 4, false, false},
        {4, Enter, 0, true, false, false, 1, false, true},
        // The old system's rows.
        {0, Enter, 0, false, false, true, 0, false, true},
        {0, Down, 1, false, false, true, 1, false, true},
        {0, Up, 1, false, false, true, 0, false, false},
        {1, Up, 1, false, false, true, 0, true, true},
        {2, Up, 1, false, false, true, 0, false, false},
        {1, Down, 1, true, false, true, 0, false, true},
    };
    // A new world for each row starts the count of firings at zero, so the check below needs no
    // difference between before and after.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.state << " action " << c.action << " key " << c.key
                                        << " toggle " << c.toggle << " fire-on-press " << c.fireOnPress
                                        << " 98SE " << c.se98);
        // The style goes in through the constructor, so it is in place before activation. A toggle
        // gets fire-on-press as the bit 2 beside StyleToggle, a plain button as StyleFireOnPress
        // alone.
        ButtonWorld w(c.toggle ? UIButtonBehavior_FSM::StyleToggle | (c.fireOnPress ? 2 : 0)
                               : (c.fireOnPress ? UIButtonBehavior_FSM::StyleFireOnPress : 0));
        // Set for each row, false included, so that no row depends on the setting of the one
        // before. On the old system's rows entering leaves the state at 0 and a press goes from 0
        // directly to 1, without the highlighted state 2.
        const ScopedInstall<bool> se(&setWindows98SE, c.se98);
        w.fsm->SetState(c.state);
        IEvent event(c.action, c.key, 0, false, 50, 30);
        // HandleEvent answers with a pointer, and null means that the event was not handled.
        const bool handled = w.fsm->HandleEvent(&event) != nullptr;
        EXPECT_EQ(w.fsm->state(), c.next);
        // Exactly one call counts as fired, so a row that expects a firing also fails when the
        // handler runs twice.
        EXPECT_EQ(w.fired() == 1, c.fired);
        EXPECT_EQ(handled, c.handled);
    }
}

TEST(ButtonStateTable, InstancesRefuseStatesOutsideTheTable)
{
    UIButtonBehavior_FSM fsm;
    StateTableInstance& instance = fsm.instance();
    ASSERT_TRUE(instance.setState(2));
    // The valid states are 0 to 4, so -1 and 5 are the nearest values outside on either side. A
    // refused value must return false and also leave the earlier 2 in place.
    for (std::int32_t bad : {-1, 5, 58}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(instance.setState(bad));
        EXPECT_EQ(instance.state(), 2);
    }
    // The expected state here is 0 and not the 2 that was put into the instance above, so do not
    // read the two checks as one sequence.
    fsm.SetState(7);
    EXPECT_EQ(fsm.state(), 0) << "the behaviour refuses it too";
    // Clones share the table.
    std::unique_ptr<ISceneGNode> copy(fsm.Clone());
    EXPECT_EQ(static_cast<UIButtonBehavior_FSM*>(copy.get())->instance().table(), instance.table());
    StateTableContext empty;
    empty.action = 57;
    EXPECT_FALSE(instance.dispatch(empty)) << "an empty cell handles nothing";
}

// The same click for three styles, this time through the queue. The pointer has to move over the
// button first, because a plain button in state 0 ignores a press.
TEST(ButtonBehaviour, PressAndReleaseThroughTheQueue)
{
    struct Case {
        const char* what;
        std::int32_t style;
        int firedAfterPress, firedAfterRelease;
        std::int32_t stateAfter;
    };
    // The numbers are totals since the world was made, so fire-on-press shows 1 both after the
    // press and after the release: the release adds nothing.
    const Case cases[] = {
        {"plain: fires once, on the release", 0, 0, 1, 2},
        {"fire on press: on the press, not the release", UIButtonBehavior_FSM::StyleFireOnPress, 1, 1, 2},
        {"one-shot: fires, then disabled", UIButtonBehavior_FSM::StyleOneShot, 0, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ButtonWorld w(c.style);
        EXPECT_EQ(w.look(), "Up");
        w.world.moveTo(50, 30);
        EXPECT_EQ(w.fsm->state(), 2);
        EXPECT_EQ(w.look(), "Hilited");
        w.world.press(50, 30);
        EXPECT_EQ(w.look(), "Down");
        EXPECT_EQ(w.fired(), c.firedAfterPress);
        w.world.release(50, 30);
        EXPECT_EQ(w.fired(), c.firedAfterRelease);
        EXPECT_EQ(w.fsm->state(), c.stateAfter);
        // Another click: a one-shot button stays disabled until re-enabled.
        w.world.press(50, 30);
        w.world.release(50, 30);
        // The pointer has not moved, so the second click starts from the state the first one left.
        // From 2 it fires again, 1 + 1 = 2; from 3 nothing is added and the total stays 1.
        EXPECT_EQ(w.fired(), c.stateAfter == 3 ? 1 : 2);
    }
}

// Nothing in this test disables the button: its own firing takes it to state 3 and turns its input
// off. The cursor follows, 0 while disabled and 3 once it is enabled again.
TEST(ButtonBehaviour, OneShotComesBackWhenReEnabledUnderThePointer)
{
    ButtonWorld w(UIButtonBehavior_FSM::StyleOneShot);
    w.world.moveTo(50, 30);
    w.world.press(50, 30);
    w.world.release(50, 30);
    ASSERT_EQ(w.fsm->state(), 3);
    EXPECT_FALSE(w.fsm->isInputEnabled());
    EXPECT_EQ(w.look(), "Disabled");
    EXPECT_EQ(w.fsm->getCursor(), 0);
    // Enabling has to look at where the pointer is. It still rests at (50, 30), so the button goes
    // to the highlighted state 2 and not to 0, with no new enter event needed.
    w.fsm->SetInputEnabled(true);
    EXPECT_EQ(w.fsm->state(), 2) << "the pointer is over the component";
    EXPECT_EQ(w.look(), "Hilited");
    EXPECT_EQ(w.fsm->getCursor(), 3);
}

TEST(ButtonBehaviour, EnterAndSpaceActLikeTheLeftButton)
{
    for (std::int32_t key : {13, 32}) {
        SCOPED_TRACE(key);
        ButtonWorld w;
        // Both steps prepare the keystroke: the move brings the button to state 2, where a press
        // is accepted, and the focus directs keys to the component.
        w.world.moveTo(50, 30);
        w.world.runtime->setKeyboardFocus(w.button, false);
        w.key(key);
        EXPECT_EQ(w.fired(), 1);
        // The first keystroke ended in state 2 again, so key 65 arrives where Enter or Space would
        // have fired; the unchanged total shows that the key itself is refused.
        w.key(65);
        EXPECT_EQ(w.fired(), 1) << "other keys do nothing";
    }
}

// Two clicks without moving the pointer run through the states 1, 1, 2, 2. The releases fire,
// while it is the presses that change the checked state, so the look stays "Down" between the
// clicks.
TEST(ButtonBehaviour, ToggleFiresOnEveryReleaseAndAlternates)
{
    ButtonWorld w(UIButtonBehavior_FSM::StyleToggle);
    w.world.moveTo(50, 30);
    w.world.press(50, 30);
    w.world.release(50, 30);
    EXPECT_EQ(w.fired(), 1);
    EXPECT_TRUE(w.fsm->checked());
    EXPECT_EQ(w.look(), "Down");
    w.world.press(50, 30);
    w.world.release(50, 30);
    EXPECT_EQ(w.fired(), 2);
    EXPECT_FALSE(w.fsm->checked());
    EXPECT_EQ(w.look(), "Hilited");
}

TEST(ButtonBehaviour, FiringSendsTheCommandUpAndAnnouncesTrigger)
{
    ButtonWorld w(0, "DoIt");
    // The script double has to know OnCommand before the click. Its recorded call then carries the
    // component's name, the command and the name of the behaviour that sent it.
    w.world.script->methods.insert("OnCommand");
    w.world.moveTo(50, 30);
    w.world.press(50, 30);
    w.world.release(50, 30);
    int commands = 0;
    // The whole text is compared, so a wrong sender or command does not count, and a command sent
    // twice gives 2 and fails.
    for (const std::string& call : w.world.script->calls)
        if (call == "OnCommand Btn DoIt BtnB")
            ++commands;
    EXPECT_EQ(commands, 1);
    PropertyValueList values;
    ASSERT_EQ(w.fsm->GetProperty(propertyDescriptor(PropId::FsmTrigger), values), 1);
    EXPECT_TRUE(values[0].value.isNull()) << "Trigger reads as empty";
}

TEST(ButtonBehaviour, LookThroughAStateNodePathAndNoSwitchBindsNothing)
{
    ButtonWorld w;
    // A second switch beside "States", so that the path, and not the default name, decides which
    // one is bound.
    auto* other = w.world.add(w.button, new ISwitchNode("Faces"));
    for (const char* look : {"Up", "Down", "Hilited"})
        w.world.add(other, new MGroup(look));
    // This group has a child with the name of a look. A lookup by name alone would find "Hilited"
    // here, so only the check that the node is a switch can refuse it.
    auto* plain = w.world.add(w.button, new MGroup("Plain"));
    w.world.add(plain, new MGroup("Hilited"));
    w.fsm->setStateNodePath("Faces");
    EXPECT_EQ(w.fsm->stateNode(), other);
    w.fsm->SetState(2);
    // Called only for the Update inside it. The returned text is dropped because it comes from
    // "States", while the binding now drives "Faces".
    w.look();
    EXPECT_EQ(other->activeChild()->name().text(), "Hilited");
    w.fsm->setStateNodePath("Plain");
    EXPECT_EQ(w.fsm->stateNode(), nullptr) << "a group that is no switch binds nothing";
}

TEST(ButtonBehaviour, TabStopFocusAndLeaving)
{
    ButtonWorld w;
    w.button->setTabStop(true);
    // The pointer never moves in this test: giving the keyboard focus to a tab stop is enough to
    // make it the tab focus and to highlight its button.
    w.world.runtime->setKeyboardFocus(w.button, false);
    EXPECT_EQ(w.world.runtime->getTabFocusComponent(), w.button);
    EXPECT_EQ(w.fsm->state(), 2);
    w.fsm->SetState(2);
    // The leave event goes directly to the behaviour, at a point outside the button. Besides
    // returning to state 0 it has to give up both the tab focus and the keyboard focus.
    IEvent leave(EventKind::BrowseLeave, 0, 0, false, 200, 200);
    w.fsm->HandleEvent(&leave);
    EXPECT_EQ(w.world.runtime->getTabFocusComponent(), nullptr);
    EXPECT_EQ(w.world.runtime->getKeyboardFocus(), nullptr);
    EXPECT_EQ(w.fsm->state(), 0);
}

TEST(RadioGroup, MembersStayExclusive)
{
    DragWorld world;
    auto* group = world.add(world.contents, new UIRadioButtonBehavior("Choice"));
    std::vector<UIScreenComponent*> buttons;
    std::vector<UIButtonBehavior_FSM*> fsms;
    // Three toggles with the same group id, set before activation because that is when the group
    // collects its members. The rectangles lie side by side, the second from x = 110 to 190,
    // though no step below depends on them.
    for (int i = 0; i < 3; ++i) {
        const std::string name = "R" + std::to_string(i);
        auto* c = world.add(static_cast<MGroup*>(group),
                            placedComponent(name.c_str(), {10.0f + 100.0f * static_cast<float>(i), 10, 
                                                           90.0f + 100.0f * static_cast<float>(i), 40}));
        auto* fsm = world.add(c, new UIButtonBehavior_FSM("RB"));
        fsm->setStyleFlags(UIButtonBehavior_FSM::StyleToggle);
        fsm->setGroupId(1);
        buttons.push_back(c);
        fsms.push_back(fsm);
    }
    // A button outside the group's reach.
    auto* outside = world.add(world.contents, placedComponent("Out", {10, 100, 90, 130}));
    world.activate();
    ASSERT_EQ(group->members().size(), 3u);
    EXPECT_EQ(group->activeButton(), nullptr) << "no checked member: no active button";

    struct Step {
        const char* what;
        std::function<void()> act;
        ISceneGNode* active;
    };
    // The steps run in this order on one group, and each starts from the selection the one before
    // left. The fifth expects the second button only because the fourth selected it.
    const Step steps[] = {
        {"select the second", [&] { group->select(buttons[1]); }, buttons[1]},
        {"a press on the third", [&] {
             // From state 2 a toggle's press leads to 1, which is checked. There is no release and
             // so no firing: the group has to react to the checked state alone and uncheck the
             // second button.
             fsms[2]->SetState(2);
             IEvent press(EventKind::ButtonDown, 1, 0, false, 0, 0);
             fsms[2]->HandleEvent(&press);
         }, buttons[2]},
        {"ActiveButton as a path", [&] { group->SetPinValue(NameAtomTable::intern("ActiveButton"), IVariant("R0")); },
         buttons[0]},
        {"ActiveButton as a reference", [&] {
             VDictionary values;
             values["ActiveButton"] = nodeValue(buttons[1]);
             group->SetPropertiesByName(values);
         }, buttons[1]},
        {"a path to a non-component selects nothing", [&] {
             VDictionary values;
             // The path leads to the behaviour under the second button, a node that is not a
             // component, so the selection must stay as it was.
             values["ActiveButton"] = IVariant("R1/RB");
             group->SetPropertiesByName(values);
         }, buttons[1]},
        {"a node without a button unchecks every member", [&] { group->select(outside); }, nullptr},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        EXPECT_EQ(group->activeButton(), s.active);
        // Counts the checked members as well as asking the group, since the group could name the
        // right button while another one is still checked.
        int checked = 0;
        for (UIButtonBehavior_FSM* f : fsms)
            checked += f->checked() ? 1 : 0;
        EXPECT_EQ(checked, s.active ? 1 : 0);
    }
    VDictionary read;
    // No button is active after the last step, yet the property still has to be listed under its
    // name.
    group->GetPropertiesByName(read, true);
    EXPECT_TRUE(read.contains("ActiveButton"));
    world.contents->onActiveTraversal(false);
    EXPECT_TRUE(group->members().empty()) << "members leave on deactivation";
}

TEST(ActiveButtonPathText, ReadAsTextTheActiveButtonIsItsPathFromTheGroup)
{
    DragWorld world;
    auto* group = world.add(world.contents, new UIRadioButtonBehavior("Choice"));
    auto* row = world.add(static_cast<MGroup*>(group), new MGroup("Row"));
    std::vector<UIScreenComponent*> buttons;
    // Two buttons go directly below the group and the third into the row, which makes paths of one
    // and two parts. Names come from the size before the push: R0, R1, R2.
    for (MGroup* parent : {static_cast<MGroup*>(group), static_cast<MGroup*>(group), row}) {
        const std::string name = "R" + std::to_string(buttons.size());
        auto* c = world.add(parent, placedComponent(name.c_str(), {0, 0, 80, 30}));
        auto* fsm = world.add(c, new UIButtonBehavior_FSM("RB"));
        fsm->setStyleFlags(UIButtonBehavior_FSM::StyleToggle);
        fsm->setGroupId(1);
        buttons.push_back(c);
    }
    world.activate();
    ASSERT_EQ(group->members().size(), 3u);
    const PropertyDescriptor* active = propertyDescriptor(PropId::ActiveButton);
    // Reads the property with the given flags. An empty list gives an empty value, so a failed
    // read shows up as a failed expectation and not as an index out of range.
    auto read = [&](std::int32_t flags) {
        PropertyValueList values;
        EXPECT_EQ(group->GetProperty(active, values, flags), 1);
        return values.empty() ? IVariant() : values[0].value;
    };
    struct Case {
        const char* what;
        UIScreenComponent* selected; // null: every member unchecked
        const char* path;
    };
    const Case cases[] = {
        {"no active button: an empty path", nullptr, ""},
        {"a member below the group", buttons[1], "R1"},
        {"a member two levels down", buttons[2], "Row.R2"},
        {"the first member", buttons[0], "R0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The row has no button behaviour of its own, so selecting it unchecks all the members,
        // even though R2 lies below it.
        group->select(c.selected ? static_cast<ISceneGNode*>(c.selected) : static_cast<ISceneGNode*>(row));
        ASSERT_EQ(group->activeButton(), c.selected);
        const IVariant text = read(PropertyRead::AsText);
        // The type is checked apart from the text, because with no active button the answer must
        // still be a string, an empty one, and not an empty value.
        EXPECT_EQ(text.type(), IVariant::TString);
        EXPECT_EQ(text.toString(), c.path);
        EXPECT_EQ(nodeFromValue(read(0)), c.selected) << "asked for no text: the node itself";
        if (!c.selected)
            continue;
        // The text selects the same button again.
        group->select(row);
        // The selection was just cleared, so only the text can bring the button back. For the
        // nested member this shows that the dotted path "Row.R2" is also accepted when written.
        PropertyValueList back;
        back.add(active, text);
        PropertyValueIter it = back.begin();
        EXPECT_EQ(group->SetProperty(it, back.end()), 1);
        EXPECT_EQ(group->activeButton(), c.selected);
    }
}

} // namespace
