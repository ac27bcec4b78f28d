// The dialog behaviour: Tab and Shift+Tab over the focusable controls of a
// window's client area (wrapping both ways, skipping inactive switch children),
// Enter on the default button unless a button has the focus, Escape cancelling.
#include "runtime/IRuntime.h"
#include "ui/UIBehaviors.h"
#include "ui/UIDialogBehaviors.h"
#include "ui/UIWindow.h"
#include "visuals/BehaviourDoubles.h"
#include "visuals/ISwitchNode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace TW;
using BehaviourTest::DragWorld;

// Builds a control 100 wide and 20 high at x = 10: a top of 40 gives (10, 40)-(110, 60). The
// caller adds it to a parent; tabStop = false makes one that Tab has to pass over.
UIScreenComponent* field(const char* name, float top, bool tabStop = true)
{
    auto* c = new UIScreenComponent(name);
    c->setActorLocationIsCenter(false);
    c->clearSizeMode();
    c->setRect(FRect{10, top, 110, top + 20}, true);
    c->setTabStop(tabStop);
    return c;
}

// A window "Win" whose client area holds A, a switch showing B (C hidden in
// its other child), a control without TabStop, D and the button "Ok"; the
// dialog "Dlg" names "Ok" its default button.
struct Dialog {
    DragWorld world;
    UIWindow* window = nullptr;
    MGroup* client = nullptr;
    UIButtonBehavior_FSM* okB = nullptr;
    UIDialogBehavior* dlg = nullptr;

    // With withControls false the client area stays empty and okB stays null, though the dialog
    // still names "Ok" its default button. Tests built that way must not touch okB.
    explicit Dialog(bool withControls = true)
    {
        window = world.add(world.contents, new UIWindow("Win"));
        window->setRect(FRect{0, 0, 300, 300}, true);
        client = world.add(static_cast<MGroup*>(window), new MGroup("ClientArea"));
        if (withControls) {
            world.add(client, field("A", 10));
            auto* sw = world.add(client, new ISwitchNode("Pages"));
            auto* shown = world.add(static_cast<MGroup*>(sw), new MGroup("Shown"));
            auto* hidden = world.add(static_cast<MGroup*>(sw), new MGroup("Hidden"));
            world.add(shown, field("B", 40));
            // C has the same rectangle as B, so position cannot tell them apart; what keeps C out
            // of the Tab order is that its page is not the one the switch shows.
            world.add(hidden, field("C", 40));
            world.add(client, field("NoStop", 70, false));
            world.add(client, field("D", 100));
            auto* ok = world.add(client, field("Ok", 130));
            okB = world.add(ok, new UIButtonBehavior_FSM("OkB"));
            // The command makes a press of "Ok" visible to the tests: the window closes, which
            // they read from isVisible() and dragState().
            okB->setCommand("DlgClose");
        }
        // The behaviour hangs on the window, beside the client area rather than inside it.
        // Activation comes last because it is what puts the focus on the first control, so the
        // controls and the default button's name must be in place by then.
        dlg = world.add(static_cast<MGroup*>(window), new UIDialogBehavior());
        dlg->setDefaultButton(NameAtomTable::intern("Ok"));
        world.activate();
    }
    std::string focus() const
    {
        // No focus reads as "", which lets a test compare with "" to check that nothing has the
        // focus.
        MGroup* f = world.runtime->getKeyboardFocus();
        return f ? f->name().text() : "";
    }
    void key(std::int32_t code, std::uint16_t modifiers = 0)
    {
        // The press and the release are both queued before the single frame, so one call is one
        // whole keystroke. The tests pass 9 for Tab, 13 for Enter and 27 for Escape.
        world.post(std::make_unique<IEvent>(EventKind::ButtonDown, code, modifiers, false, 5, 5));
        world.post(std::make_unique<IEvent>(EventKind::ButtonUp, code, modifiers, false, 5, 5));
        world.frame();
    }
};

TEST(DialogBehaviour, TabWrapsBothWaysAndSkipsHiddenPages)
{
    Dialog d;
    EXPECT_EQ(d.dlg->name().text(), "DlgBehavior");
    EXPECT_EQ(d.focus(), "A") << "activation focuses the first control";
    struct Step {
        std::uint16_t modifiers;
        const char* focus;
    };
    // Starting from A, three Tabs reach B, D and Ok and the fourth wraps to A. Shift+Tab from A
    // wraps straight to Ok, then walks back over D and B to A. C and NoStop appear in neither
    // direction.
    const Step steps[] = {{0, "B"}, {0, "D"},     {0, "Ok"}, {0, "A"},  {EventModifier::Shift, "Ok"},
                          {EventModifier::Shift, "D"}, {EventModifier::Shift, "B"}, {EventModifier::Shift, "A"}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.focus);
        d.key(9, s.modifiers);
        EXPECT_EQ(d.focus(), s.focus);
    }
}

TEST(DialogBehaviour, TabStartsFromAFocusPlacedElsewhere)
{
    Dialog d;
    auto* dNode = d.client->FindChild(-1, NameAtomTable::intern("D"));
    // The focus is moved through the runtime, past the dialog behaviour. Tab must then go on from
    // D to Ok; a behaviour that went by its own memory of A would give B.
    d.world.runtime->setKeyboardFocus(dNode->asGroup(), false);
    d.key(9);
    EXPECT_EQ(d.focus(), "Ok");
}

TEST(DialogBehaviour, EnterAndEscape)
{
    struct Case {
        const char* what;
        std::int32_t key;
        bool closed;
    };
    const Case cases[] = {
        {"Enter presses the default button", 13, true},
        {"Escape cancels", 27, true},
        {"other keys do nothing", 65, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh dialog, since the Enter and Escape cases leave the window closed.
        Dialog d;
        d.key(c.key);
        EXPECT_EQ(d.window->isVisible(), !c.closed);
        EXPECT_EQ(d.window->dragState() == UIWindow::DragClosed, c.closed);
    }
}

TEST(DialogBehaviour, EnterWithTheFocusOnAButtonLeavesTheDefaultAlone)
{
    Dialog d;
    MGroup* dNode = d.client->FindChild(-1, NameAtomTable::intern("D"))->asGroup();
    auto* db = d.world.add(dNode, new UIButtonBehavior_FSM("DB"));
    db->setCommand("DoD");
    // The constructor of Dialog has already activated the world, so a behaviour added afterwards
    // is activated by hand, before the focus reaches its node.
    db->onActiveTraversal(true);
    d.world.script->methods.insert("OnCommand");
    d.world.runtime->setKeyboardFocus(dNode, false);
    EXPECT_EQ(db->state(), 2) << "a focused button is highlighted";
    d.key(13);
    int commands = 0;
    // The match is anchored at the start of the recorded call, so whatever follows the sender D
    // and the command DoD does not matter. Exactly one match shows that a single Enter does not
    // fire the button twice.
    for (const std::string& call : d.world.script->calls)
        if (call.rfind("OnCommand D DoD", 0) == 0)
            ++commands;
    EXPECT_EQ(commands, 1) << "the focused button fired";
    EXPECT_TRUE(d.window->isVisible()) << "the default button was left alone";
    EXPECT_EQ(d.okB->state(), 0);
}

TEST(DialogBehaviour, NothingFocusableFocusesNothing)
{
    // With an empty client area, activation finds nothing to focus, and both directions report
    // false instead of looping in search of a stop.
    Dialog d(false);
    EXPECT_EQ(d.focus(), "");
    EXPECT_FALSE(d.dlg->focusNext());
    EXPECT_FALSE(d.dlg->focusPrevious());
    d.key(9);
    EXPECT_EQ(d.focus(), "");
    d.key(13);
    EXPECT_TRUE(d.window->isVisible()) << "no current node: Enter does nothing";
}

} // namespace
