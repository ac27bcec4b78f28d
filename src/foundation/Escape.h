#pragma once
// Turning characters into replacement strings and back (URL encoding and the like).
#include "foundation/TWString.h"

#include <map>
#include <string_view>
#include <utility>
#include <vector>

namespace TW {

// Bytes from outside made safe for a log line or a terminal: control characters
// (but tab and, when kept, line feed), DEL, and bytes that are not valid UTF-8
// become "\xNN"; valid UTF-8 text passes as it is.
TWString escapeRawBytes(std::string_view bytes, bool keepLineFeeds = false);

// Every character found in the map is replaced by its string; others are copied.
// V is anything a TWString can append (TWString, std::string, const char*, char).
template <class V>
TWString escapeChars(const TWString& text, const std::map<char, V>& map)
{
    TWString out;
    out.reserve(text.size());
    for (char c : text) {
        const auto found = map.find(c);
        if (found != map.end())
            out += found->second;
        else
            out += c;
    }
    return out;
}

// After each escape character the next character is looked up in the map: its
// string is appended when found, one escape character when it is the escape
// character itself, nothing otherwise; the pair is consumed either way. An escape
// character at the very end is kept.
template <class V>
TWString unescapeChars(const TWString& text, char escape, const std::map<char, V>& map)
{
    TWString out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != escape || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const char next = text[++i];
        const auto found = map.find(next);
        if (found != map.end())
            out += found->second;
        else if (next == escape)
            out += escape;
    }
    return out;
}

using ReplacementList = std::vector<std::pair<TWString, TWString>>;

// For each pair in order, every occurrence of the first string is replaced by the
// second. The search resumes where the replacement was put, so a replacement that
// forms the find string again with the text behind it is replaced too: "%252525"
// with ("%25", "%") gives "%".
TWString replaceAll(const TWString& text, const ReplacementList& pairs);

// Every occurrence of the character becomes the replacement character.
TWString replaceAllChars(const TWString& text, char character, char replacement);

} // namespace TW
