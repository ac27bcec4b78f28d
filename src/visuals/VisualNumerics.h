#pragma once
// Numeric helpers that scripts, switches and the data grid share: a fast sine and
// cosine, a random integer in a range drawn from one replaceable source, and the
// intersection of two circles.
#include "foundation/Geometry.h"

#include <cstdint>
#include <functional>

namespace TW {

// Reduces the angle into [0, 2pi] by whole turns and evaluates a short polynomial
// per quadrant (error below 0.002); NaN for a non-finite angle.
double fastCos(double x);
double fastSin(double x);

// One draw of 0 to 32767. The C library's generator unless a source is installed;
// answers the source installed before.
using RandomDraw = std::function<std::int32_t()>;
RandomDraw setRandomDraw(RandomDraw draw);
std::int32_t randomDraw();

// a + draw mod (b - a); a when b <= a (nothing to draw from).
std::int32_t randomInRange(std::int32_t a, std::int32_t b);

// The points where the circles meet: 0 with both points set, 1 when they do not
// meet (both points (0, 0)). Coincident centres answer 1 too; circles that only
// touch give the touching point twice.
std::int32_t intersectCircles(const FloatPoint& c1, float r1, const FloatPoint& c2, float r2, FloatPoint& p1,
                              FloatPoint& p2);

} // namespace TW
