#pragma once
// The natives of com.tarnwick.SingleLineEdit over an edit control (a single-line
// edit, or a multi-line edit handed to them): text, limits, cursor, scroll and selection.
#include "ovo/NativeBindingTable.h"

namespace TW {

void bindSingleLineEditNatives(NativeBindingTable& table);

} // namespace TW
