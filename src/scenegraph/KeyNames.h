#pragma once
// The key names of keyboard-shortcut definitions ("<ctrl><f5> > Command") and
// the small text routines their parser uses. Codes are Windows virtual-key codes.
#include "foundation/TWString.h"

#include <cstddef>
#include <string_view>

namespace TW {

struct KeyNameEntry {
    const char* name; // lower-case ASCII; null ends a table
    int code;
};

extern const KeyNameEntry kNamedKeys[];
extern const KeyNameEntry kFunctionKeys[];
extern const KeyNameEntry kCharacterKeys[];

// Tab, line feed, carriage return and space; only the low 8 bits count.
bool keySpaceTest(int c);
// The first position at or after the given one that is not white space; the
// text's length when there is none.
std::size_t skipKeySpaces(std::size_t position, std::string_view text);
// Lower-cases ASCII letters in place (C locale).
void lowerKeyText(TWString& text);
// The virtual-key code of an exact, already lower-cased name; 0 when unknown.
int keyCodeFromName(const char* name);
// The code of the first entry named exactly so (case-sensitive); 0 when none.
int findKeyName(const char* name, const KeyNameEntry* table);

} // namespace TW
