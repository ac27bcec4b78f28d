// Affine transforms against an independent double-precision composition in
// python3, and the pen and brush attribute records.
#include "foundation/AffineTransform2D.h"
#include "foundation/GraphicAttributes.h"
#include "support/Python.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace {
using namespace TW;

// Each line of steps ("t dx dy", "s sx sy", "r degrees") is composed from the
// identity by multiplying on the right; the script prints the six coefficients.
const char* kCompose = R"(
import math, sys
for line in sys.argv[1:]:
    m = [1.0, 0.0, 0.0, 0.0, 1.0, 0.0]  # a b tx c d ty
    words = line.split()
    while words:
        op, x = words[0], float(words[1])
        if op == "r":
            r = math.radians(x)
            step = [math.cos(r), -math.sin(r), 0.0, math.sin(r), math.cos(r), 0.0]
            words = words[2:]
        else:
            y = float(words[2])
            step = [1.0, 0.0, x, 0.0, 1.0, y] if op == "t" else [x, 0.0, 0.0, 0.0, y, 0.0]
            words = words[3:]
        a, b, tx, c, d, ty = m
        A, B, TX, C, D, TY = step
        m = [a*A + b*C, a*B + b*D, a*TX + b*TY + tx, c*A + d*C, c*B + d*D, c*TX + d*TY + ty]
    print(" ".join(repr(v) for v in m))
)";

// Reads the same step language as the script, so one string drives both sides. Each step
// multiplies on the right, so the last step written acts on a point first: "t 10 20 s 2 2" scales
// (50, 50) to (100, 100) and then moves it to (110, 120).
AffineTransform2D compose(const std::string& steps)
{
    AffineTransform2D t;
    std::istringstream in(steps);
    std::string op;
    while (in >> op) {
        float x = 0, y = 0;
        in >> x;
        // A rotation has one number. The comma expression in the next branch reads the second
        // number for both remaining steps before it tests for "t", so a scale has its y as well.
        if (op == "r")
            t.rotate(x);
        else if ((in >> y, op == "t"))
            t.translate(x, y);
        else
            t.scale(x, y);
    }
    return t;
}

TEST(AffineTransform, StepsComposeOnTheRightAsIndependentDoublesDo)
{
    // The kind records which sorts of step really took part, as bits, and 7 is all three together.
    // Steps that change nothing, such as "r 0" or "s 1 1", must leave it at 0.
    struct Case {
        const char* steps;
        std::uint16_t kind;
    } cases[] = {
        {"t 2 3 t 4 5", AffineTransform2D::kTranslation},
        {"r 90", AffineTransform2D::kRotation},
        {"t 10 20 s 2 2", AffineTransform2D::kTranslation | AffineTransform2D::kScale},
        {"t 10 20 r 90 s 2 2 t -1 0", 7},
        {"t 10 20 r 30 s 1.5 0.5 t -4 -2", 7},
        {"s 3 -2 r -45 t 7 1", 7},
        {"r 0 t 0 0 s 1 1", 0},
        {"t 0 0 s 1 1 r 0", 0},
    };
    std::vector<std::string> steps;
    for (const Case& c : cases)
        steps.emplace_back(c.steps);
    const std::vector<std::string> lines = TWTest::splitLines(TWTest::runPython(kCompose, steps));
    // The script gets all cases in one run and prints one line for each. A failed or short run has
    // to stop the test here, before lines[i] is read past the end.
    ASSERT_EQ(lines.size(), steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(steps[i]);
        const AffineTransform2D t = compose(steps[i]);
        std::istringstream expected(lines[i]);
        // The order must match the script's output, a b tx c d ty, since the values are paired
        // only by position.
        const float got[] = {t.a, t.b, t.tx, t.c, t.d, t.ty};
        for (float g : got) {
            double e = 0;
            expected >> e;
            // The tolerance is relative above 1 and absolute below it: 2e-4 for an expected 20,
            // 1e-5 for an expected 0. Floats cannot follow the doubles more closely, and a quarter
            // turn leaves a tiny remainder where the exact value is 0.
            EXPECT_NEAR(g, e, 1e-5 * std::max(1.0, std::fabs(e)));
        }
        EXPECT_EQ(t.kind, cases[i].kind);
        // The flag follows the rotation bit and not the angle, so even "r 90" does not count as
        // axis-aligned.
        EXPECT_EQ(t.axisAligned, (t.kind & AffineTransform2D::kRotation) == 0);
    }
}

TEST(AffineTransform, TheExamplesOfTheDrawingPath)
{
    // A quarter turn takes +x to +y.
    FloatPoint p{1, 0};
    compose("r 90").transformInPlace(p);
    EXPECT_NEAR(p.x, 0, 1e-6);
    EXPECT_NEAR(p.y, 1, 1e-6);
    // Two translations: a translation, without matrix products.
    const AffineTransform2D both = compose("t 2 3") * compose("t 4 5");
    // The offsets simply add up, 2 + 4 and 3 + 5, and the comparison is exact.
    EXPECT_EQ(both, AffineTransform2D(1, 0, 6, 0, 1, 8));
    // The window-to-viewport mapping of (0, 0, 100, 100) onto (10, 20, 210, 220).
    FloatPoint q;
    compose("t 10 20 s 2 2").transformPoint(q, {50, 50});
    EXPECT_EQ(q, (FloatPoint{110, 120}));
    // A joint at (10, 20) turned 90° and scaled 2 about the pivot (1, 0).
    AffineTransform2D joint;
    // The pivot itself must land on the joint. The point (2, 0) is 1 away from the pivot; scaling
    // makes that (2, 0), the quarter turn (0, 2), and adding the joint gives (10, 22).
    joint.composePivot({10, 20}, {1, 0}, 90, 2, 2);
    FloatPoint pivot{1, 0}, beyond{2, 0};
    joint.transformInPlace(pivot);
    joint.transformInPlace(beyond);
    EXPECT_NEAR(pivot.x, 10, 1e-5);
    EXPECT_NEAR(pivot.y, 20, 1e-5);
    EXPECT_NEAR(beyond.x, 10, 1e-5);
    EXPECT_NEAR(beyond.y, 22, 1e-5);
    AffineTransform2D offset;
    // Here the position is given without the pivot: (9, 20) + (1, 0) is the joint (10, 20) used
    // above, so both calls must build the same transform.
    offset.composeOffsetPivot({9, 20}, {1, 0}, 90, 2, 2);
    EXPECT_EQ(offset, joint);
    AffineTransform2D placement;
    placement.composePlacement(10, 20, 90, 2, 2);
    EXPECT_EQ(placement, compose("t 10 20 r 90 s 2 2"));
    AffineTransform2D still;
    still.composeOffsetPivot({0, 0}, {0, 0}, 0, 1, 1);
    EXPECT_EQ(still.kind, 0);
    // Angles too small to turn anything leave the transform as it was.
    AffineTransform2D tiny = compose("t 1 1");
    // Equality with the untouched transform means that a negligible turn leaves the coefficients
    // exactly as they were.
    tiny.rotate(1e-6f);
    EXPECT_EQ(tiny, compose("t 1 1"));
    tiny.clearTranslation();
    EXPECT_EQ(tiny, AffineTransform2D());
}

TEST(AffineTransform, InversesAndRefusedOnes)
{
    AffineTransform2D t = compose("t 5 -3");
    ASSERT_TRUE(t.invert());
    // The inverse of a pure translation is the negated offset, exactly, and it is still marked as
    // a pure translation.
    EXPECT_EQ(t, AffineTransform2D(1, 0, -5, 0, 1, 3));
    EXPECT_EQ(t.kind, AffineTransform2D::kTranslation);

    const AffineTransform2D general = compose("t 10 20 r 30 s 1.5 0.5 t -4 -2");
    AffineTransform2D inverse;
    ASSERT_TRUE(inverse.setToInverse(general));
    EXPECT_EQ(inverse.kind, general.kind);
    FloatPoint p{3, 7};
    // Going there and back must return the point. The tolerance allows for float rounding in two
    // transforms.
    general.transformInPlace(p);
    inverse.transformInPlace(p);
    EXPECT_NEAR(p.x, 3, 1e-4);
    EXPECT_NEAR(p.y, 7, 1e-4);

    const AffineTransform2D flat = compose("t 3 3 s 0 1");
    AffineTransform2D target = compose("r 10");
    const AffineTransform2D before = target;
    // A zero scale makes the determinant 0, so there is no inverse. A refusal returns false and
    // must leave the target with its old value, not half written.
    EXPECT_FALSE(target.setToInverse(flat));
    EXPECT_EQ(target, before);
    AffineTransform2D tiny = compose("s 1e-4 1e-4");
    EXPECT_FALSE(tiny.invert()); // a determinant of 1e-8
    EXPECT_EQ(tiny, compose("s 1e-4 1e-4"));
    // Comparisons with NaN are false, so a check that only asks whether the determinant is too
    // small would let this one through. The refusal has to cover NaN too.
    AffineTransform2D nan(std::nanf(""), 0, 0, 0, 1, 0);
    EXPECT_FALSE(nan.invert());

    // Bounds of a turned rectangle.
    const FRect turned = compose("r 90").mapRectBounds({0, 0, 10, 20});
    EXPECT_NEAR(turned.left, -20, 1e-5);
    EXPECT_NEAR(turned.top, 0, 1e-5);
    EXPECT_NEAR(turned.right, 0, 1e-5);
    EXPECT_NEAR(turned.bottom, 10, 1e-5);
}

TEST(GraphicAttributes, DefaultsAndEquality)
{
    const IPenAttributes pen;
    EXPECT_EQ(pen.color, 0xFF000000u);
    EXPECT_EQ(pen.width, 1);
    EXPECT_EQ(pen.style, 0);
    EXPECT_EQ(pen.startCap, PenCap::Round);
    EXPECT_EQ(pen.endCap, PenCap::Round);
    EXPECT_EQ(pen.join, 0);
    EXPECT_EQ(pen.alignment, 0);
    EXPECT_EQ(pen.dashCap, 0);
    EXPECT_EQ(pen.dashOffset, 0.0f);
    EXPECT_TRUE(pen.dashPattern.empty());

    IPenAttributes wide = pen;
    // 0x10001 and the default width 1 have the same low 16 bits, so the pens are equal although
    // the stored numbers differ.
    wide.width = 0x10001; // only the low 16 bits count
    EXPECT_TRUE(penEquals(pen, wide));
    // Changes one field of a default pen and reports whether the comparison notices. Each value
    // used below has to differ from the default, or the check would fail for the wrong reason.
    const auto differs = [&pen](auto change) {
        IPenAttributes other = pen;
        change(other);
        return !penEquals(pen, other);
    };
    EXPECT_TRUE(differs([](IPenAttributes& p) { p.color = 0xFF000001u; }));
    EXPECT_TRUE(differs([](IPenAttributes& p) { p.width = 2; }));
    EXPECT_TRUE(differs([](IPenAttributes& p) { p.style = 1; }));
    EXPECT_TRUE(differs([](IPenAttributes& p) { p.alignment = 1; }));
    EXPECT_TRUE(differs([](IPenAttributes& p) { p.startCap = 0; }));
    EXPECT_TRUE(differs([](IPenAttributes& p) { p.endCap = 8; }));
    EXPECT_TRUE(differs([](IPenAttributes& p) { p.join = 1; }));
    EXPECT_TRUE(differs([](IPenAttributes& p) { p.dashCap = 1; }));
    EXPECT_TRUE(differs([](IPenAttributes& p) { p.dashOffset = 0.5f; }));
    EXPECT_TRUE(differs([](IPenAttributes& p) { p.dashPattern = {1.0f}; }));

    const IBrushAttributes brush;
    EXPECT_EQ(brush.color, 0xFFFFFFFFu);
    IBrushAttributes other = brush;
    other.fillOption1 = 7; // not compared
    EXPECT_TRUE(brushEquals(brush, other));
    EXPECT_FALSE(brushDiffers(brush, other));
    // The unary plus turns each lambda into a plain function pointer. Lambdas have distinct types,
    // and the braced list needs a single one to be looped over.
    for (auto change :
         {+[](IBrushAttributes& b) { b.color = 0; }, +[](IBrushAttributes& b) { b.fillOption2 = 1; },
          +[](IBrushAttributes& b) { b.fillOption3 = 1; }, +[](IBrushAttributes& b) { b.fillOption4 = 1; }}) {
        IBrushAttributes changed = brush;
        change(changed);
        EXPECT_TRUE(brushDiffers(brush, changed));
    }
}

} // namespace
