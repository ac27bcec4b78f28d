// The drawing context of a canvas: its renderers, the cached clip, the
// window-to-viewport transforms, image states and opacity.
#include "support/GraphicsDoubles.h"

#include <gtest/gtest.h>

namespace {
using namespace TWTest;

// Drives an artist from outside and checks what reaches its renderers. The fixture builds a
// recording back end, a manager on it, an artist with three renderers and a canvas, in that order,
// and then empties the journal. The tests call the artist and compare either the lines its
// renderers wrote to the shared journal or the state they hold afterwards. Where a test looks at
// one call, it clears the journal just before that call, because the lines pile up from call to
// call.
struct Artist {
    // The expected values below rest on the default size: a clip clamped to the canvas comes out
    // as 0 0 40 30.
    explicit Artist(std::int32_t width = 40, std::int32_t height = 30)
    {
        std::unique_ptr<IArtistCommune> made;
        manager->createArtist(PixelFormat::kPix32, RendererKind::All, made);
        artist = std::move(made);
        canvas = makeCounted<TestCanvas>();
        canvas->allocate(width, height, PixelFormat::kPix32);
        artist->setCanvas(canvas.get());
        // Drops whatever the set-up has journalled, so that a test can compare the whole journal
        // with its own calls.
        backEnd.journal.clear();
    }

    // Declared first and so destroyed last: the manager holds its address, and renderers write to
    // its journal.
    TestBackEnd backEnd;
    CountedPointer<Tarnwick::ARendererManager> manager{makeCounted<TestRendererManager>(&backEnd)};
    CountedPointer<TestCanvas> canvas;
    std::unique_ptr<IArtistCommune> artist;
};

TEST(Artist, OneCurrentRendererPerKindAndChangesReachThemLastAddedFirst)
{
    Artist a;
    ASSERT_NE(a.artist->get2dRenderer(), nullptr);
    ASSERT_NE(a.artist->getFontRenderer(), nullptr);
    ASSERT_NE(a.artist->getBlitter(), nullptr);
    EXPECT_EQ(a.artist->get2dRenderer()->name(), "2d_GDI");
    EXPECT_EQ(a.artist->renderers().size(), 3u);

    // The three renderers answer in the reverse of the order they were added, so the blitter comes
    // first and the 2D renderer last.
    a.artist->beginDraw();
    EXPECT_EQ(a.backEnd.journal, (Journal{"blit.beginDraw", "text.beginDraw", "2d.beginDraw"}));

    APrimitiveRenderer2d* first = a.artist->get2dRenderer();
    EXPECT_FALSE(a.artist->addRenderer(first)); // already there: one entry
    EXPECT_EQ(a.artist->renderers().size(), 3u);
    auto second = CountedPointer<RecordingRenderer2d>::adopt(new RecordingRenderer2d(&a.backEnd.journal));
    EXPECT_TRUE(a.artist->addRenderer(second.get()));
    EXPECT_EQ(a.artist->get2dRenderer(), second.get());
    // Added renderers are given nothing: the managers add them before the canvas.
    EXPECT_EQ(second->target(), nullptr);
    EXPECT_TRUE(a.artist->removeRenderer(second.get()));
    // Removing the current 2D renderer leaves none current, although the first one is still in the
    // list. There is no falling back to it, and the removal of the first one below still succeeds.
    EXPECT_EQ(a.artist->get2dRenderer(), nullptr);
    EXPECT_FALSE(a.artist->removeRenderer(second.get()));
    EXPECT_TRUE(a.artist->removeRenderer(first));
    EXPECT_EQ(a.artist->renderers().size(), 2u);

    // A renderer whose class is not of its kind only joins the list.
    struct Odd : APrimitiveRenderer {
        // Claims the 2D kind but does not derive from APrimitiveRenderer2d, so it can be listed
        // and still not be handed out by get2dRenderer().
        Odd() : APrimitiveRenderer(RendererKind::TwoD, "odd") { }
        bool supportsPixelFormat(std::int32_t) const override { return true; }
    };
    auto odd = CountedPointer<Odd>::adopt(new Odd);
    EXPECT_TRUE(a.artist->addRenderer(odd.get()));
    EXPECT_EQ(a.artist->get2dRenderer(), nullptr);
}

TEST(Artist, ClipsAreClampedToTheCanvasAndAnUnchangedOneReachesNoRenderer)
{
    Artist a;
    // A smaller clip first: the new canvas already gave the artist its full area as clip, and the
    // next call has to be a real change to reach the renderers.
    EXPECT_TRUE(a.artist->setClipRect({5, 5, 10, 10}));
    a.backEnd.journal.clear();
    EXPECT_TRUE(a.artist->setClipRect({-10, -10, 50, 50}));
    EXPECT_EQ(a.artist->getClipRect(), (IRect{0, 0, 40, 30}));
    EXPECT_EQ(linesStartingWith(a.backEnd.journal, "2d.clip"), Journal{"2d.clip 0 0 40 30 true"});
    // One line for each of the three renderers.
    EXPECT_EQ(a.backEnd.journal.size(), 3u);
    a.backEnd.journal.clear();
    EXPECT_TRUE(a.artist->setClipRect({-10, -10, 50, 50}));
    EXPECT_EQ(a.backEnd.journal, Journal{});

    // Right of the canvas: nothing left in the renderers; the repeat is cached.
    EXPECT_FALSE(a.artist->setClipRect({50, 5, 60, 10}));
    EXPECT_EQ(linesStartingWith(a.backEnd.journal, "2d.clip"), Journal{"2d.clip 0 0 0 0 false"});
    a.backEnd.journal.clear();
    // The same rectangle returned false a moment ago. A repeat returns true without asking the
    // renderers, so the result of a repeat does not tell whether anything is left to draw on.
    EXPECT_TRUE(a.artist->setClipRect({50, 5, 60, 10}));
    EXPECT_EQ(a.backEnd.journal, Journal{});

    // Without a canvas, or a renderer without a target: empty and false.
    a.artist->setCanvas(nullptr);
    EXPECT_FALSE(a.artist->setClipRect({0, 0, 10, 10}));
    EXPECT_EQ(a.artist->getClipRect(), IRect());
    RecordingRenderer2d loose(nullptr);
    EXPECT_FALSE(loose.setClipRect({0, 0, 10, 10}));
    EXPECT_EQ(loose.getClipRect(), IRect());
}

TEST(Artist, ANewCanvasGivesTheWindowAndClipAndRefusedCanvasesKeepTheOldTarget)
{
    Artist a;
    auto big = makeCounted<TestCanvas>();
    big->allocate(300, 200, PixelFormat::kPixPalette8);
    // Has to be set before setCanvas(), which is when the renderers are offered the new canvas.
    static_cast<RecordingRenderer2d*>(a.artist->get2dRenderer())->refusedFormat = PixelFormat::kPixPalette8;
    a.artist->setCanvas(big.get());
    EXPECT_EQ(a.artist->getCanvas(), big.get());
    EXPECT_EQ(a.artist->getWindowRect(), (IRect{0, 0, 300, 200}));
    EXPECT_EQ(a.artist->getClipRect(), (IRect{0, 0, 300, 200}));
    EXPECT_EQ(a.artist->get2dRenderer()->target(), a.canvas.get()); // it refused the new one
    // One renderer's refusal does not hold back the others: the font renderer has moved to the new
    // canvas and its clip.
    EXPECT_EQ(a.artist->getFontRenderer()->target(), big.get());
    EXPECT_EQ(a.artist->getFontRenderer()->getClipRect(), (IRect{0, 0, 300, 200}));
}

TEST(Artist, WindowToViewportTransforms)
{
    // A point goes to viewport origin + (point - window origin) * viewport size / window size. In
    // the second case x is 10 + (50 - 0) * 200 / 100 = 110 and y is 20 + 50 * 2 = 120.
    struct Case {
        IRect window, viewport;
        FloatPoint in, out;
    } cases[] = {
        {{0, 0, 640, 480}, {0, 0, 1280, 960}, {10, 10}, {20, 20}},
        {{0, 0, 100, 100}, {10, 20, 210, 220}, {50, 50}, {110, 120}},
        {{100, 50, 200, 150}, {0, 0, 100, 100}, {150, 100}, {50, 50}},
    };
    for (const Case& c : cases) {
        Artist a;
        a.artist->setWindowRect(c.window);
        EXPECT_TRUE(a.artist->setViewportRect(c.viewport));
        EXPECT_EQ(a.artist->getViewportClip(), c.viewport);
        FloatPoint p = c.in;
        a.artist->windowToViewport().transformInPlace(p);
        EXPECT_NEAR(p.x, c.out.x, 1e-4);
        EXPECT_NEAR(p.y, c.out.y, 1e-4);
        // Takes the point just moved back again, so this also checks that the two transforms are
        // inverses of each other.
        a.artist->viewportToWindow().transformInPlace(p);
        EXPECT_NEAR(p.x, c.in.x, 1e-4);
        EXPECT_NEAR(p.y, c.in.y, 1e-4);
    }
    // A zero size on either side keeps both transforms.
    Artist a;
    a.artist->setWindowRect({0, 0, 100, 100});
    a.artist->setViewportRect({0, 0, 200, 200});
    const AffineTransform2D kept = a.artist->windowToViewport();
    // A window of width 0 would mean dividing by zero, so the scale of 2 set above has to survive.
    a.artist->setWindowRect({0, 0, 0, 100});
    EXPECT_EQ(a.artist->windowToViewport(), kept);
    // Makes the window usable again, so that the next line tests an empty viewport by itself.
    a.artist->setWindowRect({0, 0, 100, 100});
    a.artist->setViewportRect({5, 5, 5, 50});
    EXPECT_EQ(a.artist->windowToViewport(), kept);
}

TEST(Artist, ImageStatesOpacityAndTheDrawContext)
{
    Artist a;
    auto image = makeCounted<MemoryImage>();
    image->allocate(8, 6, PixelFormat::kPix32);
    image->setSize(8, 6, 32);
    // Placed at 3, 4 with an 8 by 6 image, the rectangle ends at 3 + 8 = 11 and 4 + 6 = 10.
    a.artist->setImageState(ArtistImageState(image, 3, 4));
    for (const auto& r : a.artist->renderers()) {
        EXPECT_TRUE(r->imageState().active);
        EXPECT_EQ(r->imageRect(), (IRect{3, 4, 11, 10}));
    }
    EXPECT_EQ(a.artist->getImage(), image.get());
    EXPECT_TRUE(a.artist->enableImageState(false));
    EXPECT_FALSE(a.artist->get2dRenderer()->imageState().active);
    EXPECT_TRUE(a.artist->getImageState().active); // the artist's own stays

    {
        DrawContext root(a.artist.get());
        {
            // Copied in an inner scope so that it ends while the root context is still alive; its
            // end is what gives the image back.
            DrawContext child(root);
            child.pushImageState(ArtistImageState());
            for (const auto& r : a.artist->renderers()) {
                EXPECT_FALSE(r->imageState().active);
                EXPECT_EQ(r->imageState().image, nullptr);
            }
        }
        // The copy ended: the artist has its image back.
        EXPECT_EQ(a.artist->getImage(), image.get());
        // The renderers had been switched off before the contexts began. They come back active
        // because they are given the artist's own state, which had stayed active.
        EXPECT_TRUE(a.artist->getBlitter()->imageState().active);
    }
    EXPECT_EQ(image->count(), 5); // ours, the artist's and its three renderers'

    a.artist->setOpacity(140);
    EXPECT_EQ(a.artist->getOpacity(), 140);
    EXPECT_EQ(linesStartingWith(a.backEnd.journal, "2d.opacity"), Journal{"2d.opacity 140"});
    EXPECT_EQ(a.artist->get2dRenderer()->opacity(), 140);
}

TEST(Artist, ArtistsMakeTheirOwnCanvasThroughTheManager)
{
    Artist a;
    EXPECT_TRUE(a.artist->createOwnCanvas(16, 8, 1, 2));
    ACanvas* own = a.artist->getCanvas();
    EXPECT_EQ(own->width(), 16);
    EXPECT_EQ(own->count(), 4); // the artist and its three renderers hold it
    EXPECT_EQ(own->updateStrategy()->getType(), UpdateStrategyType::DirtyRect);
    // From here on the back end makes no canvas. Both calls have to report that, and the artist
    // has to keep the canvas it already holds.
    a.backEnd.failCanvas = true;
    CountedPointer<ACanvas> none;
    EXPECT_FALSE(a.artist->makeCanvas(none, 1, 2, 4, 4, PixelFormat::kPix32, 1));
    EXPECT_FALSE(a.artist->createOwnCanvas(4, 4, 1, 2));
    EXPECT_EQ(a.artist->getCanvas(), own);
}

} // namespace
