#pragma once
// The natives of com.tarnwick.Timeline and Timeline2 that drive the clock and
// markers, and the lip-sync wiring of a sequence to a character.
#include "ovo/NativeBindingTable.h"

namespace TW {

void bindTimelineNatives(NativeBindingTable& table);

} // namespace TW
