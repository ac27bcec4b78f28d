#pragma once
// Reading numbers out of text the way the C runtime's strtoul/strtoll/strtod do,
// with fixed widths and the "C" locale whatever the process locale is. Parsing stops
// at the first unusable character; text without digits gives 0.
#include <cstdint>
#include <string_view>

namespace TW {

// strtoul with 32-bit results: leading white space, an optional sign ('-' negates
// modulo 2^32), base 0 = automatic ("0x" hexadecimal, leading 0 octal, else decimal).
// A magnitude above 0xFFFFFFFF gives 0xFFFFFFFF.
std::uint32_t parseUnsigned32(std::string_view text, int base = 0);

// strtoll with base 0: saturates at the 64-bit limits.
std::int64_t parseSigned64(std::string_view text);

// A decimal floating-point number (sign, digits, point, exponent); hexadecimal,
// "inf" and "nan" forms are not numbers here. Out of range gives +-HUGE_VAL or 0.
double parseDecimalDouble(std::string_view text);

// A whole text (blanks around it allowed) holding one 32-bit number in decimal, written
// signed or unsigned (-2147483648 to 4294967295); false for anything else.
bool parseWhole32(std::string_view text, std::uint32_t& out);

} // namespace TW
