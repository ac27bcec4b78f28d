// One outward rounding for every damage rectangle: each edge rounded on its own,
// so a rectangle whose edge fractions add past one is not a pixel short.
#include "VisualsDoubles.h"
#include "scenegraph/NodeOwner.h"
#include "visuals/IVisualLine2d.h"
#include "visuals/IVisualPolygon2d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {
using namespace VisualsTest;

TEST(RectRounding, EachEdgeRoundsOutwardOnItsOwn)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        FRect in;
        IRect out;
    };
    const Case cases[] = {
        {{0, 0, 10, 10}, {0, 0, 10, 10}},
        {{0.7f, 0.7f, 3.2f, 3.2f}, {0, 0, 4, 4}}, // width 2.5 spans four pixels
        {{0.5f, 1.5f, 2.7f, 2.6f}, {0, 1, 3, 3}},
        {{-0.8f, -2.5f, -0.1f, 0.1f}, {-1, -3, 0, 1}},
        {{99.9f, 0, 100.1f, 1}, {99, 0, 101, 1}},
        {{5, 5, 5, 10}, {}},      // empty
        {{nan, 0, 10, 10}, {}},   // not a rectangle
        {{0, 0, 3e12f, 10}, {0, 0, 1073741823, 10}}, // held in the pixel range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in.left << "," << c.in.top << "," << c.in.right << "," << c.in.bottom);
        EXPECT_EQ(IRect::roundedOut(c.in), c.out);
    }
}

TEST(RectRounding, LinesAndPolygonsCoverTheirLastPixel)
{
    // Pen width 1 grows a line by one pixel: bounds 0.7 .. 5.2.
    auto* line = new IVisualLine2d("line");
    NodeOwner lineOwner(line);
    line->setLine({1.7f, 1.7f}, {4.2f, 4.2f});
    line->pen().width = 1;
    UpdateFrame frame;
    line->updateBounds(frame);
    EXPECT_EQ(line->getScreenRect(), (IRect{0, 0, 6, 6}));
    frame.transform = AffineTransform2D::translation(10.0f, 20.0f);
    line->updateBounds(frame);
    EXPECT_EQ(line->getScreenRect(), (IRect{10, 20, 16, 26}));

    // A polygon with a pen of 2 is bounded -4 .. 14; moved by 0.7 its right edge is at 14.7.
    auto* polygon = new IVisualPolygon2d("polygon");
    NodeOwner polygonOwner(polygon);
    polygon->pen().width = 2;
    polygon->setPoints({{0, 0}, {10, 0}, {10, 10}});
    UpdateFrame moved;
    moved.transform = AffineTransform2D::translation(0.7f, 0.7f);
    polygon->updateBounds(moved);
    EXPECT_EQ(polygon->getScreenRect(), (IRect{-4, -4, 15, 15}));
}

} // namespace
