// The GDI+ and plain GDI sets' 2D renderers on a DIB section: pixel tables of their
// edge cases (anti-aliased and blended for GDI+, aliased and opaque for GDI).
#include "graphics/GdiRenderers.h"
#include "graphics/PixelFormat.h"
#include "graphics/RendererManagers.h"
#include "graphics/SoftwareBlitters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace TW;
using namespace Tarnwick;

namespace {

// Draws with the GDI+ and the plain GDI renderers on canvases in memory and reads single pixels
// back. A test attaches a renderer to a canvas, draws between beginDraw() and endDraw(), and looks
// at the canvas afterwards. How pens, paths and rounded rectangles are translated is checked on
// the translated values, without drawing. The two sets differ on purpose in the expectations: GDI+
// blends and smooths, plain GDI paints opaque pixels. The later tests use 24-bit and palette
// canvases, where drawing and stored pixels have to be kept in step.
struct GdiCanvasFixture {
    // Declared before the canvas it makes, so it is destroyed after it.
    GDIPlusRendererManager manager;
    CountedPointer<ACanvas> canvas;

    explicit GdiCanvasFixture(std::int32_t size = 40)
    {
        // createCanvas() returns 0 on success. EXPECT is used because a fatal assertion cannot
        // return from a constructor.
        EXPECT_EQ(manager.createCanvas(canvas, 1, 0, size, size, PixelFormat::kPix32, 0), 0);
    }
    // The premultiplied word as 0xAARRGGBB.
    std::uint32_t at(std::int32_t x, std::int32_t y) { return canvas->getPixel(x, y); }
};

IPenAttributes gdiTestPen(std::uint32_t colour, std::int32_t width, std::int32_t startCap = PenCap::Flat,
                          std::int32_t endCap = PenCap::Flat)
{
    IPenAttributes pen(colour, width);
    pen.startCap = startCap;
    pen.endCap = endCap;
    return pen;
}

TEST(GdiPlusRenderer, RoundRectInnerSizeAndArcs)
{
    // The inner size is the outer size less the pen width, so 10 with a pen of 1 leaves 9. In
    // these rows the diameter is the larger corner size brought down to an even number: 5 by 2
    // gives 4, and 2 by 6 gives 6. The arc sizes are that diameter, limited to the inner width and
    // height.
    const struct {
        float right, bottom;
        std::int32_t cornerWidth, cornerHeight;
        float penWidth;
        bool draws;
        std::int32_t innerWidth, innerHeight, diameter;
        double arcWidth, arcHeight;
    } cases[] = {
        {10, 10, 0, 0, 1, true, 9, 9, 0, 0, 0}, {10, 10, 0, 0, 2, true, 8, 8, 0, 0, 0},
        {2, 2, 0, 0, 2, false, 0, 0, 0, 0, 0},  {10, 10, 5, 2, 1, true, 9, 9, 4, 4, 4},
        {4, 10, 5, 2, 1, true, 3, 9, 4, 3, 4}, // the arc narrows to the inner width
        {10, 4, 2, 6, 1, true, 9, 3, 6, 6, 3}, // the arc lowers to the inner height
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.right) + "x" + std::to_string(c.bottom) + " pen " + std::to_string(c.penWidth));
        IPrimitiveRenderer2d_GDIPlusPlus::RoundRectGeometry g{};
        ASSERT_EQ(IPrimitiveRenderer2d_GDIPlusPlus::roundRectGeometry(0, 0, c.right, c.bottom, c.cornerWidth,
                                                                      c.cornerHeight, c.penWidth, g),
                  c.draws);
        // The 2 by 2 rectangle with a pen of 2 has no inside left, so there is no geometry to
        // compare.
        if (!c.draws)
            continue;
        EXPECT_EQ(g.innerWidth, c.innerWidth);
        EXPECT_EQ(g.innerHeight, c.innerHeight);
        EXPECT_EQ(g.diameter, c.diameter);
        EXPECT_EQ(g.arcWidth, c.arcWidth);
        EXPECT_EQ(g.arcHeight, c.arcHeight);
    }
}

TEST(GdiPlusRenderer, PenCodesBecomeSettings)
{
    IPenAttributes pen(0x80FF0000u, 3, 7); // dash style above 4: solid
    pen.startCap = 6;
    pen.endCap = 9; // unknown caps: flat
    pen.join = 2;
    pen.alignment = 1;
    const GdiPlusPen device = IPrimitiveRenderer2d_GDIPlusPlus::devicePenOf(pen, 128);
    // The opacity is worked into the pen's alpha: 0x80 * 128 / 255 = 64, which is 0x40. The colour
    // bytes stay as they are.
    EXPECT_EQ(device.color, 0x40FF0000u);
    EXPECT_EQ(device.width, 3.0f);
    EXPECT_EQ(device.dashStyle, 0);
    EXPECT_EQ(device.startCap, 6);
    EXPECT_EQ(device.endCap, 0);
    EXPECT_EQ(device.join, 2);
    EXPECT_TRUE(device.inset);
}

TEST(GdiPlusRenderer, FillRectIsOnePixelShort)
{
    GdiCanvasFixture f;
    IPrimitiveRenderer2d_GDIPlusPlus r;
    ASSERT_TRUE(r.attachTarget(f.canvas.get()));
    ASSERT_TRUE(r.hasGraphics());
    r.beginDraw();
    r.setBrush(IBrushAttributes(0xFF00FF00u));
    // For a rectangle that ends at 10 the last column and row filled are 8. Plain GDI fills up to
    // 9 for the same numbers, so the two sets are not interchangeable pixel for pixel.
    r.fillRect(0, 0, 10, 10, nullptr);
    r.endDraw();
    const struct {
        std::int32_t x, y;
        std::uint32_t word;
    } cases[] = {{0, 0, 0xFF00FF00u}, {8, 8, 0xFF00FF00u}, {9, 0, 0}, {0, 9, 0}, {9, 9, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(f.at(c.x, c.y), c.word) << c.x << "," << c.y;
    r.attachTarget(nullptr);
}

TEST(GdiPlusRenderer, LineAtReducedOpacityBlendsBeforeTheNextPen)
{
    GdiCanvasFixture f;
    IPrimitiveRenderer2d_GDIPlusPlus r;
    ASSERT_TRUE(r.attachTarget(f.canvas.get()));
    r.beginDraw();
    r.setPen(gdiTestPen(0xFFFF0000u, 1));
    r.setOpacity(128);
    r.drawLine(0, 5, 30, 5, nullptr);
    // The pen is not set again, so the new opacity has to reach the pen already in use.
    r.setOpacity(255);
    r.drawLine(0, 15, 30, 15, nullptr);
    r.endDraw();
    const std::uint32_t half = f.at(10, 5), full = f.at(10, 15);
    // The canvas holds premultiplied colour: at half opacity the alpha and the red both come out
    // near 128. The tolerance allows for rounding in the blend.
    EXPECT_NEAR(int(half >> 24), 128, 2);
    EXPECT_NEAR(int((half >> 16) & 0xFF), 128, 2); // premultiplied red
    EXPECT_EQ(half & 0xFFFFu, 0u);
    EXPECT_EQ(full, 0xFFFF0000u);
    EXPECT_EQ(f.at(10, 4), 0u);
}

TEST(GdiPlusRenderer, ArrowAtTheEndRoundCapAtTheStart)
{
    GdiCanvasFixture f(80);
    IPrimitiveRenderer2d_GDIPlusPlus r;
    ASSERT_TRUE(r.attachTarget(f.canvas.get()));
    r.beginDraw();
    r.setPen(gdiTestPen(0xFFFFFFFFu, 2, PenCap::Round, PenCap::Arrow));
    r.drawLine(20, 20, 60, 20, nullptr);
    // The second line has flat caps on both ends and serves as the comparison: what shows beside
    // it at the same places would not come from a cap.
    r.setPen(gdiTestPen(0xFFFFFFFFu, 2, PenCap::Flat, PenCap::Flat));
    r.drawLine(20, 40, 60, 40, nullptr);
    r.endDraw();
    // A lower limit and not an exact value, because edges are anti-aliased.
    EXPECT_GT(f.at(56, 21) >> 24, 0xC0u); // inside the head, off the shaft
    EXPECT_EQ(f.at(56, 25), 0u); // beyond the head
    EXPECT_GT(f.at(19, 20) >> 24, 0x40u); // the round cap past the start
    EXPECT_EQ(f.at(19, 40), 0u); // a flat start stops there
    EXPECT_EQ(f.at(56, 42), 0u); // no head without the arrow cap
}

TEST(GdiPlusRenderer, PathStrokesWithTheDevicePenAndNeverFills)
{
    GdiCanvasFixture f;
    IPrimitiveRenderer2d_GDIPlusPlus r;
    ASSERT_TRUE(r.attachTarget(f.canvas.get()));
    r.beginDraw();
    r.setPen(gdiTestPen(0xFF0000FFu, 1));
    // The points are absolute although the letters are lower case: the path goes from 5, 5 to 35,
    // 5, then to 35, 35 and back.
    const float values[] = {5, 5, 35, 5, 35, 35, 5, 5};
    const IBrushAttributes brush(0xFFFF0000u);
    // A brush is passed, yet the pixel inside the triangle has to stay empty: this renderer
    // strokes paths and leaves the brush unused.
    r.drawPath(GeoPathView{"Mlll", values, 8}, true, nullptr, nullptr, &brush);
    r.endDraw();
    EXPECT_EQ(f.at(20, 5), 0xFF0000FFu);
    EXPECT_EQ(f.at(35, 20), 0xFF0000FFu);
    EXPECT_EQ(f.at(30, 15), 0u); // inside the triangle: not filled
}

TEST(GdiPlusRenderer, RoundRectFillsAndOutlinesChordsDrawNothing)
{
    GdiCanvasFixture f;
    IPrimitiveRenderer2d_GDIPlusPlus r;
    ASSERT_TRUE(r.attachTarget(f.canvas.get()));
    r.beginDraw();
    r.setPen(gdiTestPen(0xFFFFFFFFu, 1));
    r.setBrush(IBrushAttributes(0xFF00FF00u));
    r.frameRoundRect(2, 2, 22, 22, 8, 8, 15, nullptr);
    // This call and the two after it have to leave the canvas untouched in the GDI+ renderer. The
    // loop below covers the columns from 24 on, which frameRoundRect() does not reach as it ends
    // at 22.
    r.fillRoundRect(24, 2, 38, 22, 4, 4, 15, nullptr);
    r.drawChord(24, 24, 38, 38, 24, 30, 38, 30);
    r.drawPie(24, 24, 38, 38, 24, 30, 38, 30);
    r.endDraw();
    EXPECT_EQ(f.at(12, 12), 0xFF00FF00u);
    EXPECT_EQ(f.at(12, 2), 0xFFFFFFFFu);
    for (int y = 0; y < 40; ++y)
        for (int x = 24; x < 40; ++x)
            ASSERT_EQ(f.at(x, y), 0u) << x << "," << y;
}

// --- The plain GDI set.

TEST(GdiRenderer, GeometricPenCodes)
{
    // The start cap has no influence: in the second row it is 2, and the expected cap is still the
    // one for end cap 0. Codes beyond the known ones, such as end cap 10 and join 3, become 0.
    const struct {
        std::int32_t style, startCap, endCap, join;
        GdiGeometricPen expected;
    } cases[] = {
        {1, 0, 2, 2, {0x000000FFu, 3, 1, 2, 1}}, // round end cap for both ends; join 2 bevelled
        {4, 2, 0, 1, {0x000000FFu, 3, 4, 0, 1}},
        {7, 0, 5, 0, {0x000000FFu, 3, 0, 1, 0}}, // styles above 4 solid; caps 1, 3-9 square
        {0, 0, 10, 3, {0x000000FFu, 3, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        IPenAttributes pen(0x40FF0000u, 3, c.style);
        pen.startCap = c.startCap;
        pen.endCap = c.endCap;
        pen.join = c.join;
        const GdiGeometricPen p = IPrimitiveRenderer2d_GDI::devicePenOf(pen);
        // A GDI colour has red in its lowest byte and no alpha, so 0x40FF0000 turns into
        // 0x000000FF.
        EXPECT_EQ(p.colorRef, c.expected.colorRef);
        EXPECT_EQ(p.width, c.expected.width);
        EXPECT_EQ(p.dashStyle, c.expected.dashStyle) << c.style;
        EXPECT_EQ(p.endCap, c.expected.endCap) << c.endCap;
        EXPECT_EQ(p.join, c.expected.join) << c.join;
    }
}

TEST(GdiRenderer, BrushWordZeroIsTheNullBrushAlphaIsDropped)
{
    GdiCanvasFixture f;
    IPrimitiveRenderer2d_GDI r;
    ASSERT_TRUE(r.attachTarget(f.canvas.get()));
    r.beginDraw();
    // Pixels are drawn through a device context that is held from beginDraw() to endDraw().
    // Without it the checks below would fail for another reason than the brush.
    ASSERT_TRUE(r.holdsContext());
    r.setBrush(IBrushAttributes(0));
    r.fillRect(0, 0, 10, 10, nullptr);
    // The alpha is 0 here too, but the word is not. That is enough to make it a brush, and it
    // paints opaque red.
    r.setBrush(IBrushAttributes(0x00FF0000u));
    r.fillRect(20, 0, 30, 10, nullptr);
    r.endDraw();
    EXPECT_FALSE(r.holdsContext());
    EXPECT_EQ(f.at(5, 5), 0u);
    EXPECT_EQ(f.at(20, 0), 0xFFFF0000u);
    EXPECT_EQ(f.at(29, 9), 0xFFFF0000u);
    EXPECT_EQ(f.at(30, 9), 0u); // right and bottom exclusive
    EXPECT_EQ(f.at(29, 10), 0u);
}

TEST(GdiRenderer, ShapesPixelByPixel)
{
    GdiCanvasFixture f;
    IPrimitiveRenderer2d_GDI r;
    ASSERT_TRUE(r.attachTarget(f.canvas.get()));
    r.beginDraw();
    // A transparent pen leaves the rounded rectangle without an outline.
    r.setPen(gdiTestPen(0x00FFFFFFu, 1));
    r.setBrush(IBrushAttributes(0xFF00FF00u));
    r.frameRoundRect(0, 0, 12, 12, 4, 4, 0, nullptr);
    // fillPolygon outlines with the device pen as well.
    r.setPen(gdiTestPen(0xFFFFFFFFu, 1));
    r.setBrush(IBrushAttributes(0xFFFF0000u));
    const IPoint square[] = {{20, 0}, {30, 0}, {30, 10}, {20, 10}};
    // The outline follows the points themselves, so column 30 is white, while a filled rectangle
    // ending at 30 would stop at 29.
    r.fillPolygon(square, 4, IBrushAttributes(0xFFFF0000u));
    // moveTo then lineTo draws from the moved-to point, its end left out.
    r.setPen(gdiTestPen(0xFF0000FFu, 1));
    r.moveTo(10, 20);
    r.lineTo(20, 20);
    r.setPixel(35, 35, 0x00123456u);
    // Not a round trip: setPixel() takes 0xRRGGBB, while getPixel() returns the GDI order with red
    // lowest, so 0x123456 is read back as 0x563412.
    const std::uint32_t read = r.getPixel(35, 35);
    r.endDraw();
    const struct {
        std::int32_t x, y;
        std::uint32_t word;
    } cases[] = {
        {6, 1, 0xFF00FF00u},   {1, 6, 0xFF00FF00u},   {6, 6, 0xFF00FF00u},  {10, 6, 0xFF00FF00u}, {12, 6, 0u},
        {20, 5, 0xFFFFFFFFu},  {25, 0, 0xFFFFFFFFu},  {25, 5, 0xFFFF0000u}, {30, 5, 0xFFFFFFFFu}, {9, 20, 0u},
        {10, 20, 0xFF0000FFu}, {19, 20, 0xFF0000FFu}, {20, 20, 0u},         {15, 21, 0u},         {35, 35, 0xFF123456u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.at(c.x, c.y), c.word) << c.x << "," << c.y;
    EXPECT_EQ(read, 0x00563412u);
    // Aliased: every pixel is one of the colours drawn, or untouched.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const std::uint32_t w = f.at(x, y);
            ASSERT_TRUE(w == 0 || (w >> 24) == 0xFFu) << x << "," << y;
        }
}

TEST(GdiRenderer, PathBecomesPolyDrawPoints)
{
    using P = IPrimitiveRenderer2d_GDI::PolyDrawPoint;
    const auto M = IPrimitiveRenderer2d_GDI::MoveTo, L = IPrimitiveRenderer2d_GDI::LineTo,
               B = IPrimitiveRenderer2d_GDI::BezierTo;
    // A curve stores its end point first and then the two control points. PolyDraw wants the end
    // point last, so 0, 10 moves from the first place to the third.
    const float curve[] = {0, 0, 0, 10, 10, 0, 10, 10};
    EXPECT_EQ(IPrimitiveRenderer2d_GDI::polyDrawPoints(GeoPathView{"Mc", curve, 8}, nullptr),
              (std::vector<P>{{{0, 0}, M}, {{10, 0}, B}, {{10, 10}, B}, {{0, 10}, B}}));
    // Rounded; 'q', 'e' and 'a' add nothing but skip their floats; a short op ends the walk.
    const float mixed[] = {1.5f, 2.4f, 9, 9, 9, 9, 3.6f, 4.5f, 7, 7};
    EXPECT_EQ(IPrimitiveRenderer2d_GDI::polyDrawPoints(GeoPathView{"Mqlc", mixed, 10}, nullptr),
              (std::vector<P>{{{2, 2}, M}, {{4, 5}, L}}));
    const AffineTransform2D shift(1, 0, 100, 0, 1, 50);
    // With a count of 4 the first two nines belong to the l: 9 + 100 = 109 and 9 + 50 = 59.
    EXPECT_EQ(IPrimitiveRenderer2d_GDI::polyDrawPoints(GeoPathView{"Ml", mixed, 4}, &shift),
              (std::vector<P>{{{102, 52}, M}, {{109, 59}, L}}));
}

TEST(GdiRenderer, DrawsNothingOutsideADrawPass)
{
    GdiCanvasFixture f;
    IPrimitiveRenderer2d_GDI r;
    ASSERT_TRUE(r.attachTarget(f.canvas.get()));
    r.setBrush(IBrushAttributes(0xFFFF0000u));
    // No points at all has to be accepted without reading the null pointer.
    r.fillPolygon(nullptr, 0, IBrushAttributes(0xFFFF0000u));
    const IPoint tri[] = {{0, 0}, {10, 0}, {0, 10}};
    // Target, brush and triangle are all in order, and 2, 2 lies inside. What is missing is
    // beginDraw(), without which nothing may reach the canvas.
    r.fillPolygon(tri, 3, IBrushAttributes(0xFFFF0000u));
    EXPECT_EQ(f.at(2, 2), 0u);
}

// The bytes of a 24-bit pixel as 0xRRGGBB.
std::uint32_t rgbAt(ACanvas& canvas, std::int32_t x, std::int32_t y)
{
    // Steps by rowBytes() and not by 3 * width, since rows of a DIB are padded to a multiple of 4
    // bytes: 15 pixels take 45 bytes in a row of 48.
    const std::uint8_t* p = canvas.lockPixels() + std::size_t(y) * std::size_t(canvas.rowBytes()) + 3 * std::size_t(x);
    // Blue is stored first and red last.
    const std::uint32_t rgb = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16;
    canvas.unlockPixels();
    return rgb;
}

std::uint8_t indexAt(ACanvas& canvas, std::int32_t x, std::int32_t y)
{
    // Copied into a local before the pixels are unlocked, as the pointer is not to be used after
    // that.
    const std::uint8_t index = canvas.lockPixels()[std::size_t(y) * std::size_t(canvas.rowBytes()) + std::size_t(x)];
    canvas.unlockPixels();
    return index;
}

TEST(GdiRenderers, Draw24BitInTurnWithTheBlitter)
{
    // The renderer stays attached (holding the device context) while the blitter
    // writes the same pixels: each sees what the other drew, in drawing order.
    GDIPlusRendererManager manager;
    CountedPointer<ACanvas> canvas;
    ASSERT_EQ(manager.createCanvas(canvas, 1, 0, 15, 15, PixelFormat::kPix24, 0), 0);
    std::vector<CountedPointer<APrimitiveRenderer>> set;
    ASSERT_EQ(createGdiPlusRenderers(PixelFormat::kPix24, RendererKind::TwoD | RendererKind::Blitter, set), 2);
    // The set holds the 2D renderer first and the blitter after it. A null result from either cast
    // means a different class was made, and the assertion below stops there.
    auto* r = dynamic_cast<IPrimitiveRenderer2d_GDIPlusPlus*>(set[0].get());
    auto* blitter = dynamic_cast<IPrimitiveRendererBlitter24*>(set[1].get());
    ASSERT_TRUE(r && blitter);
    ASSERT_TRUE(r->attachTarget(canvas.get()));
    ASSERT_TRUE(r->hasGraphics());
    ASSERT_TRUE(blitter->attachTarget(canvas.get()));
    r->beginDraw();
    r->setBrush(IBrushAttributes(0xFFFF0000u));
    r->fillRect(1, 1, 12, 12, nullptr);
    // Drawn in the middle of the pass: it has to land on top of the red and below the green that
    // follows.
    blitter->fillRect(0x0000FFu, {3, 3, 9, 9});
    r->setBrush(IBrushAttributes(0xFF00FF00u));
    // Covers 5 to 6, as GDI+ fills one pixel short, while the blitter's rectangle above covers 3
    // to 8 in full. That is why 7, 7 is still blue and 11, 11 was not reached by the red.
    r->fillRect(5, 5, 8, 8, nullptr);
    r->endDraw();
    const struct {
        std::int32_t x, y;
        std::uint32_t rgb;
    } cases[] = {{0, 0, 0}, {1, 1, 0xFF0000u}, {2, 2, 0xFF0000u}, {3, 3, 0x0000FFu},
                 {5, 5, 0x00FF00u}, {6, 6, 0x00FF00u}, {7, 7, 0x0000FFu}, {10, 10, 0xFF0000u}, {11, 11, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(rgbAt(*canvas, c.x, c.y), c.rgb) << c.x << "," << c.y;
    // Drawings far apart: what lies between them is taken from the pixels, not
    // left as it stood in the drawing's copy.
    blitter->fillRect(0x123456u, {0, 0, 15, 15});
    r->beginDraw();
    // Still with the green brush of the previous pass: the brush outlives endDraw().
    r->fillRect(0, 0, 3, 3, nullptr);
    r->setBrush(IBrushAttributes(0xFFFF0000u));
    r->fillRect(12, 12, 15, 15, nullptr);
    r->endDraw();
    EXPECT_EQ(rgbAt(*canvas, 1, 1), 0x00FF00u);
    EXPECT_EQ(rgbAt(*canvas, 7, 7), 0x123456u);
    EXPECT_EQ(rgbAt(*canvas, 13, 13), 0xFF0000u);
    r->attachTarget(nullptr);
    blitter->attachTarget(nullptr);
}

TEST(GdiRenderers, DrawIndicesThroughThePalette)
{
    GDIPlusRendererManager manager;
    CountedPointer<ACanvas> canvas;
    ASSERT_EQ(manager.createCanvas(canvas, 1, 0, 16, 16, PixelFormat::kPixPalette8, 0), 0);
    // Indices 4 and 5 are both white.
    canvas->setPalette(CountedPointer<IPalette>::adopt(
        new IPalette("test", {0xFF000000u, 0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu, 0xFFFFFFFFu})));
    std::uint8_t* pixels = canvas->lockPixels();
    // White, like entry 4. If untouched pixels were matched by colour again after drawing, this
    // one would turn into 4, the first white entry.
    pixels[0] = 5;
    canvas->unlockPixels();

    IPrimitiveRenderer2d_GDI r;
    ASSERT_TRUE(r.attachTarget(canvas.get()));
    r.beginDraw();
    r.setPen(gdiTestPen(0xFF00FF00u, 1));
    r.setBrush(IBrushAttributes(0xFF00FF00u));
    r.fillRect(2, 2, 8, 8, nullptr);
    // Blue 200 is 55 away from entry 3 and 200 away from black, so it ends up as index 3.
    r.setPixel(12, 12, 0x000000C8u); // no such colour: the nearest, blue
    r.setPixel(13, 13, 0x00FFFFFFu); // white: the first of the equal entries
    EXPECT_EQ(r.getPixel(12, 12), 0x00C80000u); // the drawing's own colour until written back
    // Ends the pass and turns the drawn colours into indices, so the canvas is read after this.
    r.endDraw();
    EXPECT_EQ(indexAt(*canvas, 0, 0), 5); // not drawn on: keeps its index
    EXPECT_EQ(indexAt(*canvas, 2, 2), 2);
    EXPECT_EQ(indexAt(*canvas, 7, 7), 2);
    EXPECT_EQ(indexAt(*canvas, 8, 8), 0);
    EXPECT_EQ(indexAt(*canvas, 12, 12), 3);
    EXPECT_EQ(indexAt(*canvas, 13, 13), 4);
    EXPECT_EQ(canvas->getPixel(2, 2), 0xFF00FF00u);

    // Anti-aliased edges take the nearest entries; the drawn middle is exact.
    IPrimitiveRenderer2d_GDIPlusPlus smooth;
    ASSERT_TRUE(smooth.attachTarget(canvas.get()));
    smooth.beginDraw();
    smooth.setPen(gdiTestPen(0xFFFF0000u, 1));
    smooth.setBrush(IBrushAttributes(0xFFFF0000u));
    smooth.fillEllipse(0, 0, 16, 16, IBrushAttributes(0xFFFF0000u), nullptr);
    smooth.endDraw();
    EXPECT_EQ(indexAt(*canvas, 8, 8), 1);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_LT(indexAt(*canvas, x, y), 6) << x << "," << y;
    // Clearing drops the copy's contents too.
    canvas->clear(0);
    smooth.beginDraw();
    smooth.setBrush(IBrushAttributes(0xFF0000FFu));
    smooth.fillRect(0, 0, 3, 3, nullptr);
    smooth.endDraw();
    EXPECT_EQ(indexAt(*canvas, 1, 1), 3);
    // This pixel was red before the clear, and the small rectangle does not touch it. If the
    // drawing's copy had kept its old contents, index 1 could come back here.
    EXPECT_EQ(indexAt(*canvas, 8, 8), 0);
    smooth.attachTarget(nullptr);
}

TEST(GdiRenderers, SetsAppendTheBlitterOfTheFormat)
{
    const struct {
        std::int32_t format;
        const char* blitter; // null: none
    } cases[] = {{PixelFormat::kPixPalette8, "8"}, {PixelFormat::kPix24, "24"}, {PixelFormat::kPix32, "32"},
                 {PixelFormat::kPix32Alpha, "32"}, {PixelFormat::kPix565, nullptr}};
    for (const auto& c : cases) {
        // Both sets are made by functions of the same signature, so one loop checks them against
        // the same table.
        for (auto* make : {&createGdiPlusRenderers, &createGdiRenderers}) {
            std::vector<CountedPointer<APrimitiveRenderer>> set;
            const std::int32_t made = make(c.format, RendererKind::All, set);
            // Two renderers are made for every format, and the blitter is the third where the
            // format has one. 565 has none, so its count is 2.
            ASSERT_EQ(made, c.blitter ? 3 : 2) << c.format;
            ASSERT_EQ(set.size(), std::size_t(made));
            // Has to come before the name is used: a std::string must not be built from a null
            // pointer, and the last renderer would not be a blitter.
            if (!c.blitter)
                continue;
            APrimitiveRenderer* last = set.back().get();
            const bool right = std::string(c.blitter) == "8"
                ? dynamic_cast<IPrimitiveRendererBlitter8*>(last) != nullptr
                : std::string(c.blitter) == "24" ? dynamic_cast<IPrimitiveRendererBlitter24*>(last) != nullptr
                                                 : dynamic_cast<IPrimitiveRendererBlitter32*>(last) != nullptr;
            EXPECT_TRUE(right) << c.format;
        }
    }
}

} // namespace
