#pragma once
// The characters that separate words and allow a line to wrap, and the word
// stepping every word operation of the text model shares. A word is a longest
// stretch outside the delimiters; it starts at the first character outside the
// skip set (a hyphen and the delimiters), so a leading hyphen never starts a
// word while a hyphen inside one does not end it.
#include "graphics/TSelection.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace TW {

// Space and the ASCII punctuation, then the typographic marks (']' and '^' twice, as stored).
inline constexpr std::array<char16_t, 37> wordDelimiters = {
    u' ',    u',',    u'.',    u'?',    u'!',    u'~',    u'`',    u'@',    u'#',    u'$',
    u'%',    u'^',    u'&',    u'*',    u'(',    u')',    u'+',    u'=',    u'{',    u'}',
    u'[',    u']',    u'|',    u'\\',   u':',    u';',    u'"',    u'<',    u'>',    u'/',
    u'\u201C', u'\u201D', u']', u'^', u'\u2014', u'\u00A1', u'\u00BF'};

// A line may wrap at one of the delimiters.
bool isBreakChar(char16_t ch);
// A word never starts on a hyphen or a delimiter.
bool isWordSkipChar(char16_t ch);

// The first position at or after from outside the skip set, or -1.
std::int32_t findWordStart(std::u16string_view text, std::int32_t from);
// The first position at or after from holding a delimiter, or -1.
std::int32_t findWordDelimiter(std::u16string_view text, std::int32_t from);

// The number of words wordRanges finds, without collecting them.
std::int32_t wordCountOf(std::u16string_view text);
// Every word of the text as (start, end), in order.
std::vector<TSelection> wordRanges(std::u16string_view text);

} // namespace TW
