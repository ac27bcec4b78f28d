// The numeric helpers: the fast sine and cosine against Python's math, the
// intersection of two circles, and random integers from one replaceable source.
#include "foundation/ScopedInstall.h"
#include "support/Python.h"
#include "visuals/ISwitchNode.h"
#include "visuals/VisualNumerics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

namespace {
using namespace TW;

// Compares both functions with reference values at 10000 evenly spaced points, then checks inputs
// the sweep does not reach: exact zero, a very large angle, infinities and NaN.
TEST(VisualNumerics, FastSineAndCosineFollowPythonsMath)
{
    // Dividing by n - 1 puts samples on both ends, -20 and 20, about three full turns each way.
    // repr prints enough digits for each double to be read back unchanged.
    const std::string out = TWTest::runPython(R"(
import math
n = 10000
for i in range(n):
    x = -20.0 + 40.0 * i / (n - 1)
    print(repr(x), repr(math.sin(x)), repr(math.cos(x)))
)");
    std::istringstream lines(out);
    double x = 0, s = 0, c = 0, worst = 0;
    int count = 0;
    while (lines >> x >> s >> c) {
        ++count;
        const double ds = std::fabs(fastSin(x) - s), dc = std::fabs(fastCos(x) - c);
        worst = std::max({worst, ds, dc});
        if (ds >= 0.002 || dc >= 0.002)
            ADD_FAILURE() << "x=" << x << " sin " << fastSin(x) << " want " << s << ", cos " << fastCos(x)
                          << " want " << c;
    }
    // The loop ends at the first value it cannot read, so empty or cut-off Python output would
    // otherwise pass with few or no comparisons.
    EXPECT_EQ(count, 10000);
    RecordProperty("worst", std::to_string(worst));
    EXPECT_DOUBLE_EQ(fastCos(0.0), 1.0);
    EXPECT_NEAR(fastSin(-1.5707963), -1.0, 0.002); // brought into 0 to 2pi first
    // Only finiteness is asked of so large an angle; no accuracy is promised here.
    EXPECT_TRUE(std::isfinite(fastSin(1e9)));
    EXPECT_TRUE(std::isnan(fastSin(HUGE_VAL)) && std::isnan(fastCos(-HUGE_VAL)) && std::isnan(fastSin(NAN)));
}

TEST(VisualNumerics, IntersectingCircles)
{
    struct Case {
        const char* what;
        FloatPoint c1;
        float r1;
        FloatPoint c2;
        float r2;
        // 0 means the points were found, 1 that there are none, which includes identical circles.
        // p1 lies to the left of the direction from c1 to c2, with y up: for centres (0,0) and
        // (8,0) and radii 5, the chord is at x = 4 with half-length 3, so p1 is (4,3) and p2
        // (4,-3).
        std::int32_t answer;
        FloatPoint p1, p2;
    } cases[] = {
        {"two points", {0, 0}, 5, {8, 0}, 5, 0, {4, 3}, {4, -3}},
        {"two points, turned", {1, 1}, 5, {1, 9}, 5, 0, {-2, 5}, {4, 5}},
        {"apart", {0, 0}, 1, {10, 0}, 1, 1, {0, 0}, {0, 0}},
        {"one inside the other", {0, 0}, 10, {1, 0}, 2, 1, {0, 0}, {0, 0}},
        {"touching outside", {0, 0}, 3, {5, 0}, 2, 0, {3, 0}, {3, 0}},
        {"touching inside", {0, 0}, 5, {2, 0}, 3, 0, {5, 0}, {5, 0}},
        {"coincident centres", {2, 2}, 3, {2, 2}, 3, 1, {0, 0}, {0, 0}},
        {"coincident centres, other radii", {2, 2}, 3, {2, 2}, 1, 1, {0, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting at 9 shows that the outputs are written even when the answer is 1: those cases
        // expect zeros.
        FloatPoint p1{9, 9}, p2{9, 9};
        EXPECT_EQ(intersectCircles(c.c1, c.r1, c.c2, c.r2, p1, p2), c.answer);
        EXPECT_NEAR(p1.x, c.p1.x, 1e-5);
        EXPECT_NEAR(p1.y, c.p1.y, 1e-5);
        EXPECT_NEAR(p2.x, c.p2.x, 1e-5);
        EXPECT_NEAR(p2.y, c.p2.y, 1e-5);
    }
    // Touching circles whose h² rounds below zero give the touching point, never NaN.
    for (float r1 : {0.1f, 0.3f, 1.0f / 3.0f, 0.7f, 123.456f}) {
        SCOPED_TRACE(r1);
        const float r2 = r1 * 2.0f;
        FloatPoint p1, p2;
        // An answer of 1 is accepted too, since rounding r1 + r2 may leave the circles just apart.
        if (intersectCircles({0, 0}, r1, {r1 + r2, 0}, r2, p1, p2) == 0) {
            EXPECT_TRUE(std::isfinite(p1.x) && std::isfinite(p1.y) && std::isfinite(p2.x) && std::isfinite(p2.y));
            EXPECT_NEAR(p1.x, r1, 1e-3 * r1);
        }
    }
}

TEST(VisualNumerics, RandomInRangeFromOneSource)
{
    std::vector<std::int32_t> script{0, 5, 32767, 12345, 0x18003, 7};
    std::size_t next = 0;
    // The lambda holds references to script and next, so both must be declared before it. at()
    // throws if more draws are taken than scripted.
    ScopedInstall<RandomDraw> scripted(&setRandomDraw, RandomDraw([&] { return script.at(next++); }));
    struct Case {
        std::int32_t a, b, result;
        // Running total of draws, so the cases depend on their order.
        std::size_t drawsAfter;
    } cases[] = {
        {10, 20, 10, 1}, {10, 20, 15, 2}, {10, 20, 17, 3}, {-5, 5, 0, 4},
        {0, 7, 3, 5}, // a draw wider than 15 bits keeps its low 15 (3)
        {4, 4, 4, 5}, // nothing to draw from: a, and no draw taken
        {9, 2, 9, 5},
        {0, 2, 1, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << ".." << c.b);
        EXPECT_EQ(randomInRange(c.a, c.b), c.result);
        EXPECT_EQ(next, c.drawsAfter);
    }
    // The switches' source is the same one.
    script = {4};
    next = 0;
    ScopedInstall<ISwitchNode::RandomSource> viaSwitch(&ISwitchNode::setRandomSource,
                                                       ISwitchNode::RandomSource([] { return 32766; }));
    // 32766 % 10 is 6; the earlier source would have given 4 and moved next to 1.
    EXPECT_EQ(randomInRange(0, 10), 6);
    EXPECT_EQ(next, 0u);
}

TEST(VisualNumerics, RandomDrawsWithoutASourceStayInRange)
{
    for (int i = 0; i < 1000; ++i) {
        const std::int32_t v = randomInRange(-3, 4);
        ASSERT_GE(v, -3);
        ASSERT_LT(v, 4);
        const std::int32_t d = randomDraw();
        ASSERT_GE(d, 0);
        ASSERT_LE(d, 32767);
    }
}

} // namespace
