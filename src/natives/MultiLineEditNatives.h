#pragma once
// The natives of com.tarnwick.MultiLineEdit: text, lines and words, range
// formatting and the undo history of the rich-text edit control.
#include "ovo/NativeBindingTable.h"

namespace TW {

void bindMultiLineEditNatives(NativeBindingTable& table);

} // namespace TW
