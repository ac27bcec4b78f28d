#include "foundation/Escape.h"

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
