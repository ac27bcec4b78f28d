#include "foundation/ExpandPattern.h"

#include <algorithm>

namespace TW {

TWString expandPattern(const TWString& pattern, const std::map<char, TWString>& values)
{
    TWString out;
    out.reserve(pattern.size() + 32);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size()) {
            const auto it = values.find(pattern[i + 1]);
            if (it != values.end()) {
                out += it->second;
                ++i;
                continue;
            }
        }
        out += pattern[i];
    }
    return out;
}

TWString replaceChar(const TWString& text, char from, char to)
{
    TWString out(text);
    std::replace(out.begin(), out.end(), from, to);
    return out;
}

} // namespace TW
