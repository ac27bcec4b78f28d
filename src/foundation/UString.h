#pragma once
// Conversions between the narrow code page (UTF-8 here) and UTF-16.
#include "foundation/TWString.h"

namespace TW {

namespace CodePage {
constexpr unsigned ACP = 0;     // the narrow code page: UTF-8 on this platform
constexpr unsigned UTF8 = 65001;
} // namespace CodePage

namespace UString {

// 0 on success (an empty input clears the output); -1 and a debug line on failure,
// leaving the output unchanged. Lone surrogates become U+FFFD.
int NarrowString(TWString& out, const TWWString& in);
// 0 on success, appending to the output (an empty input leaves it unchanged);
// -1 and a debug line for invalid input, the output untouched.
int WidenString(TWWString& out, const TWString& in);
// Clears the output, then converts to the given code page; a failure leaves it empty.
TWString& narrowTo(TWString& out, const TWWString& in, unsigned codePage);
// Appends every byte / unit as "0x<hex> ".
TWString& hexDump(TWString& out, const TWString& in);
TWString& hexDumpWide(TWString& out, const TWWString& in);

// Conveniences over the two conversions.
TWString toUtf8(const TWWString& in);
TWWString toUtf16(const TWString& in);

} // namespace UString

} // namespace TW
