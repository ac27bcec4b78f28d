// The frame update strategies through the graphics system's invalidateRect and
// real frames: what is pending, what is drawn and in which order.
#include "support/DamagePatterns.h"
#include "support/GraphicsDoubles.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {
using namespace TWTest;

// A 640 × 480 offscreen system on the test back-end, with a recording root node.
struct Screen {
    Screen(std::int32_t width = 640, std::int32_t height = 480)
    {
        graphics.registry().registerRenderer(&registration);
        graphics.init({"Test"}, std::make_unique<TestVideoCard>(nullptr));
        EXPECT_EQ(graphics.setOffscreenMode(width, height, PixelFormat::kPix32), 0);
    }
    std::vector<IRect> frame(const std::vector<IRect>& damage)
    {
        FrameRun run(graphics, &root);
        for (const IRect& r : damage)
            run.damage(r);
        std::vector<IRect> pending = run.pending();
        backEnd.journal.clear();
        run.finish();
        return pending;
    }

    TestBackEnd backEnd;
    RendererRegistration registration = testRegistration(&backEnd);
    IGraphicsSystem graphics;
    DrawRecorder root{&backEnd.journal, "root"};
};

std::string texts(const std::vector<IRect>& rects)
{
    std::string out;
    for (const IRect& r : rects)
        out += (out.empty() ? "" : "|") + rectText(r);
    return out;
}

TEST(UpdateStrategy, DamageIsGrownClippedContainedAndAbsorbed)
{
    struct Case {
        const char* what;
        std::vector<IRect> damage;
        const char* pending;
    } cases[] = {
        {"grown by 3 and clipped to the window", {{0, 0, 10, 10}}, "0 0 13 13"},
        {"a shared top and bottom joins overlapping rectangles", {{0, 0, 10, 10}, {5, 0, 20, 10}}, "0 0 23 13"},
        {"a shared left and right joins them too", {{0, 0, 10, 10}, {0, 5, 10, 20}}, "0 0 13 23"},
        {"overlap without a shared extent stays apart", {{0, 0, 10, 10}, {5, 5, 15, 15}}, "0 0 13 13|2 2 18 18"},
        {"inside an earlier one adds nothing", {{0, 0, 100, 100}, {10, 10, 20, 20}}, "0 0 103 103"},
        {"containing earlier ones absorbs them all",
         {{10, 10, 20, 20}, {50, 60, 70, 80}, {5, 5, 200, 200}},
         "2 2 203 203"},
        {"apart stays apart", {{100, 100, 110, 110}, {300, 300, 310, 310}}, "97 97 113 113|297 297 313 313"},
        {"zero-size is ignored", {{5, 5, 5, 5}}, ""},
        {"inverted is dropped", {{10, 10, 5, 5}}, ""},
        {"off the window is dropped", {{700, 10, 710, 20}, {10, -50, 20, -10}}, ""},
        {"hanging over the edge is clipped", {{630, 470, 700, 500}}, "627 467 640 480"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Screen screen;
        screen.frame({});
        const std::vector<IRect> pending = screen.frame(c.damage);
        EXPECT_EQ(texts(pending), c.pending);
        // Each pending rectangle is drawn once, in order, clipped to itself.
        Journal expected;
        for (const IRect& r : pending)
            expected.push_back("draw root " + rectText(r));
        EXPECT_EQ(linesStartingWith(screen.backEnd.journal, "draw "), expected);
    }
}

TEST(UpdateStrategy, TheFirstFrameDrawsTheWholeWindowAndNothingComesBeforeIt)
{
    Screen screen;
    auto* strategy = static_cast<IFrameUpdateStrategy*>(screen.graphics.getUpdateStrategy());
    ASSERT_EQ(strategy->getType(), UpdateStrategyType::DirtyRect);
    // Mode switches invalidate before the strategy has begun a frame: ignored.
    EXPECT_FALSE(strategy->hasDirtyRects());
    strategy->addDirtyRect({0, 0, 10, 10});
    EXPECT_FALSE(strategy->hasDirtyRects());

    EXPECT_EQ(texts(screen.frame({{0, 0, 10, 10}})), "0 0 640 480");
    EXPECT_EQ(linesStartingWith(screen.backEnd.journal, "draw "), Journal{"draw root 0 0 640 480"});
    EXPECT_EQ(texts(screen.frame({})), "");
    EXPECT_EQ(linesStartingWith(screen.backEnd.journal, "draw "), Journal{});
    EXPECT_EQ(strategy->framesBegun(), 2);
}

TEST(UpdateStrategy, AbsorbedEntriesCountAsPendingUntilCleared)
{
    Screen screen;
    screen.frame({});
    FrameRun run(screen.graphics, &screen.root);
    run.damage({0, 0, 10, 10});
    run.damage({0, 0, 50, 50});
    auto* strategy = static_cast<IFrameUpdateStrategy*>(screen.graphics.getUpdateStrategy());
    ASSERT_EQ(strategy->pending().size(), 2u);
    EXPECT_TRUE(strategy->pending()[0].done);
    EXPECT_EQ(texts(run.pending()), "0 0 53 53");
    run.finish();
    EXPECT_FALSE(strategy->hasDirtyRects());
}

TEST(UpdateStrategy, ManyRectanglesMergeAsAWalkOverEveryEntryWould)
{
    enum Pattern {
        Random, // snapped to a coarse step, so that edges are shared often
        Rows, // the frame benchmark's rows of node rectangles, which merge into strips
        Columns, // the same turned on its side
        Strips, // strips across the window and rectangles crossing them
        Chain, // grows by one entry, then by another, and so takes in one that met neither
        Lattice, // the benchmark's rectangles that stay apart, on a lattice
        Scattered, // and at random places
    };
    struct Case {
        const char* what;
        std::int32_t width, height;
        int count;
        std::int32_t largest;
        unsigned seed;
        Pattern pattern;
    } cases[] = {
        {"small node rectangles, some on shared rows", 640, 480, 200, 40, 1, Random},
        {"a window not a multiple of the grid", 637, 479, 300, 60, 2, Random},
        {"a tiny window", 10, 5, 50, 8, 3, Random},
        {"large rectangles that grow across the window", 640, 480, 150, 400, 4, Random},
        {"many on a few rows and columns", 320, 240, 400, 30, 5, Random},
        {"two thousand on shared edges", 640, 480, 2048, 50, 6, Random},
        {"two thousand in a large window", 1920, 1080, 2048, 120, 7, Random},
        {"rows that merge into strips", 640, 480, 512, 0, 8, Rows},
        {"rows, all of them contained in the end", 640, 480, 2048, 0, 9, Rows},
        {"columns that merge into strips", 480, 640, 512, 0, 10, Columns},
        {"strips crossed by rectangles that join them", 640, 480, 1500, 60, 11, Strips},
        // The last rectangle absorbs the first (a shared left and right), then the second
        // (a shared top and bottom), and then contains the third, which reached into
        // neither its cells nor the first's alone.
        {"growing twice to contain a rectangle far from the first", 1280, 1280, 4, 0, 12, Chain},
        {"two thousand apart on a lattice", 640, 480, 2048, 0, 13, Lattice},
        {"a lattice in a large window", 1920, 1080, 2048, 0, 14, Lattice},
        {"two thousand apart at random", 640, 480, 2048, 0, 15, Scattered},
        {"four thousand at random, more than fit apart", 640, 480, 4096, 0, 16, Scattered},
        {"a few at random", 640, 480, 8, 0, 17, Scattered},
        {"small ones on shared edges, many enough for finer cells", 640, 480, 3000, 9, 18, Random},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Screen screen(c.width, c.height);
        screen.frame({});
        FrameRun run(screen.graphics, &screen.root);
        auto* strategy = static_cast<IFrameUpdateStrategy*>(screen.graphics.getUpdateStrategy());
        std::uint32_t x = c.seed;
        const auto next = [&x](std::int32_t below) {
            x = x * 1103515245u + 12345u;
            return std::int32_t((x >> 8) % std::uint32_t(below));
        };
        std::vector<IRect> damage;
        if (c.pattern == Chain)
            damage = {{0, 0, 400, 400}, {200, 0, 1200, 800}, {80, 40, 1000, 120}, {0, 200, 400, 800}};
        if (c.pattern == Lattice || c.pattern == Scattered)
            damage = damagePattern(c.pattern == Lattice ? Damage::Lattice : Damage::Scattered, c.count, c.width,
                                   c.height, c.seed);
        const bool given = !damage.empty();
        for (int i = 0; !given && i < c.count; ++i) {
            const std::int32_t along = (i * 37) % 600, across = (i / 8) * 40 % 440;
            switch (c.pattern) {
            case Random: {
                const std::int32_t left = next(c.width + 20) / 5 * 5 - 10, top = next(c.height + 20) / 5 * 5 - 10;
                damage.push_back({left, top, left + 1 + next(c.largest), top + 1 + next(c.largest)});
                break;
            }
            case Rows:
                damage.push_back({along, across, along + 30, across + 20});
                break;
            case Columns:
                damage.push_back({across, along, across + 20, along + 30});
                break;
            case Chain:
            case Lattice:
            case Scattered:
                break;
            case Strips: {
                // A strip along a row every third rectangle, else a rectangle that
                // crosses or continues one (the same top and bottom, or another).
                const std::int32_t row = next(12) * 40, left = next(c.width);
                if (i % 3 == 0)
                    damage.push_back({left / 2, row, left / 2 + c.width / 2, row + 20});
                else if (i % 3 == 1)
                    damage.push_back({left, row, left + 1 + next(c.largest), row + 20});
                else
                    damage.push_back({left, row - 10, left + 1 + next(c.largest), row + 30 + next(20)});
                break;
            }
            }
        }
        const auto mergesAsWalked = [&](const std::vector<IRect>& frame) {
            for (const IRect& r : frame)
                strategy->addDirtyRect(r);
            const auto expected = walkedMerge(frame, {0, 0, c.width, c.height});
            ASSERT_EQ(strategy->pending().size(), expected.size());
            for (std::size_t i = 0; i < expected.size(); ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(rectText(strategy->pending()[i].rect), rectText(expected[i].rect));
                EXPECT_EQ(strategy->pending()[i].done, expected[i].done);
            }
        };
        mergesAsWalked(damage);
        run.finish();
        // A second frame starts from nothing, in the cells the first one left.
        FrameRun again(screen.graphics, &screen.root);
        strategy->addDirtyRect({1, 1, 3, 3});
        EXPECT_EQ(texts(again.pending()), "1 1 3 3");
        again.finish();
        // Strips and apart ones in turn, so that each frame starts in cells the other
        // one made.
        for (const Damage next : {Damage::Rows, Damage::Lattice, Damage::Rows}) {
            FrameRun other(screen.graphics, &screen.root);
            mergesAsWalked(damagePattern(next, 1024, c.width, c.height, c.seed));
            other.finish();
        }
    }
}

TEST(UpdateStrategy, UpdateAreasAreOutlinedInTheThirteenColoursInTurn)
{
    Screen screen;
    screen.graphics.getUpdateStrategy()->setShowUpdateAreas(true);
    Journal pens;
    for (int frame = 0; frame < 14; ++frame) {
        screen.frame({{20, 20, 30, 30}});
        for (const std::string& line : linesStartingWith(screen.backEnd.journal, "2d.setPen "))
            pens.push_back(line.substr(10, 8));
    }
    Journal expected;
    for (int i = 0; i < 14; ++i)
        expected.push_back(hexColour(UpdateAreaColors[std::size_t(i % 13)]));
    EXPECT_EQ(pens, expected);

    // One outlined rectangle: the node in its clip, then the outline in the
    // window's clip, and the node's clip given back.
    screen.frame({{20, 20, 30, 30}});
    Journal drawing;
    for (const std::string& line : screen.backEnd.journal)
        if (line.rfind("2d.", 0) == 0 || line.rfind("draw ", 0) == 0)
            drawing.push_back(line);
    EXPECT_EQ(drawing,
              (Journal{"2d.beginDraw", "2d.clip 17 17 33 33 true", "draw root 17 17 33 33", "2d.beginDraw",
                       "2d.clip 0 0 640 480 true", "2d.setPen ff808000 1 0", "2d.frameRect 17 17 33 33",
                       "2d.clip 17 17 33 33 true", "2d.endDraw", "2d.endDraw", "2d.endFrame"}));
}

TEST(UpdateStrategy, TheOtherKinds)
{
    struct Case {
        std::int32_t code;
        std::int32_t type;
        const char* name;
        bool wholeFrame;
    } cases[] = {
        {1, 1, "Fullscreen", true}, {2, 2, "Immediate", false},  {3, 3, "Dirty Rect", false},
        {4, 4, "No-op", false},     {0, 3, "Dirty Rect", false}, {9, 3, "Dirty Rect", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        std::unique_ptr<AUpdateStrategy> s = createUpdateStrategy(c.code);
        EXPECT_EQ(s->getType(), c.type);
        EXPECT_EQ(s->name(), c.name);
        EXPECT_EQ(s->coversWholeFrame(), c.wholeFrame);
    }

    Screen screen;
    auto previous = screen.graphics.SetUpdateStrategy(createUpdateStrategy(UpdateStrategyType::Fullscreen));
    // The dirty-rectangle strategy it replaced had nothing pending, so the new
    // one starts clean: nothing damaged, nothing drawn, nothing to present.
    EXPECT_EQ(texts(screen.frame({})), "");
    EXPECT_EQ(linesStartingWith(screen.backEnd.journal, "draw "), Journal{});
    EXPECT_EQ(linesStartingWith(screen.backEnd.journal, "2d.endFrame"), Journal{});
    EXPECT_EQ(texts(screen.frame({{1, 1, 2, 2}})), "0 0 640 480");
    EXPECT_EQ(linesStartingWith(screen.backEnd.journal, "draw "), Journal{"draw root 0 0 640 480"});

    screen.graphics.SetUpdateStrategy(createUpdateStrategy(UpdateStrategyType::Immediate));
    EXPECT_EQ(texts(screen.frame({{1, 1, 2, 2}})), "");
    EXPECT_TRUE(screen.graphics.getUpdateStrategy()->hasDirtyRects());
    EXPECT_EQ(linesStartingWith(screen.backEnd.journal, "draw "), Journal{});
    EXPECT_EQ(linesStartingWith(screen.backEnd.journal, "2d.endFrame"), Journal{"2d.endFrame"});

    screen.graphics.SetUpdateStrategy(createUpdateStrategy(UpdateStrategyType::Nop));
    EXPECT_EQ(texts(screen.frame({{1, 1, 2, 2}})), "");
    EXPECT_FALSE(screen.graphics.getUpdateStrategy()->hasDirtyRects());
    EXPECT_EQ(linesStartingWith(screen.backEnd.journal, "2d.endFrame"), Journal{"2d.endFrame"});
}

} // namespace
