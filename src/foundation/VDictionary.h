#pragma once
// A reference-counted map from text keys (byte order) to variants, and the helpers
// that move configuration sections in and out of dictionaries.
#include "foundation/CountedBody.h"
#include "foundation/Variant.h"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string_view>
#include <utility>

namespace TW {

// Byte order of the texts, usable with any string-like key.
struct ByteStringLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a < b; }
};

class VDictionary : public CountedBody {
public:
    using Map = std::map<TWString, IVariant, ByteStringLess>;

    using Entries = std::initializer_list<std::pair<std::string_view, IVariant>>;

    VDictionary() = default;
    // {{"message", text}, {"priority", 3}}: each value copied in; a repeated key keeps the last.
    VDictionary(Entries entries);
    VDictionary(const VDictionary& o) : CountedBody(), m_map(o.m_map) {}
    // Copies before replacing: the source may live inside one of this map's values.
    VDictionary& operator=(const VDictionary& o)
    {
        if (this != &o) {
            Map copy(o.m_map);
            m_map.swap(copy);
            ++m_shape;
        }
        return *this;
    }

    // The slot of the key, inserted as null when absent.
    IVariant& operator[](std::string_view key);
    IVariant& operator[](const std::string& key) { return (*this)[std::string_view(key)]; }
    IVariant& operator[](const char* key) { return (*this)[std::string_view(key ? key : "")]; }

    // The value of the key, or null when absent.
    const IVariant* find(std::string_view key) const;
    IVariant* find(std::string_view key);
    bool contains(std::string_view key) const { return m_map.find(key) != m_map.end(); }
    bool erase(std::string_view key);
    void clear()
    {
        m_map.clear();
        ++m_shape;
    }
    std::size_t size() const { return m_map.size(); }
    bool empty() const { return m_map.empty(); }

    // Handed out for changes of any kind, so it counts as a change of shape.
    Map& map()
    {
        ++m_shape;
        return m_map;
    }
    const Map& map() const { return m_map; }
    Map::const_iterator begin() const { return m_map.begin(); }
    Map::const_iterator end() const { return m_map.end(); }
    Map::iterator begin() { return m_map.begin(); }
    Map::iterator end() { return m_map.end(); }

    // Appends each entry in key order: one blank per indent level, the key, ':' and
    // either a line break and the nested dictionary one level deeper, or the value's
    // text form and a line break.
    void dump(TWString& out, int indent = 0) const;

    // Changes whenever an entry may have been taken out (erase, clear, assignment, the
    // map handed out); inserting keeps it. While it stays, an entry's address stays
    // valid, so a reader may keep it instead of looking the key up again.
    std::uint64_t shape() const { return m_shape; }

private:
    Map m_map;
    std::uint64_t m_shape = 0;
};

// The configuration's sections by name (byte order).
using SectionMap = std::map<TWString, CountedPointer<VDictionary>, ByteStringLess>;

// target[name] = a new dictionary copied from each section.
void sectionsToDictionary(VDictionary& target, const SectionMap& sections);
// Each entry of the source replaces the content of the section of its key (created
// when absent) by a copy of its dictionary; an entry holding no dictionary gives an
// empty section.
void dictionaryToSections(SectionMap& sections, const VDictionary& source);
// Every entry of the source overwrites the target's entry of the same key.
void mergeDictionary(VDictionary& target, const VDictionary& source);
// Merges the sections into the target: a missing name is added as a copy, a name that
// holds a dictionary has the section merged into that (shared) dictionary, any other
// value is replaced by a copy of the section.
void mergeSectionsIntoDictionary(VDictionary& target, const SectionMap& sections);

} // namespace TW
