#pragma once
// Script value records of float fields that node natives hand out and take:
// "com.tarnwick.Rect" (left, top, right, bottom) and "com.tarnwick.Point2d" (x, y).
#include "foundation/Geometry.h"
#include "natives/NativeArgs.h"

#include <cstdint>

namespace TW {

// A new Rect with the rectangle.
std::int32_t newRectRecord(NativeArgs& a, const FRect& rect);
// A new Rect with the rectangle, as the call's result.
std::int32_t* retRect(NativeArgs& a, const FRect& rect);
// The four fields of a Rect argument (the failure for null).
FRect rectArg(NativeArgs& a, int slot);
// A new Point2d, as the call's result.
std::int32_t* retPoint2d(NativeArgs& a, float x, float y);
// A new "com.tarnwick.Dimensions" (w, h), as the call's result.
std::int32_t* retDimensions(NativeArgs& a, float width, float height);

} // namespace TW
