#pragma once
// Curve mathematics of the animation system: the easing equations chosen by a
// type code, Bézier curves of any degree up to 32 sampled into a table, and
// four operations on one cubic segment (split, exact bounds, the parameter of a
// point, crossings of a horizontal ray). Nothing here touches the scene graph.
#include "foundation/Geometry.h"

#include <array>
#include <cstdint>
#include <vector>

namespace TW {

// Easing type codes (1 to 41); 0 means "none".
namespace Easing {
inline constexpr unsigned Linear = 1;
inline constexpr unsigned QuadOut = 2;
inline constexpr unsigned QuadIn = 3;
inline constexpr unsigned ExpoOut = 6;
inline constexpr unsigned ElasticOut = 30;
inline constexpr unsigned ElasticIn = 31;
inline constexpr unsigned BounceOut = 34;
inline constexpr unsigned BackOutIn = 41;
inline constexpr unsigned Last = 41;
} // namespace Easing

// The value at elapsed time t of the equation of the code, from b changing by c
// over duration d. Code 0 and codes above 41 give 0.
double evaluateEasing(unsigned type, double t, double b, double c, double d);

// One easing equation chosen by its code.
struct EasingFunction {
    unsigned type = 0;
    double operator()(double t, double b, double c, double d) const { return evaluateEasing(type, t, b, c, d); }
};

class BezierCurve {
public:
    struct Sample {
        float x = 0.0f;
        float y = 0.0f;
        double t = 0.0;
        friend bool operator==(const Sample&, const Sample&) = default;
    };
    static constexpr int kMaxDegree = 32;

    BezierCurve();
    virtual ~BezierCurve() = default;
    BezierCurve(const BezierCurve&) = default;
    BezierCurve& operator=(const BezierCurve&) = default;

    // Replaces the table by n samples of the curve of the control points, the
    // parameter accumulated by steps of 1/(n - 1) and snapped to 1 at the end.
    const std::vector<Sample>& sample(const std::vector<FloatPoint>& points, int n);
    // The point at parameter t, interpolated between the samples around it.
    FloatPoint valueAt(double t) const;

    double bernstein(int n, int i, double x) const;
    double binomial(int n, int k) const;
    // Clamped to the table: below 0 gives 0!, above 32 gives 32!.
    double factorial(int n) const;

    const std::vector<Sample>& samples() const { return m_samples; }
    bool empty() const { return m_samples.empty(); }

private:
    std::array<double, kMaxDegree + 1> m_factorials{};
    std::vector<Sample> m_samples;
};

// One cubic segment: P0, P1 (control), P2 (control), P3.
struct CubicSegment {
    FloatPoint p[4];
};

// The point of the curve at parameter t (de Casteljau).
FloatPoint cubicPoint(const CubicSegment& segment, float t);
// The halves of the segment split at parameter x (de Casteljau).
void splitCubic(const CubicSegment& segment, double x, CubicSegment& left, CubicSegment& right);
// The exact axis-aligned bounds of the curve (not of its control points).
FRect cubicBounds(const CubicSegment& segment);
// The parameter of the curve near the point, or -1 when the curve does not pass
// within the tolerance. A segment with a non-finite coordinate, or a tolerance
// that is not above 0, gives -1.
float findCubicParameter(const CubicSegment& segment, float x, float y, float tolerance);
// Toggles inside once per crossing of the ray from the point to the right
// (even-odd rule). A non-finite segment or tolerance crosses nothing.
void cubicRayCrossings(const CubicSegment& segment, float x, float y, float tolerance, bool& inside);

} // namespace TW
