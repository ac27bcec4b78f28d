#pragma once
// The natives of com.tarnwick.ListBox over the multi-column list box.
#include "ovo/NativeBindingTable.h"

namespace TW {

void bindListBoxNatives(NativeBindingTable& table);

} // namespace TW
