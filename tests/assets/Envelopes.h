/*
 * Asks a Python script for its output, parses that text into named fixtures, and renders a loaded
 * key asset file as text lines, so that a test can compare the two as plain strings. The fixture
 * map is built on the first lookup and shared by the later ones. Because the comparison is
 * textual, describe() must match the script in line order, separators and number format.
 */
#pragma once
// The envelope fixtures of tests/data/keyfile/make_envelope.py, and the same
// description of a read file that the script prints for what it wrote.
#include "assets/KeyAssetFile.h"
#include "support/Python.h"
#include "support/ScriptCache.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace TWTest {

struct EnvelopeFixture {
    std::string bytes;
    std::vector<std::string> description;
};

// Turns each pair of digits into one byte, so "0aff" gives 0x0a and 0xff. An odd last digit is
// dropped, and a pair with no hex digit makes std::stoi throw.
inline std::string fromHexText(const std::string& hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Every fixture, from one run of the script.
inline const std::map<std::string, EnvelopeFixture>& envelopeFixtures()
{
    // Built once and kept until exit, so references handed out by envelopeFixture() stay valid.
    static const std::map<std::string, EnvelopeFixture> fixtures = [] {
        const std::string script = std::string(TW_TEST_DATA_DIR) + "/keyfile/make_envelope.py";
        const std::string out = cachedScriptOutput(script, "all");
        std::map<std::string, EnvelopeFixture> all;
        for (const std::string& line : splitLines(out)) {
            const auto a = line.find(' ');
            const auto b = line.find(' ', a + 1);
            if (a == std::string::npos || b == std::string::npos)
                continue;
            // For "write sample 0aff", a is 5 and b is 12, giving "write", "sample" and "0aff".
            // Later spaces stay in the rest.
            const std::string what = line.substr(0, a), name = line.substr(a + 1, b - a - 1), rest = line.substr(b + 1);
            // Indexing creates the entry on first use, so a fixture's lines may come in any order
            // relative to its bytes; description lines keep their output order.
            if (what == "write")
                all[name].bytes = fromHexText(rest);
            else
                all[name].description.push_back(rest);
        }
        return all;
    }();
    return fixtures;
}

inline const EnvelopeFixture& envelopeFixture(const std::string& name)
{
    const auto it = envelopeFixtures().find(name);
    if (it == envelopeFixtures().end()) {
        // This failure is not fatal: the test goes on with an empty fixture, static so that the
        // returned reference outlives the call.
        ADD_FAILURE() << "no fixture " << name;
        static const EnvelopeFixture none;
        return none;
    }
    return it->second;
}

// The bytes of a fixture.
inline std::string envelope(const std::string& name)
{
    return envelopeFixture(name).bytes;
}

// What the script says a reader finds in a fixture.
inline std::vector<std::string> expectedDescription(const std::string& name)
{
    return envelopeFixture(name).description;
}

// The caller supplies the signature; everything else is read from the file's tables.
inline std::vector<std::string> describe(const TW::KeyAssetFile& file, std::uint32_t signature)
{
    std::vector<std::string> lines;
    lines.push_back(TW::formatString(32, "signature %08x", signature));
    lines.push_back(TW::formatString(32, "format %08x", file.formatVersion()));
    lines.push_back(TW::formatString(32, "revision %u", file.revision()));
    for (std::uint32_t i = 0; i < file.strings().size(); ++i)
        lines.push_back("string " + std::to_string(i) + " " + file.strings().at(i).text());
    for (std::size_t i = 0; i < file.files().size(); ++i)
        lines.push_back("file " + std::to_string(i) + " " + file.files()[i].name + " " +
                        std::to_string(file.files()[i].version));
    for (const auto& c : file.classes())
        lines.push_back("class " + c.name.text() + " " + std::to_string(c.version) + " " + (c.script ? "1" : "0"));
    for (const auto& s : file.subkeys())
        lines.push_back("subkey " + s);
    for (const auto& [key, list] : file.keyMap()) {
        std::string line = "key " + key + " ";
        // Indexes 0 and 2 under key "k" give "key k 0 2"; an empty list leaves the trailing space.
        for (std::size_t i = 0; i < list.size(); ++i)
            line += (i ? " " : "") + std::to_string(list[i]);
        lines.push_back(line);
    }
    for (const auto& [subkey, e] : file.dependencies()) {
        std::string keys;
        for (std::size_t i = 0; i < e.keys.size(); ++i)
            keys += (i ? "," : "") + e.keys[i];
        // An empty field still keeps its bars, so a dependency without keys ends in "|".
        lines.push_back("dep " + subkey.text() + "|" + e.project.text() + "|" + e.name.text() + "|" +
                        std::to_string(e.version) + "|" + keys);
    }
    for (const auto& r : file.nodeRefs())
        lines.push_back("noderef " + r.name.text() + " " + std::to_string(r.flags));
    return lines;
}

} // namespace TWTest
