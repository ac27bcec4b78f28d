#pragma once
// The natives of com.tarnwick.FontDesc and com.tarnwick.FontStyle: one field of
// the font or style record the id in the first slot names.
#include "ovo/NativeBindingTable.h"

namespace TW {

void bindFontNatives(NativeBindingTable& table);

} // namespace TW
