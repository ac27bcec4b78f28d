#pragma once
// Calls a script method by its dotted name ("pkg.Class.method", text from the first
// '(' on ignored) on a new object of the class, which goes again afterwards.
#include "foundation/TWString.h"
#include "foundation/Variant.h"

namespace TW {

// The arguments: none for a null value, the elements of an array, else the value.
// The result stays empty when there is no interpreter or the class cannot be made.
void invokeScriptMethod(IVariant& result, const TWString& text, const IVariant& arguments);

} // namespace TW
