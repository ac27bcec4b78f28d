/*
 * Maps elapsed time to a value through numbered easing equations, and evaluates Bézier curves of
 * any tabled degree as well as single cubic segments. An easing call goes through evaluateEasing,
 * which composes the Out-then-In codes from the equations in evaluateOne and hands it the other
 * codes unchanged. BezierCurve must be sampled before it can be read: sample fills the member
 * table that valueAt interpolates in. The cubic functions keep no state between calls; the point
 * search and the ray test both halve a segment on an explicit stack, discarding pieces by the box
 * around their control points.
 */
#include "visuals/Easing.h"

#include <cmath>
#include <numbers>

namespace TW {

namespace {

constexpr double kEasePi = std::numbers::pi;

// Four parabolas of the same steepness, 7.5625 being 2.75 squared, so each one meets its neighbour
// at exactly b + c. At u = 1/2.75 the first gives 7.5625 / 7.5625 = 1, and the second, with w =
// -0.5/2.75, gives 0.25 + 0.75 = 1. Changing a threshold, centre or offset alone makes the curve
// jump.
double bounceOut(double t, double b, double c, double d)
{
    const double u = t / d;
    if (u < 1.0 / 2.75)
        return c * (7.5625 * u * u) + b;
    if (u < 2.0 / 2.75) {
        const double w = u - 1.5 / 2.75;
        return c * (7.5625 * w * w + 0.75) + b;
    }
    if (u < 2.5 / 2.75) {
        const double w = u - 2.25 / 2.75;
        return c * (7.5625 * w * w + 0.9375) + b;
    }
    const double w = u - 2.625 / 2.75;
    return c * (7.5625 * w * w + 0.984375) + b;
}

// Plays bounceOut backwards and upside down. The inner call starts from 0 so that b is added once,
// after the subtraction.
double bounceIn(double t, double b, double c, double d)
{
    return c - bounceOut(d - t, 0.0, c, d) + b;
}

// The In and Out equations of the families, by code; OutIn codes are built on them.
double evaluateOne(unsigned type, double t, double b, double c, double d)
{
    // In every equation t is the elapsed time, b the start value, c the total change (not the end
    // value) and d the duration in t's unit. d must not be zero, since the fraction of the run is
    // t / d.
    switch (type) {
    case 1:
        return c * t / d + b;
    case 2: {
        const double u = t / d;
        return -c * u * (u - 2.0) + b;
    }
    case 3: {
        const double u = t / d;
        return c * u * u + b;
    }
    case 4: {
        const double v = t / (d / 2.0);
        // The InOut forms stretch time to v = 0..2 and switch equations at v = 1, where both
        // halves give b + c / 2.
        if (v < 1.0)
            return c / 2.0 * v * v + b;
        return -c / 2.0 * ((v - 1.0) * (v - 3.0) - 1.0) + b;
    }
    case 6:
        // The exponential never quite arrives: at t = d it would leave c / 1024 missing, so the
        // end is returned exactly.
        if (t == d)
            return b + c;
        return c * (1.0 - std::pow(2.0, -10.0 * t / d)) + b;
    case 7:
        // The same gap at the other end: 2 to the power -10 would start the run c / 1024 away from
        // b.
        if (t == 0.0)
            return b;
        return c * std::pow(2.0, 10.0 * (t / d - 1.0)) + b;
    case 8: {
        if (t == 0.0)
            return b;
        if (t == d)
            return b + c;
        const double v = t / (d / 2.0);
        if (v < 1.0)
            return c / 2.0 * std::pow(2.0, 10.0 * (v - 1.0)) + b;
        return c / 2.0 * (2.0 - std::pow(2.0, -10.0 * (v - 1.0))) + b;
    }
    case 10: {
        // w runs from -1 to 0, so the Out curve is the In curve seen from its end. Halfway, w =
        // -0.5 gives 1 - 0.125, or 87.5% of the change.
        const double w = t / d - 1.0;
        return c * (w * w * w + 1.0) + b;
    }
    case 11: {
        const double u = t / d;
        return c * u * u * u + b;
    }
    case 12: {
        const double v = t / (d / 2.0);
        if (v < 1.0)
            return c / 2.0 * v * v * v + b;
        const double w = v - 2.0;
        return c / 2.0 * (w * w * w + 2.0) + b;
    }
    case 14: {
        const double w = t / d - 1.0;
        return -c * (w * w * w * w - 1.0) + b;
    }
    case 15: {
        const double u = t / d;
        return c * u * u * u * u + b;
    }
    case 16: {
        const double v = t / (d / 2.0);
        if (v < 1.0)
            return c / 2.0 * v * v * v * v + b;
        const double w = v - 2.0;
        return -c / 2.0 * (w * w * w * w - 2.0) + b;
    }
    case 18: {
        const double w = t / d - 1.0;
        return c * (w * w * w * w * w + 1.0) + b;
    }
    case 19: {
        const double u = t / d;
        return c * u * u * u * u * u + b;
    }
    case 20: {
        const double v = t / (d / 2.0);
        if (v < 1.0)
            return c / 2.0 * v * v * v * v * v + b;
        const double w = v - 2.0;
        return c / 2.0 * (w * w * w * w * w + 2.0) + b;
    }
    case 22: {
        // With t within 0..d, w stays within -1..0 and the root's argument cannot go negative.
        const double w = t / d - 1.0;
        return c * std::sqrt(1.0 - w * w) + b;
    }
    case 23: {
        const double u = t / d;
        return -c * (std::sqrt(1.0 - u * u) - 1.0) + b;
    }
    case 24: {
        const double v = t / (d / 2.0);
        if (v < 1.0)
            return -c / 2.0 * (std::sqrt(1.0 - v * v) - 1.0) + b;
        const double w = v - 2.0;
        return c / 2.0 * (std::sqrt(1.0 - w * w) + 1.0) + b;
    }
    case 26:
    case 28:
        return c * std::sin(t / d * (kEasePi / 2.0)) + b;
    case 27:
        return -c * std::cos(t / d * (kEasePi / 2.0)) + c + b;
    case 30: {
        const double u = t / d;
        if (u == 1.0)
            return b + c;
        // The swing has a period of 0.3 d, and s, a quarter of it, shifts the sine so that it is
        // -1 at u = 0. There the formula gives -c + c + b, the start value.
        const double p = d * 0.3;
        const double s = p / 4.0;
        return c * std::pow(2.0, -10.0 * u) * std::sin((u * d - s) * (2.0 * kEasePi) / p) + c + b;
    }
    case 31: {
        const double u = t / d;
        if (u == 1.0)
            return b + c;
        const double w = u - 1.0;
        const double p = d * 0.3;
        const double s = p / 4.0;
        return -(c * std::pow(2.0, 10.0 * w) * std::sin((w * d - s) * (2.0 * kEasePi) / p)) + b;
    }
    case 32: {
        const double v = t / (d / 2.0);
        if (v == 2.0)
            return b + c;
        // Both branches meet at w = 0, where the sine is -1 and each gives b + c / 2.
        const double w = v - 1.0;
        const double p = d * (0.3 * 1.5);
        const double s = p / 4.0;
        if (v < 1.0)
            return -0.5 * (c * std::pow(2.0, 10.0 * w) * std::sin((w * d - s) * (2.0 * kEasePi) / p)) + b;
        return c * std::pow(2.0, -10.0 * w) * std::sin((w * d - s) * (2.0 * kEasePi) / p) * 0.5 + c + b;
    }
    case 34:
        return bounceOut(t, b, c, d);
    case 35:
        return bounceIn(t, b, c, d);
    case 36:
        // Each half runs a full bounce at double speed and half height. The inner calls start from
        // 0, because a b passed in would be halved along with the rest.
        if (t < d / 2.0)
            return bounceIn(t * 2.0, 0.0, c, d) * 0.5 + b;
        return bounceOut(t * 2.0 - d, 0.0, c, d) * 0.5 + c * 0.5 + b;
    case 38: {
        // s sets how far the curve overshoots. Near t = 0.58 d, w is -0.42 and the value reaches
        // about b + 1.1 c before settling back; the In form in the next case dips about 0.1 c
        // below b instead.
        const double s = 1.70158;
        const double w = t / d - 1.0;
        return c * (w * w * ((s + 1.0) * w + s) + 1.0) + b;
    }
    case 39: {
        const double s = 1.70158;
        const double u = t / d;
        return c * u * u * ((s + 1.0) * u - s) + b;
    }
    case 40: {
        // The larger s makes up for the halved height: each half overshoots by about 0.2 of its c
        // / 2, which is again about 0.1 c.
        const double s = 1.70158 * 1.525;
        const double v = t / (d / 2.0);
        if (v < 1.0)
            return c / 2.0 * (v * v * ((s + 1.0) * v - s)) + b;
        const double w = v - 2.0;
        return c / 2.0 * (w * w * ((s + 1.0) * w + s) + 2.0) + b;
    }
    default:
        return 0.0;
    }
}

} // namespace

double evaluateEasing(unsigned type, double t, double b, double c, double d)
{
    // An unknown code yields 0, not b, so the result does not depend on the range passed in.
    if (type == 0 || type > Easing::Last)
        return 0.0;
    // Every fourth code from 5 on runs its family's Out (code - 3) over the
    // first half and its In (code - 2) over the second.
    if (type >= 5 && type % 4 == 1) {
        // Each half covers c / 2 in the full duration d of its own equation, hence the doubled
        // time. For code 5 with b = 0, c = 100 and t = d / 4, code 2 runs at t = d / 2 over a
        // change of 50 and gives 37.5. At t = d / 2, code 3 takes over at 50. Code 1 also leaves
        // remainder 1, which is why the test needs the lower limit of 5.
        if (t < d / 2.0)
            return evaluateOne(type - 3, t * 2.0, b, c / 2.0, d);
        return evaluateOne(type - 2, t * 2.0 - d, b + c / 2.0, c / 2.0, d);
    }
    return evaluateOne(type, t, b, c, d);
}

// --- Bézier curves.

BezierCurve::BezierCurve()
{
    // Fills the table from 0! to kMaxDegree!, each entry from the one before, so the weights need
    // no factorial loops later.
    double f = 1.0;
    m_factorials[0] = 1.0;
    for (int i = 1; i <= kMaxDegree; ++i) {
        f *= i;
        m_factorials[static_cast<std::size_t>(i)] = f;
    }
}

double BezierCurve::factorial(int n) const
{
    // The clamps keep the index inside the table. Above kMaxDegree the last entry is returned in
    // place of the real factorial, so weights are right only for curves of at most that degree.
    if (n < 0)
        n = 0;
    if (n > kMaxDegree)
        n = kMaxDegree;
    return m_factorials[static_cast<std::size_t>(n)];
}

double BezierCurve::binomial(int n, int k) const
{
    return factorial(n) / (factorial(k) * factorial(n - k));
}

// The weight of control point i in a curve of degree n: binomial(n, i) * x^i * (1 - x)^(n - i).
// For n = 2 and x = 0.5 the three weights are 0.25, 0.5 and 0.25. The ends of the range are
// answered with 1 directly, and squares without pow.
double BezierCurve::bernstein(int n, int i, double x) const
{
    double xi = 0.0;
    if (x == 0.0 && i == 0)
        xi = 1.0;
    else if (i == 2)
        xi = x * x;
    else
        xi = std::pow(x, i);
    double rest = 0.0;
    if (n == i && x == 1.0)
        rest = 1.0;
    else if (n - i == 2)
        rest = (1.0 - x) * (1.0 - x);
    else
        rest = std::pow(1.0 - x, n - i);
    return binomial(n, i) * xi * rest;
}

// Replaces the table with n points at evenly spaced parameters and returns a reference to the
// member, so the next call overwrites what an earlier caller holds. With no control points the
// samples stay at the origin.
const std::vector<BezierCurve::Sample>& BezierCurve::sample(const std::vector<FloatPoint>& points, int n)
{
    m_samples.assign(static_cast<std::size_t>(n > 0 ? n : 0), Sample{});
    if (n <= 0)
        return m_samples;
    // n samples have n - 1 gaps: 5 samples step by 0.25. A single sample has no gap and sits at
    // the curve's start.
    const double step = n > 1 ? 1.0 / (n - 1) : 0.0;
    const int degree = static_cast<int>(points.size()) - 1;
    double s = 0.0;
    for (int i = 0; i < n; ++i, s += step) {
        // Adding step repeatedly gathers rounding error. Snapping to exactly 1 puts the last
        // sample on the last control point and lets valueAt find a table that ends at 1.
        if (1.0 - s < 5e-6)
            s = 1.0;
        float x = 0.0f;
        float y = 0.0f;
        for (int j = 0; j <= degree; ++j) {
            const double weight = bernstein(degree, j, s);
            x += static_cast<float>(points[static_cast<std::size_t>(j)].x * weight);
            y += static_cast<float>(points[static_cast<std::size_t>(j)].y * weight);
        }
        m_samples[static_cast<std::size_t>(i)] = Sample{x, y, s};
    }
    return m_samples;
}

// Interpolates linearly between the two samples around t, so accuracy depends on the n given to
// sample. With samples 0.25 apart, t = 0.3 lies 0.2 of the way from the second to the third.
// Parameters outside 0..1 take the nearest end; an empty table gives a default point.
FloatPoint BezierCurve::valueAt(double t) const
{
    if (m_samples.empty())
        return {};
    if (t <= 0.0)
        return {m_samples.front().x, m_samples.front().y};
    if (t >= 1.0)
        return {m_samples.back().x, m_samples.back().y};
    if (m_samples.size() < 2)
        return {};
    for (std::size_t i = 0; i + 1 < m_samples.size(); ++i) {
        const Sample& a = m_samples[i];
        const Sample& b = m_samples[i + 1];
        if (a.t == t)
            return {a.x, a.y};
        if (a.t < t && t < b.t) {
            if (a.t == b.t)
                return {a.x, a.y};
            const double f = (t - a.t) / (b.t - a.t);
            return {static_cast<float>(a.x + (b.x - a.x) * f), static_cast<float>(a.y + (b.y - a.y) * f)};
        }
        if (b.t == t)
            return {b.x, b.y};
    }
    return {};
}

// --- Cubic segments.

namespace {

FloatPoint lerpPoint(const FloatPoint& a, const FloatPoint& b, float t)
{
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}

bool finiteSegment(const CubicSegment& s)
{
    for (const FloatPoint& p : s.p)
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            return false;
    return true;
}

// A Bézier curve stays inside the hull of its control points, so this box may be too large but
// never cuts off part of the curve. That is what allows a piece to be discarded on its box alone.
FRect controlBox(const CubicSegment& s)
{
    FRect box{s.p[0].x, s.p[0].y, s.p[0].x, s.p[0].y};
    for (int i = 1; i < 4; ++i) {
        box.left = std::fmin(box.left, s.p[i].x);
        box.right = std::fmax(box.right, s.p[i].x);
        box.top = std::fmin(box.top, s.p[i].y);
        box.bottom = std::fmax(box.bottom, s.p[i].y);
    }
    return box;
}

// Part of a segment as a curve of its own, covering t0 to t0 + dt of the original parameter. dt
// halves with each level of depth.
struct CubicPiece {
    CubicSegment segment;
    double t0 = 0.0;
    double dt = 1.0;
    int depth = 0;
};

// Deeper pieces are not split further: a piece 2^-64 long is below any float's resolution.
constexpr int kMaxCubicDepth = 64;

// Splits the piece in the middle; the left half goes on top, to be taken first.
void pushHalves(std::vector<CubicPiece>& stack, const CubicPiece& piece)
{
    // A piece with t0 = 0.5 and dt = 0.5 becomes 0.5 to 0.75 on the left and 0.75 to 1 on the
    // right.
    CubicPiece left{{}, piece.t0, piece.dt / 2.0, piece.depth + 1};
    CubicPiece right{{}, piece.t0 + piece.dt / 2.0, piece.dt / 2.0, piece.depth + 1};
    splitCubic(piece.segment, 0.5, left.segment, right.segment);
    stack.push_back(right);
    stack.push_back(left);
}

} // namespace

// De Casteljau's construction: three rounds of interpolation reduce four points to one. splitCubic
// does the same steps and keeps the points in between.
FloatPoint cubicPoint(const CubicSegment& s, float t)
{
    const FloatPoint a = lerpPoint(s.p[0], s.p[1], t);
    const FloatPoint b = lerpPoint(s.p[1], s.p[2], t);
    const FloatPoint c = lerpPoint(s.p[2], s.p[3], t);
    const FloatPoint d = lerpPoint(a, b, t);
    const FloatPoint e = lerpPoint(b, c, t);
    return lerpPoint(d, e, t);
}

void splitCubic(const CubicSegment& s, double x, CubicSegment& left, CubicSegment& right)
{
    const auto t = static_cast<float>(x);
    const FloatPoint a = lerpPoint(s.p[0], s.p[1], t);
    const FloatPoint b = lerpPoint(s.p[1], s.p[2], t);
    const FloatPoint c = lerpPoint(s.p[2], s.p[3], t);
    const FloatPoint d = lerpPoint(a, b, t);
    const FloatPoint e = lerpPoint(b, c, t);
    const FloatPoint m = lerpPoint(d, e, t);
    // Both halves are built before either output is written, so an output may be the input segment
    // itself. They share the point m, which leaves no gap at the joint.
    const CubicSegment l{{s.p[0], a, d, m}};
    const CubicSegment r{{m, e, c, s.p[3]}};
    left = l;
    right = r;
}

FRect cubicBounds(const CubicSegment& s)
{
    // Two axes with at most two roots each fill at most four slots.
    double roots[4];
    int count = 0;
    for (int axis = 0; axis < 2; ++axis) {
        const auto v = [&](int i) { return static_cast<double>(axis == 0 ? s.p[i].x : s.p[i].y); };
        // a, q and r are the coefficients of the derivative a t² + q t + r on this axis; its roots
        // are where the curve turns. For values 0, 2, -1, 1 they are 30, -30 and 6, with turns
        // near t = 0.28 and 0.72.
        const double a = 3.0 * (-v(0) + 3.0 * v(1) - 3.0 * v(2) + v(3));
        const double q = 6.0 * (v(0) - 2.0 * v(1) + v(2));
        const double r = 3.0 * (v(1) - v(0));
        if (a == 0.0)
            continue;
        const double disc = q * q - 4.0 * a * r;
        // A negative discriminant means the curve never turns on this axis. Written this way, the
        // test also skips NaN.
        if (!(disc >= 0.0))
            continue;
        const double root = std::sqrt(disc);
        for (const double t : {(root - q) / (2.0 * a), (-q - root) / (2.0 * a)})
            if (t >= 0.0 && t <= 1.0)
                roots[count++] = t;
    }
    FRect box;
    const FloatPoint& p0 = s.p[0];
    const FloatPoint& p3 = s.p[3];
    // fmin and fmax ignore a NaN operand, so a NaN in p3 drops out by itself below; a NaN in p0
    // makes the box start from p3 alone.
    if (std::isnan(p0.x) || std::isnan(p0.y))
        box = FRect{p3.x, p3.y, p3.x, p3.y};
    else
        box = FRect{std::fmin(p0.x, p3.x), std::fmin(p0.y, p3.y), std::fmax(p0.x, p3.x), std::fmax(p0.y, p3.y)};
    for (int i = 0; i < count; ++i) {
        const FloatPoint p = cubicPoint(s, static_cast<float>(roots[i]));
        box.left = std::fmin(box.left, p.x);
        box.right = std::fmax(box.right, p.x);
        box.top = std::fmin(box.top, p.y);
        box.bottom = std::fmax(box.bottom, p.y);
    }
    return box;
}

// Returns the parameter of a place on the segment within about e of the point, or -1 when there is
// none. Left halves are searched first, so of several matches the earliest along the curve wins.
float findCubicParameter(const CubicSegment& segment, float x, float y, float e)
{
    // Comparisons with NaN are false, so a NaN coordinate would never be rejected on its axis. The
    // negated test on e catches NaN as well as zero and below.
    if (!(e > 0.0f) || !std::isfinite(e) || !finiteSegment(segment) || !std::isfinite(x) || !std::isfinite(y))
        return -1.0f;
    std::vector<CubicPiece> stack;
    stack.reserve(16);
    stack.push_back(CubicPiece{segment, 0.0, 1.0, 0});
    while (!stack.empty()) {
        const CubicPiece piece = stack.back();
        stack.pop_back();
        const FRect box = controlBox(piece.segment);
        if (x < box.left - e || x > box.right + e || y < box.top - e || y > box.bottom + e)
            continue;
        // The piece is now no larger than the tolerance, so its middle is close enough: t0 = 0.25
        // with dt = 0.125 gives 0.3125.
        if (box.width() <= e && box.height() <= e)
            return static_cast<float>(piece.t0 + piece.dt / 2.0);
        // Guarantees an end when e is finer than the coordinates can express. Near 1,000,000
        // floats are 0.0625 apart, so a box may never shrink to an e of 0.01.
        if (piece.depth >= kMaxCubicDepth)
            continue;
        pushHalves(stack, piece);
    }
    return -1.0f;
}

// Flips inside for each crossing of the segment with the ray from the point towards larger x. The
// flag is carried in and out, so calls for the successive segments of an outline add up to an
// even-odd test; bad input leaves it as it was.
void cubicRayCrossings(const CubicSegment& segment, float px, float py, float e, bool& inside)
{
    if (!(e > 0.0f) || !std::isfinite(e) || !finiteSegment(segment) || !std::isfinite(px) || !std::isfinite(py))
        return;
    std::vector<CubicPiece> stack;
    stack.reserve(10);
    stack.push_back(CubicPiece{segment, 0.0, 1.0, 0});
    while (!stack.empty()) {
        const CubicPiece piece = stack.back();
        stack.pop_back();
        const FRect box = controlBox(piece.segment);
        // Only pieces that span the ray's height and reach px or beyond can cross it.
        if (!(box.bottom >= py && py >= box.top) || box.right < px)
            continue;
        // At the depth limit the piece is still tested, not dropped as in the search above, since
        // losing a crossing would invert the answer.
        if ((box.width() <= e && box.height() <= e) || piece.depth >= kMaxCubicDepth) {
            const FloatPoint& p0 = piece.segment.p[0];
            const FloatPoint& p3 = piece.segment.p[3];
            // The tiny piece is treated as a straight line. An end exactly at py counts as not
            // above, so a joint on the ray is counted once: with py = 5, a piece from y 0 to 5
            // does not flip, and the next from 5 to 10 does. Differing sides also mean the divisor
            // is not zero.
            if ((p0.y > py) != (p3.y > py) && px < (p3.x - p0.x) * (py - p0.y) / (p3.y - p0.y) + p0.x)
                inside = !inside;
            continue;
        }
        pushHalves(stack, piece);
    }
}

} // namespace TW
