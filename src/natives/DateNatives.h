#pragma once
// The natives of com.tarnwick.Date: the services' time, calendar arithmetic and
// formatting on date arrays. All static.
#include "ovo/NativeBindingTable.h"

namespace TW {

void bindDateNatives(NativeBindingTable& table);

} // namespace TW
