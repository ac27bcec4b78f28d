/*
 * Computes approximate sines and cosines, random integers and circle intersections. fastCos and
 * fastSin share reduceAngle, then choose a sign and a kernel argument from the quadrant it
 * reports. randomInRange draws through randomDraw, which asks the source held by installedDraw and
 * falls back to the C library when that is empty.
 */
#include "visuals/VisualNumerics.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace TW {

namespace {

// Half pi below is a quarter of this value, so four quadrants make exactly one turn; the three
// constants have to change together.
constexpr double kNumericTwoPi = 6.283185005187988;
constexpr double kNumericHalfPi = 1.570796251296997;
constexpr double kNumericTwoOverPi = 0.6366198062896729;

// The angle brought into [0, 2pi] by whole turns, its quadrant (0 to 3) and its
// rest within it. Beyond 2^20 turns fmod does the bulk first, so the loop stays
// short; a non-finite angle has no quadrant and gives NaN.
bool reduceAngle(double x, int& quadrant, double& rest)
{
    // A NaN would pass both loops below and reach the integer cast, which is undefined for it.
    if (!std::isfinite(x))
        return false;
    constexpr double kManyTurns = 1048576.0 * kNumericTwoPi;
    if (x > kManyTurns || x < -kManyTurns)
        x = std::fmod(x, kNumericTwoPi);
    while (x > kNumericTwoPi)
        x -= kNumericTwoPi;
    while (x < 0.0)
        x += kNumericTwoPi;
    const auto q = static_cast<std::int64_t>(x * kNumericTwoOverPi);
    rest = x - static_cast<double>(q) * kNumericHalfPi;
    // An angle of exactly one turn passes the loops and gives q = 4, which wraps to quadrant 0
    // with rest 0.
    quadrant = static_cast<int>(q % 4);
    return true;
}

double cosKernel(double t)
{
    const double t2 = t * t;
    return 1.0 + t2 * (0.03705 * t2 - 0.4967);
}

double sinKernel(double t)
{
    const double t2 = t * t;
    return t * (1.0 + t2 * (0.00761 * t2 - 0.16605));
}

RandomDraw& installedDraw()
{
    static RandomDraw draw;
    return draw;
}

} // namespace

double fastCos(double x)
{
    int q = 0;
    double r = 0.0;
    if (!reduceAngle(x, q, r))
        return std::numeric_limits<double>::quiet_NaN();
    switch (q) {
    case 0:
        return cosKernel(r);
    case 1:
        return -cosKernel(kNumericHalfPi - r);
    case 2:
        return -cosKernel(r);
    default:
        return cosKernel(kNumericHalfPi - r);
    }
}

// For x = -1 the reduced angle is 5.283185, quadrant 3 with rest 0.570796, so the result is
// -sinKernel(1.0), about -0.84156.
double fastSin(double x)
{
    int q = 0;
    double r = 0.0;
    if (!reduceAngle(x, q, r))
        return std::numeric_limits<double>::quiet_NaN();
    switch (q) {
    case 0:
        return sinKernel(r);
    case 1:
        return sinKernel(kNumericHalfPi - r);
    case 2:
        return -sinKernel(r);
    default:
        return -sinKernel(kNumericHalfPi - r);
    }
}

RandomDraw setRandomDraw(RandomDraw draw)
{
    RandomDraw previous = std::move(installedDraw());
    // Installing an empty function brings std::rand back.
    installedDraw() = std::move(draw);
    return previous;
}

std::int32_t randomDraw()
{
    // The mask also bounds an installed source: a draw of -1 becomes 32767.
    if (const RandomDraw& draw = installedDraw())
        return draw() & 0x7FFF;
    return std::rand() & 0x7FFF;
}

std::int32_t randomInRange(std::int32_t a, std::int32_t b)
{
    if (b <= a)
        return a;
    // Taken in 64 bits because b - a can exceed the 32-bit range; b itself is never returned.
    const std::int64_t span = std::int64_t(b) - std::int64_t(a);
    return static_cast<std::int32_t>(std::int64_t(a) + randomDraw() % span);
}

std::int32_t intersectCircles(const FloatPoint& c1, float r1, const FloatPoint& c2, float r2, FloatPoint& p1,
                              FloatPoint& p2)
{
    // Cleared before the centres are read, so p1 and p2 must not be the same objects as c1 or c2.
    p1 = p2 = FloatPoint{0.0f, 0.0f};
    const double dx = double(c2.x) - double(c1.x);
    const double dy = double(c2.y) - double(c1.y);
    const double d = std::sqrt(dx * dx + dy * dy);
    if (d > double(r1) + double(r2) || d < std::fabs(double(r1) - double(r2)))
        return 1;
    // One centre on the other: no line joins them, so no points can be named.
    if (d == 0.0)
        return 1;
    // a is the distance from c1 along the line of centres to the chord, h half the chord. Radii 5
    // with centres (0, 0) and (6, 0) give a = 3, h = 4 and the points (3, 4) and (3, -4).
    const double a = (double(r1) * r1 - double(r2) * r2 + d * d) / (2.0 * d);
    const double hh = double(r1) * r1 - a * a;
    // For touching circles rounding can leave hh just below zero.
    const double h = hh > 0.0 ? std::sqrt(hh) : 0.0;
    const double px = double(c1.x) + dx * a / d;
    const double py = double(c1.y) + dy * a / d;
    p1 = {float(px - dy * h / d), float(py + dx * h / d)};
    p2 = {float(px + dy * h / d), float(py - dx * h / d)};
    return 0;
}

} // namespace TW
