// Drag and drop in a scene seen through its view (window, scrolling form and
// proxy), where the contents' origin is the middle of the window: pointer
// events, hit tests and the drop area meet on the desktop, not in the contents'
// own coordinates.
#include "ui/SceneViewDoubles.h"
#include "ui/UIScreenComponent.h"
#include "visuals/BehaviourDoubles.h"
#include "visuals/DragCommand.h"
#include "visuals/IBehaviorDrag.h"
#include "visuals/IBehaviorDrop.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace TW;
using BehaviourTest::DragWorld;

// A 400 x 300 window at the desktop's origin shows the contents with their origin at
// (200, 150): "Table" (-150, -100)-(150, 100) on the desktop at (50, 50)-(350, 250),
// keeping what is dropped on it ("Keep"); on it "Chip" (80, -20)-(120, 20), at (280,
// 130)-(320, 170), with the drag behaviour "Move" (no sticky drag).
struct DropView {
    DragWorld world;
    std::unique_ptr<UIWindow> window;
    UIScrollingForm* form = nullptr;
    UIScreenComponent* table = nullptr;
    UIScreenComponent* chip = nullptr;
    IBehaviorDrop* keep = nullptr;
    IBehaviorDrag* move = nullptr;

    DropView()
    {
        UITest::SceneViewParts parts = UITest::makeSceneView(400, 300, world.contents);
        window = std::move(parts.window);
        form = parts.form;

        table = world.add(world.contents, placed(new UIScreenComponent("Table"), {-150, -100, 150, 100}));
        keep = world.add(table, new IBehaviorDrop("Keep"));
        chip = world.add<UIScreenComponent>(table, placed(new UIScreenComponent("Chip"), {80, -20, 120, 20}));
        move = world.add(chip, new IBehaviorDrag("Move"));
        move->setFlag(IBehaviorDrag::AllowStickyDragFlag, false);
        world.activate();
        world.runtime->window = window.get();
        layout();
    }
    ~DropView()
    {
        world.runtime->window = nullptr;
        window.reset();
    }
    static UIScreenComponent* placed(UIScreenComponent* c, const FRect& rect)
    {
        c->setActorLocationIsCenter(false);
        c->clearSizeMode();
        c->setOption(ComponentFlag::BoxPick, true);
        c->setRect(rect, true);
        return c;
    }
    // As the runtime's frame does: the input, then the window's layout.
    void layout() { UITest::layOut(*window); }
    void press(std::int32_t x, std::int32_t y)
    {
        world.press(x, y);
        layout();
    }
    void moveTo(std::int32_t x, std::int32_t y)
    {
        world.moveTo(x, y);
        layout();
    }
    void release(std::int32_t x, std::int32_t y)
    {
        world.release(x, y);
        world.settle();
        layout();
    }
};

TEST(DragDropThroughView, TheContentsMapOntoTheDesktopThroughTheView)
{
    DropView view;
    EXPECT_EQ(view.chip->getScreenRect(), (IRect{280, 130, 320, 170}));
    // The chip's position space is the table's: its origin lies at the window's middle.
    const FloatPoint p = desktopToPositionSpace(view.chip, 300, 150);
    EXPECT_FLOAT_EQ(p.x, 100);
    EXPECT_FLOAT_EQ(p.y, 0);
    const FloatPoint back = convertBetweenSpaces(view.table, nullptr, FloatPoint{-150, -100});
    EXPECT_FLOAT_EQ(back.x, 50);
    EXPECT_FLOAT_EQ(back.y, 50);

    struct Case {
        std::int32_t x, y;
        bool inside;
    };
    // The right and bottom edges are outside.
    const Case cases[] = {{50, 50, true},     {349, 249, true},  {350, 150, false}, {200, 250, false},
                          {49, 150, false},   {200, 150, true},  {10, 10, false},   {390, 290, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
        EXPECT_EQ(view.keep->containsDesktopPoint(c.x, c.y), c.inside);
    }
}

TEST(DragDropThroughView, AnUnconstrainedDropOnTheTableIsKeptWhereItFalls)
{
    DropView view;
    view.press(300, 150);
    for (std::int32_t x = 296; x >= 200; x -= 4)
        view.moveTo(x, 150);
    EXPECT_EQ(view.move->state(), IBehaviorDrag::Dragging);
    EXPECT_EQ(view.move->cursorQuery(), 7) << "over the table's drop area";
    EXPECT_EQ(view.chip->getScreenRect(), (IRect{180, 130, 220, 170}));
    view.release(200, 150);
    EXPECT_EQ(view.move->state(), IBehaviorDrag::Idle);
    EXPECT_FALSE(view.move->isReturning());
    EXPECT_FALSE(view.move->isInputEnabled()) << "an accepted drop disables the drag";
    EXPECT_EQ(view.chip->getScreenRect(), (IRect{180, 130, 220, 170})) << "it stays where it was dropped";
}

TEST(DragDropThroughView, TheDraggedNodeStaysUnderThePointerInAZoomedView)
{
    for (const float zoom : {1.0f, 2.0f}) {
        SCOPED_TRACE(zoom);
        DropView view;
        view.form->setZoom(zoom);
        // The chip in sight: the viewport's top left corner at (0, -50) of the contents.
        view.form->scrollTo(0.0f, -50.0f);
        view.layout();
        const IRect before = view.chip->getScreenRect();
        ASSERT_EQ(before.width(), static_cast<std::int32_t>(40 * zoom));
        const std::int32_t x = (before.left + before.right) / 2, y = (before.top + before.bottom) / 2;
        view.press(x, y);
        for (std::int32_t d = 4; d <= 40; d += 4)
            view.moveTo(x - d, y + d / 2);
        ASSERT_EQ(view.move->state(), IBehaviorDrag::Dragging);
        EXPECT_EQ(view.chip->getScreenRect(), before.moved(-40, 20));
    }
}

TEST(DragDropThroughView, AClonePutWhereTheGrabKeepsItsRelativePlace)
{
    DropView view;
    // The chip clones "Stamp", twice its size; both keep their location at their centre.
    auto* stamp = view.world.add<UIScreenComponent>(
        view.table, DropView::placed(new UIScreenComponent("Stamp"), {-140, -90, -60, -10}));
    view.world.add(stamp, new IBehaviorDrag("StampMove"))->setFlag(IBehaviorDrag::AllowStickyDragFlag, false);
    stamp->setActorLocationIsCenter(true);
    view.chip->setActorLocationIsCenter(true);
    view.move->setNodeToClone("../../Stamp");
    view.layout();
    ASSERT_EQ(view.chip->getScreenRect(), (IRect{280, 130, 320, 170}));
    ASSERT_EQ(stamp->getScreenRect(), (IRect{60, 60, 140, 140}));

    // Grabbed a quarter in from the left and three quarters down, then moved 10 left and down.
    view.press(290, 160);
    view.moveTo(280, 170);
    ASSERT_EQ(view.table->childCount(), 4);
    auto* clone = dynamic_cast<UIScreenComponent*>(view.table->GetChild(3));
    ASSERT_TRUE(clone);
    EXPECT_EQ(view.world.runtime->getDragComponent(), clone);
    EXPECT_EQ(clone->getScreenRect(), (IRect{260, 110, 340, 190})) << "the pointer a quarter in, three down";
    EXPECT_EQ(view.chip->getScreenRect(), (IRect{280, 130, 320, 170})) << "the source stays";
}

TEST(DragDropThroughView, ANodePutUnderThePointerLandsThere)
{
    DropView view;
    // Held by a group of the contents while dragged, put with its position at the pointer.
    auto* holder = view.world.add(view.world.contents, new MGroup("Holder"));
    view.move->setParentWhenDragging("../../../Holder");
    view.move->setFlag(IBehaviorDrag::SnapToMouseFlag, true);
    view.press(300, 150);
    view.moveTo(290, 160);
    ASSERT_EQ(view.move->state(), IBehaviorDrag::Dragging);
    ASSERT_EQ(view.chip->parent(), holder);
    // Its location, (80, -20) from its rectangle's top left corner, is at the pointer.
    EXPECT_EQ(view.chip->getScreenRect(), (IRect{370, 140, 410, 180}));
    view.moveTo(280, 170);
    EXPECT_EQ(view.chip->getScreenRect(), (IRect{360, 150, 400, 190}));
}

} // namespace
