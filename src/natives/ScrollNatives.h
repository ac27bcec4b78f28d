#pragma once
// The natives of com.tarnwick.Scrollbar, com.tarnwick.Scroller (the scrolling
// form) and com.tarnwick.RadioButtonBehavior.
#include "ovo/NativeBindingTable.h"

namespace TW {

void bindScrollbarNatives(NativeBindingTable& table);
void bindScrollerNatives(NativeBindingTable& table);
void bindRadioButtonNatives(NativeBindingTable& table);

} // namespace TW
