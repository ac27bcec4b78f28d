/*
 * Splits text into words by alternating two searches: one for the next character that may start a
 * word, one for the next delimiter that ends it. Counting and range collection walk the text in
 * the same way, so their results agree. Both searches rest on the delimiter table, with a bit set
 * as the short cut for ASCII.
 */
#include "richtext/TextWords.h"

#include <algorithm>

namespace TW {

namespace {

// The delimiters below 128 as bits: wrapping and word counts ask of every character.
struct AsciiDelimiters {
    std::uint64_t bits[2] = {0, 0};
    constexpr AsciiDelimiters()
    {
        // Character 63 ('?') sets bit 63 of the first word and 64 ('@') bit 0 of the second. A
        // delimiter listed twice sets the same bit again.
        for (char16_t ch : wordDelimiters)
            if (ch < 128)
                bits[ch / 64] |= std::uint64_t(1) << (ch % 64);
    }
};
constexpr AsciiDelimiters kAsciiDelimiters;

} // namespace

bool isBreakChar(char16_t ch)
{
    if (ch < 128)
        return (kAsciiDelimiters.bits[ch / 64] >> (ch % 64)) & 1u;
    return std::find(wordDelimiters.begin(), wordDelimiters.end(), ch) != wordDelimiters.end();
}

bool isWordSkipChar(char16_t ch)
{
    return ch == u'-' || isBreakChar(ch);
}

// A negative from counts as 0, and one past the end finds nothing.
std::int32_t findWordStart(std::u16string_view text, std::int32_t from)
{
    for (std::size_t i = std::size_t(std::max(from, 0)); i < text.size(); ++i)
        if (!isWordSkipChar(text[i]))
            return std::int32_t(i);
    return -1;
}

std::int32_t findWordDelimiter(std::u16string_view text, std::int32_t from)
{
    for (std::size_t i = std::size_t(std::max(from, 0)); i < text.size(); ++i)
        if (isBreakChar(text[i]))
            return std::int32_t(i);
    return -1;
}

// In "a-b, -c" the first word starts at 0 and ends at the comma, 3; the search from 4 skips the
// space and hyphen and finds "c" at 6, giving 2.
std::int32_t wordCountOf(std::u16string_view text)
{
    std::int32_t count = 0;
    std::int32_t start = findWordStart(text, 0);
    while (start >= 0) {
        ++count;
        const std::int32_t end = findWordDelimiter(text, start + 1);
        if (end < 0)
            break;
        start = findWordStart(text, end + 1);
    }
    return count;
}

std::vector<TSelection> wordRanges(std::u16string_view text)
{
    std::vector<TSelection> words;
    std::int32_t start = findWordStart(text, 0);
    while (start >= 0) {
        const std::int32_t end = findWordDelimiter(text, start + 1);
        // No delimiter follows, so the last word runs to the end of the text.
        if (end < 0) {
            words.emplace_back(start, std::int32_t(text.size()));
            break;
        }
        words.emplace_back(start, end);
        start = findWordStart(text, end + 1);
    }
    return words;
}

} // namespace TW
