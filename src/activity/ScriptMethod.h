#pragma once
// A call of a script method by "Class.method" text, shared by the script action and
// the script criteria: an object of the class is made, the method runs on it and the
// object is let go again.
#include "foundation/TWString.h"
#include "foundation/Variant.h"

namespace TW {

class IRuntimeInterpreter;

// From the first '(' on the text is ignored; of the rest, the part after the last '.'
// is the method and the part before it the class (no '.': all class, no method).
void splitScriptPath(const TWString& text, TWString& className, TWString& method);

// The arguments: none for null, the elements of an array, else the one value. The
// result stays null when there is no interpreter or the class cannot be had.
void invokeScriptMethod(IVariant& result, const TWString& text, const IVariant& arguments,
                        IRuntimeInterpreter& interpreter);
// On the runtime's interpreter.
void invokeScriptMethod(IVariant& result, const TWString& text, const IVariant& arguments);

} // namespace TW
