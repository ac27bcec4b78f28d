#pragma once
// The natives of com.tarnwick.VisualText: text, highlighted range, location and
// the colours of the highlight.
#include "ovo/NativeBindingTable.h"

namespace TW {

void bindVisualTextNatives(NativeBindingTable& table);

} // namespace TW
