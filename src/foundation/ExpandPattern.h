#pragma once
// Names built from a pattern: "%b/%f;%v" with b, f and v given by the caller.
#include "foundation/TWString.h"

#include <map>

namespace TW {

// Every '%' followed by a character of the map becomes that character's text; any
// other text, a '%' before another character or at the end included, is copied.
TWString expandPattern(const TWString& pattern, const std::map<char, TWString>& values);

// The text with every `from` turned into `to`.
TWString replaceChar(const TWString& text, char from, char to);

} // namespace TW
