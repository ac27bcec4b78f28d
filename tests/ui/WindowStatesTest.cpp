// Windows driven by their commands through the runtime: moving and resizing
// from the pointer's last position, the minimum size, minimize, maximize and
// restore, closing twice, bringing to top and the full-screen hand-off.
#include "runtime/IRuntime.h"
#include "ui/UIWindow.h"
#include "visuals/BehaviourDoubles.h"

#include <gtest/gtest.h>

namespace {

using namespace TW;
using BehaviourTest::DragWorld;

// Puts one window of 200 by 200 at (100, 100) and makes it the runtime's only target. Tests drive
// it through drag() or OnCommand() and compare rectangles that are worked out from this starting
// place.
struct WindowWorld {
    DragWorld world;
    UIWindow* window = nullptr;

    explicit WindowWorld(MGroup* parent = nullptr)
    {
        window = world.add(parent ? parent : world.contents, new UIWindow("Win"));
        window->setActorLocationIsCenter(false);
        // A window that has not been restored fills the desktop when it is activated, as the
        // full-screen test below shows, so restore() comes before setRect().
        window->restore();
        window->setRect(FRect{100, 100, 300, 300}, true);
        world.activate();
        world.runtime->targets = {window};
    }
    // A drag by the command from one desktop point to another, released there.
    void drag(const char* command, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1)
    {
        // The command carries no coordinates. The drag is measured from the last pointer position,
        // which therefore has to be set before OnCommand().
        world.runtime->setLastPointerPosition(x0, y0);
        ToolCommand c{TWString(command)};
        EXPECT_TRUE(window->OnCommand(c));
        world.moveTo(x1, y1);
        world.release(x1, y1);
        EXPECT_EQ(window->dragState(), UIWindow::DragIdle);
    }
};

TEST(WindowStates, ResizeAndMoveFollowThePointer)
{
    struct Case {
        const char* command;
        std::int32_t x0, y0, x1, y1;
        FRect expected;
    };
    // Each row gives the press point, the release point and the resulting left, top, right and
    // bottom. Single-edge commands ignore the other axis: DlgResizeR adds 50 to the right edge and
    // drops the 10 in y. The smallest size is 30 by 50, but the edges give way differently:
    // DlgResizeL asks for left 400 and stops at 300 - 30 = 270, while DlgResizeT puts the top at
    // 380 and pushes the bottom to 430.
    const Case cases[] = {
        {"DlgMove", 150, 150, 190, 180, {140, 130, 340, 330}},
        {"DlgResizeR", 300, 200, 350, 210, {100, 100, 350, 300}},
        {"DlgResizeB", 200, 300, 230, 340, {100, 100, 300, 340}},
        {"DlgResizeL", 100, 200, 400, 200, {270, 100, 300, 300}},
        {"DlgResizeT", 200, 100, 200, 380, {100, 380, 300, 430}},
        {"DlgResizeBR", 300, 300, 150, 120, {100, 100, 150, 150}},
        {"DlgResizeTL", 100, 100, 90, 80, {90, 80, 300, 300}},
        {"DlgResizeTR", 300, 100, 100, 110, {100, 110, 130, 300}},
        {"DlgResizeBL", 100, 300, 110, 320, {110, 100, 300, 320}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        WindowWorld w;
        w.drag(c.command, c.x0, c.y0, c.x1, c.y1);
        EXPECT_EQ(w.window->getFinalRect(), c.expected);
    }
}

TEST(WindowStates, MinimizeMaximizeRestore)
{
    WindowWorld w;
    std::int32_t width = 0, height = 0;
    w.world.runtime->desktopSize(width, height);
    const FRect normal{100, 100, 300, 300};
    struct Step {
        const char* command;
        std::int32_t state;
        FRect rect;
    };
    // The steps run on one window, so each starts from the state the previous one left. Restoring
    // after maximize and minimize leads to the normal rectangle, not back to full size, so neither
    // change may overwrite the remembered one.
    const Step steps[] = {
        {"DlgMinimize", UIWindow::StateMinimized, {0, 0, 100, 20}},
        {"DlgRestore", UIWindow::StateNormal, normal},
        {"DlgMaximize", UIWindow::StateMaximized,
         {0, 0, static_cast<float>(width), static_cast<float>(height)}},
        {"DlgMinimize", UIWindow::StateMinimized, {0, 0, 100, 20}},
        {"DlgRestore", UIWindow::StateNormal, normal},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.command);
        ToolCommand c{TWString(s.command)};
        EXPECT_TRUE(w.window->OnCommand(c));
        EXPECT_EQ(w.window->windowState(), s.state);
        EXPECT_EQ(w.window->getFinalRect(), s.rect);
    }
}

TEST(WindowStates, ASecondCloseHidesNothing)
{
    WindowWorld w;
    EXPECT_TRUE(w.window->close());
    EXPECT_FALSE(w.window->isVisible());
    w.window->show(true);
    // Both calls answer true, yet only the first hides the window: once shown again, it stays
    // visible through the second close.
    EXPECT_TRUE(w.window->close());
    EXPECT_TRUE(w.window->isVisible());
    ToolCommand unknown{TWString("Nothing")};
    EXPECT_FALSE(w.window->OnCommand(unknown));
}

TEST(WindowStates, BringToTopOnlyWhenAsked)
{
    for (bool bringToTop : {true, false}) {
        SCOPED_TRACE(bringToTop);
        WindowWorld w;
        // Added after the window, this one starts at child index 1 and the window at 0. The drag
        // swaps them only when bring-to-top is set; the higher index is the top.
        auto* later = w.world.add(w.world.contents, new UIWindow("Later"));
        w.window->setBringToTop(bringToTop);
        w.drag("DlgMove", 150, 150, 160, 150);
        EXPECT_EQ(w.world.contents->IndexOfChild(w.window), bringToTop ? 1 : 0);
        EXPECT_EQ(w.world.contents->IndexOfChild(later), bringToTop ? 0 : 1);
    }
}

TEST(WindowStates, MaximizedWindowsOfTheViewGroupHandOverTheFullScreen)
{
    // WindowWorld is not used here because it restores its window, and these must stay as
    // constructed to claim the full screen.
    DragWorld world;
    auto* viewGroup = world.add(world.contents, new MGroup("ViewGroup"));
    auto* first = world.add(viewGroup, new UIWindow("First"));
    auto* second = world.add(viewGroup, new UIWindow("Second"));
    auto* elsewhere = world.add(world.contents, new UIWindow("Elsewhere"));
    first->onActiveTraversal(true);
    EXPECT_EQ(world.runtime->getFullScreenDialog(), first);
    EXPECT_TRUE(first->isVisible());
    std::int32_t width = 0, height = 0;
    world.runtime->desktopSize(width, height);
    EXPECT_EQ(first->getFinalRect(), (FRect{0, 0, static_cast<float>(width), static_cast<float>(height)}));
    second->onActiveTraversal(true);
    EXPECT_EQ(world.runtime->getFullScreenDialog(), second);
    EXPECT_TRUE(second->isVisible());
    EXPECT_FALSE(first->isVisible()) << "the previous full-screen dialog is hidden";
    elsewhere->onActiveTraversal(true);
    EXPECT_EQ(world.runtime->getFullScreenDialog(), second) << "only windows of the view group";
}

} // namespace
