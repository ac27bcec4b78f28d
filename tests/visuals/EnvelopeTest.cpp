// Image envelopes and the rectangle functions built on them.
#include "foundation/MemStorage.h"
#include "visuals/ImageEnvelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {
using namespace TW;

// Moves, mirrors, scales and stores four-cornered envelopes, then sends plain rectangles through
// transforms. Changing the corners leaves the bounds stale, so the tests call updateBounds before
// they read bounds. expectRect compares the sides within 1e-4, and turned builds the pure
// rotations used by the rectangle test.
void expectRect(const FRect& r, float l, float t, float right, float b)
{
    EXPECT_NEAR(r.left, l, 1e-4);
    EXPECT_NEAR(r.top, t, 1e-4);
    EXPECT_NEAR(r.right, right, 1e-4);
    EXPECT_NEAR(r.bottom, b, 1e-4);
}

AffineTransform2D turned(float degrees)
{
    AffineTransform2D t;
    t.rotate(degrees);
    return t;
}

TEST(ImageEnvelope, CornersBoundsAndFitting)
{
    ImageEnvelope e;
    // Corners run around the outline starting at the texture's origin, so corner 2 is the far one
    // and corner 3 has v = 1 beside u = 0.
    EXPECT_EQ(e.corner(2).u, 1.0f);
    EXPECT_EQ(e.corner(3).v, 1.0f);
    e.setFromRect(FRect{10, 20, 30, 60});
    EXPECT_TRUE(e.boundsDirty());
    e.updateBounds();
    expectRect(e.bounds(), 10, 20, 30, 60);
    EXPECT_TRUE(e.testAxisAligned());
    EXPECT_TRUE(e.testParallelogram());
    EXPECT_EQ(e.edgeLengths(), (FloatPoint{20, 40}));

    e.fitToRect({0, 0, 10, 10});
    e.updateBounds();
    expectRect(e.bounds(), 0, 0, 10, 10);
    e.mirror(1);
    e.updateBounds();
    // mirror(1) negates x alone: 0 to 10 becomes -10 to 0, and y stays.
    expectRect(e.bounds(), -10, 0, 0, 10);
    e.offset(10, 0);
    e.scaleAndOffset(2, 1, 0, 5);
    e.updateBounds();
    expectRect(e.bounds(), 0, 5, 20, 15);

    // A flat envelope scales that axis by 0.
    ImageEnvelope flat;
    flat.setFromRect(FRect{0, 5, 10, 5});
    flat.fitToRect({0, 0, 20, 20});
    flat.updateBounds();
    // A height of 0 cannot be stretched, so the corners land on the target's middle, y = 10.
    expectRect(flat.bounds(), 0, 10, 20, 10);

    ImageEnvelope textured;
    textured.mirrorTexture(3);
    EXPECT_EQ(textured.corner(0).u, 1.0f);
    EXPECT_EQ(textured.corner(0).v, 1.0f);
    EXPECT_EQ(textured.corner(2).u, 0.0f);
    EXPECT_EQ(textured.corner(2).v, 0.0f);
}

TEST(ImageEnvelope, PerspectiveFactors)
{
    ImageEnvelope square;
    square.setFromRect(FRect{0, 0, 10, 10});
    square.computeQFactors();
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(square.corner(i).q, 2.0f) << i;

    // Long side on top: its corners get the larger q.
    ImageEnvelope trapezoid;
    // The diagonals cross at about (20, 6.67), two thirds of the way from the top corners to the
    // bottom ones.
    const float xy[8] = {0, 0, 40, 0, 30, 10, 10, 10};
    trapezoid.setCorners(xy);
    trapezoid.computeQFactors();
    EXPECT_GT(trapezoid.corner(0).q, trapezoid.corner(3).q);
    EXPECT_GT(trapezoid.corner(1).q, trapezoid.corner(2).q);
    EXPECT_FLOAT_EQ(trapezoid.corner(0).q, trapezoid.corner(1).q);
    EXPECT_FALSE(trapezoid.testParallelogram());
    EXPECT_FALSE(trapezoid.testAxisAligned());

    // Diagonals that do not cross, or a corner on the crossing: q stays 1.
    ImageEnvelope bow;
    // Corners 0 and 2 lie on y = 0, corners 1 and 3 on y = 10, so the diagonals are parallel.
    const float crossed[8] = {0, 0, 10, 10, 10, 0, 0, 10};
    bow.setCorners(crossed);
    bow.computeQFactors();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(bow.corner(i).q, 1.0f);
    ImageEnvelope degenerate;
    // Corners 1 and 3 coincide, which leaves that diagonal without length.
    const float collapsed[8] = {0, 0, 5, 5, 10, 10, 5, 5};
    degenerate.setCorners(collapsed);
    degenerate.computeQFactors();
    EXPECT_EQ(degenerate.corner(0).q, 1.0f);
}

TEST(ImageEnvelope, StoredAsSixteenFloats)
{
    ImageEnvelope e;
    e.setCorner(1, 5, 6, 7, 0.5f, 0.25f);
    MemStorage out;
    e.write(out);
    // Four corners of four 4-byte floats. As z is left out, corner 1 starts at byte 16 with its x.
    ASSERT_EQ(out.buffer().size(), 64u);
    float fifth;
    std::memcpy(&fifth, out.buffer().data() + 16, 4);
    EXPECT_EQ(fifth, 5.0f);
    ImageEnvelope back;
    // The 9 shows that read resets z to 0 instead of leaving the old value.
    back.setCorner(1, 1, 1, 9);
    MemStorage in(out.buffer(), false);
    back.read(in);
    EXPECT_EQ(back.corner(1).x, 5.0f);
    EXPECT_EQ(back.corner(1).u, 0.5f);
    EXPECT_EQ(back.corner(1).z, 0.0f); // not stored
}

TEST(ImageEnvelope, RectanglesUnderTransforms)
{
    const FRect odd{0.1f, -3.3f, 7.7f, 1e-30f};
    FRect out;
    transformRectBounds(out, odd, AffineTransform2D());
    EXPECT_EQ(std::memcmp(&out, &odd, sizeof out), 0); // bit for bit
    transformRectBounds(out, {0, 0, 10, 20}, turned(90));
    // A turn by 90 degrees maps (x, y) to (-y, x), so the height of 20 becomes the x range from
    // -20 to 0.
    expectRect(out, -20, 0, 0, 10);

    FloatPoint edges;
    AffineTransform2D scaled = turned(30);
    // The scale acts on the rectangle before the rotation, giving edges of 10 * 2 and 20 * 3.
    // Scaled after a turn of 30 degrees, the first edge would measure about 22.9.
    scaled.scale(2, 3);
    transformedEdgeLengths(edges, {0, 0, 10, 20}, scaled);
    EXPECT_NEAR(edges.x, 20, 1e-4);
    EXPECT_NEAR(edges.y, 60, 1e-4);

    FloatPoint corners[4];
    FRect bounds;
    EXPECT_TRUE(transformRectCorners({0, 0, 10, 20}, AffineTransform2D::translation(5, 5), bounds, corners));
    expectRect(bounds, 5, 5, 15, 25);
    // A translation gives true, a quarter turn false, even though its edges are still parallel to
    // the axes. The bounds are filled in either way.
    EXPECT_FALSE(transformRectCorners({0, 0, 10, 20}, turned(90), bounds, corners));
    expectRect(bounds, -20, 0, 0, 10);
    EXPECT_NEAR(corners[2].x, -20, 1e-4);
    EXPECT_NEAR(corners[2].y, 10, 1e-4);
    // The corner array may be null when the bounds are enough.
    EXPECT_FALSE(transformRectCorners({0, 0, 10, 20}, turned(45), bounds, nullptr));
}

} // namespace
