#pragma once
// Picking lines out of a test's journal of calls.
#include <initializer_list>
#include <string>
#include <vector>

namespace TWTest {

// The journal lines that start with the prefix.
inline std::vector<std::string> linesStartingWith(const std::vector<std::string>& journal, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& line : journal)
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    return out;
}

// The journal lines that start with one of the prefixes, in order.
inline std::vector<std::string> linesStartingWithAny(const std::vector<std::string>& journal,
                                                     std::initializer_list<const char*> prefixes)
{
    std::vector<std::string> out;
    for (const std::string& line : journal)
        for (const char* p : prefixes)
            if (line.rfind(p, 0) == 0) {
                out.push_back(line);
                break;
            }
    return out;
}

} // namespace TWTest
