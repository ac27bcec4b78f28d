#pragma once
// The natives of com.tarnwick.Canvas (its display flags, clearing and redrawing)
// and of the button and drop behaviours.
#include "ovo/NativeBindingTable.h"

namespace TW {

void bindCanvasNatives(NativeBindingTable& table);
void bindBehaviorNodeNatives(NativeBindingTable& table);

} // namespace TW
