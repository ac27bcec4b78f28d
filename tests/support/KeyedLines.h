#pragma once
// Fixture lines of the form "KIND NAME key=value ...", as the record scripts print
// them, and the hex of their byte fields.
#include "support/Python.h"

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace TWTest {

struct KeyedLine {
    std::string name;
    std::map<std::string, std::string> fields;
    const std::string& operator[](const std::string& key) const { return fields.at(key); }
};

inline std::vector<KeyedLine> keyedLines(const std::string& text)
{
    std::vector<KeyedLine> out;
    for (const std::string& line : splitLines(text)) {
        std::istringstream words(line);
        std::string kind, word;
        KeyedLine r;
        words >> kind >> r.name;
        while (words >> word)
            if (const auto eq = word.find('='); eq != std::string::npos)
                r.fields[word.substr(0, eq)] = word.substr(eq + 1);
        out.push_back(r);
    }
    return out;
}

inline std::string bytesFromHex(const std::string& hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

} // namespace TWTest
