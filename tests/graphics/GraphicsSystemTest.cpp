// The graphics system: choosing the renderer manager, the mode switches against
// a video card and a manager that fail at each step, strategies installed from
// scenes and presenting.
#include "foundation/ScopedInstall.h"
#include "support/GraphicsDoubles.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

namespace {
using namespace TWTest;

// Puts a graphics system on top of a test back end and a test video card. The member order
// matters: registration is made from the address of backEnd, and graphics is handed the address of
// registration, so both are declared before graphics and destroyed after it.
struct System {
    System()
    {
        // Must come before init, which is given only the name "Test" and has to find the back end
        // through the registry.
        graphics.registry().registerRenderer(&registration);
        auto owned = std::make_unique<TestVideoCard>(&backEnd.journal);
        // Taken before the move, which leaves owned empty. Through this pointer a test sets the
        // card's failure codes while graphics owns the card, so it is good only as long as
        // graphics keeps the card.
        card = owned.get();
        graphics.init({"Test"}, std::move(owned));
    }

    TestBackEnd backEnd;
    RendererRegistration registration = testRegistration(&backEnd);
    IGraphicsSystem graphics;
    TestVideoCard* card = nullptr;
};

// Has no SDL window and reports a client area of 0 × 0, so the sizes the tests expect, such as 800
// × 600, come from the arguments of the mode switch and not from the window.
class FakeWindow : public IRenderWindow {
public:
    SDL_Window* renderHandle() const override { return nullptr; }
    void renderClientSize(std::int32_t& width, std::int32_t& height) const override { width = height = 0; }
};

TEST(GraphicsSystem, TheRegistryKnowsTheBuiltInBackEndsInOrder)
{
    GraphicRendererRegistry registry;
    EXPECT_EQ(registry.listRendererNames(), (std::vector<TWString>{"Skia", "NativeOS", "GDIPlus", "GDI"}));
    EXPECT_TRUE(registry.hasRenderer("GDIPlus"));
    // Names must match exactly: a change of case or a trailing space is enough to miss.
    EXPECT_FALSE(registry.hasRenderer("gdiplus"));
    EXPECT_FALSE(registry.hasRenderer("GDIPlus "));
    // Null has two causes, an unknown name here and a known renderer without a manager on the next
    // line; hasRenderer is what tells them apart.
    EXPECT_EQ(registry.createManager("Nothing"), nullptr);
    EXPECT_EQ(registry.createManager("GDI"), nullptr); // a renderer set without a manager
    registry.clear();
    EXPECT_EQ(registry.listRenderers().size(), 4u); // made again when asked for while empty
}

TEST(GraphicsSystem, InitWalksTheKnownNamesPastOnesWithoutAManager)
{
    LogCapture log;
    TestBackEnd backEnd;
    const RendererRegistration registration = testRegistration(&backEnd);
    IGraphicsSystem graphics;
    graphics.registry().registerRenderer(&registration);
    // GDI is registered but makes no manager, so the walk logs it and goes on. Metal is not
    // registered, so it is neither logged nor listed as usable. Skia counts as usable although its
    // turn never comes.
    EXPECT_TRUE(graphics.init({"GDI", "Metal", "Test", "Skia"}, std::make_unique<TestVideoCard>(nullptr)));
    EXPECT_EQ(graphics.usableRenderers(), (std::vector<TWString>{"GDI", "Test", "Skia"}));
    ASSERT_NE(graphics.manager(), nullptr);
    EXPECT_EQ(graphics.manager()->getName(), "Test");
    EXPECT_EQ(backEnd.managersMade, 1);
    EXPECT_TRUE(log->contains("Using Render Engine: GDI"));
    EXPECT_TRUE(log->contains("Using Render Engine: Test"));
    EXPECT_FALSE(log->contains("Using Render Engine: Metal"));
    EXPECT_FALSE(log->contains("Using Render Engine: Skia")); // the walk ended at Test

    // No name yields a manager: init still succeeds, the render target does not.
    IGraphicsSystem none;
    EXPECT_TRUE(none.init({"GDI", "Metal"}, std::make_unique<TestVideoCard>(nullptr)));
    EXPECT_EQ(none.manager(), nullptr);
    EXPECT_EQ(none.setOffscreenMode(64, 64, PixelFormat::kPix32), kRenderTargetFailed);
    // The log is shared by both systems, but only the second one was asked for a mode, so the
    // message is its own.
    EXPECT_TRUE(log->contains("Failed to create Render Canvas"));
}

TEST(GraphicsSystem, ModeSwitchesBuildTheTargetAndKeepTheStrategy)
{
    LogCapture log;
    System s;
    FakeWindow window;
    EXPECT_EQ(s.graphics.getMode(), GraphicsMode::None);
    EXPECT_EQ(s.graphics.setWindowedMode(&window, 800, 600, PixelFormat::kPix32), 0);
    EXPECT_EQ(s.graphics.getMode(), GraphicsMode::Windowed);
    EXPECT_TRUE(log->contains("Successfully created render buffer w=800 h=600 pixFormat=kPix32 dblBuffer=true"));
    ASSERT_NE(s.graphics.getScreenCanvas(), nullptr);
    EXPECT_EQ(s.graphics.getScreenArtist()->getViewportRect(), (IRect{0, 0, 800, 600}));
    // One switch makes one canvas; a second line here would mean that the target was built twice.
    EXPECT_EQ(linesStartingWith(s.backEnd.journal, "manager.createScreenCanvas").size(), 1u);

    // The strategy, with what it holds, comes back on the new canvas.
    AUpdateStrategy* strategy = s.graphics.getUpdateStrategy();
    strategy->setShowUpdateAreas(true); // a fresh one would not
    DrawRecorder root(&s.backEnd.journal, "root");
    // Runs a whole frame first, to use up what the new canvas left pending. The single pending
    // rectangle checked after the switch is then the damage added below.
    FrameRun(s.graphics, &root).finish();
    {
        // The frame stays open across the switches, so its damage has to move to the new canvas
        // along with the strategy.
        FrameRun run(s.graphics, &root);
        run.damage({10, 10, 20, 20});
        // Cleared so that the repeated switch can be checked against an empty journal, and so that
        // the card lines compared further down start from here.
        s.backEnd.journal.clear();
        EXPECT_EQ(s.graphics.setWindowedMode(&window, 800, 600, PixelFormat::kPix32), 0);
        EXPECT_EQ(s.backEnd.journal, Journal{}); // same mode and size: nothing to do
        // The last two arguments are the canvas size; 0 and 0 take that of the display, hence a
        // render width of 1024.
        EXPECT_EQ(s.graphics.setFullscreenMode(&window, 1024, 768, PixelFormat::kPix24, 0, 0), 0);
        EXPECT_EQ(s.graphics.getUpdateStrategy(), strategy);
        EXPECT_TRUE(strategy->showUpdateAreas());
        EXPECT_EQ(run.pending().size(), 1u);
    }
    EXPECT_EQ(s.graphics.getMode(), GraphicsMode::Fullscreen);
    EXPECT_EQ(s.graphics.getScreenCanvas()->pixelFormat(), PixelFormat::kPix32); // whatever the depth
    EXPECT_EQ(s.graphics.renderWidth(), 1024);
    // The mode is tested before it is set, and each happens once. The final 8 is the code of
    // kPix24, so the card gets the depth that was asked for even though the canvas is kPix32.
    EXPECT_EQ(linesStartingWith(s.backEnd.journal, "card."),
              (Journal{"card.testMode 1024x768 8", "card.SetFullScreenMode 1024x768 8"}));

    // A canvas size of its own; the viewport stays the display's.
    EXPECT_EQ(s.graphics.setFullscreenMode(&window, 1024, 768, PixelFormat::kPix24, 640, 480), 0);
    EXPECT_EQ(s.graphics.getScreenCanvas()->width(), 640);
    EXPECT_EQ(s.graphics.getScreenArtist()->getViewportRect(), (IRect{0, 0, 1024, 768}));
    EXPECT_EQ(s.graphics.getUpdateStrategy(), strategy);

    EXPECT_EQ(s.graphics.setOffscreenMode(320, 200, PixelFormat::kPix32), 0);
    EXPECT_EQ(s.graphics.getMode(), GraphicsMode::Offscreen);
    // Going offscreen lets go of the window that the fullscreen switch was given.
    EXPECT_EQ(s.graphics.window(), nullptr);
    EXPECT_EQ(s.graphics.getUpdateStrategy(), strategy);
    EXPECT_TRUE(s.graphics.resize(0, -5)); // at least 1 × 1
    EXPECT_EQ(s.graphics.getScreenCanvas()->width(), 1);
    // False because nothing changes: 0 × -5 was already raised to 1 × 1 by the call above.
    EXPECT_FALSE(s.graphics.resize(1, 1));
    EXPECT_EQ(s.graphics.getUpdateStrategy(), strategy);
}

TEST(GraphicsSystem, ASwitchFailingAtEachStepGivesItsCodeAndALaterSwitchWorks)
{
    // Each row sets up one failure and lists the codes expected from three switches made one after
    // the other. A setCode of 2 comes back from the fullscreen switch alone, a restoreCode of 4
    // from the windowed and offscreen ones, and a failing artist or canvas gives 5 in all three.
    struct Case {
        const char* what;
        std::int32_t testCode, setCode, restoreCode;
        bool failArtist, failCanvas;
        std::int32_t windowed, fullscreen, offscreen;
        // A switch that fails after taking the strategy out loses it.
        bool keepsStrategy;
    } cases[] = {
        {"the mode test", 1, 0, 0, false, false, 0, 1, 0, true},
        {"the mode change", 0, 2, 0, false, false, 0, 2, 0, false},
        {"restoring the desktop mode", 0, 0, 4, false, false, 4, 0, 4, false},
        {"the artist", 0, 0, 0, true, false, 5, 5, 5, false},
        {"the canvas", 0, 0, 0, false, true, 5, 5, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        // A new system for each row, so that no failure or lost strategy carries over to the next.
        System s;
        FakeWindow window;
        // This switch has to succeed before the failures are set, otherwise there would be no
        // strategy to keep or lose.
        ASSERT_EQ(s.graphics.setOffscreenMode(100, 100, PixelFormat::kPix32), 0);
        // A fresh strategy does not show update areas: the mark tells them apart.
        s.graphics.getUpdateStrategy()->setShowUpdateAreas(true);
        s.card->testCode = c.testCode;
        s.card->setCode = c.setCode;
        s.card->restoreCode = c.restoreCode;
        s.backEnd.failArtist = c.failArtist;
        s.backEnd.failCanvas = c.failCanvas;

        EXPECT_EQ(s.graphics.setWindowedMode(&window, 200, 100, PixelFormat::kPix32), c.windowed);
        EXPECT_EQ(s.graphics.setFullscreenMode(&window, 300, 200, PixelFormat::kPix32, 0, 0), c.fullscreen);
        EXPECT_EQ(s.graphics.setOffscreenMode(50, 40, PixelFormat::kPix32), c.offscreen);
        // Only a failure to build the target logs this message; a refusal by the card shows in the
        // return code alone.
        EXPECT_EQ(log->contains("Failed to create Render Canvas"), c.failArtist || c.failCanvas);
        if (c.failArtist || c.failCanvas) {
            // Nothing half-built stays behind.
            EXPECT_EQ(s.graphics.getScreenArtist(), nullptr);
            EXPECT_EQ(s.graphics.getScreenCanvas(), nullptr);
        }

        // The same system goes on without another init, so the next switch shows that it recovers
        // from the failures before it.
        s.card->testCode = s.card->setCode = s.card->restoreCode = 0;
        s.backEnd.failArtist = s.backEnd.failCanvas = false;
        EXPECT_EQ(s.graphics.setWindowedMode(&window, 640, 480, PixelFormat::kPix32), 0);
        EXPECT_EQ(s.graphics.getScreenCanvas()->width(), 640);
        // In the row for the mode test the fullscreen switch stops before it takes the strategy
        // out, so the mark set at the start is still there. In the other rows the marked strategy
        // is gone and a fresh one, without the mark, has taken its place.
        EXPECT_EQ(s.graphics.getUpdateStrategy()->showUpdateAreas(), c.keepsStrategy);
    }
}

TEST(GraphicsSystem, ChangingTheStrategyLogsAndHandsOnTheFlagAndAFullInvalidation)
{
    LogCapture log;
    System s;
    // Without a screen canvas the new strategy is dropped.
    EXPECT_EQ(s.graphics.SetUpdateStrategy(createUpdateStrategy(1)), nullptr);
    EXPECT_TRUE(log->contains("Changing UpdateStrategy from=<none> to Fullscreen"));
    EXPECT_EQ(s.graphics.getUpdateStrategy(), nullptr);

    ASSERT_EQ(s.graphics.setOffscreenMode(100, 80, PixelFormat::kPix32), 0);
    DrawRecorder root(&s.backEnd.journal, "root");
    // Finishes a frame so that the damage added below is what the old strategy has pending when it
    // is replaced.
    FrameRun(s.graphics, &root).finish();
    s.graphics.getUpdateStrategy()->setShowUpdateAreas(true);
    {
        FrameRun run(s.graphics, &root);
        run.damage({1, 1, 2, 2});
        // The replaced strategy goes back to the caller, who then owns it; that is why its type
        // can still be read after the change.
        std::unique_ptr<AUpdateStrategy> old = s.graphics.SetUpdateStrategy(createUpdateStrategy(1));
        ASSERT_NE(old, nullptr);
        EXPECT_EQ(old->getType(), UpdateStrategyType::DirtyRect);
        EXPECT_TRUE(log->contains("Changing UpdateStrategy from=Dirty Rect to Fullscreen"));
        AUpdateStrategy* now = s.graphics.getUpdateStrategy();
        EXPECT_TRUE(now->showUpdateAreas());
        EXPECT_TRUE(now->hasDirtyRects()); // the old one had pending rectangles
    }
    // Nothing pending in the old one: nothing inherited.
    s.graphics.getUpdateStrategy()->clearDirtyRects();
    // The returned strategy is not kept, so the Fullscreen one is destroyed at the end of this
    // statement.
    s.graphics.SetUpdateStrategy(createUpdateStrategy(4));
    EXPECT_FALSE(s.graphics.getUpdateStrategy()->hasDirtyRects());
    // Null takes the strategy away without a successor, and the caller receives the No-op one that
    // code 4 had made.
    std::unique_ptr<AUpdateStrategy> last = s.graphics.SetUpdateStrategy(nullptr);
    EXPECT_TRUE(log->contains("Changing UpdateStrategy from=No-op to <none>"));
    EXPECT_EQ(last->getType(), UpdateStrategyType::Nop);
    EXPECT_EQ(s.graphics.getUpdateStrategy(), nullptr);
    s.graphics.invalidateRect({1, 1, 5, 5}); // without a strategy: nothing
    s.graphics.invalidateRect();
}

TEST(GraphicsSystem, ScenesChangeTheStrategyThroughTheSceneGraphHook)
{
    System s;
    ASSERT_EQ(s.graphics.setOffscreenMode(100, 80, PixelFormat::kPix32), 0);
    // Declared after s, so the hook is destroyed before the system it points to.
    ScopedInstall hook(&setSceneGraphicsSystem, static_cast<ISceneGraphicsSystem*>(&s.graphics));
    // Codes 1 to 4 give the type with the same number, while 0 gives type 3.
    for (std::int32_t code : {1, 2, 4, 3, 0}) {
        sceneGraphicsSystem()->setUpdateStrategy(code);
        EXPECT_EQ(s.graphics.getUpdateStrategy()->getType(), code == 0 ? 3 : code);
    }
    EXPECT_FALSE(sceneGraphicsSystem()->paletteMode());
    ASSERT_EQ(s.graphics.setOffscreenMode(100, 80, PixelFormat::kPixPalette8), 0);
    // Palette mode follows the format of the screen canvas: false with kPix32 above, true after
    // the switch to kPixPalette8.
    EXPECT_TRUE(sceneGraphicsSystem()->paletteMode());
    EXPECT_TRUE(s.graphics.resize(90, 80)); // in the same format
    EXPECT_EQ(s.graphics.getScreenCanvas()->pixelFormat(), PixelFormat::kPixPalette8);
}

TEST(GraphicsSystem, PresentReachesTheManagerOnlyWithRectanglesOnScreen)
{
    System s;
    FakeWindow window;
    DrawRecorder root(&s.backEnd.journal, "root");
    ASSERT_EQ(s.graphics.setOffscreenMode(100, 80, PixelFormat::kPix32), 0);
    {
        FrameRun run(s.graphics, &root);
        run.damage({10, 10, 20, 20});
        run.finish();
    }
    EXPECT_TRUE(s.backEnd.presented.empty()); // offscreen: inert

    ASSERT_EQ(s.graphics.setWindowedMode(&window, 100, 80, PixelFormat::kPix32), 0);
    s.graphics.invalidateRect(); // as the framework does after a switch
    FrameRun(s.graphics, &root).finish();
    ASSERT_EQ(s.backEnd.presented.size(), 1u);
    // Invalidating without a rectangle covers the whole 100 × 80 canvas and arrives as one
    // rectangle.
    EXPECT_EQ(s.backEnd.presented[0], (std::vector<IRect>{{0, 0, 100, 80}}));
    FrameRun(s.graphics, &root).finish(); // nothing pending: nothing presented
    EXPECT_EQ(s.backEnd.presented.size(), 1u);

    // The screen canvas tells its listeners once per frame.
    int updates = 0;
    struct Counter : ANotifyMethod {
        explicit Counter(int* n) : n(n) { }
        // The canvas belongs to s and outlives the counter, so the counter has to disconnect
        // before it goes; otherwise the canvas would keep a listener that no longer exists.
        ~Counter() override { disconnectAll(); }
        void notify(const Notification& note) override
        {
            if (note.name.text() == "CanvasUpdate")
                ++*n;
        }
        int* n;
    } counter(&updates);
    s.graphics.getScreenCanvas()->addListener(NameAtomTable::intern("CanvasUpdate"), &counter);
    // Nothing was invalidated since the last frame, so listeners hear of a frame even when it
    // brings no new damage.
    FrameRun(s.graphics, &root).finish();
    EXPECT_EQ(updates, 1);
}

TEST(GraphicsSystem, ShutdownReleasesEverythingAndArtistsComeWithTheirOwnCanvas)
{
    System s;
    ASSERT_EQ(s.graphics.setOffscreenMode(100, 80, PixelFormat::kPix32), 0);
    // The last two arguments come back as the canvas's esfc() and eloc(). The test owns the
    // artist, so it stays alive through the shutdown below.
    std::unique_ptr<IArtistCommune> artist = s.graphics.createArtist(30, 20, PixelFormat::kPix32, 7, 1, 2);
    ASSERT_NE(artist, nullptr);
    ASSERT_NE(artist->getCanvas(), nullptr);
    EXPECT_EQ(artist->getCanvas()->width(), 30);
    EXPECT_EQ(artist->getCanvas()->esfc(), 1);
    EXPECT_EQ(artist->getCanvas()->eloc(), 2);
    EXPECT_EQ(artist->getCanvas()->updateStrategy()->getType(), UpdateStrategyType::DirtyRect);
    s.backEnd.failCanvas = true;
    // When the canvas cannot be made the result is null, not an artist without a canvas.
    EXPECT_EQ(s.graphics.createArtist(30, 20, PixelFormat::kPix32, 7, 1, 2), nullptr);

    // The video card goes too, so s.card must not be used from here on.
    s.graphics.shutdown();
    EXPECT_FALSE(s.graphics.isInitialised());
    EXPECT_EQ(s.graphics.getMode(), GraphicsMode::None);
    EXPECT_EQ(s.graphics.getScreenCanvas(), nullptr);
    EXPECT_EQ(s.graphics.videoCard(), nullptr);
    EXPECT_EQ(s.graphics.manager(), nullptr);
}

} // namespace
