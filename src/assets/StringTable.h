#pragma once
// The string table of a key asset file: names numbered densely in order of first
// addition. Entry 0 is always the empty name, so a name that is absent writes 0 and
// reads back empty.
#include "foundation/NameAtom.h"

#include <cstdint>
#include <vector>

namespace TW {

class StringTable {
public:
    StringTable() { reset(); }

    // The index of a name already present, else the index it is appended at. A null
    // atom counts as the empty name.
    std::uint32_t add(NameAtom name);
    // 0 for a null or absent name.
    std::uint32_t indexOf(NameAtom name) const;
    // Entry 0 (the empty name) for an index not below the size.
    NameAtom at(std::uint32_t index) const;
    bool contains(std::uint32_t index) const { return index < size(); }
    std::uint32_t size() const { return static_cast<std::uint32_t>(m_map.size()); }
    const std::vector<NameAtom>& names() const { return m_map.objects(); }
    // Back to the one empty entry.
    void reset();

private:
    ObjectIndexMap m_map;
};

} // namespace TW
