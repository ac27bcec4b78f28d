#include "foundation/Escape.h"

#include <cstdint>

namespace TW {

TWString replaceAll(const TWString& text, const ReplacementList& pairs)
{
    TWString out = text;
    for (const auto& [find, replacement] : pairs) {
        if (find.empty())
            continue;
        // Resuming at the replacement would loop for ever when it holds the find
        // string itself; then the search goes on behind it.
        const std::size_t resumeOffset = replacement.find(find) == TWString::npos ? 0 : replacement.size();
        std::size_t pos = 0;
        while ((pos = out.find(find, pos)) != TWString::npos) {
            out.replace(pos, find.size(), replacement);
            pos += resumeOffset;
        }
    }
    return out;
}

TWString replaceAllChars(const TWString& text, char character, char replacement)
{
    TWString out = text;
    for (char& c : out) {
        if (c == character)
            c = replacement;
    }
    return out;
}

} // namespace TW

namespace TW {

namespace {

// The length of the valid UTF-8 sequence at the start of the bytes, 0 when there is none.
std::size_t utf8SequenceLength(std::string_view bytes)
{
    const auto lead = static_cast<unsigned char>(bytes[0]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (bytes.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(bytes[i]);
        if ((next & 0xC0u) != 0x80u)
            return 0;
        code = (code << 6) | (next & 0x3Fu);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not text.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return 0;
    // C1 controls reach a terminal as controls too.
    return code >= 0x80 && code < 0xA0 ? 0 : length;
}

} // namespace

TWString escapeRawBytes(std::string_view bytes, bool keepLineFeeds)
{
    static const char* const kHex = "0123456789ABCDEF";
    TWString out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const auto c = static_cast<unsigned char>(bytes[0]);
        const bool control = c < 0x20 && c != '\t' && !(keepLineFeeds && c == '\n');
        const std::size_t length = control || c == 0x7F ? 0 : utf8SequenceLength(bytes);
        if (length == 0) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
            bytes.remove_prefix(1);
            continue;
        }
        out += TWString(bytes.substr(0, length));
        bytes.remove_prefix(length);
    }
    return out;
}

} // namespace TW
