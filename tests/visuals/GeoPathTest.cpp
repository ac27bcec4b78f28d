// Geometry paths (building, bounds, transforms, hit tests, the cursor, stored
// forms) and the custom shape that draws one.
#include "VisualsDoubles.h"
#include "assets/AssetError.h"
#include "graphics/IArtistCommune.h"
#include "scenegraph/NodeOwner.h"
#include "support/GraphicsDoubles.h"
#include "visuals/Easing.h"
#include "visuals/GeoPath2d.h"
#include "visuals/ICustomShape2d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {
using namespace VisualsTest;

// Builds paths out of operation bytes and one flat list of float operands, then checks what is
// derived from them: bounds, end points, point tests, the measuring cursor, the stored forms and
// the shape node that draws a path. Operands can be absolute points or offsets from the point
// before, and the functions that walk a path differ in which they take them for. Empty bounds are
// inverted, from kBig to -kBig, so the first point taken in sets all four sides. rawFloat and
// readPath serve the stored forms; customShape, rectanglePath and hitsShape serve the node tests.
constexpr float kBig = std::numeric_limits<float>::max();

// Gives the four bytes of a float with the lowest first. Shifting the bit pattern makes the order
// independent of the machine the test runs on.
std::string rawFloat(float f)
{
    unsigned char b[4];
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<unsigned char>(u >> (8 * i));
    return std::string(reinterpret_cast<char*>(b), 4);
}

// Reads a path from raw bytes. The path is returned even when read answers false, so a test can
// look at what was taken in up to that point; an exception from read passes through to the caller.
GeoPath2d readPath(const std::string& bytes, std::uint32_t version, bool* ok = nullptr)
{
    MemStorage in(bytes, false);
    GeoPath2d path;
    const bool good = path.read(in, version);
    if (ok)
        *ok = good;
    return path;
}

TEST(GeoPath, MoveAndLineBuildOperationsBoundsAndEnds)
{
    GeoPath2d empty;
    EXPECT_EQ(empty.bounds(), (FRect{kBig, kBig, -kBig, -kBig}));

    GeoPath2d path;
    path.moveTo(1, 2);
    path.lineTo(5, -3);
    EXPECT_EQ(path.ops(), "Ml");
    // M and l take two operands each, stored in order of the calls. The bounds and the current
    // point treat them as absolute positions.
    EXPECT_EQ(path.data(), (std::vector<float>{1, 2, 5, -3}));
    EXPECT_EQ(path.bounds(), (FRect{1, -3, 5, 2}));
    EXPECT_EQ(path.start(), (FloatPoint{1, 2}));
    EXPECT_EQ(path.current(), (FloatPoint{5, -3}));
    path.clear();
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(path, GeoPath2d());
}

TEST(GeoPath, RelativePointsOffsetAndBackToPoints)
{
    const std::vector<FloatPoint> points{{0, 0}, {10, 0}, {10, 10}};
    GeoPath2d path;
    path.fromPoints(points, true);
    // In relative form a point is stored as its difference from the one before: (10, 10) - (10, 0)
    // = (0, 10).
    EXPECT_EQ(path.data(), (std::vector<float>{0, 0, 10, 0, 0, 10}));
    std::vector<FloatPoint> back;
    path.toPoints(back, true);
    EXPECT_EQ(back, points);
    // Without the relative flag the operands come back as they are stored, not summed up.
    path.toPoints(back, false);
    EXPECT_EQ(back, (std::vector<FloatPoint>{{0, 0}, {10, 0}, {0, 10}}));

    path.offset(5, 5);
    // Only the first pair moves. The others are differences, so they carry the shift along; adding
    // it to them as well would move the last point by 15 instead of 5.
    EXPECT_EQ(path.data(), (std::vector<float>{5, 5, 10, 0, 0, 10}));
    EXPECT_EQ(path.start(), (FloatPoint{5, 5}));
    path.toPoints(back, true);
    EXPECT_EQ(back, (std::vector<FloatPoint>{{5, 5}, {15, 5}, {15, 15}}));

    GeoPath2d none;
    // An empty list must not leave behind a lone move.
    none.fromPoints({}, false);
    EXPECT_TRUE(none.empty());
    // Arcs and ellipses give no points.
    none.moveTo(1, 1);
    none.arc(0, 0, 4, 4, 0, 90);
    none.ellipse(0, 0, 2, 2);
    none.toPoints(back, false);
    EXPECT_EQ(back, (std::vector<FloatPoint>{{1, 1}}));
}

TEST(GeoPath, TransformedCubicBoundsAreTheCurvesOwn)
{
    GeoPath2d path;
    path.moveTo(0, 0);
    // cubicTo takes the end point first and then the two control points, so the segment is (0, 0),
    // (10, 80), (90, -80), (100, 0).
    path.cubicTo(100, 0, 10, 80, 90, -80);
    AffineTransform2D m;
    m.rotate(30);
    m.scale(1.5f, 0.5f);
    // The translation is multiplied on the left and therefore acts last, unaffected by the
    // rotation and the scale.
    m = AffineTransform2D::translation(7, -3) * m;
    path.transform(m);

    // The curve itself, densely sampled after the transform.
    FloatPoint p0{0, 0}, p1{10, 80}, p2{90, -80}, p3{100, 0};
    for (FloatPoint* p : {&p0, &p1, &p2, &p3})
        m.transformInPlace(*p);
    FRect sampled{kBig, kBig, -kBig, -kBig};
    for (int i = 0; i <= 20000; ++i) {
        const double t = i / 20000.0, u = 1 - t;
        const double x = u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x;
        const double y = u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y;
        sampled = {std::min(sampled.left, float(x)), std::min(sampled.top, float(y)), std::max(sampled.right, float(x)),
                   std::max(sampled.bottom, float(y))};
    }
    // The control points stretch further; the bounds take them in too.
    const FRect b = path.bounds();
    // These checks are one-sided, since the bounds may be larger than the curve but must never cut
    // it off; 0.01 allows for float rounding.
    EXPECT_LE(b.left, sampled.left + 0.01f);
    EXPECT_LE(b.top, sampled.top + 0.01f);
    EXPECT_GE(b.right, sampled.right - 0.01f);
    EXPECT_GE(b.bottom, sampled.bottom - 0.01f);
    // The remembered end points must be transformed together with the operands, or anything added
    // or closed afterwards would start from the old place.
    EXPECT_EQ(path.current(), p3);
    EXPECT_EQ(path.start(), p0);

    // The exact cubic bounds on their own, against the same sampling.
    const FRect exact = cubicBounds(CubicSegment{{p0, p1, p2, p3}});
    EXPECT_NEAR(exact.left, sampled.left, 0.05);
    EXPECT_NEAR(exact.top, sampled.top, 0.05);
    EXPECT_NEAR(exact.right, sampled.right, 0.05);
    EXPECT_NEAR(exact.bottom, sampled.bottom, 0.05);

    // Arcs and ellipses move only their corner; the size stays.
    GeoPath2d e;
    e.ellipse(10, 10, 4, 6);
    e.transform(AffineTransform2D(2, 0, 1, 0, 2, 1));
    // The matrix maps x to 2x + 1 and y to 2y + 1, so the corner 10 becomes 21 while the size
    // remains 4 by 6.
    EXPECT_EQ(e.data(), (std::vector<float>{21, 21, 4, 6}));
    EXPECT_EQ(e.bounds(), (FRect{21, 21, 25, 27}));
}

TEST(GeoPath, InsideAndNearAtASquareAndACurve)
{
    // The four points end at (0, 10), so the left side exists only as the closing edge.
    GeoPath2d square; // open: the closing edge comes from start and current
    square.fromPoints({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, false);
    GeoPath2d curve; // a cap: the cubic bulges upward from (0,0) to (100,0)
    curve.moveTo(0, 0);
    // At t = 0.5 the cap reaches its top at (50, -75), as 0.75 * -100 = -75.
    curve.cubicTo(100, 0, 0, -100, 100, -100);
    // closed decides whether the edge from the last point back to the first takes part. The near
    // test allows a distance of 3, so (50, 2) is near the chord y = 0 when closed and near nothing
    // when open. (-1, 5) is only 1 away from the closing edge, but a vertical edge never counts as
    // near.
    struct Case {
        const GeoPath2d* path;
        FloatPoint p;
        bool closed;
        bool inside;
        bool near;
    } cases[] = {
        {&square, {5, 5}, true, true, false},
        {&square, {5, 5}, false, true, false},   // the ray still crosses the right edge
        {&square, {15, 5}, true, false, false},
        {&square, {5, 1}, true, true, true},
        {&square, {5, 9.5f}, false, true, true},   // near the top edge
        {&square, {-1, 5}, true, false, false},    // the closing edge is vertical
        {&curve, {50, -40}, true, true, false},
        {&curve, {50, 10}, true, false, false},
        {&curve, {50, -75}, true, false, true},    // on the curve
        {&curve, {50, 2}, true, false, true},      // near the closing chord
        {&curve, {50, 2}, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p.x << "," << c.p.y << (c.closed ? " closed" : " open"));
        EXPECT_EQ(c.path->pointInPath(c.p, c.closed, 4), c.inside);
        EXPECT_EQ(c.path->nearPath(c.p, c.closed, 3), c.near);
    }
}

TEST(GeoPath, CursorMeasuresStepsAndAngles)
{
    // Zero steps give length 0 instead of a division by zero.
    EXPECT_EQ(cubicLength({0, 0}, {1, 1}, {2, 2}, {3, 3}, 0), 0.0f);
    EXPECT_NEAR(cubicLength({0, 0}, {10, 0}, {20, 0}, {30, 0}, 10), 30.0f, 1e-4);
    // A quarter-circle-like cubic: longer than its chord, shorter than its control polygon.
    const float arc = cubicLength({0, 0}, {0, 55}, {45, 100}, {100, 100}, 10);
    // The chord measures about 141.42 and the control polygon 55 + 63.64 + 55 = 173.64, and the
    // length of a cubic lies between the two.
    EXPECT_GT(arc, 141.5f);
    EXPECT_LT(arc, 200.0f);

    GeoPath2d path; // relative operands
    path.moveTo(1, 1);
    path.lineTo(3, 4);
    path.quadTo(10, 0, 5, 5);
    path.cubicTo(30, 0, 10, 0, 20, 0);
    path.ellipse(0, 0, 5, 5);
    GeoPathCursor cursor(&path);
    FloatPoint at;
    std::vector<float> lengths, angles;
    for (; !cursor.atEnd(); cursor.next()) {
        // The angle is that of the operation under the cursor, so it is read before next moves on.
        // advanceMeasured moves the point, not the cursor.
        angles.push_back(cursor.segmentAngle());
        lengths.push_back(cursor.advanceMeasured(at));
    }
    EXPECT_EQ(lengths, (std::vector<float>{0, 5, 0, 30, 0}));
    // 57.295776 is 180 / pi: the cursor answers in degrees.
    EXPECT_FLOAT_EQ(angles[1], std::atan2(4.0f, 3.0f) * 57.295776f);
    EXPECT_EQ(angles[2], 0.0f);
    EXPECT_EQ(angles[3], 0.0f);
    // 'q' moves nothing when measured, but advance steps over it.
    EXPECT_EQ(at, (FloatPoint{34, 5}));
    // The second walk needs a rewind and a fresh point. Its offsets sum to 1 + 3 + 10 + 30 = 44 in
    // x; the 10 of the q is what the measured walk left out.
    FloatPoint walked;
    for (cursor.rewind(); !cursor.atEnd(); cursor.next())
        cursor.advance(walked);
    EXPECT_EQ(walked, (FloatPoint{44, 5}));
}

TEST(GeoPath, UnknownOperationBytesTakeNoOperands)
{
    MemStorage out;
    out.writeCompactUInt(4);
    // The length is given because the operations contain a zero byte, at which a plain C string
    // would end.
    out.write("M\0zl", 4);
    out.writeCompactUInt(4);
    for (float f : {1.0f, 2.0f, 3.0f, 4.0f})
        out.write(rawFloat(f).data(), 4);
    for (int i = 0; i < 4; ++i)
        out << 0.0f;
    const GeoPath2d path = readPath(out.buffer(), RecordFormat::Current);
    // Reading takes the l operands (3, 4) as an absolute point, while the cursor adds them to (1,
    // 2) and arrives at (4, 6). Were an operand used up by the zero byte or the z, both answers
    // would change.
    EXPECT_EQ(path.current(), (FloatPoint{3, 4}));
    GeoPathCursor cursor(&path);
    FloatPoint p;
    int steps = 0;
    for (; !cursor.atEnd(); cursor.next(), ++steps)
        cursor.advance(p);
    EXPECT_EQ(steps, 4);
    EXPECT_EQ(p, (FloatPoint{4, 6}));
}

TEST(PointList, EqualityAndTheIntegerEvenOddRule)
{
    EXPECT_TRUE(pointsEqual({{1, 2}}, {{1, 2}}));
    EXPECT_FALSE(pointsEqual({{1, 2}}, {{1, 2}, {1, 2}}));
    EXPECT_FALSE(pointsEqual({{1, 2}}, {{1, 3}}));
    const std::vector<IPoint> square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    struct {
        IPoint p;
        bool inside;
    } cases[] = {{{5, 5}, true}, {{10, 5}, false}, {{0, 5}, true}, {{5, 10}, false}, {{-1, 5}, false}, {{5, 0}, true}};
    for (const auto& c : cases)
        EXPECT_EQ(pointInPolygon(c.p, square), c.inside) << c.p.x << "," << c.p.y;
    EXPECT_FALSE(pointInPolygon({0, 0}, {}));
}

// --- Stored forms.

TEST(GeoPathStored, CurrentFormRoundTripsAndAnEmptyPathWritesTwoZeros)
{
    GeoPath2d empty;
    MemStorage out;
    empty.write(out);
    // The two zeros are the counts of operations and operands, one byte apiece; the bounds follow
    // as four floats.
    EXPECT_EQ(out.buffer().substr(0, 2), std::string("\0\0", 2));
    EXPECT_EQ(out.buffer().size(), 2u + 16u);

    GeoPath2d path;
    path.moveTo(1.5f, -2);
    path.cubicTo(10, 10, 2, 3, 4, 5);
    path.arc(0, 0, 10, 10, 45, 90);
    MemStorage written;
    path.write(written);
    // The operands are raw little-endian floats right after the operations.
    EXPECT_EQ(written.buffer().substr(1, 3), "Mca");
    // Byte 0 holds the operation count, bytes 1 to 3 the operations and byte 4 the operand count,
    // 2 + 6 + 6 = 14, which puts the first float at byte 5.
    EXPECT_EQ(written.buffer().substr(5, 4), rawFloat(1.5f));
    const GeoPath2d back = readPath(written.buffer(), RecordFormat::Current);
    EXPECT_EQ(back, path);
}

TEST(GeoPathStored, LegacyRecordsAndIntegerBounds)
{
    // An old record is nine bytes long: the operation and one point.
    const auto record = [](char op, float x, float y) { return std::string(1, op) + rawFloat(x) + rawFloat(y); };
    const auto legacy = [](const std::string& records, bool intBounds) {
        MemStorage out;
        out.writeCompactUInt(7); // ignored
        // This is the size in bytes, not the number of records; the bounds follow right after that
        // many bytes.
        out.writeCompactUInt(static_cast<std::uint32_t>(records.size()));
        out.write(records.data(), records.size());
        if (intBounds)
            for (int v : {-1, 2, 30, 40})
                out.writeCompactInt(v);
        else
            out << 1.0f << 2.0f << 3.0f << 4.0f;
        return out.buffer();
    };
    bool ok = false;
    GeoPath2d path = readPath(legacy(record('M', 1, 2) + record('l', 5, 6), false), 0x90027, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(path.ops(), "Ml");
    // Recomputed from the points, the bounds would be 1, 2, 5, 6, so the stored ones have been
    // taken over unchanged.
    EXPECT_EQ(path.bounds(), (FRect{1, 2, 3, 4})); // as stored
    EXPECT_EQ(path.current(), (FloatPoint{5, 6}));

    // The nine zero bytes make one whole record whose operation is 0. The l behind it is dropped,
    // but its bytes must still be skipped, or the integer bounds would be read from the wrong
    // place.
    path = readPath(legacy(record('M', 1, 2) + std::string(9, '\0') + record('l', 9, 9), true), 0x8000D, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(path.ops(), "M"); // a zero byte ends the list
    EXPECT_EQ(path.bounds(), (FRect{-1, 2, 30, 40}));

    // A cubic does not fit into a one-point record. Reading answers false and keeps the operations
    // before it.
    path = readPath(legacy(record('M', 1, 2) + record('c', 5, 6), false), 0x90027, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(path.ops(), "M");
    // Three bytes are left where a record needs nine.
    path = readPath(legacy(record('M', 1, 2) + "l12", false), 0x90027, &ok);
    EXPECT_FALSE(ok);
}

TEST(GeoPathStored, CountsBeyondTheBytesAndShortOperandsAreCorrupt)
{
    // True only for an IException with the code CorruptFile. Reading without an exception gives
    // false, and exceptions of other types escape and fail the test.
    const auto corrupt = [](const std::string& bytes, std::uint32_t version) {
        try {
            (void)readPath(bytes, version);
        } catch (const IException& e) {
            return e.code() == AssetError::CorruptFile;
        }
        return false;
    };
    MemStorage hugeOps;
    hugeOps.writeCompactUInt(1000000);
    EXPECT_TRUE(corrupt(hugeOps.buffer(), RecordFormat::Current));
    MemStorage hugeData;
    hugeData.writeCompactUInt(0);
    // 2^30 floats would take 2^32 bytes, a product that wraps to 0 in 32 bits, so comparing such a
    // product with the bytes left would let the count through.
    hugeData.writeCompactUInt(1u << 30);
    hugeData << 0.0f << 0.0f;
    EXPECT_TRUE(corrupt(hugeData.buffer(), RecordFormat::Current));
    MemStorage shortData; // 'l' needs two operands
    shortData.writeCompactUInt(2);
    shortData.write("Ml", 2);
    shortData.writeCompactUInt(3);
    // Three operands and four bounds values: the bytes suffice for both counts, so the error shows
    // only when the operations' needs, 2 + 2, are compared with the 3 operands.
    for (int i = 0; i < 3 + 4; ++i)
        shortData << 0.0f;
    EXPECT_TRUE(corrupt(shortData.buffer(), RecordFormat::Current));
    MemStorage hugeLegacy;
    hugeLegacy.writeCompactUInt(0);
    hugeLegacy.writeCompactUInt(900000);
    EXPECT_TRUE(corrupt(hugeLegacy.buffer(), 0x90000));
}

// --- Custom shapes.

class PathRecorder : public TWTest::RecordingRenderer2d {
public:
    using RecordingRenderer2d::RecordingRenderer2d;
    // Notes a call as one journal line. Pen and paint appear as 1 or 0 for given or null, and a
    // missing transform as -1,-1, so the tests can compare whole strings.
    void drawPath(const GeoPathView& path, bool closed, const AffineTransform2D* transform, const IPenAttributes* pen,
                  const IBrushAttributes* paint) override
    {
        note(formatString(128, "drawPath %s%s pen=%d paint=%d t=%g,%g", std::string(path.ops).c_str(),
                          closed ? " closed" : "", pen != nullptr, paint != nullptr,
                          transform ? double(transform->tx) : -1.0, transform ? double(transform->ty) : -1.0));
    }
};

// Builds a shape with its location and path and updates its bounds once, so rectangles and hit
// tests have current values. The caller has to take the node over; the tests give it to a
// NodeOwner at once.
ICustomShape2d* customShape(FloatPoint location, const GeoPath2d& path)
{
    auto* s = new ICustomShape2d("custom");
    s->setLocation(location, false);
    s->setPath(path);
    UpdateFrame frame;
    s->updateBounds(frame);
    return s;
}

// Gives three lines after the move and no edge back to the start; closing the outline is left to
// the shape's own flag.
GeoPath2d rectanglePath(float w, float h)
{
    GeoPath2d p;
    p.fromPoints({{0, 0}, {w, 0}, {w, h}, {0, h}}, false);
    return p;
}

// True only when the hit is reported for this very node and not for some other one.
bool hitsShape(ISceneGNode& node, float x, float y)
{
    HitTestResult result;
    return node.HitTest(HitPoint{x, y, 0}, result) && result.hit == &node;
}

TEST(CustomShape, RectangleFollowsLocationAndPathBounds)
{
    auto* s = customShape({100, 100}, rectanglePath(10, 20));
    NodeOwner owner(s);
    // The path stays in its own coordinates, 0 to 10 and 0 to 20, and the location is added to its
    // bounds.
    EXPECT_EQ(s->getRect(0), (FRect{100, 100, 110, 120}));
    EXPECT_EQ(s->getLocation(), (FloatPoint{100, 100}));
    // Screen bounds grow by the pen margin (width 1: 2 pixels).
    EXPECT_EQ(s->getScreenRect(), (IRect{98, 98, 112, 122}));
    s->setLocation({110, 100}, false);
    EXPECT_EQ(s->getRect(0), (FRect{110, 100, 120, 120}));
    EXPECT_EQ(s->path(), rectanglePath(10, 20)); // the path stays
    EXPECT_TRUE(s->getShapeClosed());
}

TEST(CustomShape, SettingTheRectangleScalesThePath)
{
    GeoPath2d level;
    level.moveTo(0, 5);
    level.lineTo(10, 5);
    auto* s = customShape({0, 0}, level);
    NodeOwner owner(s);
    // Without a pen the whole rectangle is available to the path: x grows by 40 / 10 = 4 and the
    // level line moves to the middle of 30.
    s->pen().width = 0;
    s->setRect({0, 0, 40, 30}, false);
    EXPECT_EQ(s->path().data(), (std::vector<float>{0, 15, 40, 15})); // sy stays 1, centred
    EXPECT_EQ(s->getRect(0), (FRect{0, 0, 40, 30}));

    auto* box = customShape({0, 0}, rectanglePath(10, 10));
    NodeOwner boxOwner(box);
    box->pen().width = 2;
    box->setRect({0, 0, 22, 12}, false);
    // Half the pen width stays free on each side, so the path gets 20 by 10 starting at (1, 1).
    EXPECT_EQ(box->path().bounds(), (FRect{1, 1, 21, 11}));
    box->setRect({5, 5, 1, 1}, false); // inverted: nothing
    EXPECT_EQ(box->path().bounds(), (FRect{1, 1, 21, 11}));
}

TEST(CustomShape, HitsInsideWhenFilledAndOnTheOutlineWithAPen)
{
    auto* s = customShape({100, 100}, rectanglePath(40, 40));
    NodeOwner owner(s);
    // The top byte of a colour is its alpha, and 0 there switches off the fill or the outline. The
    // points are given in scene coordinates, with the shape covering 100 to 140 both ways.
    struct Case {
        std::uint32_t paint, pen;
        bool closed;
        FloatPoint p;
        bool hit;
    } cases[] = {
        {0xFFFFFFFF, 0xFF000000, true, {120, 120}, true},
        {0x00FFFFFF, 0xFF000000, true, {120, 120}, false},
        {0x00FFFFFF, 0xFF000000, true, {120, 101}, true},   // near the outline
        {0x00FFFFFF, 0xFF000000, true, {101, 120}, false},  // a vertical edge is never near
        {0xFFFFFFFF, 0xFF000000, false, {120, 120}, false}, // open: no inside
        {0xFFFFFFFF, 0x00000000, true, {101, 120}, true},   // inside the fill
        {0x00FFFFFF, 0x00000000, true, {101, 120}, false},
        {0x00FFFFFF, 0xFF000000, true, {120, 139}, true},   // the closing edge counts (horizontal)
        {0x00FFFFFF, 0xFF000000, false, {120, 139}, true},  // open: the last edge is still a line
    };
    for (const Case& c : cases) {
        // Each case sets the paint, the pen and the closed flag anew, as all of them run on the
        // same node.
        s->paint().color = c.paint;
        s->pen().color = c.pen;
        s->setShapeClosed(c.closed);
        EXPECT_EQ(hitsShape(*s, c.p.x, c.p.y), c.hit) << c.p.x << "," << c.p.y << " paint " << std::hex << c.paint;
    }
}

TEST(CustomShape, DrawsThePathThroughItsTransform)
{
    // Declared before the recorder that writes into it through a pointer, so it is destroyed after
    // it.
    TWTest::Journal journal;
    auto recorder = CountedPointer<PathRecorder>::adopt(new PathRecorder(&journal));
    IArtistCommune artist(PixelFormat::kPix32, nullptr);
    artist.addRenderer(recorder.get());
    auto* s = customShape({100, 50}, rectanglePath(10, 10));
    NodeOwner owner(s);
    DrawContext context(&artist, 3, 4);
    s->Draw(context);
    // The translation is the location plus the context's offset: 100 + 3 and 50 + 4.
    EXPECT_EQ(journal, (TWTest::Journal{"2d.beginDraw", "2d.drawPath Mlll closed pen=1 paint=1 t=103,54", "2d.endDraw"}));
    journal.clear();
    s->setShapeClosed(false);
    s->Draw(context);
    // An open path is not filled, so the brush arrives as null.
    EXPECT_EQ(journal[1], "2d.drawPath Mlll pen=1 paint=0 t=103,54");
    journal.clear();
    s->pen().color = 0x00000000;
    s->Draw(context);
    // The shape is still open and its pen now transparent, so there is nothing to draw and not
    // even beginDraw is called.
    EXPECT_TRUE(journal.empty());
}

TEST(CustomShape, StoredFormAndPathDataBlob)
{
    GeoPath2d curve;
    curve.moveTo(0, 0);
    curve.cubicTo(10, 10, 0, 5, 5, 10);
    auto* a = customShape({20, 30}, curve);
    NodeOwner ownerA(a);
    a->pen().width = 3;
    ICustomShape2d b("b");
    copyRecord(*a, b, RecordFormat::Current);
    // The location is stored apart from the path, so the operands come back without the 20 and 30
    // added.
    EXPECT_EQ(b.path(), a->path());
    EXPECT_EQ(b.getLocation(), (FloatPoint{20, 30}));
    EXPECT_EQ(b.pen().width16(), 3);

    PropertyValueList values;
    ASSERT_EQ(a->GetProperty(prop(PropId::PathData), values), 1);
    auto* c = new ICustomShape2d("c");
    Announcements parent(c);
    PropertyValueList set;
    set.add(prop(PropId::PathData), values[0].value);
    PropertyValueIter it = set.begin();
    // SetProperty returns the number of values it used.
    EXPECT_EQ(c->SetProperty(it, set.end()), 1);
    EXPECT_EQ(c->path(), a->path());
    EXPECT_NE(parent.joined().find("PathData"), std::string::npos);

    // A damaged blob leaves the path alone.
    PropertyValueList bad;
    // The single byte 5 ends before any path data could follow.
    bad.add(prop(PropId::PathData), IVariant(Blob{char(5)}));
    it = bad.begin();
    // The damaged value still counts as used, and no exception reaches the caller. The path must
    // be replaced only after the whole blob has been read.
    EXPECT_EQ(c->SetProperty(it, bad.end()), 1);
    EXPECT_EQ(c->path(), a->path());
}

} // namespace
