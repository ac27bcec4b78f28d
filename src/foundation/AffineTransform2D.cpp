/*
 * Builds, combines, inverts and applies 2-D affine matrices, choosing short paths by the kind
 * bits. The translate, scale and rotate steps each fill a small matrix and pass it to concat()
 * with this transform on the left, and the compose methods are fixed sequences of such steps.
 * Mapping and combining trust the bits and not the coefficients, so code that writes a coefficient
 * directly must update kind, and axisAligned for a rotation.
 */
#include "foundation/AffineTransform2D.h"

#include <algorithm>
#include <cmath>

namespace TW {

namespace {

// Degrees to radians, multiplied as a float.
constexpr float kRadiansPerDegree = 0.017453292f;
// Determinants below this count as not invertible, and angles in radians below it as no turn.
constexpr float kSmallest = 1e-7f;

} // namespace

AffineTransform2D::AffineTransform2D(float a_, float b_, float tx_, float c_, float d_, float ty_)
    : a(a_), b(b_), tx(tx_), c(c_), d(d_), ty(ty_)
{
    if (b != 0.0f || c != 0.0f)
        kind |= kRotation;
    if (a != 1.0f || d != 1.0f)
        kind |= kScale;
    if (tx != 0.0f || ty != 0.0f)
        kind |= kTranslation;
    axisAligned = (kind & kRotation) == 0;
}

AffineTransform2D AffineTransform2D::translation(float dx, float dy)
{
    AffineTransform2D t;
    t.translate(dx, dy);
    return t;
}

bool AffineTransform2D::setToInverse(const AffineTransform2D& other)
{
    // True just for kinds 0 and 1, because scale and rotation have the higher bits 2 and 4. The
    // inverse is then the opposite move.
    if (other.kind <= kTranslation) {
        *this = other;
        tx = -tx;
        ty = -ty;
        return true;
    }
    const float det = other.a * other.d - other.b * other.c;
    // Also refuses a NaN determinant.
    if (!(std::fabs(det) >= kSmallest))
        return false;
    const float r = 1.0f / det;
    // Built aside, so that other may be this same object. For a = 2, d = 4, tx = 6 and no b, c or
    // ty, det is 8 and the inverse has a = 0.5, d = 0.25 and tx = -3.
    AffineTransform2D inverse;
    inverse.a = other.d * r;
    inverse.b = -other.b * r;
    inverse.tx = (other.ty * other.b - other.d * other.tx) * r;
    inverse.c = -other.c * r;
    inverse.d = other.a * r;
    inverse.ty = (other.tx * other.c - other.ty * other.a) * r;
    inverse.kind = other.kind;
    inverse.axisAligned = other.axisAligned;
    *this = inverse;
    return true;
}

bool AffineTransform2D::invert()
{
    const AffineTransform2D copy = *this;
    return setToInverse(copy);
}

void AffineTransform2D::concat(const AffineTransform2D& first, const AffineTransform2D& second)
{
    // Bits are only joined, never dropped: moving by 5 and then by -5 leaves kTranslation set, so
    // isIdentity() is false although the offsets are 0.
    const std::uint16_t k = first.kind | second.kind;
    if (k <= kTranslation) {
        // Read before the reset below, since first or second may be this object, as in
        // translate().
        const float x = first.tx + second.tx;
        const float y = first.ty + second.ty;
        *this = AffineTransform2D();
        tx = x;
        ty = y;
        kind = k;
        return;
    }
    AffineTransform2D r;
    r.a = first.a * second.a + first.b * second.c;
    r.b = first.a * second.b + first.b * second.d;
    // The second offset passes through the first matrix: a scale of 2 followed by translate(5, 0)
    // gives tx = 10.
    r.tx = first.a * second.tx + first.b * second.ty + first.tx;
    r.c = first.c * second.a + first.d * second.c;
    r.d = first.c * second.b + first.d * second.d;
    r.ty = first.c * second.tx + first.d * second.ty + first.ty;
    r.kind = k;
    r.axisAligned = (k & kRotation) == 0;
    *this = r;
}

AffineTransform2D AffineTransform2D::operator*(const AffineTransform2D& second) const
{
    AffineTransform2D r;
    r.concat(*this, second);
    return r;
}

void AffineTransform2D::translate(float dx, float dy)
{
    if (dx == 0.0f && dy == 0.0f)
        return;
    AffineTransform2D step;
    step.tx = dx;
    step.ty = dy;
    step.kind = kTranslation;
    concat(*this, step);
}

void AffineTransform2D::scale(float sx, float sy)
{
    if (sx == 1.0f && sy == 1.0f)
        return;
    AffineTransform2D step;
    step.a = sx;
    step.d = sy;
    step.kind = kScale;
    concat(*this, step);
}

void AffineTransform2D::rotate(float degrees)
{
    if (degrees == 0.0f)
        return;
    const float radians = degrees * kRadiansPerDegree;
    if (std::fabs(radians) < kSmallest)
        return;
    const auto cosine = static_cast<float>(std::cos(static_cast<double>(radians)));
    const auto sine = static_cast<float>(std::sin(static_cast<double>(radians)));
    AffineTransform2D step;
    // A positive angle takes (1, 0) towards (0, 1), which it reaches at 90 degrees.
    step.a = cosine;
    step.b = -sine;
    step.c = sine;
    step.d = cosine;
    step.kind = kRotation;
    step.axisAligned = false;
    concat(*this, step);
}

void AffineTransform2D::clearTranslation()
{
    tx = 0.0f;
    ty = 0.0f;
    // axisAligned needs no update, as it depends on rotation alone.
    kind &= static_cast<std::uint16_t>(~kTranslation);
}

void AffineTransform2D::composePlacement(float x, float y, float degrees, float sx, float sy)
{
    *this = AffineTransform2D();
    // Points meet these steps in reverse. With x = 10, y = 0, 90 degrees and sx = 2, the point (1,
    // 0) becomes (2, 0), then (0, 2), then (10, 2).
    translate(x, y);
    rotate(degrees);
    scale(sx, sy);
}

void AffineTransform2D::composePivot(FloatPoint position, FloatPoint pivot, float degrees, float sx, float sy)
{
    *this = AffineTransform2D();
    translate(position.x, position.y);
    rotate(degrees);
    scale(sx, sy);
    // The last step acts on points first and brings the pivot to the origin, where turning and
    // scaling leave it.
    translate(-pivot.x, -pivot.y);
}

void AffineTransform2D::composeOffsetPivot(FloatPoint offset, FloatPoint pivot, float degrees, float sx, float sy)
{
    *this = AffineTransform2D();
    tx = offset.x + pivot.x;
    ty = offset.y + pivot.y;
    // The offsets were written directly, so the bit is set by hand.
    kind = (tx != 0.0f || ty != 0.0f) ? kTranslation : 0;
    rotate(degrees);
    scale(sx, sy);
    translate(-pivot.x, -pivot.y);
}

void AffineTransform2D::transformInPlace(float& x, float& y) const
{
    if (kind == 0)
        return;
    if (kind == kTranslation) {
        x += tx;
        y += ty;
        return;
    }
    // Both results are computed from the old x and y before either is overwritten.
    const float nx = a * x + b * y + tx;
    const float ny = c * x + d * y + ty;
    x = nx;
    y = ny;
}

void AffineTransform2D::transformInPlace(FloatPoint& point) const
{
    transformInPlace(point.x, point.y);
}

void AffineTransform2D::transformPoint(FloatPoint& destination, const FloatPoint& source) const
{
    destination = source;
    transformInPlace(destination);
}

FRect AffineTransform2D::mapRectBounds(const FRect& rect) const
{
    if (!scalesOrRotates())
        return rect.moved(tx, ty);
    FloatPoint corners[4] = {
        {rect.left, rect.top}, {rect.right, rect.top}, {rect.right, rect.bottom}, {rect.left, rect.bottom}};
    for (FloatPoint& p : corners)
        transformInPlace(p);
    // Starts from a mapped corner and widens. A negative scale swaps edges, yet left stays at or
    // below right: 0 to 10 scaled by -1 gives -10 to 0.
    FRect out{corners[0].x, corners[0].y, corners[0].x, corners[0].y};
    for (const FloatPoint& p : corners) {
        out.left = std::min(out.left, p.x);
        out.top = std::min(out.top, p.y);
        out.right = std::max(out.right, p.x);
        out.bottom = std::max(out.bottom, p.y);
    }
    return out;
}

} // namespace TW
