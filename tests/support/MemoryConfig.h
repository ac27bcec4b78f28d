#pragma once
// A configuration in memory made from sections of text values, as a test writes it.
#include "foundation/AConfigFile.h"
#include "foundation/VDictionary.h"

#include <map>
#include <string>

namespace TWTest {

using ConfigSections = std::map<std::string, std::map<std::string, std::string>>;

inline TW::MemoryConfigFile memoryConfigOf(const ConfigSections& settings)
{
    TW::SectionMap sections;
    for (const auto& [section, values] : settings) {
        auto dict = TW::makeCounted<TW::VDictionary>();
        for (const auto& [key, value] : values)
            (*dict)[key] = TW::IVariant(value.c_str());
        sections[section] = dict;
    }
    return TW::MemoryConfigFile(sections);
}

} // namespace TWTest
