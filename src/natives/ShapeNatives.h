#pragma once
// The natives of the simple visual nodes: VisualImage (warp corners), VisualLine
// (end points), VisualPen (stroke), VisualPoly (point list) and VisualRect
// (location, rectangle, size), with the setLocation VisualText shares.
#include "ovo/NativeBindingTable.h"

namespace TW {

void bindShapeNatives(NativeBindingTable& table);
// VisualText.setLocation (the text group's class).
void bindTextLocationNatives(NativeBindingTable& table);

} // namespace TW
