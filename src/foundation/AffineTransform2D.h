#pragma once
// The 2-D affine transform of nodes, joints, scrolling forms and of a drawing
// context's window-to-viewport mapping. A point maps as
//     x' = a·x + b·y + tx,  y' = c·x + d·y + ty.
// The kind bits say what the transform does (1 translation, 2 scale, 4 rotation;
// 0 is the identity) so that the common cases take short paths.
#include "foundation/Geometry.h"

#include <cstdint>

namespace TW {

class AffineTransform2D {
public:
    static constexpr std::uint16_t kTranslation = 1;
    static constexpr std::uint16_t kScale = 2;
    static constexpr std::uint16_t kRotation = 4;

    AffineTransform2D() = default;
    // Any matrix; the kind bits and axisAligned follow from the coefficients
    // (a shear counts as a rotation).
    AffineTransform2D(float a, float b, float tx, float c, float d, float ty);
    static AffineTransform2D translation(float dx, float dy);

    // False (this unchanged) when the other cannot be inverted.
    [[nodiscard]] bool setToInverse(const AffineTransform2D& other);
    [[nodiscard]] bool invert();
    // this := first × second: second applies to a point first.
    void concat(const AffineTransform2D& first, const AffineTransform2D& second);
    // Each step multiplies on the right, so it applies to points before
    // everything accumulated so far. Trivial steps change nothing.
    void translate(float dx, float dy);
    void scale(float sx, float sy);
    void rotate(float degrees);
    void clearTranslation();
    // T(x, y) × R(degrees) × S(sx, sy).
    void composePlacement(float x, float y, float degrees, float sx, float sy);
    // T(position) × R × S × T(−pivot): turning and scaling about the pivot,
    // which lands at the position.
    void composePivot(FloatPoint position, FloatPoint pivot, float degrees, float sx, float sy);
    // T(offset + pivot) × R × S × T(−pivot).
    void composeOffsetPivot(FloatPoint offset, FloatPoint pivot, float degrees, float sx, float sy);
    void transformInPlace(FloatPoint& point) const;
    void transformInPlace(float& x, float& y) const;
    void transformPoint(FloatPoint& destination, const FloatPoint& source) const;

    // first × second as a value.
    AffineTransform2D operator*(const AffineTransform2D& second) const;
    // The bounds of the four mapped corners (the rectangle moved when the
    // transform neither scales nor rotates).
    FRect mapRectBounds(const FRect& rect) const;
    bool isIdentity() const { return kind == 0; }
    bool hasTranslation() const { return (kind & kTranslation) != 0; }
    // More than a translation.
    bool scalesOrRotates() const { return (kind & (kScale | kRotation)) != 0; }

    friend bool operator==(const AffineTransform2D&, const AffineTransform2D&) = default;

    float a = 1.0f;
    float b = 0.0f;
    float tx = 0.0f;
    float c = 0.0f;
    float d = 1.0f;
    float ty = 0.0f;
    // False once a rotation is part of the transform.
    bool axisAligned = true;
    std::uint16_t kind = 0;
};

} // namespace TW
