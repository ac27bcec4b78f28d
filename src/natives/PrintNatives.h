#pragma once
// The natives of com.tarnwick.Print: the printer dialogs and a book of a group's
// pages printed or previewed through the runtime's print manager. All static.
#include "ovo/NativeBindingTable.h"

namespace TW {

void bindPrintNatives(NativeBindingTable& table);

} // namespace TW
