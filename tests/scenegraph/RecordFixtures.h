/*
 * Turns the text a Python script prints into test inputs. scriptOutput() asks the cached script
 * runner for the output of one argument; fixtures() splits it into lines and each line into a
 * Fixture, while fixtureStrings() hands the lines over as they are. Field values stay text until a
 * test reads them through number(), hexNumber() or bytesOf().
 */
#pragma once
// The records and value lists that node_records.py writes from its byte tables.
#include "support/Python.h"
#include "support/ScriptCache.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace SceneTest {

struct Fixture {
    std::string kind; // "record" or "values"
    std::string name;
    std::map<std::string, std::string> fields;

    const std::string& operator[](const std::string& key) const { return fields.at(key); }
    // Base 0 lets the prefix choose: "0x10" gives 16, "10" gives 10 and "010" gives 8. A missing
    // key throws, as does text without digits.
    std::uint32_t number(const std::string& key) const { return static_cast<std::uint32_t>(std::stoul(fields.at(key), nullptr, 0)); }
    std::uint32_t hexNumber(const std::string& key) const { return static_cast<std::uint32_t>(std::stoul(fields.at(key), nullptr, 16)); }
};

inline std::string scriptOutput(const std::string& what)
{
    return TWTest::cachedScriptOutput(std::string(TW_TEST_SOURCE_DIR) + "/node_records.py", what);
}

inline std::vector<Fixture> fixtures(const std::string& what)
{
    std::vector<Fixture> out;
    for (const std::string& line : TWTest::splitLines(scriptOutput(what))) {
        Fixture f;
        std::size_t pos = 0;
        int word = 0;
        while (pos < line.size()) {
            std::size_t end = line.find(' ', pos);
            if (end == std::string::npos)
                end = line.size();
            const std::string token = line.substr(pos, end - pos);
            // The line "record Box a=1 b=x=y" gives kind "record", name "Box" and the fields a="1"
            // and b="x=y", since the first equals sign splits.
            if (word == 0)
                f.kind = token;
            else if (word == 1)
                f.name = token;
            else if (const std::size_t eq = token.find('='); eq != std::string::npos)
                f.fields[token.substr(0, eq)] = token.substr(eq + 1);
            ++word;
            pos = end + 1;
        }
        out.push_back(std::move(f));
    }
    return out;
}

inline std::vector<std::string> fixtureStrings()
{
    std::vector<std::string> lines = TWTest::splitLines(scriptOutput("strings"));
    // The first entry is the empty string: its line is empty.
    return lines;
}

inline std::string bytesOf(const std::string& hex)
{
    std::string out;
    // Two digits make one byte, so "4a6" gives the single byte 0x4a and the odd last digit is
    // dropped.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

} // namespace SceneTest
