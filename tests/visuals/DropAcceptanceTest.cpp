// The drop behaviour as a target of drags: the accepted set, the drop area
// less the insets (right and bottom edges outside), constrained drags accepted
// anywhere, the own-name handler refusing, the hovering and completion stages,
// the cursor answers and the handler bits probed once.
#include "BehaviourDoubles.h"
#include "visuals/DragCommand.h"
#include "visuals/IBehaviorDrop.h"

#include <gtest/gtest.h>

namespace {

using namespace TW;
using namespace BehaviourTest;

// Contents > Bin (200, 100, 100 x 50) > D, and the card being dragged.
struct DropWorld : DragWorld {
    explicit DropWorld(std::set<std::string> methods = {})
    {
        script->methods = std::move(methods);
        bin = add(contents, new Actor("Bin", 200, 100, 100, 50));
        drop = add(bin, new IBehaviorDrop("D"));
        card = add(contents, new Actor("Card", 0, 0, 10, 10));
        activate();
        script->calls.clear();
    }
    // Offers a command of the stage to the bin, with a pointer event at the point (none for -1).
    bool offer(const char* text, std::int32_t stage, std::int32_t x, std::int32_t y, bool constrained = false)
    {
        IEvent event(EventKind::ButtonUp, 1, 0, false, x, y);
        DragCommand command{TWString(text), card, stage, x < 0 ? nullptr : &event, constrained};
        const bool taken = deliverComponentCommand(bin, command);
        EXPECT_EQ(taken, command.handled());
        if (taken) {
            EXPECT_EQ(command.resultNode(), bin);
            action = command.dropAction;
            path = command.targetPath.std();
            snap = command.snap;
        }
        return taken;
    }

    Actor* bin = nullptr;
    IBehaviorDrop* drop = nullptr;
    Actor* card = nullptr;
    std::int32_t action = -1;
    std::string path;
    bool snap = false;
};

TEST(DropAcceptance, TheCommandTextMustBeInTheAcceptedSetUnlessItIsEmpty)
{
    struct Case {
        const char* items;
        const char* text;
        bool taken;
    };
    const Case cases[] = {
        {"", "Anything", true},        {"Apple, Pear", "Pear", true}, {"Apple Pear", "Apple", true},
        {"Apple Pear", "pear", false}, {"Apple Pear", "Pea", false},  {"Apple Pear", "", false},
    };
    for (const Case& c : cases) {
        DropWorld w;
        w.drop->setAcceptDropItems(c.items);
        w.drop->setDropAction(7);
        w.drop->setParentWhenDropped("../Tray");
        w.drop->setSnapToCenter(true);
        EXPECT_EQ(w.offer(c.text, DragStage::Dropped, 250, 120), c.taken) << c.items << " / " << c.text;
        if (c.taken) {
            EXPECT_EQ(w.action, 7);
            EXPECT_EQ(w.path, "../Tray");
            EXPECT_TRUE(w.snap);
        } else {
            // Not taken: the component's script is offered it.
            EXPECT_EQ(w.script->calls, std::vector<std::string>{"OnCommand Bin DragCmd Card"});
        }
    }
}

TEST(DropAcceptance, TheDropAreaIsTheComponentLessTheInsetsWithRightAndBottomOutside)
{
    DropWorld w;
    w.drop->setInsets(FRect{10, 5, 20, 0});
    const std::tuple<std::int32_t, std::int32_t, bool> points[] = {
        {210, 105, true},  {209, 105, false}, {210, 104, false}, {279, 149, true},
        {280, 120, false}, {250, 150, false}, {0, 0, false},
    };
    for (const auto& [x, y, inside] : points) {
        EXPECT_EQ(w.drop->containsDesktopPoint(x, y), inside) << x << "," << y;
        EXPECT_EQ(w.offer("Card", DragStage::Dropped, x, y), inside) << x << "," << y;
        // A constrained drag is accepted wherever the pointer is.
        EXPECT_TRUE(w.offer("Card", DragStage::Dropped, x, y, true)) << x << "," << y;
        w.runtime->setLastPointerPosition(x, y);
        EXPECT_EQ(w.drop->dragCursor(), inside ? 7 : 8);
    }
    // Insets wider than the component leave an empty area.
    w.drop->setInsets(FRect{80, 0, 80, 0});
    EXPECT_FALSE(w.drop->containsDesktopPoint(280, 120));
    FRect area;
    ASSERT_TRUE(w.drop->dropArea(area));
    EXPECT_FLOAT_EQ(area.left, 280);
    EXPECT_FLOAT_EQ(area.right, 280);
    // Without a screen component above it, nothing is inside.
    IBehaviorDrop loose("Loose");
    EXPECT_FALSE(loose.containsDesktopPoint(250, 120));
}

TEST(DropAcceptance, TheOwnNameHandlerMayRefuseADropTheSetAndAreaAllow)
{
    const std::pair<IVariant, bool> answers[] = {{IVariant(false), false}, {IVariant(), true}, {IVariant(true), true}};
    for (const auto& [answer, taken] : answers) {
        DropWorld w({""});
        EXPECT_EQ(w.drop->handlerBits(), IBehaviorDrop::OwnNameBit);
        w.script->answers[""] = answer;
        EXPECT_EQ(w.offer("Fruit", DragStage::Dropped, 250, 120), taken);
        ASSERT_FALSE(w.script->calls.empty());
        EXPECT_EQ(w.script->calls[0], "<own> D Fruit Card");
    }
}

TEST(DropAcceptance, HoveringAndCompletionGoToTheScriptAndBitsAreProbedOnce)
{
    DropWorld w({"OnDragOver", "OnDropCompleted"});
    EXPECT_EQ(w.drop->handlerBits(), IBehaviorDrop::DragOverBit | IBehaviorDrop::DropCompletedBit);
    w.runtime->setDragComponent(w.card);
    EXPECT_TRUE(w.offer("Card", DragStage::Dragging, 250, 120));
    EXPECT_TRUE(w.offer("Card", DragStage::Completed, -1, -1));
    EXPECT_FALSE(w.offer("Card", DragStage::Started, 250, 120));
    EXPECT_EQ(
        w.script->calls,
        (std::vector<std::string>{"OnDragOver D E Card", "OnDropCompleted D Card Card", "OnCommand Bin DragCmd Card"}));
    // Pointer events over the bin while something is dragged.
    w.script->calls.clear();
    IEvent over(250, 120, 0);
    over.setKind(EventKind::BrowseOver);
    EXPECT_EQ(w.drop->HandleEvent(&over), w.drop);
    IEvent press(EventKind::ButtonDown, 1, 0, false, 250, 120);
    EXPECT_EQ(w.drop->HandleEvent(&press), nullptr);
    w.runtime->setDragComponent(nullptr);
    EXPECT_EQ(w.drop->HandleEvent(&over), nullptr);
    EXPECT_EQ(w.script->calls, std::vector<std::string>{"OnDragOver D E Card"});
    // Another activation asks nothing again.
    w.script->methods = {""};
    w.contents->onActiveTraversal(false);
    w.activate();
    EXPECT_EQ(w.drop->handlerBits(), IBehaviorDrop::DragOverBit | IBehaviorDrop::DropCompletedBit);
}

} // namespace
