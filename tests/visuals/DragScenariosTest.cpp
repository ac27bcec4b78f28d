// Drags driven by events through the runtime's queue over a small scene of
// actors: the threshold, sticky pick-up and drop, Escape sliding back, clones
// refused and accepted, the drop actions, the container constraint, the script
// handlers and the slide's duration.
#include "BehaviourDoubles.h"
#include "visuals/IBehaviorDrag.h"
#include "visuals/IBehaviorDrop.h"
#include "visuals/VisualNodeFactories.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace TW;
using namespace BehaviourTest;

// Contents > Table (0, 0, 400 x 300) > Card (50, 50, 40 x 30) > G, and
// Contents > Bin (200, 100, 100 x 50) > D, and Contents > Tray (500, 300).
struct DragScene : DragWorld {
    // The script's methods must be set before activate(), which is when the behaviours find out
    // which handlers exist. The log is cleared last, so that a scenario sees only the calls its
    // own drag causes.
    explicit DragScene(bool sticky, std::set<std::string> methods = {})
    {
        script->methods = std::move(methods);
        table = add(contents, new Actor("Table", 0, 0, 400, 300));
        card = add(table, new Actor("Card", 50, 50, 40, 30));
        drag = add(card, new IBehaviorDrag("G"));
        drag->setFlag(IBehaviorDrag::AllowStickyDragFlag, sticky);
        drag->setDropCmdName("Card");
        bin = add(contents, new Actor("Bin", 200, 100, 100, 50));
        drop = add(bin, new IBehaviorDrop("D"));
        tray = add(contents, new Actor("Tray", 500, 300, 50, 50));
        runtime->targets = {table, bin, tray, card};
        activate();
        script->calls.clear();
    }
    // Press on the card, then past the threshold: dragging.
    void pickUp()
    {
        // The press lands 10 pixels in from the card's left and top edges, and the move of 10
        // gives 100 against the threshold of 36. The card is then at x 60, not 50. A failed ASSERT
        // leaves only this helper, so the calling scenario carries on.
        press(60, 60);
        moveTo(70, 60);
        ASSERT_EQ(drag->state(), IBehaviorDrag::Dragging);
    }
    // The calls of the script whose line starts with the text.
    std::vector<std::string> callsOf(const std::string& start) const
    {
        // Matching a prefix lets a caller ask for a handler by name alone, or narrow the search by
        // adding the first arguments.
        std::vector<std::string> out;
        for (const std::string& c : script->calls)
            if (c.rfind(start, 0) == 0)
                out.push_back(c);
        return out;
    }

    VisualNodeFactories factories;
    Actor* table = nullptr;
    Actor* card = nullptr;
    IBehaviorDrag* drag = nullptr;
    Actor* bin = nullptr;
    IBehaviorDrop* drop = nullptr;
    Actor* tray = nullptr;
};

TEST(DragScenarios, APressAndReleaseWithinSixPixelsPassesTheReleaseThrough)
{
    DragScene s(false);
    s.press(60, 60);
    EXPECT_EQ(s.drag->state(), IBehaviorDrag::Pressed);
    EXPECT_EQ(s.runtime->getMouseCapture(), s.card);
    // 36 is not beyond the threshold: still pressed.
    s.moveTo(66, 60);
    EXPECT_EQ(s.drag->state(), IBehaviorDrag::Pressed);
    // The release goes straight to the behaviour, not through the queue, so that its answer can be
    // checked: null means that it did not consume the event.
    IEvent up(EventKind::ButtonUp, 1, 0, false, 66, 60);
    EXPECT_EQ(s.drag->HandleEvent(&up), nullptr);
    EXPECT_EQ(s.drag->state(), IBehaviorDrag::Idle);
    EXPECT_EQ(s.runtime->getMouseCapture(), nullptr);
    EXPECT_FLOAT_EQ(s.card->at().x, 50);
    // 37 is: the card follows the pointer from the press, by the move that crossed the
    // threshold too.
    s.press(60, 60);
    s.moveTo(66, 61);
    EXPECT_EQ(s.drag->state(), IBehaviorDrag::Dragging);
    EXPECT_EQ(s.runtime->getDragComponent(), s.card);
    EXPECT_EQ(s.drag->cursorQuery(), 8);
    EXPECT_FLOAT_EQ(s.card->at().x, 56);
    EXPECT_FLOAT_EQ(s.card->at().y, 51);
    // The offset is counted from the press and not from the previous move: 50 + (76 - 60) = 66 and
    // 50 + (71 - 60) = 61.
    s.moveTo(76, 71);
    EXPECT_FLOAT_EQ(s.card->at().x, 66);
    EXPECT_FLOAT_EQ(s.card->at().y, 61);
}

TEST(DragScenarios, TheDraggedNodeFollowsThePointerFromThePressOnTheMoveThatStartsTheDrag)
{
    struct Case {
        const char* name;
        std::int32_t constrainTo;
        const char* dragGroup;
        const char* clone;
        bool snap;
        // The move from (60, 60) to (75, 68) shifts the card by 15 and 8, from (50, 50) to (65,
        // 58), and its 40 x 30 size gives the other two edges. With snap the top left corner sits
        // on the pointer itself, at (75, 68).
        IRect first; // the dragged node on the desktop after the move that starts the drag
    };
    const Case cases[] = {
        {"loose", 0, "", "", false, {65, 58, 105, 88}},
        {"kept inside the table", 2, "", "", false, {65, 58, 105, 88}},
        {"held by a dragging group", 0, "../../../Tray", "", false, {65, 58, 105, 88}},
        {"a clone", 0, "", "self", false, {65, 58, 105, 88}},
        {"put under the pointer", 0, "../../../Tray", "", true, {75, 68, 115, 98}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DragScene s(false);
        s.drag->setConstrainTo(c.constrainTo);
        s.drag->setParentWhenDragging(c.dragGroup);
        s.drag->setNodeToClone(c.clone);
        s.drag->setFlag(IBehaviorDrag::SnapToMouseFlag, c.snap);
        s.press(60, 60);
        s.moveTo(75, 68);
        auto* dragged = dynamic_cast<Actor*>(s.runtime->getDragComponent());
        ASSERT_TRUE(dragged);
        // The card itself is dragged unless the row asks for a clone, in which case it has to be
        // another node.
        EXPECT_EQ(dragged == s.card, *c.clone == '\0');
        // Desktop coordinates let the same rectangle serve for a card under the table and for one
        // held by the tray, whose origin is at (500, 300).
        EXPECT_EQ(dragged->desktopRect(), c.first);
        s.moveTo(85, 78);
        EXPECT_EQ(dragged->desktopRect(), c.first.moved(10, 10));
    }
}

TEST(DragScenarios, StickyDragPicksUpOnAClickAndDropsOnTheNext)
{
    DragScene s(true, {"OnDragStart", "OnDragging", "", "OnDragCompleted"});
    EXPECT_EQ(s.drag->handlerBits(), 0xFu);
    // A sticky drag starts on the press itself, without waiting for the threshold.
    s.press(60, 60);
    EXPECT_EQ(s.drag->state(), IBehaviorDrag::Dragging);
    // A release near the press keeps it attached.
    s.release(62, 60);
    EXPECT_EQ(s.drag->state(), IBehaviorDrag::Dragging);
    s.moveTo(160, 90);
    EXPECT_FLOAT_EQ(s.card->at().x, 150);
    EXPECT_FLOAT_EQ(s.card->at().y, 80);
    // The pointer is now inside the bin, which covers 200 to 300 by 100 to 150. The card has moved
    // by 190 and 60 from its start, hence (240, 110) after the drop.
    s.moveTo(250, 120);
    EXPECT_EQ(s.drag->cursorQuery(), 7); // over the bin's drop area
    s.press(250, 120);
    EXPECT_EQ(s.drag->state(), IBehaviorDrag::Idle);
    EXPECT_EQ(s.runtime->getDragComponent(), nullptr);
    EXPECT_EQ(s.runtime->getMouseCapture(), nullptr);
    // Action 0 without snap: it stays where it was dropped, and the behaviour
    // takes no more input.
    EXPECT_FLOAT_EQ(s.card->at().x, 240);
    EXPECT_FLOAT_EQ(s.card->at().y, 110);
    EXPECT_EQ(s.card->parent(), s.table);
    EXPECT_FALSE(s.drag->isInputEnabled());
    EXPECT_EQ(s.callsOf("OnDragStart"), std::vector<std::string>{"OnDragStart"});
    // Only the presence of this call is checked, since the number of OnDragging calls depends on
    // the moves. The start and the completion must each be logged exactly once.
    EXPECT_FALSE(s.callsOf("OnDragging G E Bin -").empty());
    // The false says that the drag was not cancelled, and Bin is the node that took the drop. A
    // cancelled drag logs true and a dash instead.
    EXPECT_EQ(s.callsOf("<own> G"), std::vector<std::string>{"<own> G false Bin"});
    EXPECT_EQ(s.callsOf("OnDragCompleted"), std::vector<std::string>{"OnDragCompleted G false Bin"});
}

TEST(DragScenarios, EscapeSlidesBackAndReportsCancelled)
{
    DragScene s(false, {"", "OnDragCompleted"});
    s.pickUp();
    s.moveTo(90, 70);
    EXPECT_FLOAT_EQ(s.card->at().x, 80);
    // The 27 turns this release into a cancel, so the card goes home whatever lies under the
    // pointer.
    s.release(90, 70, 27);
    EXPECT_EQ(s.drag->state(), IBehaviorDrag::Idle);
    // The state is Idle as soon as the drag ends, even though the card is still sliding. Code that
    // needs to know whether the card is at rest has to ask isReturning() as well.
    EXPECT_TRUE(s.drag->isReturning());
    EXPECT_EQ(s.drag->cursorQuery(), 1);
    // Input is ignored while it slides.
    IEvent press(EventKind::ButtonDown, 1, 0, false, 75, 65);
    EXPECT_EQ(s.drag->HandleEvent(&press), nullptr);
    EXPECT_EQ(s.scene->animatorCount(), 2u);
    s.settle();
    EXPECT_FALSE(s.drag->isReturning());
    EXPECT_FLOAT_EQ(s.card->at().x, 50);
    EXPECT_FLOAT_EQ(s.card->at().y, 50);
    EXPECT_TRUE(s.drag->isInputEnabled());
    EXPECT_EQ(s.callsOf("<own>"), std::vector<std::string>{"<own> G true -"});
    EXPECT_EQ(s.callsOf("OnDragCompleted"), std::vector<std::string>{"OnDragCompleted G true -"});
    // The own-name handler may keep a refused drop where it is.
    s.script->answers[""] = IVariant(true);
    s.pickUp();
    s.moveTo(100, 60);
    s.release(100, 60); // over the table only: nobody takes it
    EXPECT_FALSE(s.drag->isReturning());
    EXPECT_FLOAT_EQ(s.card->at().x, 90);
}

TEST(DragScenarios, TheSlideLastsBetweenATenthAndSevenTenthsOfASecond)
{
    // (distance, duration): distance x 0.25 / 600 within [0.1, 0.7].
    const std::pair<std::int32_t, float> cases[] = {{20, 0.1f}, {480, 0.2f}, {350, 0.1458333f}};
    for (const auto& [distance, duration] : cases) {
        DragScene s(false);
        s.pickUp();
        s.moveTo(60 + distance, 60);
        s.release(60 + distance, 60, 27);
        ASSERT_EQ(s.scene->animatorCount(), 2u);
        // The slide's time counts from its first update, so this call fixes the start at 10. The
        // next two fall just before and just after the expected end, for example at 10.098 and
        // 10.1001 for the shortest slide.
        s.scene->animators().updateAll(10.0f);
        s.scene->animators().updateAll(10.0f + duration * 0.98f);
        EXPECT_EQ(s.scene->animatorCount(), 2u) << distance;
        s.scene->animators().updateAll(10.0f + duration * 1.001f);
        EXPECT_EQ(s.scene->animatorCount(), 0u) << distance;
        EXPECT_FLOAT_EQ(s.card->at().x, 50) << distance;
    }
    DragScene far(false);
    far.pickUp();
    far.drag->setInsets(FRect{});
    // The card is placed far away directly, without moving the pointer. The way back of 4950
    // pixels would take 2.06 seconds, so the upper limit of 0.7 decides.
    far.card->setPosition(5000, 50);
    far.release(70, 60, 27);
    far.scene->animators().updateAll(10.0f);
    far.scene->animators().updateAll(10.69f);
    EXPECT_EQ(far.scene->animatorCount(), 2u);
    far.scene->animators().updateAll(10.701f);
    EXPECT_EQ(far.scene->animatorCount(), 0u);
}

TEST(DragScenarios, TheDropActions)
{
    struct Case {
        std::int32_t action;
        bool snap;
        const char* path;
        float x, y; // where the card ends
        const char* parent; // and in which group
        bool visible;
    };
    // Actions 0 and 8 leave the card where it was dropped, and snap puts it on the bin's top left
    // corner. Action 7 moves it to the group named by the path, which starts at the bin: 240 - 500
    // = -260 and 110 - 300 = -190 inside the tray. A path that leads nowhere sends the card home.
    // Action 4 deletes it, and 5 hides it at its old place.
    const Case cases[] = {
        {0, false, "", 240, 110, "Table", true},         {0, true, "", 200, 100, "Table", true},
        {1, false, "", 50, 50, "Table", true},           {2, false, "", 50, 50, "Table", true},
        {3, false, "", 50, 50, "Table", true},           {4, false, "", 0, 0, "", true},
        {5, false, "", 50, 50, "Table", false},          {6, false, "", 50, 50, "Table", true},
        {7, false, "../Tray", -260, -190, "Tray", true}, {7, true, "../Tray", 0, 0, "Tray", true},
        {7, false, "../Nothing", 50, 50, "Table", true}, {8, false, "", 240, 110, "Table", true},
        {9, false, "", 50, 50, "Table", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.action) + (c.snap ? " snap " : " ") + c.path);
        DragScene s(false);
        s.drop->setDropAction(c.action);
        s.drop->setSnapToCenter(c.snap);
        s.drop->setParentWhenDropped(c.path);
        // The handle is taken before the drop because action 4 deletes the card. Afterwards the
        // pointer must not be used, while resolving the handle gives null.
        const std::uint32_t cardHandle = s.card->handle();
        s.pickUp();
        s.moveTo(250, 120);
        s.release(250, 120);
        s.settle();
        s.scene->processDeletedNodes();
        if (c.action == 4) {
            EXPECT_EQ(NodeHandles::resolve(cardHandle), nullptr);
            EXPECT_EQ(s.table->childCount(), 0);
            continue;
        }
        ASSERT_TRUE(s.card->parent());
        EXPECT_EQ(s.card->parent()->name().text(), c.parent);
        EXPECT_FLOAT_EQ(s.card->at().x, c.x);
        EXPECT_FLOAT_EQ(s.card->at().y, c.y);
        EXPECT_EQ(s.card->isVisible(), c.visible);
        EXPECT_FALSE(s.drag->isReturning());
        EXPECT_FALSE(s.drag->isInputEnabled()); // every accepted drop disables it
    }
}

TEST(DragScenarios, ARefusedCloneIsDeletedAndAnAcceptedOneIsDraggedAsItself)
{
    for (const bool accepted : {false, true}) {
        SCOPED_TRACE(accepted ? "accepted" : "refused");
        DragScene s(false);
        s.drag->setNodeToClone("self");
        // Without this the accepted drop would switch off the clone's input, and the second drag
        // at the end could not start.
        s.drag->setFlag(IBehaviorDrag::DisableOnDropFlag, false);
        // The bin is offered the command name "Card" that the scene gave the behaviour, so a set
        // holding only "Coin" refuses it.
        s.drop->setAcceptDropItems(accepted ? "Card" : "Coin");
        s.press(60, 60);
        s.moveTo(70, 60);
        // The source stays; a clone is dragged by the clone's own behaviour.
        ASSERT_EQ(s.table->childCount(), 2);
        auto* clone = dynamic_cast<Actor*>(s.table->GetChild(1));
        ASSERT_TRUE(clone);
        // The clone did not exist when the scene listed its targets, so it is added here for
        // pointer events to find it.
        s.runtime->targets.push_back(clone);
        EXPECT_FALSE(clone->isSavable());
        auto* heir = dynamic_cast<IBehaviorDrag*>(clone->GetChild(0));
        ASSERT_TRUE(heir);
        EXPECT_EQ(s.drag->state(), IBehaviorDrag::Idle);
        EXPECT_EQ(heir->state(), IBehaviorDrag::Dragging);
        EXPECT_TRUE(heir->isCloneBehaviour());
        EXPECT_EQ(s.runtime->getMouseCapture(), clone);
        s.moveTo(250, 120);
        EXPECT_FLOAT_EQ(clone->at().x, 240);
        EXPECT_FLOAT_EQ(s.card->at().x, 50);
        const std::uint32_t cloneHandle = clone->handle();
        s.release(250, 120);
        s.settle();
        s.scene->processDeletedNodes();
        if (!accepted) {
            EXPECT_EQ(NodeHandles::resolve(cloneHandle), nullptr);
            EXPECT_EQ(s.table->childCount(), 1);
            continue;
        }
        // Once accepted, the clone is an ordinary node: its behaviour has lost the clone mark and
        // the node to clone, so the next drag makes no further copy.
        EXPECT_FALSE(heir->isCloneBehaviour());
        EXPECT_TRUE(heir->nodeToClone().empty());
        // Dragged again, the clone itself moves.
        s.press(240, 115);
        s.moveTo(250, 115);
        s.moveTo(260, 125);
        EXPECT_EQ(s.table->childCount(), 2);
        EXPECT_FLOAT_EQ(clone->at().x, 260);
        EXPECT_FLOAT_EQ(clone->at().y, 120);
    }
}

TEST(DragScenarios, ABadNodeToCloneFailsTheStartAndTheCaptureGoesAtTheRelease)
{
    DragScene s(false);
    s.drag->setNodeToClone("../../Nowhere");
    s.press(60, 60);
    // The move of 20 is past the threshold, but the path finds no node to copy, so the behaviour
    // stays Pressed and keeps the capture until the release.
    s.moveTo(80, 60);
    EXPECT_EQ(s.drag->state(), IBehaviorDrag::Pressed);
    EXPECT_EQ(s.runtime->getMouseCapture(), s.card);
    s.release(80, 60);
    EXPECT_EQ(s.drag->state(), IBehaviorDrag::Idle);
    EXPECT_EQ(s.runtime->getMouseCapture(), nullptr);
    EXPECT_EQ(s.table->childCount(), 1);
    // A refused capture ends the press without a change of state.
    s.runtime->CaptureMouse(true, s.bin);
    s.press(60, 60);
    EXPECT_EQ(s.drag->state(), IBehaviorDrag::Idle);
}

TEST(DragScenarios, AConstrainedDragKeepsTheNodeInsideItsContainer)
{
    // One runtime at a time: each world in its own block.
    {
        DragScene s(false);
        // This has to come before the press, since the allowed range is worked out there.
        s.drag->setConstrainTo(2);
        s.pickUp();
        // Made at the press, where the card was grabbed.
        EXPECT_FLOAT_EQ(s.drag->clampRect().left, 10);
        EXPECT_FLOAT_EQ(s.drag->clampRect().right, 370);
        s.moveTo(790, 60);
        EXPECT_FLOAT_EQ(s.card->at().x, 360);
        s.moveTo(0, 0);
        EXPECT_FLOAT_EQ(s.card->at().x, 0);
        EXPECT_FLOAT_EQ(s.card->at().y, 0);
        s.release(0, 0);
    }

    // A card wider than the table keeps its left edge on the area's, here
    // moved in by the behaviour's insets.
    {
        DragScene wide(false);
        wide.drag->setConstrainTo(2);
        wide.drag->setInsets(FRect{10, 0, 0, 0});
        wide.card->setDims(500, 30, true);
        wide.pickUp();
        // The area runs from 10 to 400, and as the card of 500 does not fit, both ends of the
        // range meet in its middle, (10 + 400) / 2 = 205. The card still rests at x 10. Height is
        // limited as usual: 300 - 30 = 270.
        EXPECT_FLOAT_EQ(wide.drag->clampRect().left, 205);
        EXPECT_FLOAT_EQ(wide.drag->clampRect().right, 205);
        wide.moveTo(100, 60);
        EXPECT_FLOAT_EQ(wide.card->at().x, 10);
        wide.moveTo(600, 400);
        EXPECT_FLOAT_EQ(wide.card->at().x, 10);
        EXPECT_FLOAT_EQ(wide.card->at().y, 270);
    }
}

TEST(DragScenarios, ParentWhenDraggingHoldsTheNodeDuringTheDrag)
{
    {
        DragScene s(false);
        // The path starts at the behaviour: up to the card, the table and Contents, then down to
        // the tray.
        s.drag->setParentWhenDragging("../../../Tray");
        s.pickUp();
        EXPECT_EQ(s.card->parent(), s.tray);
        // The card keeps its place on the desktop when it changes parent: (60, 50) less the tray's
        // (500, 300) is (-440, -250).
        EXPECT_FLOAT_EQ(s.card->at().x, -440);
        EXPECT_FLOAT_EQ(s.card->at().y, -250);
        s.release(70, 60, 27);
        s.settle();
        // Back home at the index it had.
        EXPECT_EQ(s.card->parent(), s.table);
        EXPECT_FLOAT_EQ(s.card->at().x, 50);
        EXPECT_FLOAT_EQ(s.card->at().y, 50);
    }
    DragScene unknown(false);
    // Unlike a bad node to clone, an unknown group does not stop the drag: pickUp() still reaches
    // Dragging and the card stays in the table.
    unknown.drag->setParentWhenDragging("../Nowhere");
    unknown.pickUp();
    EXPECT_EQ(unknown.card->parent(), unknown.table);
}

} // namespace
