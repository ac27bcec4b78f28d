// Screen components on Cairo canvases: opacity, clipping and frozen images
// against pictures the renderers draw directly, the freeze lifecycle and its
// log lines, and the geometry cases with their announcements in order.
#include "ComponentPixels.h"
#include "support/TestLog.h"
#include "ui/UIScreenComponent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace TW;
using namespace ComponentPixels;

// Takes one 8-bit channel out of a packed colour: a shift of 16 gives red and a shift of 0 gives
// blue.
int channel(std::uint32_t colour, int shift)
{
    return int((colour >> shift) & 0xFF);
}

// The calls act on a point from the last to the first: the centre is moved to the origin, the turn
// is made, and the centre is moved back. The point (cx, cy) therefore stays where it is.
AffineTransform2D turnedAbout(float degrees, float cx, float cy)
{
    AffineTransform2D t = AffineTransform2D::translation(cx, cy);
    t.rotate(degrees);
    t.translate(-cx, -cy);
    return t;
}

// --- Pixels.

TEST(ScreenComponentPixels, AlphaTransBlendsTheChildrenOverWhite)
{
    auto c = componentOver({10, 10, 60, 50}, {new FillNode({10, 10, 60, 50}, kBlue)});
    c->setAlphaTrans(128);
    layout(*c);
    Screen drawn, reference;
    EXPECT_TRUE(drawn.draw(*c));
    reference.fill({10, 10, 60, 50}, kBlue, 128);
    EXPECT_EQ(drawn.differences(reference), 0);
    const std::uint32_t inside = drawn.at(30, 30);
    // White's red of 255 is kept at (255 - 128) / 255, which leaves 127. Blue stays at 255 because
    // both white and the fill have it in full.
    EXPECT_NEAR(channel(inside, 16), 127, 2) << "half of white's red is left";
    EXPECT_EQ(channel(inside, 0), 255);
    EXPECT_EQ(drawn.artist->getOpacity(), 255) << "the opacity is given back";
}

TEST(ScreenComponentPixels, ClipChildrenCutsTheChildAtTheEdge)
{
    // The child reaches to x = 80 while the component ends at x = 40, so the clip has to remove
    // the right half or more of it. The pixel at (60, 20) is inside the child but outside the
    // component and must stay white.
    auto c = componentOver({10, 10, 40, 40}, {new FillNode({10, 10, 80, 40}, kGreen)});
    c->setClipChildren(true);
    layout(*c);
    Screen drawn, reference;
    drawn.draw(*c);
    reference.fill({10, 10, 40, 40}, kGreen);
    EXPECT_EQ(drawn.differences(reference), 0);
    EXPECT_EQ(drawn.at(60, 20), kWhite);
    // The clip is back to the whole 96 by 96 canvas after the draw; a clip left behind would cut
    // whatever is drawn next.
    EXPECT_EQ(drawn.artist->getClipRect(), (IRect{0, 0, 96, 96}));
}

TEST(ScreenComponentPixels, AFrozenComponentLooksAsItsLivePicture)
{
    struct Case {
        const char* what;
        AffineTransform2D transform;
        // Turned, the image is resampled where the live picture is filled with
        // smoothed edges: only pixels away from the edges must agree.
        bool awayFromEdges;
    };
    // The move is by whole pixels, so no resampling is needed and the two pictures must agree
    // everywhere.
    const Case cases[] = {
        {"moved", AffineTransform2D::translation(7, 5), false},
        {"under a turned parent", turnedAbout(30.0f, 45, 45), true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Each call builds a new tree, because the live and the frozen picture need equal
        // components that share nothing. The green corner is added last and lies over the blue
        // half, so the picture is not symmetrical and a flipped image would show.
        auto make = [] {
            auto c = componentOver({20, 20, 70, 60},
                                   {new FillNode({20, 20, 45, 60}, kRed), new FillNode({45, 20, 70, 60}, kBlue),
                                    new FillNode({60, 20, 70, 30}, kGreen)});
            c->setClipChildren(true);
            return c;
        };
        auto live = make(), frozen = make();
        layout(*live, k.transform);
        layout(*frozen, k.transform);
        frozen->freeze();
        Screen a, b;
        a.draw(*live);
        b.draw(*frozen);
        EXPECT_EQ(frozen->freezeState(), 1);
        // A plain move lets the image be drawn untransformed; a turn or a scale needs the
        // transformed way. The flag must be false in the first case and true in the second.
        EXPECT_EQ(frozen->frozenDrawTransformed(), k.transform.scalesOrRotates());
        EXPECT_EQ(a.differences(b, 0, k.awayFromEdges), 0);
        // The inside of each half, well away from the edges.
        FloatPoint red{30, 40}, blue{60, 45};
        // The points are chosen in the component's own coordinates and taken through the same
        // transform as the picture. For the move, (30, 40) becomes (37, 45).
        k.transform.transformInPlace(red);
        k.transform.transformInPlace(blue);
        EXPECT_EQ(b.at(std::int32_t(red.x), std::int32_t(red.y)), kRed);
        EXPECT_EQ(b.at(std::int32_t(blue.x), std::int32_t(blue.y)), kBlue);
    }
}

// --- Freezing.

TEST(ScreenComponentFreeze, TheImageIsMadeOnceDrawnUntilThawAndLogged)
{
    TWTest::LogCapture log("RT");
    auto* fill = new FillNode({0, 0, 41, 31}, kRed);
    // The fractional size makes the rounding visible: 40.5 by 30.2 must give an image of 41 by 31
    // pixels.
    auto c = componentOver({0, 0, 40.5f, 30.2f}, {fill});
    layout(*c);
    EXPECT_FALSE(c->tracksDirtyArea());
    c->freeze();
    // The state is 0 while live, 2 when a freeze is asked for and 1 once the image exists.
    // freeze() only makes the request; the image is made by the next draw.
    EXPECT_EQ(c->freezeState(), 2);
    EXPECT_TRUE(c->tracksDirtyArea());

    Screen screen;
    EXPECT_TRUE(screen.draw(*c));
    EXPECT_EQ(c->freezeState(), 1);
    ACanvas* image = c->frozenImage();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), 41) << "ceil of the width";
    EXPECT_EQ(image->height(), 31);
    EXPECT_TRUE(image->hasAlpha());
    EXPECT_EQ(c->sizeTo(), ComponentSizeTo::None);
    // The byte count uses the image's real row length, which may be more than the width needs, and
    // is widened to 64 bits before it is multiplied.
    const std::string frozen = "Actor is Frozen  size=41 x 31  TotalBytes=" +
                               std::to_string(std::int64_t(image->rowBytes()) * image->height()) + "\n";
    ASSERT_EQ(log->lines().size(), 1u);
    EXPECT_EQ(log->lines()[0], frozen);
    EXPECT_EQ(log->levels()[0], LogLevel::Debug);

    EXPECT_TRUE(screen.draw(*c));
    // The one draw of the child is the one that made the image. The second frame does not reach
    // the child.
    EXPECT_EQ(fill->draws, 1) << "frozen: only the image is drawn";
    c->freeze();
    EXPECT_EQ(c->freezeState(), 1) << "already frozen";

    c->thaw();
    EXPECT_EQ(c->freezeState(), 0);
    EXPECT_EQ(c->frozenImage(), nullptr);
    EXPECT_EQ(c->sizeTo(), ComponentSizeTo::None) << "the mode saved at the freeze comes back";
    ASSERT_EQ(log->lines().size(), 2u);
    EXPECT_EQ(log->lines()[1], "Actor has been Thawed\n");
    screen.draw(*c);
    EXPECT_EQ(fill->draws, 2) << "live again";
    c->thaw();
    EXPECT_EQ(log->lines().size(), 2u) << "a live component has nothing to thaw";
}

TEST(ScreenComponentFreeze, SizeToIsSavedWhileFrozen)
{
    auto c = std::make_unique<UIScreenComponent>();
    c->AddChild(new FillNode({0, 0, 20, 20}, kRed));
    layout(*c);
    // A new component sizes itself to its children. The test needs a mode other than None, or
    // saving it and bringing it back could not be told from doing nothing.
    ASSERT_EQ(c->sizeTo(), ComponentSizeTo::Children);
    c->freeze();
    Screen screen;
    screen.draw(*c);
    EXPECT_EQ(c->sizeTo(), ComponentSizeTo::None) << "a frozen component does not resize";
    c->thaw();
    EXPECT_EQ(c->sizeTo(), ComponentSizeTo::Children);
}

TEST(ScreenComponentFreeze, CopiesResetAndDestructionThaw)
{
    TWTest::LogCapture log("RT");
    auto make = [] {
        auto c = componentOver({0, 0, 20, 20}, {new FillNode({0, 0, 20, 20}, kRed)});
        layout(*c);
        return c;
    };
    Screen screen;
    {
        auto c = make();
        c->freeze();
        screen.draw(*c);
        std::unique_ptr<ISceneGNode> copy(c->Clone());
        // The source is in state 1, but the copy is in state 2 and has no image, so it makes its
        // own at its first draw instead of sharing one.
        EXPECT_EQ(static_cast<UIScreenComponent*>(copy.get())->freezeState(), 2) << "a copy asks again";
        EXPECT_EQ(static_cast<UIScreenComponent*>(copy.get())->frozenImage(), nullptr);
        auto live = make();
        std::unique_ptr<ISceneGNode> liveCopy(live->Clone());
        EXPECT_EQ(static_cast<UIScreenComponent*>(liveCopy.get())->freezeState(), 0);

        c->Reset();
        EXPECT_EQ(c->freezeState(), 0);
        EXPECT_EQ(c->frozenImage(), nullptr);
        c->freeze();
        screen.draw(*c);
        // Reset has already thawed the component once and logged it. The component is frozen and
        // drawn again and the log emptied, so a thaw line found after the block comes from the
        // destruction at its end.
        log->clear();
    }
    EXPECT_TRUE(log->contains("Actor has been Thawed")) << "destroying a frozen component thaws it";
}

TEST(ScreenComponentFreeze, AnImageThatCannotBeMadeLeavesTheComponentLive)
{
    TWTest::LogCapture log("RT");
    auto* fill = new FillNode({0, 0, 20, 20}, kRed);
    // The rectangle is empty, so there is no size to make an image of, while the child still has
    // 20 by 20 pixels to draw.
    auto c = componentOver({5, 5, 5, 5}, {fill});
    layout(*c);
    c->freeze();
    Screen screen;
    // Several frames are drawn because the request stays open in state 2: the child must be drawn
    // in each of them, and the warning must not be repeated.
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_TRUE(screen.draw(*c));
    EXPECT_EQ(fill->draws, 3) << "drawn live";
    EXPECT_EQ(c->freezeState(), 2);
    EXPECT_EQ(c->frozenImage(), nullptr);
    ASSERT_EQ(log->lines().size(), 1u) << "one warning per component";
    EXPECT_EQ(log->levels()[0], LogLevel::Warning);
    EXPECT_EQ(screen.at(10, 10), kRed);
}

TEST(ScreenComponentFreeze, TurnedTheScreenRectangleBecomesTheEnvelopeBounds)
{
    auto c = componentOver({20, 20, 60, 40}, {new FillNode({20, 20, 60, 40}, kRed)});
    const AffineTransform2D t = turnedAbout(90.0f, 40, 30);
    layout(*c, t);
    c->freeze();
    Screen screen;
    screen.draw(*c);
    ASSERT_TRUE(c->frozenDrawTransformed());
    DirtyList dirty;
    c->invalidate(dirty);
    // The 40 by 20 rectangle turned by 90 degrees about its centre (40, 30) covers x from 30 to 50
    // and y from 10 to 50. Rounding outwards can add a pixel when the turn is not exact, hence the
    // tolerance of 1 below.
    EXPECT_EQ(c->getScreenRect(), IRect::roundedOut(t.mapRectBounds(FRect{20, 20, 60, 40})));
    EXPECT_NEAR(c->getScreenRect().width(), 20, 1) << "a quarter turn stands the rectangle up";
    EXPECT_NEAR(c->getScreenRect().height(), 40, 1);
}

TEST(ScreenComponentFreeze, InvalidationCarriesVisibilityAndOpacity)
{
    auto c = componentOver({0, 0, 20, 20}, {new FillNode({0, 0, 20, 20}, kRed)});
    c->setAlphaTrans(51);
    layout(*c);
    // Stands in as a child and writes down what its parent passes on. The start values, -1 and
    // false, cannot be mistaken for a real call with the expected values.
    struct Probe : FillNode {
        using FillNode::FillNode;
        void invalidate(DirtyList& dirty) override
        {
            seenOpacity = dirty.opacity;
            seenDrawing = dirty.drawing;
        }
        float seenOpacity = -1.0f;
        bool seenDrawing = false;
    };
    auto* probe = new Probe({0, 0, 5, 5}, kRed);
    c->AddChild(probe);
    // The probe was added after the first layout, so the tree is laid out again before it is
    // invalidated.
    layout(*c);
    DirtyList dirty;
    dirty.opacity = 0.5f;
    c->invalidate(dirty);
    // The opacity coming in is multiplied by the component's own: 0.5 times 51 / 255, which is
    // 0.2, gives 0.1.
    EXPECT_FLOAT_EQ(probe->seenOpacity, 0.5f * 51.0f / 255.0f);
    EXPECT_TRUE(probe->seenDrawing);
}

} // namespace
