#pragma once
// The natives of com.tarnwick.Keyboard (the runtime's on-screen keyboard) and
// com.tarnwick.MessageBox (a modal box a script record describes). All static.
#include "ovo/NativeBindingTable.h"

namespace TW {

void bindKeyboardNatives(NativeBindingTable& table);
void bindMessageBoxNatives(NativeBindingTable& table);

} // namespace TW
