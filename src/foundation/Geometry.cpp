#include "foundation/Geometry.h"

#include <algorithm>
#include <cmath>

namespace TW {

FRect FRect::normalized() const
{
    return {std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
}

FRect FRect::united(const FRect& other) const
{
    if (other.isEmpty())
        return *this;
    if (isEmpty())
        return other;
    return {std::min(left, other.left), std::min(top, other.top), std::max(right, other.right),
            std::max(bottom, other.bottom)};
}

IRect IRect::intersected(const IRect& o) const
{
    IRect r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
    return r.isEmpty() ? IRect() : r;
}

std::int32_t pixelOf(double v)
{
    // Coordinates read from files can be anything: NaN becomes 0 and the rest is
    // held inside the pixel range instead of overflowing the conversion.
    if (!(v == v))
        return 0;
    return static_cast<std::int32_t>(std::clamp(v, -1073741824.0, 1073741823.0));
}

IRect IRect::roundedOut(const FRect& r)
{
    if (r.isEmpty())
        return IRect();
    // Each edge on its own: floor(left) + ceil(width) falls a pixel short when
    // the fractions of both edges add up past one.
    return {pixelOf(std::floor(double(r.left))), pixelOf(std::floor(double(r.top))),
            pixelOf(std::ceil(double(r.right))), pixelOf(std::ceil(double(r.bottom)))};
}

} // namespace TW
