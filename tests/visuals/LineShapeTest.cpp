// Lines and simple shapes: bounds, hit tests, the stretching of a line's points,
// announcements, what they ask of the 2D renderer, and their stored forms.
#include "VisualsDoubles.h"
#include "graphics/IArtistCommune.h"
#include "scenegraph/NodeOwner.h"
#include "support/GraphicsDoubles.h"
#include "visuals/ISimpleShape2d.h"
#include "visuals/IVisualLine2d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {
using namespace VisualsTest;

// A 2D renderer that also records rounded rectangles and the transform passed.
class ShapeRecorder : public TWTest::RecordingRenderer2d {
public:
    using RecordingRenderer2d::RecordingRenderer2d;
    // Writes the call into the journal with the corner mask as the last number, so a test can
    // compare it as one line. The transform is not written, so two calls that differ only in their
    // transform read the same.
    void fillRoundRect(float l, float t, float r, float b, std::int32_t w, std::int32_t h, std::uint32_t corners,
                       const AffineTransform2D*) override
    {
        note(formatString(96, "fillRoundRect %g %g %g %g %d %d %u", double(l), double(t), double(r), double(b), w, h,
                          corners));
    }
    void frameRoundRect(float l, float t, float r, float b, std::int32_t w, std::int32_t h, std::uint32_t corners,
                        const AffineTransform2D*) override
    {
        note(formatString(96, "frameRoundRect %g %g %g %g %d %d %u", double(l), double(t), double(r), double(b), w, h,
                          corners));
    }
    // Keeps a copy of the transform, because the caller's object may be gone by the time a test
    // looks. A null pointer is stored as a default transform, and hadTransform tells the two cases
    // apart. The base class still journals the rectangle, which the rotation test reads back from
    // the text.
    void fillRect(float l, float t, float r, float b, const AffineTransform2D* transform) override
    {
        lastTransform = transform ? *transform : AffineTransform2D();
        hadTransform = transform != nullptr;
        RecordingRenderer2d::fillRect(l, t, r, b, transform);
    }
    AffineTransform2D lastTransform;
    bool hadTransform = false;
};

// An artist over the recorder, drawing into a journal.
struct Drawing {
    // The recorder writes through a pointer to the journal, so the journal is declared first and
    // outlives both the renderer and the artist. Keep that member order.
    Drawing() : artist(PixelFormat::kPix32, nullptr)
    {
        renderer = CountedPointer<ShapeRecorder>::adopt(new ShapeRecorder(&journal));
        artist.addRenderer(renderer.get());
    }
    // Clears the journal first, so the returned copy holds this one draw only. The offset reaches
    // the node through the context: with (5, 7) a line from (0, 0) is journalled as starting at 5
    // 7.
    TWTest::Journal draw(ISceneGNode& node, std::int32_t dx = 0, std::int32_t dy = 0)
    {
        journal.clear();
        DrawContext context(&artist, dx, dy);
        node.Draw(context);
        return journal;
    }
    TWTest::Journal journal;
    CountedPointer<ShapeRecorder> renderer;
    IArtistCommune artist;
};

// Runs the bounds step by hand. Screen rectangles and screen points come from here, so call it
// again after changing a cap or a transform and before checking what depends on them.
void bound(AVisualRect& node, const AffineTransform2D& transform = AffineTransform2D())
{
    UpdateFrame frame;
    frame.transform = transform;
    node.updateBounds(frame);
}

// The pen width is set before the bounds are worked out, so the screen rectangle already allows
// for it. The caller must hand the raw pointer to an owner.
IVisualLine2d* line(float x1, float y1, float x2, float y2, std::int32_t width = 1)
{
    auto* l = new IVisualLine2d("line");
    l->setLine({x1, y1}, {x2, y2});
    l->pen().width = width;
    bound(*l);
    return l;
}

// Counts as a hit only when the call succeeds and names this very node. Flag 1 makes the box
// decide instead of the outline, as the vertical line and the clear shape show.
bool hits(ISceneGNode& node, float x, float y, std::uint32_t flags = 0)
{
    HitTestResult result;
    return node.HitTest(HitPoint{x, y, flags}, result) && result.hit == &node;
}

// For a pen of width 1 the half counts as one whole pixel, giving -1 to 11. An arrow cap triples
// it to 3, giving -3 to 13.
TEST(Line, BoundsGrowByHalfThePenWidthAndThreeTimesThatForAnArrow)
{
    NodeOwner plain(line(0, 0, 10, 10));
    EXPECT_EQ(static_cast<IVisualLine2d*>(plain.get())->getScreenRect(), (IRect{-1, -1, 11, 11}));

    auto* arrow = line(0, 0, 10, 10);
    NodeOwner owner(arrow);
    arrow->pen().endCap = PenCap::Arrow;
    bound(*arrow);
    EXPECT_EQ(arrow->getScreenRect(), (IRect{-3, -3, 13, 13}));

    // Points round half away from zero under the transform.
    bound(*arrow, AffineTransform2D::translation(0.5f, -0.5f));
    // The first point moves to (0.5, -0.5) and rounds to (1, -1); the second moves to (10.5, 9.5)
    // and rounds to (11, 10).
    EXPECT_EQ(arrow->screenPoints(), (std::array<std::int32_t, 4>{1, -1, 11, 10}));
}

TEST(Line, HitsWithinHalfThePenWidthAndThreePixels)
{
    // The distance is measured square to the line: (50, 54) lies 4 / 1.414 = 2.83 away and (50,
    // 55) lies 3.54 away. The limit of 0.5 + 3 = 3.5 falls between them.
    NodeOwner diagonal(line(0, 0, 100, 100));
    EXPECT_TRUE(hits(*diagonal, 50, 54));
    EXPECT_FALSE(hits(*diagonal, 50, 55));
    diagonal->SetInputEnabled(false);
    EXPECT_FALSE(hits(*diagonal, 50, 50));

    // A vertical line is not hit by the plain test even at a point on it. Flag 1 or the BoxPick
    // property lets its box answer, and there (5, 30) is still a miss because the line ends at y =
    // 10.
    auto* vertical = line(5, 0, 5, 10);
    NodeOwner owner(vertical);
    EXPECT_FALSE(hits(*vertical, 5, 5));
    EXPECT_TRUE(hits(*vertical, 5, 5, 1));
    EXPECT_FALSE(hits(*vertical, 5, 30, 1));
    PropertyValueList on;
    on.add(prop(PropId::BoxPick), IVariant(true));
    ASSERT_TRUE(vertical->applyValues(on));
    EXPECT_TRUE(hits(*vertical, 5, 5));
}

TEST(Line, ALegacyArrowCapIsDrawnAndKeptAsAnArrow)
{
    auto* l = line(0, 0, 10, 0, 2);
    NodeOwner owner(l);
    l->pen().endCap = kLegacyArrowCap;
    Drawing drawing;
    EXPECT_EQ(TWTest::linesStartingWith(drawing.draw(*l, 5, 7), "2d."),
              (TWTest::Journal{"2d.beginDraw", "2d.setPen ff000000 2 0", "2d.drawLine 5 7 15 7", "2d.endDraw"}));
    // Checked after the draw: the pen itself now holds the current arrow value, not just the drawn
    // picture.
    EXPECT_EQ(l->pen().endCap, PenCap::Arrow);
}

TEST(Line, SettingRectStretchesThePointsAndKeepsAHorizontalLineLevel)
{
    auto* l = line(0, 10, 100, 10);
    Announcements parent(l);
    // A rectangle travels as four values: Rect carries the left edge, and the continuations carry
    // top, right and bottom in that order.
    PropertyValueList rect;
    rect.add(prop(PropId::Rect), IVariant(20.0f));
    rect.add(continuationDescriptor(), IVariant(0.0f));
    rect.add(continuationDescriptor(), IVariant(60.0f));
    rect.add(continuationDescriptor(), IVariant(40.0f));
    ASSERT_TRUE(l->applyValues(rect));
    // The x values scale from 0..100 to 20..60. The old box has no height to scale by, so both y
    // values go to the middle of the new one, (0 + 40) / 2 = 20.
    EXPECT_EQ(l->point1(), (FloatPoint{20, 20}));
    EXPECT_EQ(l->point2(), (FloatPoint{60, 20}));
    EXPECT_NE(parent.joined().find("Point1 X Y Point2 X Y Line"), std::string::npos) << parent.joined();

    // Diagonal points scale with the box.
    l->setLine({0, 0}, {10, 20});
    // The box goes from 10 x 20 to 20 x 10, so x doubles and y halves: (10, 20) becomes (20, 10).
    l->setRect({0, 0, 20, 10}, false);
    EXPECT_EQ(l->point1(), (FloatPoint{0, 0}));
    EXPECT_EQ(l->point2(), (FloatPoint{20, 10}));

    parent.names.clear();
    // Right and bottom lie before left and top here. The rectangle is announced, but the points
    // stay where they were.
    l->setRect({5, 5, 0, 0}, false);
    EXPECT_EQ(parent.joined(), "Rect");
    EXPECT_EQ(l->point2(), (FloatPoint{20, 10}));
}

TEST(Line, PointsAsPropertiesAnnounceOnlyChanges)
{
    auto* l = line(1, 2, 3, 4);
    Announcements parent(l);
    PropertyValueList same;
    same.add(prop(PropId::Point1), IVariant(1.0f));
    same.add(continuationDescriptor(), IVariant(2.0f));
    ASSERT_TRUE(l->applyValues(same));
    EXPECT_EQ(parent.joined(), "");

    // Changing one coordinate announces the whole family that depends on it, from the rectangle to
    // both parts of Point2. The Line property lists x1, y1, x2, y2, so the new 7 is found at index
    // 2.
    PropertyValueList x;
    x.add(prop(PropId::Point2X), IVariant(7.0f));
    ASSERT_TRUE(l->applyValues(x));
    EXPECT_EQ(parent.joined(), "Rect Dims FinalizedWorldRect Location Point2 X Y Line");
    PropertyValueList values;
    ASSERT_EQ(l->GetProperty(prop(PropId::Line), values), 4);
    EXPECT_EQ(values[2].value.toFloat(), 7.0f);
    EXPECT_EQ(l->getRect(0), (FRect{1, 2, 7, 4}));

    // Moving the line moves both points.
    l->setLocation({0, 0}, false);
    // The location is the centre of the rectangle (1, 2, 7, 4), which is (4, 3). Moving it to the
    // origin takes 4 from each x and 3 from each y.
    EXPECT_EQ(l->point1(), (FloatPoint{-3, -1}));
    EXPECT_EQ(l->point2(), (FloatPoint{3, 1}));
}

TEST(Line, StoredFormKeepsThePointsAndANaNStartCollapsesTheRectangle)
{
    IVisualLine2d a("a");
    a.setLine({1, 2}, {30, 40});
    a.pen().width = 3;
    IVisualLine2d b("b");
    copyRecord(a, b, RecordFormat::Current);
    EXPECT_EQ(b.point1(), a.point1());
    EXPECT_EQ(b.point2(), a.point2());
    EXPECT_EQ(b.pen().width16(), 3);
    EXPECT_EQ(b.getRect(0), (FRect{1, 2, 30, 40}));

    // With no usable start, the rectangle shrinks to the end point. The NaN itself survives the
    // record, and it needs isnan because NaN never compares equal to itself.
    a.setLine({std::nanf(""), 0}, {5, 6});
    EXPECT_EQ(a.getRect(0), (FRect{5, 6, 5, 6}));
    IVisualLine2d c("c");
    copyRecord(a, c, RecordFormat::Current);
    EXPECT_EQ(c.getRect(0), (FRect{5, 6, 5, 6}));
    EXPECT_TRUE(std::isnan(c.point1().x));
}

// --- Simple shapes.

ISimpleShape2d* shape(const FRect& rect, std::int32_t geo = GeoType::Rect)
{
    auto* s = new ISimpleShape2d("shape");
    s->setRect(rect, false);
    s->setGeoType(geo);
    // Comes last, so the screen rectangle reflects the rectangle and geometry type just set.
    bound(*s);
    return s;
}

TEST(SimpleShape, AClearShapeIsHitOnlyInItsPenBand)
{
    auto* s = shape({10, 10, 110, 60});
    NodeOwner owner(s);
    EXPECT_EQ(s->getScreenRect(), (IRect{8, 8, 112, 62}));
    // BoxPick goes off so that pen and paint decide the hit, not the whole box.
    PropertyValueList clear;
    clear.add(prop(PropId::BoxPick), IVariant(false));
    ASSERT_TRUE(s->applyValues(clear));
    s->setPaint(IBrushAttributes(0x00FFFFFFu));
    s->setPen(IPenAttributes(0xFF000000u, 4, PenStyle::Solid));
    // The band is measured inwards from the screen rectangle, whose left edge is 8 and bottom 62.
    // With a pen of 4, x = 11 and y = 59 are inside it and x = 13 is past it.
    EXPECT_TRUE(hits(*s, 8 + 3, 30));
    EXPECT_FALSE(hits(*s, 8 + 5, 30));
    EXPECT_TRUE(hits(*s, 50, 62 - 3));
    EXPECT_TRUE(hits(*s, 50, 30, 1));
    // Only the top byte, the alpha, counts: a clear pen takes the band away, and a half-clear
    // paint makes the interior hittable.
    s->setPen(IPenAttributes(0x00000000u, 4, PenStyle::Solid));
    EXPECT_FALSE(hits(*s, 8 + 3, 30));
    s->setPaint(IBrushAttributes(0x80FFFFFFu));
    EXPECT_TRUE(hits(*s, 50, 30));
    EXPECT_FALSE(hits(*s, 7, 30));
}

// The corner mask has one bit per corner, so 15 means all four. Switching to RoundedRect fills it
// and switching to Ellipse empties it, while setting an equal pen or paint announces nothing.
TEST(SimpleShape, GeoTypeSetsTheRoundedCorners)
{
    auto* s = shape({0, 0, 10, 10});
    Announcements parent(s);
    s->setGeoType(GeoType::RoundedRect);
    EXPECT_EQ(s->roundedCorners(), 15u);
    EXPECT_EQ(parent.joined(), "GeoType RoundedCorners CornerRadius");
    s->setGeoType(GeoType::RoundedRect);
    s->setGeoType(GeoType::Ellipse);
    EXPECT_EQ(s->roundedCorners(), 0u);
    parent.names.clear();
    s->setPen(s->pen());
    s->setPaint(s->paint());
    EXPECT_EQ(parent.joined(), "");
    PropertyValueList corners;
    // The mask can be set apart from the geometry type: the shape is still an ellipse when it
    // takes 5, which is two corners.
    corners.add(prop(PropId::RoundedCorners), IVariant(5));
    corners.add(prop(PropId::CornerRadius), IVariant(4.0f));
    ASSERT_TRUE(s->applyValues(corners));
    EXPECT_EQ(s->roundedCorners(), 5u);
    EXPECT_EQ(parent.joined(), "RoundedCorners CornerRadius");
}

// Worked for the first case: the rectangle (10, 20, 61, 41) has bounds (8, 18, 63, 43), and the
// offset of 1 makes them (9, 19, 64, 44). Two pixels off each side leave 11 21 62 42, and half the
// pen of 2 leaves 12 22 61 41. A clear pen takes nothing off, so those cases stop at 11 21 62 42.
TEST(SimpleShape, DrawsInsideTheBoundsLessTwoPixelsAndHalfThePen)
{
    struct Case {
        std::int32_t geo;
        std::uint32_t pen, paint;
        TWTest::Journal calls;
    };
    const Case cases[] = {
        {GeoType::Rect, 0xFF000000u, 0xFFFF0000u, {"2d.fillRect 12 22 61 41", "2d.frameRect 12 22 61 41"}},
        {GeoType::Rect, 0x00000000u, 0xFFFF0000u, {"2d.fillRect 11 21 62 42"}},
        {GeoType::Ellipse, 0xFF000000u, 0x00000000u, {"2d.frameEllipse 12 22 61 41"}},
        {GeoType::Line, 0x00000000u, 0x00000000u, {"2d.drawLine 11 21 62 42"}},
        {GeoType::RoundedRect, 0xFF000000u, 0xFFFF0000u,
         {"2d.fillRoundRect 12 22 61 41 10 10 15", "2d.frameRoundRect 12 22 61 41 10 10 15"}},
        {7, 0xFF000000u, 0xFFFF0000u, {}},
    };
    Drawing drawing;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.geo);
        auto* s = shape({10, 20, 61, 41}, c.geo);
        NodeOwner owner(s);
        s->setPen(IPenAttributes(c.pen, 2, PenStyle::Solid));
        s->setPaint(IBrushAttributes(c.paint));
        TWTest::Journal calls;
        // Drops the state calls and the beginDraw and endDraw pair. The search is case-sensitive,
        // so drawLine, with its small d, is kept.
        for (const std::string& line : drawing.draw(*s, 1, 1))
            if (line.find("set") == std::string::npos && line.find("Draw") == std::string::npos)
                calls.push_back(line);
        EXPECT_EQ(calls, c.calls);
    }
    // Nothing to draw: the renderer is not touched.
    auto* flat = shape({10, 10, 10, 10});
    NodeOwner owner(flat);
    bound(*flat);
    EXPECT_TRUE(drawing.draw(*flat, 0, 0).empty());
}

TEST(SimpleShape, ARotatedShapeDrawsThroughATransformInsideItsBounds)
{
    auto* s = shape({-20, -10, 20, 10});
    NodeOwner owner(s);
    AffineTransform2D turn = AffineTransform2D::translation(100, 100);
    turn.rotate(45);
    // Replaces the unrotated bounds from shape(); the draw must see the turned ones.
    bound(*s, turn);
    Drawing drawing;
    const TWTest::Journal calls = drawing.draw(*s);
    ASSERT_TRUE(drawing.renderer->hadTransform);
    FRect local;
    for (const std::string& line : calls)
        if (line.rfind("2d.fillRect ", 0) == 0)
            std::sscanf(line.c_str(), "2d.fillRect %f %f %f %f", &local.left, &local.top, &local.right, &local.bottom);
    // The journal holds the rectangle before the transform, so it is mapped here to compare like
    // with like. A 40 x 20 shape turned by 45 degrees spans about 60 x 0.707 = 42.4 each way.
    const FRect drawn = drawing.renderer->lastTransform.mapRectBounds(local);
    const IRect bounds = s->getScreenRect();
    EXPECT_GE(drawn.left, float(bounds.left));
    EXPECT_GE(drawn.top, float(bounds.top));
    EXPECT_LE(drawn.right, float(bounds.right));
    EXPECT_LE(drawn.bottom, float(bounds.bottom));
    // Rotated, not merely an axis-aligned rectangle.
    EXPECT_NEAR(drawing.renderer->lastTransform.a, std::cos(3.14159265 / 4), 1e-4);
}

TEST(SimpleShape, StoredFormsByVersion)
{
    ISimpleShape2d a("a");
    a.setGeoType(GeoType::RoundedRect);
    a.setCornerRadius(6.5f);
    a.setRoundedCorners(5);
    a.setPaint(IBrushAttributes(0x11223344u));
    ISimpleShape2d b("b");
    copyRecord(a, b, RecordFormat::Current);
    EXPECT_EQ(b.geoType(), GeoType::RoundedRect);
    EXPECT_EQ(b.cornerRadius(), 6.5f);
    EXPECT_EQ(b.roundedCorners(), 5u);
    EXPECT_EQ(b.paint().color, 0x11223344u);

    // Before the corner byte every corner is round: the byte left over is not read.
    ISimpleShape2d older("older");
    PlainRecordFile writing(RecordFormat::Current);
    MemStorage out;
    a.Write(writing, out);
    std::string bytes = out.buffer();
    // The corner mask is the last byte of the record, so dropping it gives the older form.
    bytes.pop_back();
    MemStorage in(bytes, false);
    // Two compact numbers stand before the part that Read takes, so they are consumed here first.
    in.readCompactUInt();
    in.readCompactUInt();
    PlainRecordFile reading(0x90016);
    older.Read(reading, in);
    // The source had 5, so 15 can only come from the default for older records. Ending exactly at
    // the end of the data shows that nothing was skipped or read beyond it.
    EXPECT_EQ(older.roundedCorners(), 15u);
    EXPECT_EQ(in.position(), in.size());

    // Up to 0x8000E the visual flags say whether pen and paint show.
    ISimpleShape2d flags("flags");
    flags.setGeoType(GeoType::Ellipse);
    flags.setBaseflags(static_cast<std::uint16_t>(flags.baseflags() & ~ShapeVisualFlag::Fill));
    ISimpleShape2d old("old");
    // The Fill flag was cleared, so the paint comes back with alpha 0, while the pen keeps full
    // alpha.
    copyRecord(flags, old, kShapeAlphaFromFlags);
    EXPECT_EQ(old.paint().color >> 24, 0u);
    EXPECT_EQ(old.pen().color >> 24, 0xFFu);
}

} // namespace
