/*
 * Reads numbers from text that need not end in a NUL, independent of the process locale. The
 * 32-bit and signed 64-bit readers share one scanner, which returns sign, magnitude and an
 * overflow mark, and then apply their own limits. The floating-point reader only marks out the
 * number and leaves the conversion to strtod_l. The whole-text reader has its own strict loop,
 * which rejects leftovers instead of stopping at them.
 */
#include "foundation/TextNumbers.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace TW {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    // Above any base up to 36, so the scan's d >= base test stops here.
    return 99;
}

struct ParsedInteger {
    bool negative = false;
    std::uint64_t magnitude = 0;
    // The magnitude passed 2^64 - 1 (it is then held at that value).
    bool overflow = false;
};

ParsedInteger parseInteger(std::string_view text, int base)
{
    ParsedInteger r;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && isSpace(text[i]))
        ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        r.negative = text[i] == '-';
        ++i;
    }
    if (base == 0 || base == 16) {
        // "0x" counts as a prefix only when a hexadecimal digit follows; else the 0 is the number.
        const bool hexPrefix = i + 2 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
                               digitValue(text[i + 2]) < 16;
        // With base 0, "0x1F" goes on at "1F" in base 16, "017" is octal 15, and "0xg" gives 0
        // because the scan stops at the x.
        if (hexPrefix) {
            i += 2;
            base = 16;
        } else if (base == 0) {
            base = (i < n && text[i] == '0') ? 8 : 10;
        }
    }
    for (; i < n; ++i) {
        const int d = digitValue(text[i]);
        if (d >= base)
            break;
        if (r.overflow)
            continue;
        std::uint64_t next;
        // Either half of the step can wrap: 18446744073709551615 still fits, while a last digit of
        // 6 overflows in the addition.
        if (__builtin_mul_overflow(r.magnitude, static_cast<std::uint64_t>(base), &next) ||
            __builtin_add_overflow(next, static_cast<std::uint64_t>(d), &next)) {
            r.overflow = true;
            r.magnitude = UINT64_MAX;
        } else {
            r.magnitude = next;
        }
    }
    return r;
}

locale_t cLocale()
{
    static const locale_t loc = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

} // namespace

std::uint32_t parseUnsigned32(std::string_view text, int base)
{
    const ParsedInteger p = parseInteger(text, base);
    if (p.overflow || p.magnitude > UINT32_MAX)
        return UINT32_MAX;
    const auto m = static_cast<std::uint32_t>(p.magnitude);
    // "-1" gives 4294967295 and "-4294967295" gives 1. A saturated value has already returned
    // above, whatever its sign.
    return p.negative ? static_cast<std::uint32_t>(0u - m) : m;
}

std::int64_t parseSigned64(std::string_view text)
{
    const ParsedInteger p = parseInteger(text, 0);
    if (p.negative) {
        // The negative side reaches one further, to 2^63. Negating as unsigned keeps that case
        // defined: 0 - 2^63 wraps to 2^63, which converts to INT64_MIN.
        if (p.overflow || p.magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1)
            return INT64_MIN;
        return static_cast<std::int64_t>(0u - p.magnitude);
    }
    if (p.overflow || p.magnitude > static_cast<std::uint64_t>(INT64_MAX))
        return INT64_MAX;
    return static_cast<std::int64_t>(p.magnitude);
}

double parseDecimalDouble(std::string_view text)
{
    // Find the longest decimal number at the start, then let the C runtime convert
    // exactly that much (it rounds correctly and knows the range).
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && isSpace(text[i]))
        ++i;
    const std::size_t start = i;
    if (i < n && (text[i] == '+' || text[i] == '-'))
        ++i;
    std::size_t digits = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') {
        ++i;
        ++digits;
    }
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && text[i] >= '0' && text[i] <= '9') {
            ++i;
            ++digits;
        }
    }
    // Both sides of the point were counted, so ".5" and "5." are numbers and a lone "." is not.
    if (digits == 0)
        return 0.0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < n && (text[j] == '+' || text[j] == '-'))
            ++j;
        // An exponent without digits is left out: "2e+" is cut to "2".
        if (j < n && text[j] >= '0' && text[j] <= '9') {
            while (j < n && text[j] >= '0' && text[j] <= '9')
                ++j;
            i = j;
        }
    }
    // The cut keeps strtod_l from reading further than the scan did: "0x1A" becomes "0". Copying
    // adds the NUL that a string_view lacks.
    const std::string_view number = text.substr(start, i - start);
    char small[64];
    if (number.size() < sizeof small) {
        number.copy(small, number.size());
        small[number.size()] = '\0';
        return ::strtod_l(small, nullptr, cLocale());
    }
    return ::strtod_l(std::string(number).c_str(), nullptr, cLocale());
}

bool parseWhole32(std::string_view text, std::uint32_t& out)
{
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    const bool negative = !text.empty() && text.front() == '-';
    if (negative)
        text.remove_prefix(1);
    // Ten digits hold the largest accepted number and cannot overflow value. Longer text fails
    // even if it only has extra leading zeros.
    if (text.empty() || text.size() > 10)
        return false;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    if (negative ? value > 2147483648LL : value > 4294967295LL)
        return false;
    out = static_cast<std::uint32_t>(negative ? -value : value);
    return true;
}

} // namespace TW
