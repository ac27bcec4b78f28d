#pragma once
// The natives of com.tarnwick.Event: the input event handed to a scene script,
// read through its event handle while the event is being delivered.
#include "ovo/NativeBindingTable.h"

namespace TW {

void bindEventNatives(NativeBindingTable& table);

} // namespace TW
