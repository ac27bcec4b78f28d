#pragma once
// The natives of com.tarnwick.Color (colour objects to and from text) and
// com.tarnwick.Geometry (distance and circle intersection).
#include "ovo/NativeBindingTable.h"

#include <array>

namespace TW {

void bindColorGeometryNatives(NativeBindingTable& table);

// The two points where the circles (x1, y1, r1) and (x2, y2, r2) meet, as
// pt1x, pt1y, pt2x, pt2y; four zeros when they do not meet or share their centre.
std::array<float, 4> interCircCirc(float x1, float y1, float r1, float x2, float y2, float r2);

} // namespace TW
