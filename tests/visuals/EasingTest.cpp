// Easing equations against an independent python evaluation; Bézier samples
// and points; split, bounds, parameter search and ray crossings of cubic segments.
#include "support/ScriptCache.h"
#include "visuals/Easing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

namespace {
using namespace TW;

// Checks evaluateEasing, BezierCurve and the cubic segment functions against answers reached
// another way: a script's output, polynomials written out in double precision, or dense sampling.
// An easing call takes a code, the time, the start value, the change and the duration. A
// BezierCurve keeps the list made by its last sample call and valueAt reads from it, so the order
// of those calls matters. The cubic tests share bulge as a segment and pointAt as the reference
// evaluation.
TEST(Easing, EveryCodeAsTheReferenceEvaluatesIt)
{
    const std::string out =
        TWTest::cachedScriptOutput(std::string(TW_TEST_SOURCE_DIR) + "/easing_reference.py");
    std::istringstream lines(out);
    unsigned code = 0;
    double t = 0, b = 0, c = 0, d = 0, want = 0;
    int cases = 0;
    // Extraction stops at the end of the text and equally at the first malformed number, so broken
    // script output would end the loop quietly; the count after it catches that.
    while (lines >> code >> t >> b >> c >> d >> want) {
        const double got = evaluateEasing(code, t, b, c, d);
        SCOPED_TRACE("code " + std::to_string(code) + " t " + std::to_string(t) + " d " + std::to_string(d));
        // Code 0 and codes past Last answer exactly 0, whatever b and c are; the reference's own
        // value is not consulted for them.
        if (code == 0 || code > Easing::Last)
            EXPECT_EQ(got, 0.0);
        else
            EXPECT_NEAR(got, want, 1e-12 * std::max(1.0, std::fabs(want)));
        ++cases;
    }
    EXPECT_EQ(cases, 2 * 44 * 4);
}

TEST(Easing, EndsSineTwinsAndTheElasticStart)
{
    for (unsigned code = 1; code <= Easing::Last; ++code) {
        if (code >= 30 && code <= 33)
            continue;
        SCOPED_TRACE(code);
        // With b = 2 and c = 5 the value runs from 2 to b + c = 7 over 400 units of time.
        EXPECT_NEAR(evaluateEasing(code, 0.0, 2.0, 5.0, 400.0), 2.0, 1e-9);
        EXPECT_NEAR(evaluateEasing(code, 400.0, 2.0, 5.0, 400.0), 7.0, 1e-9);
    }
    // The two codes must agree bit for bit, hence no tolerance.
    for (double t : {0.0, 13.0, 77.7, 200.0})
        EXPECT_EQ(evaluateEasing(26, t, 1.0, 9.0, 200.0), evaluateEasing(28, t, 1.0, 9.0, 200.0));
    // No shortcut at t = 0: about c/1000 away from b.
    const double start = evaluateEasing(Easing::ElasticIn, 0.0, 0.0, 1.0, 1.0);
    EXPECT_NE(start, 0.0);
    EXPECT_LT(std::fabs(start), 2e-3);
    // In the well-known bounce formula 0.5 lies in the second arc: 7.5625 * (0.5 - 1.5 / 2.75)^2 +
    // 0.75 = 0.765625.
    EXPECT_EQ(evaluateEasing(Easing::BounceOut, 0.5, 0.0, 1.0, 1.0), 0.765625);
    EXPECT_EQ(EasingFunction{Easing::Linear}(250.0, 0.0, 100.0, 1000.0), 25.0);
}

TEST(Bezier, FactorialsAreClampedToTheTable)
{
    BezierCurve curve;
    // A negative argument gives 1, as 0! does, and one past 32 gives the value for 32.
    EXPECT_EQ(curve.factorial(-3), 1.0);
    EXPECT_EQ(curve.factorial(5), 120.0);
    EXPECT_EQ(curve.factorial(40), curve.factorial(32));
    EXPECT_DOUBLE_EQ(curve.factorial(32), 2.631308369336935e35);
    EXPECT_EQ(curve.binomial(5, 2), 10.0);
    EXPECT_DOUBLE_EQ(curve.bernstein(3, 1, 0.5), 0.375);
    // At either end a factor becomes 0 to the power 0 and has to count as 1; otherwise the curve
    // would miss its first and last points.
    EXPECT_EQ(curve.bernstein(3, 3, 1.0), 1.0);
    EXPECT_EQ(curve.bernstein(3, 0, 0.0), 1.0);
}

TEST(Bezier, TwentySixSamplesEndExactlyOnTheLastPoint)
{
    const std::vector<FloatPoint> points{{0.0f, 10.0f}, {30.0f, 90.0f}, {70.0f, -40.0f}, {100.0f, 20.0f}};
    BezierCurve curve;
    const auto& samples = curve.sample(points, 26);
    ASSERT_EQ(samples.size(), 26u);
    double s = 0.0;
    // The parameter is summed step by step and not computed as i * 0.04, because t is compared
    // exactly and the two can differ in rounding.
    for (std::size_t i = 0; i < samples.size(); ++i, s += 0.04) {
        // Twenty-five additions of 0.04 need not give exactly 1, so the last sample is pinned to
        // 1.0.
        const double u = i + 1 == samples.size() ? 1.0 : s;
        EXPECT_EQ(samples[i].t, u);
        // The cubic in double precision, written out.
        const double v = 1.0 - u;
        const double x = v * v * v * 0 + 3 * v * v * u * 30 + 3 * v * u * u * 70 + u * u * u * 100;
        const double y = v * v * v * 10 + 3 * v * v * u * 90 + 3 * v * u * u * -40 + u * u * u * 20;
        EXPECT_NEAR(samples[i].x, x, 1e-4);
        EXPECT_NEAR(samples[i].y, y, 1e-4);
    }
    EXPECT_EQ(samples.back().x, 100.0f);
    EXPECT_EQ(samples.back().y, 20.0f);

    // 0.5 falls midway between sample 12 (0.48) and sample 13 (0.52), so the answer is the mean of
    // those two and not a fresh evaluation of the polynomial.
    const FloatPoint mid = curve.valueAt(0.5);
    EXPECT_FLOAT_EQ(mid.x, (samples[12].x + samples[13].x) / 2.0f);
    EXPECT_FLOAT_EQ(mid.y, (samples[12].y + samples[13].y) / 2.0f);
    EXPECT_EQ(curve.valueAt(-1.0), (FloatPoint{0.0f, 10.0f}));
    EXPECT_EQ(curve.valueAt(2.0), (FloatPoint{100.0f, 20.0f}));
    EXPECT_EQ(curve.valueAt(samples[5].t), (FloatPoint{samples[5].x, samples[5].y}));

    // A single sample sits at t = 0: the start takes precedence over pinning the last sample to 1.
    EXPECT_EQ(curve.sample(points, 1).size(), 1u);
    EXPECT_EQ(curve.samples()[0].t, 0.0);
    // After sampling nothing, valueAt has no list to read and returns a default point.
    EXPECT_TRUE(curve.sample(points, 0).empty());
    EXPECT_EQ(curve.valueAt(0.3), (FloatPoint{}));
}

// An S-shaped segment, symmetric about (50, 0). Its y is 120t(1 - t)(1 - 2t), so it leaves the
// chord on both sides and crosses it at t = 0.5.
CubicSegment bulge()
{
    return CubicSegment{{{0.0f, 0.0f}, {10.0f, 40.0f}, {90.0f, -40.0f}, {100.0f, 0.0f}}};
}

// Evaluates the Bernstein form in double and rounds to float once at the end, which keeps its own
// error below the tolerances used with it.
FloatPoint pointAt(const CubicSegment& s, double t)
{
    const double v = 1.0 - t;
    return {static_cast<float>(v * v * v * s.p[0].x + 3 * v * v * t * s.p[1].x + 3 * v * t * t * s.p[2].x +
                               t * t * t * s.p[3].x),
            static_cast<float>(v * v * v * s.p[0].y + 3 * v * v * t * s.p[1].y + 3 * v * t * t * s.p[2].y +
                               t * t * t * s.p[3].y)};
}

TEST(Cubic, SplitHalvesMeetOnTheCurve)
{
    CubicSegment left;
    CubicSegment right;
    splitCubic(bulge(), 0.25, left, right);
    const FloatPoint at = pointAt(bulge(), 0.25);
    EXPECT_NEAR(left.p[3].x, at.x, 1e-4);
    EXPECT_NEAR(left.p[3].y, at.y, 1e-4);
    // The halves must share identical floats here; a point that was merely close would leave a gap
    // between them.
    EXPECT_EQ(left.p[3], right.p[0]);
    EXPECT_EQ(left.p[0], bulge().p[0]);
    EXPECT_EQ(right.p[3], bulge().p[3]);
    // The right half covers 0.25 to 1, so its middle is 0.25 + 0.5 * 0.75 = 0.625 on the whole
    // curve.
    const FloatPoint inRight = pointAt(right, 0.5);
    const FloatPoint whole = pointAt(bulge(), 0.625);
    EXPECT_NEAR(inRight.x, whole.x, 1e-3);
    EXPECT_NEAR(inRight.y, whole.y, 1e-3);
}

TEST(Cubic, BoundsMatchDenseSampling)
{
    // The third segment is a straight line with evenly spaced points: its derivative is constant,
    // so there is no interior extreme and the ends alone give the box.
    for (const CubicSegment& s : {bulge(), CubicSegment{{{5.0f, 5.0f}, {-20.0f, 0.0f}, {0.0f, 30.0f}, {8.0f, 9.0f}}},
                                  CubicSegment{{{0.0f, 0.0f}, {1.0f, 1.0f}, {2.0f, 2.0f}, {3.0f, 3.0f}}}}) {
        // Starts inside out, so the first sampled point sets all four sides.
        FRect dense{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                    std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest()};
        for (int i = 0; i <= 20000; ++i) {
            const FloatPoint p = pointAt(s, i / 20000.0);
            dense.left = std::min(dense.left, p.x);
            dense.top = std::min(dense.top, p.y);
            dense.right = std::max(dense.right, p.x);
            dense.bottom = std::max(dense.bottom, p.y);
        }
        const FRect box = cubicBounds(s);
        EXPECT_NEAR(box.left, dense.left, 1e-3);
        EXPECT_NEAR(box.top, dense.top, 1e-3);
        EXPECT_NEAR(box.right, dense.right, 1e-3);
        EXPECT_NEAR(box.bottom, dense.bottom, 1e-3);
    }
    // Larger than the ends' box, smaller than the control points' box.
    const FRect box = cubicBounds(bulge());
    // The extremes of y are about 11.55 on either side of 0, near t = 0.21 and t = 0.79.
    EXPECT_LT(box.top, 0.0f);
    EXPECT_GT(box.bottom, 0.0f);
    EXPECT_GT(box.top, -40.0f);
    EXPECT_LT(box.bottom, 40.0f);
}

TEST(Cubic, ParameterOfAPointAndHostileSegments)
{
    const CubicSegment s = bulge();
    EXPECT_NEAR(findCubicParameter(s, 0.0f, 0.0f, 1.0f), 0.0f, 0.05f);
    const FloatPoint at = pointAt(s, 0.3);
    EXPECT_NEAR(findCubicParameter(s, at.x, at.y, 0.01f), 0.3f, 0.01f);
    const CubicSegment shortOne{{{0.0f, 0.0f}, {1.0f, 0.0f}, {2.0f, 0.0f}, {3.0f, 0.0f}}};
    // The point is 10 units off a line along y = 0, beyond the tolerance of 1; -1 stands for not
    // found.
    EXPECT_EQ(findCubicParameter(shortOne, 1.5f, 10.0f, 1.0f), -1.0f);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const CubicSegment& bad : {CubicSegment{{{nan, 0.0f}, {1.0f, 1.0f}, {2.0f, 2.0f}, {3.0f, 3.0f}}},
                                    CubicSegment{{{0.0f, 0.0f}, {1.0f, inf}, {2.0f, 2.0f}, {3.0f, 3.0f}}}}) {
        // A NaN or infinite coordinate must give not found, and the crossing count must leave the
        // flag as it was.
        EXPECT_EQ(findCubicParameter(bad, 1.0f, 1.0f, 1.0f), -1.0f);
        bool inside = false;
        cubicRayCrossings(bad, -5.0f, 1.0f, 0.5f, inside);
        EXPECT_FALSE(inside);
    }
    // The point is exactly the segment's start, yet a tolerance of 0 or less finds nothing.
    EXPECT_EQ(findCubicParameter(s, 0.0f, 0.0f, 0.0f), -1.0f);
    EXPECT_EQ(findCubicParameter(s, 0.0f, 0.0f, -1.0f), -1.0f);
    // A tolerance far below the floats' resolution ends by depth, not by a hang.
    EXPECT_EQ(findCubicParameter(CubicSegment{{{1e6f, 1e6f}, {2e6f, 3e6f}, {4e6f, -1e6f}, {5e6f, 1e6f}}}, 1.5e6f,
                                 1.5e6f, 1e-30f),
              -1.0f);
}

TEST(Cubic, RayCrossingsOfAClosedShape)
{
    // A lens: the bulge over the top and its mirror back underneath.
    const CubicSegment top{{{0.0f, 0.0f}, {30.0f, -40.0f}, {70.0f, -40.0f}, {100.0f, 0.0f}}};
    // Runs back from (100, 0) to (0, 0), sharing both ends with top, so the two segments form a
    // closed outline.
    const CubicSegment bottom{{{100.0f, 0.0f}, {70.0f, 40.0f}, {30.0f, 40.0f}, {0.0f, 0.0f}}};
    struct Case {
        float x, y;
        bool inside;
    };
    // At x = 50 the outline lies at y = -30 and y = 30, so 29 is inside and 35 is not. The point
    // at y = 0 is level with both joints, where a crossing counted by both segments would cancel
    // out.
    for (const Case& c : {Case{50.0f, 0.0f, true}, Case{50.0f, -25.0f, true}, Case{50.0f, 29.0f, true},
                          Case{-10.0f, 5.0f, false}, Case{50.0f, 35.0f, false}, Case{120.0f, 0.5f, false},
                          Case{-10.0f, 50.0f, false}}) {
        // Both calls work on one flag, so the second carries on from the first's result; clearing
        // it in between would judge the bottom segment alone.
        bool inside = false;
        cubicRayCrossings(top, c.x, c.y, 0.01f, inside);
        cubicRayCrossings(bottom, c.x, c.y, 0.01f, inside);
        EXPECT_EQ(inside, c.inside) << c.x << "," << c.y;
    }
}

} // namespace
