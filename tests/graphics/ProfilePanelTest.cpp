// The profile panel's state: toggling, its rectangle, when it redraws and what
// it invalidates, and its artist.
#include "graphics/ProfilePanel.h"
#include "support/GraphicsDoubles.h"

#include <gtest/gtest.h>

namespace {
using namespace TWTest;

struct Monitor : IProfileSource {
    std::int32_t counterCount() const override { return counters; }
    std::int32_t longestNameLength() const override { return 11; }
    std::int32_t refreshIntervalMs() const override { return 500; }
    void formatLines(std::int32_t, const std::function<void(std::int32_t, const TWString&)>& line) const override
    {
        for (std::int32_t i = 0; i < counters; ++i)
            line(i, "counter");
    }
    std::int32_t counters = 3;
};

// A working graphics system on a test back end. The constructor runs one complete frame, so that
// dirty rectangles from starting up do not mix with those of the panel.
struct Screen {
    Screen()
    {
        graphics.registry().registerRenderer(&registration);
        graphics.init({"Test"}, std::make_unique<TestVideoCard>(nullptr));
        graphics.setOffscreenMode(640, 480, PixelFormat::kPix32);
        FrameRun(graphics, &root).finish();
    }
    std::vector<IRect> pending() const
    {
        std::vector<IRect> out;
        graphics.getUpdateStrategy()->getDirtyRects(out);
        return out;
    }

    // The order matters: the registration and the root take pointers into the back end, and the
    // graphics system is given a pointer to the registration. Declared after them, it is destroyed
    // before what it points to.
    TestBackEnd backEnd;
    RendererRegistration registration = testRegistration(&backEnd);
    IGraphicsSystem graphics;
    DrawRecorder root{&backEnd.journal, "root"};
};

TEST(ProfilePanel, TogglingSizesItFromTheMonitorAndHidingInvalidatesIt)
{
    Screen s;
    Monitor monitor;
    ProfilePanel panel(&monitor);
    EXPECT_EQ(panel.rect(), (IRect{5, 5, 260, 40}));
    EXPECT_EQ(panel.nameWidth(), 20);
    EXPECT_FALSE(panel.visible());

    FrameRun frame(s.graphics, &s.root);
    panel.toggle(s.graphics);
    EXPECT_TRUE(panel.visible());
    EXPECT_EQ(panel.nameWidth(), 13);
    EXPECT_EQ(panel.rect(), (IRect{5, 5, 195, 40}));
    // Showing the panel marks nothing by itself; the area is invalidated by the beforePreRender
    // call that follows.
    EXPECT_TRUE(s.pending().empty());

    // The first frame shown redraws it, sizes it to the counters and makes its artist.
    EXPECT_TRUE(panel.beforePreRender(s.graphics, 1000));
    // The panel's rectangle grown by 3 on each side. The bottom is still 40 + 3, because the
    // height follows the counters only when the panel is drawn.
    EXPECT_EQ(s.pending(), (std::vector<IRect>{{2, 2, 198, 43}}));
    frame.finish();
    // Emptied so that the journal holds only what the panel itself draws.
    s.backEnd.journal.clear();
    panel.draw(s.graphics);
    EXPECT_EQ(panel.lineCount(), 3);
    // Three lines of 15 and 4 more, from the top at 5, put the bottom at 54; the canvas is
    // therefore 54 - 5 = 49 high.
    EXPECT_EQ(panel.rect(), (IRect{5, 5, 195, 54}));
    ASSERT_NE(panel.artist(), nullptr);
    EXPECT_EQ(panel.artist()->getCanvas()->width(), 190);
    EXPECT_EQ(panel.artist()->getCanvas()->height(), 49);
    EXPECT_EQ(linesStartingWith(s.backEnd.journal, "2d.fill"), Journal{"2d.fillRect 0 0 190 49"});
    EXPECT_FALSE(panel.redrawPending());

    panel.toggle(s.graphics);
    EXPECT_FALSE(panel.visible());
    EXPECT_EQ(panel.artist(), nullptr);
    // Hiding invalidates the grown area at its new height, 54 + 3 = 57, so that whatever lay
    // beneath is painted again.
    EXPECT_EQ(s.pending(), (std::vector<IRect>{{2, 2, 198, 57}}));
    EXPECT_FALSE(panel.beforePreRender(s.graphics, 5000));
}

TEST(ProfilePanel, ItRedrawsAtTheRefreshIntervalAndShowsWhenTheScreenChangesAnyway)
{
    Screen s;
    Monitor monitor;
    ProfilePanel panel(&monitor);
    panel.toggle(s.graphics);
    // The interval counts from the last redraw, not from the last time shown: 1501 is 501 after
    // the redraw at 1000, although the panel was also shown at 1300.
    struct Step {
        std::int64_t now;
        bool damage;
        bool shown, redrawn;
    } steps[] = {
        {1000, false, true, true}, // first: redrawn
        {1200, false, false, false}, // too soon, nothing else changed
        {1300, true, true, false}, // too soon, but the screen changes: shown again
        {1501, false, true, true}, // the interval passed
        {1600, false, false, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.now);
        FrameRun frame(s.graphics, &s.root);
        // The damage lies well away from the panel, so a change anywhere on the screen is enough
        // to show it again.
        if (step.damage)
            frame.damage({300, 300, 310, 310});
        EXPECT_EQ(panel.beforePreRender(s.graphics, step.now), step.shown);
        const std::vector<IRect> pending = s.pending();
        // Either height is accepted, because the first step comes before the panel has been sized
        // to its counters. The sum also catches the area being marked twice.
        EXPECT_EQ(std::count(pending.begin(), pending.end(), IRect{2, 2, 198, 57}) +
                      std::count(pending.begin(), pending.end(), IRect{2, 2, 198, 43}),
                  step.shown ? 1 : 0);
        frame.finish();
        s.backEnd.journal.clear();
        panel.draw(s.graphics);
        // Drawing is requested in every step, but the canvas is filled only when a redraw is due.
        EXPECT_EQ(linesStartingWith(s.backEnd.journal, "2d.fillRect").size(), step.redrawn ? 1u : 0u);
    }

    // A new counter count resizes the panel and forces a redraw.
    monitor.counters = 5;
    FrameRun frame(s.graphics, &s.root);
    frame.damage({300, 300, 310, 310});
    // Only 199 after the last redraw, so the damage gets the panel shown and the changed count
    // alone causes the redraw.
    EXPECT_TRUE(panel.beforePreRender(s.graphics, 1700));
    frame.finish();
    s.backEnd.journal.clear();
    panel.draw(s.graphics);
    // Five lines give 5 + 75 + 4 = 84, and so a canvas 79 high.
    EXPECT_EQ(panel.rect().bottom, 5 + 15 * 5 + 4);
    EXPECT_EQ(linesStartingWith(s.backEnd.journal, "2d.fillRect"), Journal{"2d.fillRect 0 0 190 79"});
}

} // namespace
