#pragma once
// The natives of com.tarnwick.Net: whether the network layer is up, text
// encrypted for the services, URL escaping. All static.
#include "ovo/NativeBindingTable.h"

namespace TW {

void bindNetNatives(NativeBindingTable& table);

} // namespace TW
