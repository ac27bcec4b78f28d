#pragma once
// The natives of the script value classes: Dictionary, VArray and Variant over the
// program's own values, and the text conversions of ovo.lang's Boolean, Character,
// Double and Float.
#include "ovo/NativeBindingTable.h"

namespace TW {

void bindDictionaryNatives(NativeBindingTable& table);
void bindVArrayNatives(NativeBindingTable& table);
void bindVariantNatives(NativeBindingTable& table);
void bindLangValueNatives(NativeBindingTable& table);

} // namespace TW
