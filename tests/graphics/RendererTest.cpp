// The 2D renderer base's fallbacks, the Skia-named renderer's pixels, the two
// managers' canvases and presentation on SDL's dummy driver, and the video card
// on a fake display.
#include "foundation/ScopedInstall.h"
#include "graphics/AUpdateStrategy.h"
#include "graphics/RenderWindow.h"
#include "graphics/RendererManagers.h"
#include "graphics/SkiaRenderer.h"
#include "graphics/VideoCard.h"
#include "runtime/PlatformUtilities.h"
#include "support/TempFolder.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <utility>

using namespace TW;
using namespace Tarnwick;

namespace {

// A base renderer whose pixels are a set of points.
class PixelRenderer : public APrimitiveRenderer2d {
public:
    // The clip goes straight into the base's m_clip, so a test picks its bounds without attaching
    // a target. Right and bottom are exclusive: the default covers columns and rows 0 to 99.
    explicit PixelRenderer(IRect clip = {0, 0, 100, 100}) { m_clip = clip; }
    bool supportsPixelFormat(std::int32_t) const override { return true; }
    void readPixel(std::int32_t, std::int32_t, std::uint32_t& c) override { c = 0; }
    std::uint32_t getPixel(std::int32_t, std::int32_t) override { return 0; }
    // Points stay in the order they are plotted and duplicates are kept, so a test sees the
    // stepping order and would notice a pixel drawn twice. The colour is dropped.
    void setPixel(std::int32_t x, std::int32_t y, std::uint32_t) override { pixels.push_back({x, y}); }
    void framePolygon(const IPoint* p, std::int32_t n, const IPenAttributes& pen, bool) override
    {
        // The points belong to the caller, so they are copied. The pen width is stored beside them
        // because arrow heads are outlined with another width than the line's.
        polygons.emplace_back(std::vector<IPoint>(p, p + n), pen.width);
    }
    void fillPolygon(const IPoint*, std::int32_t, const IBrushAttributes&) override { ++fills; }
    void fillEllipse(float, float, float, float, const IBrushAttributes&, const AffineTransform2D*) override { }
    void frameEllipse(float, float, float, float, const IPenAttributes&, const AffineTransform2D*) override { }
    void fillTexturedPolygon(const TexturedVertex* v, std::int32_t n, IImageBase*) override
    {
        // Assigning replaces the earlier vertices, so after several calls the list holds the last
        // polygon alone.
        textured.assign(v, v + n);
    }
    void setPen(const IPenAttributes& pen) override
    {
        // A pen equal to m_pen does not count as a build. The opacity test relies on this: after a
        // change of opacity the stored pen has to compare unequal, so that setting the very same
        // pen counts once more.
        if (!(pen == m_pen))
            ++penBuilds;
        m_pen = pen;
        m_pixelColor = pen.color;
    }
    void setBrush(const IBrushAttributes& brush) override { m_brush = brush; }
    std::uint32_t toDeviceColor(std::uint32_t c) const override { return c; }

    std::vector<IPoint> pixels;
    std::vector<std::pair<std::vector<IPoint>, std::int32_t>> polygons;
    std::vector<TexturedVertex> textured;
    int fills = 0;
    int penBuilds = 0;
};

TEST(Renderer2dBase, SteppedLinesLeaveOutTheirEndPoint)
{
    // From 0,0 to 4,2 the line steps along x with y = x / 2, so 0, 0.5, 1 and 1.5 give rows 0, 1,
    // 1 and 2: halves round up. From 0,0 to 1,3 it steps along y, and x = y / 3 gives columns 0, 0
    // and 1. The third and fourth cases step backwards.
    const struct {
        IPoint from, to;
        std::vector<IPoint> pixels;
    } cases[] = {
        {{0, 0}, {4, 2}, {{0, 0}, {1, 1}, {2, 1}, {3, 2}}},
        {{0, 0}, {1, 3}, {{0, 0}, {0, 1}, {1, 2}}},
        {{3, 0}, {0, 0}, {{3, 0}, {2, 0}, {1, 0}}},
        {{2, 4}, {2, 0}, {{2, 4}, {2, 3}, {2, 2}, {2, 1}}},
        {{5, 5}, {5, 5}, {{5, 5}}}, // a zero-length line is its one point
    };
    for (const auto& c : cases) {
        PixelRenderer r;
        r.lineNoClip(c.from.x, c.from.y, c.to.x, c.to.y);
        EXPECT_EQ(r.pixels, c.pixels) << c.from.x << "," << c.from.y << " to " << c.to.x << "," << c.to.y;
        // The current point moves to the end that was left out, so a line continued from there
        // plots it as its first pixel and the joint is not drawn twice.
        EXPECT_EQ(r.currentPoint(), c.to);
    }
}

TEST(Renderer2dBase, ClippedLinesAndRectangles)
{
    PixelRenderer r({0, 0, 10, 10});
    r.plot(10, 0, 0);
    r.plot(0, 10, 0);
    // The first argument is the row, then come the first column and the end. Row 10 lies just
    // below a clip whose bottom is 10, as column 10 lies just right of it.
    r.hLine(10, 0, 5);
    EXPECT_TRUE(r.pixels.empty());
    r.hLine(2, 7, 50); // stops at the right edge
    EXPECT_EQ(r.pixels, (std::vector<IPoint>{{7, 2}, {8, 2}, {9, 2}}));
    r.pixels.clear();
    // The line is dropped whole rather than cut: its later points are inside the clip, yet nothing
    // is plotted. The current point still moves to the end, so a chain of lines keeps its place.
    r.drawLineI(-1, 0, 5, 5); // starts left of the clip
    EXPECT_TRUE(r.pixels.empty());
    EXPECT_EQ(r.currentPoint(), (IPoint{5, 5}));
    r.fillRect(20, 20, 30, 30, nullptr);
    // NaN compares false with every number, so a plain test against the clip edges need not catch
    // it. The rectangle must still plot nothing.
    r.fillRect(std::nanf(""), 0, 5, 5, nullptr);
    EXPECT_TRUE(r.pixels.empty());
    // Right and bottom are exclusive, so 1 to 3 is two columns by two rows, filled row by row from
    // the top.
    r.fillRect(1, 1, 3, 3, nullptr);
    EXPECT_EQ(r.pixels, (std::vector<IPoint>{{1, 1}, {2, 1}, {1, 2}, {2, 2}}));
}

TEST(Renderer2dBase, ArrowHeadsGrowWithThePenAboveWidthThree)
{
    // These sizes are twice the pen width but at least 8: width 3 would give 6 and gets 8, width 4
    // gives exactly 8, and width 5 is the first in the table to grow, to 10.
    const std::pair<int, int> sizes[] = {{1, 8}, {3, 8}, {4, 8}, {5, 10}, {10, 20}};
    for (auto [width, head] : sizes) {
        EXPECT_EQ(APrimitiveRenderer2d::arrowHeadSize(width), head);
        APrimitiveRenderer2d::ArrowHead h{};
        ASSERT_TRUE(APrimitiveRenderer2d::arrowHead(0, 0, 100, 0, width, h));
        EXPECT_NEAR(h.corner1Y - h.corner2Y, float(head), 1e-4f);
        // The angle is π / 6, half of a 60 degree tip, so the head is an equilateral triangle. A
        // head of 8 reaches 8 / (2 × 0.577) = 6.9 back from its tip, a head of 20 reaches 17.3.
        EXPECT_NEAR(100 - h.baseX, head / (2 * std::tan(0.5235987901687622)), 1e-3);
    }
    PixelRenderer r;
    IPenAttributes pen(0xFF00FF00u, 5);
    pen.startCap = pen.endCap = PenCap::Arrow;
    r.setPen(pen);
    r.drawCappedLine(10, 10, 60, 10);
    ASSERT_EQ(r.polygons.size(), 2u); // a head at each end, outlined with width 1
    EXPECT_EQ(r.polygons[0].second, 1);
    // Point 0 of each outline is the tip, and the head at the line's end is drawn before the one
    // at its start.
    EXPECT_EQ(r.polygons[0].first[0], (IPoint{60, 10}));
    EXPECT_EQ(r.polygons[1].first[0], (IPoint{10, 10}));
    EXPECT_EQ(r.currentPen().width, 5); // the pen comes back
    r.polygons.clear();
    // With both ends equal there is no direction to point a head in, so none is outlined. The
    // current point is set all the same.
    r.drawArrowLine(7, 7, 7, 7);
    EXPECT_TRUE(r.polygons.empty());
    EXPECT_EQ(r.currentPoint(), (IPoint{7, 7}));
}

TEST(Renderer2dBase, OpacityMarksThePenStaleAndQuadsGetTheirWeights)
{
    PixelRenderer r;
    const IPenAttributes pen(0xFF123456u, 2);
    r.setPen(pen);
    // The count is read after the first setPen, because whether that call counts depends on the
    // pen the base starts with.
    const int built = r.penBuilds;
    r.setOpacity(255);
    r.setPen(pen);
    EXPECT_EQ(r.penBuilds, built);
    // A paint's colour has the opacity multiplied in, so a pen set before the change can't be
    // reused after it. Setting 255 above changes nothing and must not cost a rebuild.
    r.setOpacity(128);
    r.setPen(pen);
    EXPECT_EQ(r.penBuilds, built + 1);

    TexturedVertex quad[4];
    for (int i = 0; i < 4; ++i)
        quad[i] = {float(i), 0, 0, 1, 2, 3};
    // Each corner has u = 1, v = 2 and w = 3. With false the weight becomes 1 and u stays 1; with
    // true u and v are multiplied by the weight, giving 3 and 6, which is the form the perspective
    // fill expects. The second call still finds w = 3, so the first one leaves the caller's
    // corners unchanged.
    r.drawTexturedQuad(quad, nullptr, false);
    ASSERT_EQ(r.textured.size(), 4u);
    EXPECT_EQ(r.textured[2].w, 1.0f);
    EXPECT_EQ(r.textured[2].u, 1.0f);
    r.drawTexturedQuad(quad, nullptr, true);
    EXPECT_EQ(r.textured[2].u, 3.0f);
    EXPECT_EQ(r.textured[2].v, 6.0f);
}

// A Skia canvas with its renderer attached.
struct SkiaScene {
    explicit SkiaScene(int w = 40, int h = 20, int format = PixelFormat::kPix32)
    {
        // The order counts: the canvas gets its pixels, then becomes the target, then drawing
        // begins. A constructor can't use the ASSERT macros, which return from the function, so a
        // failed allocation is reported with EXPECT and the code runs on.
        EXPECT_TRUE(canvas->allocate(0, 0, w, h, format));
        renderer->attachTarget(canvas.get());
        renderer->beginDraw();
    }
    // endDraw runs in the destructor body, while both members are still alive. They are then
    // released in reverse order, the renderer before the canvas it draws on.
    ~SkiaScene() { renderer->endDraw(); }
    // The red channel of a row, as the run of lit pixels.
    std::string row(int y, int from, int to)
    {
        std::string text;
        // Red above 127 counts as lit, so on black an antialiased edge pixel in full red shows as
        // '#' from about half coverage. Shapes read through this helper have to be painted in red.
        for (int x = from; x < to; ++x)
            text += ((canvas->getPixel(x, y) >> 16) & 0xFF) > 127 ? '#' : '.';
        return text;
    }
    CountedPointer<twSkiaCanvas> canvas = makeCounted<twSkiaCanvas>();
    CountedPointer<IPrimitiveRenderer2d_Skia> renderer = makeCounted<IPrimitiveRenderer2d_Skia>();
};

TEST(SkiaRenderer, PaintsFromPensAndBrushes)
{
    // Dash lengths are multiples of the pen width, with width 0 counted as 1: style 1 is 3 on and
    // 1 off, so width 3 gives 9 and 3. An offset of 2 gives phase 8 at width 0 here and also at
    // width 3 in the drawing test below, so the phase does not grow with the width.
    const struct {
        int style, width;
        float offset;
        std::vector<double> intervals;
        double phase;
    } dashes[] = {
        {0, 3, 0, {}, 0},
        {1, 3, 0, {9, 3}, 0},
        {1, 1, 0, {3, 1}, 0},
        {1, 0, 2, {3, 1}, 8},
        {2, 2, 0, {2, 2}, 0},
        {3, 1, 0, {3, 1, 1, 1}, 0},
        {4, 2, 0, {6, 2, 2, 2, 2, 2}, 0},
        {9, 2, 0, {}, 0}, // no interval list: solid
    };
    for (const auto& d : dashes) {
        IPenAttributes pen(0x80FF0000u, d.width, d.style);
        pen.dashOffset = d.offset;
        const SkiaPaint paint = IPrimitiveRenderer2d_Skia::strokePaintOf(pen, 128);
        EXPECT_EQ(paint.intervals, d.intervals) << d.style << " " << d.width;
        EXPECT_EQ(paint.phase, d.phase);
        EXPECT_EQ(paint.color, 0x40FF0000u); // 128 × 128 / 255
    }
    IPenAttributes round;
    round.startCap = PenCap::Round;
    round.endCap = PenCap::Flat;
    EXPECT_EQ(IPrimitiveRenderer2d_Skia::strokePaintOf(round, 255).cap, 1); // the start cap at both ends
    round.join = 1;
    // A pen join of 1 comes out as 2 in the paint: the two number their joins differently, so the
    // value can't be passed through unchanged.
    EXPECT_EQ(IPrimitiveRenderer2d_Skia::strokePaintOf(round, 255).join, 2);
    // The brush alpha is scaled by the opacity: 255 × 51 / 255 = 51, which is 0x33.
    EXPECT_EQ(IPrimitiveRenderer2d_Skia::fillPaintOf(IBrushAttributes(0xFF00FF00u), 51).color, 0x3300FF00u);
}

TEST(SkiaRenderer, DrawsHairlinesDashesAndRoundCaps)
{
    SkiaScene s;
    IPenAttributes pen(0xFFFF0000u, 0); // width 0: a one-pixel hairline
    pen.startCap = PenCap::Flat;
    s.renderer->setPen(pen);
    // y = 2.5 is the centre of row 2, so a line one pixel thick fills that row and leaves row 1
    // black. At a whole y it would lie on the border between two rows.
    s.renderer->drawLine(0, 2.5f, 40, 2.5f, nullptr);
    EXPECT_EQ(s.row(2, 0, 40), std::string(40, '#'));
    EXPECT_EQ(s.row(1, 0, 40), std::string(40, '.'));

    pen.width = 3;
    pen.style = PenStyle::Dash;
    s.renderer->setPen(pen);
    s.renderer->drawLine(0, 8.5f, 40, 8.5f, nullptr);
    // Width 3 gives 9 lit and 3 dark pixels, so 24 columns hold exactly two periods. The flat cap
    // set above still applies; a round or square one would lengthen each dash into its gaps.
    EXPECT_EQ(s.row(8, 0, 24), "#########...#########...");
    pen.dashOffset = 2; // phase 8
    s.renderer->setPen(pen);
    s.renderer->drawLine(0, 14.5f, 24, 14.5f, nullptr);
    // Phase 8 starts one pixel before the end of the 9-pixel dash: 1 lit, 3 dark, 9 lit, 3 dark,
    // then the first 8 of the next dash, 24 in all.
    EXPECT_EQ(s.row(14, 0, 24), "#...#########...########");

    SkiaScene caps;
    IPenAttributes roundPen(0xFFFF0000u, 6);
    roundPen.startCap = PenCap::Round;
    roundPen.endCap = PenCap::Flat;
    caps.renderer->setPen(roundPen);
    caps.renderer->drawLine(10, 10, 30, 10, nullptr);
    // Half the width, 3, is added beyond both ends, so 10 to 30 becomes 7 to 33: two dark pixels,
    // 26 lit, two dark. The right end is rounded too although its own cap is flat, because the
    // start cap serves both.
    EXPECT_EQ(caps.row(10, 5, 35), "..##########################..");
}

TEST(SkiaRenderer, RoundedCornersTransformsAndArrows)
{
    SkiaScene s;
    s.renderer->setBrush(IBrushAttributes(0xFFFF0000u));
    s.renderer->fillRoundRect(0, 0, 20, 20, 7, 7, 0xF, nullptr); // radius 3
    // Column and row 0 lie mostly outside the corner's arc, so just a trace of red is allowed
    // there, while 3,3 is past the radius and fully covered. Row 10 is clear of the corners and
    // shows the exclusive right edge at 20.
    EXPECT_LT((s.canvas->getPixel(0, 0) >> 16) & 0xFF, 0x20u);
    EXPECT_EQ(s.canvas->getPixel(3, 3), 0xFFFF0000u);
    EXPECT_EQ(s.row(10, 0, 21), "####################.");
    s.renderer->fillRoundRect(20, 0, 30, 10, 7, 7, 0, nullptr); // no corner flags: square
    EXPECT_EQ(s.canvas->getPixel(20, 0), 0xFFFF0000u);
    s.renderer->setPen(IPenAttributes(0x00FFFFFFu, 3)); // transparent pen: nothing
    s.renderer->frameRoundRect(30, 0, 40, 10, 4, 4, 0xF, nullptr);
    // A visible pen of width 3 would cover this pixel on the left edge. Alpha 0 leaves the opaque
    // black that a new canvas of this format starts with.
    EXPECT_EQ(s.canvas->getPixel(30, 5), 0xFF000000u);

    SkiaScene t;
    t.renderer->setBrush(IBrushAttributes(0xFFFF0000u));
    const AffineTransform2D moved = AffineTransform2D::translation(20, 5);
    t.renderer->fillRect(0, 0, 4, 4, &moved);
    // The rectangle 0 to 4 moves to columns 20 to 23 and rows 5 to 8, so reading row 6 from column
    // 18 shows two dark pixels before and after the four lit ones.
    EXPECT_EQ(t.row(6, 18, 26), "..####..");

    SkiaScene a(80, 40);
    IPenAttributes arrow(0xFFFF0000u, 10);
    arrow.startCap = arrow.endCap = PenCap::Arrow;
    a.renderer->setPen(arrow);
    a.renderer->drawLine(10, 20, 70, 20, nullptr);
    // Each head is 20 wide across the line at its base, 17.3 from the tip.
    EXPECT_EQ((a.canvas->getPixel(68, 20) >> 16) & 0xFF, 0xFFu);
    // The shaft spans rows 15 to 24, so red in row 12 can come from the right head alone. At
    // column 54 that head is 15.5 from its tip and reaches about 9 to either side of the line. Row
    // 28 at column 26 shows the same for the left head.
    EXPECT_EQ(a.row(12, 54, 55), "#");
    EXPECT_EQ(a.row(28, 26, 27), "#");
    EXPECT_EQ(a.canvas->getPixel(54, 3), 0xFF000000u);
    EXPECT_EQ(a.renderer->currentPen().width, 10);

    SkiaScene p;
    p.renderer->setBrush(IBrushAttributes(0xFFFF0000u));
    // Three inputs that must leave the canvas black: a polygon of one point, a line that starts at
    // NaN, and a path whose commands come with no floats at all.
    const IPoint one[] = {{5, 5}};
    p.renderer->framePolygon(one, 1, IPenAttributes(0xFFFF0000u, 3), false);
    p.renderer->drawLine(std::nanf(""), 0, 10, 10, nullptr);
    p.renderer->drawPath(GeoPathView{"Ml", nullptr, 0}, true, nullptr, nullptr, nullptr);
    for (int y = 0; y < 20; ++y)
        EXPECT_EQ(p.row(y, 0, 40), std::string(40, '.'));
    const float values[] = {0, 0, 10, 0, 10, 10, 2, 2, 6, 6};
    const IBrushAttributes brush(0xFFFF0000u);
    // The count of 8 ends the data after 2, 2, although the array has ten values. M and the two l
    // use six, which leaves two for 'e'. What was built before the incomplete command is still
    // filled.
    p.renderer->drawPath(GeoPathView{"Mlle", values, 8}, true, nullptr, nullptr, &brush); // 'e' lacks floats
    EXPECT_EQ(p.canvas->getPixel(8, 3), 0xFFFF0000u);
    // A path drawn through a transform lands where the transform puts it.
    SkiaScene shifted;
    const AffineTransform2D shift = AffineTransform2D::translation(20, 5);
    shifted.renderer->drawPath(GeoPathView{"Mll", values, 6}, true, &shift, nullptr, &brush);
    // The pixel 8,3 tested above moves by 20,5 to 28,8, and its old place has to stay black.
    EXPECT_EQ(shifted.canvas->getPixel(28, 8), 0xFFFF0000u);
    EXPECT_EQ(shifted.canvas->getPixel(8, 3), 0xFF000000u);
}

TEST(SkiaCanvas, ClearsSavesAndRefusesHugeSizes)
{
    twSkiaCanvas alpha;
    ASSERT_TRUE(alpha.allocate(0, 0, 4, 4, PixelFormat::kPix32Alpha));
    EXPECT_EQ(alpha.getPixel(1, 1), 0u);
    twSkiaCanvas huge;
    // 100000 × 100000 pixels of four bytes are 40 GB. The canvas refuses with false, and the
    // manager turns such a refusal into -1 with the out pointer left null.
    EXPECT_FALSE(huge.allocate(0, 0, 100000, 100000, PixelFormat::kPix32));
    SkiaRendererManager manager;
    CountedPointer<ACanvas> out;
    EXPECT_EQ(manager.createCanvas(out, 0, 0, 100000, 100000, 16, 0), -1);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(manager.createCanvas(out, 3, 4, 8, 6, 16, 0), 0);
    EXPECT_EQ(out->getPixel(0, 0), 0xFF000000u);
    EXPECT_EQ(out->esfc(), 3);
    EXPECT_EQ(out->eloc(), 4);
    const TWTest::TempFolder folder("tw-skia-save-");
    EXPECT_TRUE(out->saveToFile(folder / "skia-save.bmp"));
    // Asked for a .bmp, the Skia canvas writes PNG data and puts it under the same name with the
    // extension .png. Binary mode keeps the carriage return and line feed in the signature as they
    // are.
    std::ifstream png(folder / "skia-save.png", std::ios::binary);
    std::string magic(8, '\0');
    png.read(magic.data(), 8);
    EXPECT_EQ(magic, "\x89PNG\r\n\x1a\n");
    EXPECT_FALSE(out->saveToFile("/nonexistent-folder/x.png"));
}

std::vector<std::uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that can't be opened gives an empty vector, so the size check in the caller fails
    // before a header field is read.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    // The top byte is widened to unsigned before the shift, since shifting an int by 24 could run
    // into its sign bit. The caller makes sure that four bytes exist from this position.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}

TEST(DibSection, RowsOfRoundedWidthAndBmpFiles)
{
    GDIPlusRendererManager manager;
    CountedPointer<ACanvas> out;
    ASSERT_EQ(manager.createCanvas(out, 1, 0, 10, 2, PixelFormat::kPix32, 0), 0);
    EXPECT_EQ(out->width(), 10);
    // Rows are rounded up to a multiple of four pixels while width() keeps what was asked: 10
    // becomes 12 pixels × 4 bytes = 48. The 5-pixel canvas below becomes 8 × 3 = 24. eloc() is 2
    // here although 0 was passed in.
    EXPECT_EQ(out->rowBytes(), 48);
    EXPECT_EQ(out->eloc(), 2);
    ASSERT_EQ(manager.createCanvas(out, 1, 0, 5, 3, PixelFormat::kPix24, 0), 0);
    auto* dib = static_cast<ICanvasDibSection*>(out.get());
    std::uint8_t* px = dib->lockPixels();
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 8 * 3; ++x)
            px[y * dib->rowBytes() + x] = std::uint8_t(y * 100 + x);
    const TWTest::TempFolder folder("tw-dib-save-");
    const std::string path = folder / "dib-save.bmp";
    const struct {
        bool given;
        IRect rect;
        std::uint32_t width, height, fileSize;
        // File rows are padded to four bytes: 5 pixels take 15, stored as 16, so three rows and
        // the 54-byte header make 102. The third case is moved to columns 3 to 7, so its first
        // byte is row 2, offset 9, which is 209.
        int firstByte; // of the last bitmap row written first
    } cases[] = {
        {true, {0, 0, 5, 3}, 5, 3, 102, 200},
        {false, {}, 8, 3, 54 + 24 * 3, 200},
        {true, {4, 1, 9, 3}, 5, 2, 54 + 16 * 2, 200 + 3 * 3}, // 1 over the right edge: moved 1 left
        {true, {0, 0, 20, 3}, 8, 3, 54 + 24 * 3, 200},       // wider than the bitmap: cut to it
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(out->saveToFile(path, c.given ? &c.rect : nullptr));
        const std::vector<std::uint8_t> b = readFile(path);
        ASSERT_EQ(b.size(), c.fileSize);
        EXPECT_EQ(b[0], 'B');
        EXPECT_EQ(le32(b, 2), c.fileSize);
        EXPECT_EQ(le32(b, 10), 54u);
        EXPECT_EQ(le32(b, 18), c.width);
        EXPECT_EQ(le32(b, 22), c.height);
        EXPECT_EQ(le32(b, 34), c.fileSize - 54);
        // In a BMP header this field is the horizontal resolution in pixels per metre. The
        // positive height at offset 22 means that the bottom row is stored first, which is why
        // byte 54 comes from row 2.
        EXPECT_EQ(le32(b, 38), 2953u);
        EXPECT_EQ(b[54], c.firstByte);
    }
    const IRect outside{50, 50, 50, 50};
    EXPECT_FALSE(out->saveToFile(path, &outside));
    EXPECT_FALSE(out->saveToFile("/nonexistent-folder/x.bmp"));
}

TEST(DibSection, OtherFormatsFailWithTheErrorBox)
{
    std::vector<std::string> boxes;
    // The handler holds a reference to boxes, so boxes is declared first and outlives it. The
    // message is collected here instead of being shown on screen.
    ScopedInstall boxHandler(&setMessageBoxHandler, MessageBoxHandler([&](const TWString& caption, const TWString& text, int) {
        boxes.push_back(caption + ": " + text);
        return 1;
    }));
    GDIPlusRendererManager manager;
    CountedPointer<ACanvas> out;
    EXPECT_EQ(manager.createCanvas(out, 1, 0, 4, 4, PixelFormat::kPix565, 0), -1);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    // Searching backwards from position 0 can match at the very start alone, so this checks for
    // the prefix.
    EXPECT_EQ(boxes[0].rfind("Error: ", 0), 0u);
}

// SDL's dummy video with the software renderer, for one test.
struct DummyVideo {
    DummyVideo()
    {
        // SDL chooses its video driver during initialisation, so the variables have to be set
        // before it. They replace the values already in the environment and stay set for the rest
        // of the process.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_RENDER_DRIVER", "software", 1);
        ok = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
        window = ok ? SDL_CreateWindow("t", 0, 0, 64, 48, SDL_WINDOW_HIDDEN) : nullptr;
    }
    ~DummyVideo()
    {
        // The window goes before the video subsystem it belongs to, and the subsystem is closed
        // just when it was opened here.
        if (window)
            SDL_DestroyWindow(window);
        if (ok)
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    std::uint32_t surfacePixel(int x, int y)
    {
        // The surface is fetched anew on each call, because resizing a window invalidates the
        // earlier one. The code reads four bytes per pixel and masks off the top byte, which holds
        // no colour.
        SDL_Surface* s = SDL_GetWindowSurface(window);
        std::uint32_t p = 0;
        SDL_LockSurface(s);
        std::memcpy(&p, static_cast<std::uint8_t*>(s->pixels) + y * s->pitch + x * 4, 4);
        SDL_UnlockSurface(s);
        return p & 0xFFFFFF;
    }
    bool ok = false;
    SDL_Window* window = nullptr;
};

TEST(SkiaManager, PresentsOnlyTheDirtyRectanglesAndStretchesThroughATexture)
{
    DummyVideo video;
    ASSERT_TRUE(video.window);
    SdlRenderWindow window(video.window);
    CountedPointer<SkiaRendererManager> manager = makeCounted<SkiaRendererManager>();
    CountedPointer<ACanvas> screen;
    ASSERT_EQ(manager->createScreenCanvas(screen, &window, 64, 48, PixelFormat::kPix32), 0);
    EXPECT_EQ(manager->composeBuffer().mode(), SkiaComposeBuffer_dx9::CopyToSurface);
    EXPECT_FALSE(manager->composeBuffer().hasDevice());
    EXPECT_NE(dynamic_cast<IFullscreenUpdateStrategy*>(screen->updateStrategy()), nullptr);

    // White is painted straight onto the window, past the manager, so a pixel that present()
    // leaves alone can be told from the blue canvas.
    SDL_FillRect(SDL_GetWindowSurface(video.window), nullptr, 0x00FFFFFF);
    screen->clear(0xFF0000FFu);
    const AffineTransform2D identity;
    manager->present(screen.get(), {{0, 0, 10, 10}}, identity, {0, 0, 64, 48}, {0, 0, 64, 48}, nullptr, nullptr);
    EXPECT_EQ(video.surfacePixel(5, 5), 0x0000FFu);
    EXPECT_EQ(video.surfacePixel(20, 20), 0xFFFFFFu); // not dirty: untouched

    screen->clear(0xFFFF0000u);
    int handle = 0;
    // The handle's address being non-null is enough to switch present() from drawing to marking.
    // The red canvas does not reach the window; its rectangle is added to the invalidated list.
    manager->present(screen.get(), {{20, 20, 30, 30}}, identity, {0, 0, 64, 48}, {0, 0, 64, 48}, &handle, nullptr);
    EXPECT_EQ(video.surfacePixel(25, 25), 0xFFFFFFu); // a window handle only marks
    EXPECT_EQ(manager->composeBuffer().invalidated().size(), 1u);

    // The window grows and the viewport scales: a texture, linearly filtered, fills it.
    SDL_SetWindowSize(video.window, 128, 96);
    AffineTransform2D twice;
    twice.scale(2.0f, 2.0f);
    // A viewport twice the canvas size can't be served by a plain copy, so the compose buffer
    // switches from CopyToSurface to Texture and creates its device now, at the first need.
    manager->present(screen.get(), {{0, 0, 64, 48}}, twice, {0, 0, 64, 48}, {0, 0, 128, 96}, nullptr, nullptr);
    EXPECT_EQ(manager->composeBuffer().mode(), SkiaComposeBuffer_dx9::Texture);
    EXPECT_TRUE(manager->composeBuffer().hasDevice());
    EXPECT_TRUE(canUseDirect3D(800, 600));
    EXPECT_FALSE(canUseDirect3D(1 << 20, 1 << 20));
}

TEST(GdiPlusManager, BlitsRectanglesThatOverlapTheViewport)
{
    DummyVideo video;
    ASSERT_TRUE(video.window);
    SdlRenderWindow window(video.window);
    CountedPointer<GDIPlusRendererManager> manager = makeCounted<GDIPlusRendererManager>();
    EXPECT_EQ(manager->queryFeature(1), 0);
    CountedPointer<ACanvas> screen;
    ASSERT_EQ(manager->createScreenCanvas(screen, &window, 64, 48, PixelFormat::kPix32), 0);
    std::uint8_t* px = screen->lockPixels();
    // The loop steps four bytes per pixel over whole rows, padding included. Byte 1 is green,
    // since the bytes lie in the order blue, green, red.
    for (int i = 0; i < screen->rowBytes() * 48; i += 4)
        px[i + 1] = 0xFF; // green
    SDL_FillRect(SDL_GetWindowSurface(video.window), nullptr, 0);
    const AffineTransform2D identity;
    // The viewport ends at column 40, exclusive, and the second rectangle starts there, so they
    // share an edge but no pixel.
    manager->present(screen.get(), {{0, 0, 8, 8}, {40, 0, 48, 8}}, identity, {0, 0, 64, 48}, {0, 0, 40, 48},
                     nullptr, nullptr);
    EXPECT_EQ(video.surfacePixel(4, 4), 0x00FF00u);
    EXPECT_EQ(video.surfacePixel(44, 4), 0u); // only touches the viewport's edge: skipped
}

// A display that lists modes and answers changes as told, noting the requests.
class FakeDisplay : public IDisplayLayer {
public:
    std::vector<IVideoModeDesc> listModes() override { return modes; }
    bool currentMode(IVideoModeDesc& mode) override
    {
        mode = current;
        return true;
    }
    std::int32_t pixelsPerInch() override { return 0; }
    DisplayChange testMode(const DisplayModeRequest& r) override
    {
        tests.push_back(r);
        return testAnswer;
    }
    DisplayChange changeMode(const DisplayModeRequest& r) override
    {
        changes.push_back(r);
        return changeAnswer;
    }
    bool restoreDesktopMode() override
    {
        // A call is counted even when the fake is told to fail, so a test can tell a failed
        // attempt from none at all.
        ++restores;
        return restoreWorks;
    }

    std::vector<IVideoModeDesc> modes;
    IVideoModeDesc current{1280, 720, 32, 60};
    DisplayChange testAnswer = DisplayChange::Successful;
    DisplayChange changeAnswer = DisplayChange::Successful;
    bool restoreWorks = true;
    int restores = 0;
    std::vector<DisplayModeRequest> tests, changes;
};

TEST(VideoCard, TestsSetsAndRestoresModes)
{
    // The display is declared first because the card calls it while being destroyed.
    FakeDisplay display;
    display.modes = {{800, 600, 32, 60}, {1024, 768, 32, 60}};
    IVideoManagerWin32 manager(display);
    std::unique_ptr<AVideoCard> card = manager.getDefaultCard();
    ASSERT_TRUE(card);
    EXPECT_EQ(manager.enumerateCards().front()->driverName, "Default");
    EXPECT_EQ(card->pixelFormat(), PixelFormat::kPix32);
    // 16 bits are asked for, yet the request carries 32, the depth of the listed modes. A test
    // must not touch the display, so no change is noted.
    EXPECT_EQ(card->testMode(1024, 768, 16), 0);
    EXPECT_EQ(display.tests.back().bitsPerPixel, 32);
    EXPECT_TRUE(display.changes.empty());
    // Zeros name no mode: the request then has the flags field alone, without size or depth.
    EXPECT_EQ(card->testMode(0, 0, 0), 0);
    EXPECT_EQ(display.tests.back().fields, DisplayModeRequest::kFlags);
    // Nothing has been changed yet, so restoring succeeds without calling the display.
    EXPECT_EQ(card->restoreDisplayMode(), 0);
    EXPECT_EQ(display.restores, 0);

    const std::pair<DisplayChange, std::int32_t> answers[] = {
        {DisplayChange::Restart, 2}, {DisplayChange::BadFlags, 1}, {DisplayChange::NotUpdated, 1},
        {DisplayChange::BadMode, 1}, {DisplayChange::Failed, 1},   {DisplayChange::Other, 1},
    };
    for (auto [answer, code] : answers) {
        display.changeAnswer = answer;
        EXPECT_EQ(card->SetFullScreenMode(800, 600, 16, 60), code);
    }
    display.testAnswer = DisplayChange::BadMode;
    EXPECT_EQ(card->testMode(640, 480, 16), 1);
    display.testAnswer = DisplayChange::Successful;
    display.changeAnswer = DisplayChange::Successful;
    EXPECT_EQ(card->SetFullScreenMode(800, 600, 16, 60), 0);
    display.restoreWorks = false;
    // A failed restore returns 4 and the card still counts as changed. Its destruction therefore
    // tries again, which makes the second of the two calls counted below.
    EXPECT_EQ(card->restoreDisplayMode(), 4);
    display.restoreWorks = true;
    display.current = {1280, 720, 15, 60};
    card.reset(); // still changed: destruction restores
    EXPECT_EQ(display.restores, 2);

    IVideoCardWin32 fifteen(display, IVideoCardDesc());
    // This card is built directly, so the display's depth is read by this call. 15 bits match none
    // of the named formats.
    fifteen.updateVideoData();
    EXPECT_EQ(fifteen.pixelFormat(), PixelFormat::kOtherPixelFormat);
}

TEST(VideoCard, ProbesTheModesOfTwentyFourAndThirtyTwoBits)
{
    FakeDisplay display;
    display.modes = {{800, 600, 16, 60}, {1024, 768, 16, 60}, {1280, 720, 16, 60}};
    DisplayModeProbe p = probeDisplayModes(display);
    // Modes of 16 bits are passed over, so the start values remain: 65535 for the smallest and 0
    // for the largest. The two flags stay false although both sizes are listed.
    EXPECT_EQ(p.smallestWidth, 65535);
    EXPECT_EQ(p.smallestHeight, 65535);
    EXPECT_EQ(p.largestWidth, 0);
    EXPECT_FALSE(p.has1024x768 || p.has1280x720);
    display.modes = {{1280, 720, 32, 60}, {1024, 768, 24, 60}, {640, 480, 32, 60}, {1920, 1080, 16, 60}};
    p = probeDisplayModes(display);
    // Packing width and height into one number checks both at once: 640 × 10000 + 480. The largest
    // mode is 1024 × 768 although 1280 × 720 is wider; the 16-bit 1920 × 1080 is again passed
    // over.
    EXPECT_EQ(p.smallestWidth * 10000 + p.smallestHeight, 640 * 10000 + 480);
    EXPECT_EQ(p.largestWidth * 10000 + p.largestHeight, 1024 * 10000 + 768);
    EXPECT_EQ(p.desktopWidth * 10000 + p.desktopHeight, 1280 * 10000 + 720);
    EXPECT_TRUE(p.has1024x768 && p.has1280x720);
}

} // namespace
