/*
 * Numbers names through an index map whose entry 0 is the empty name, put there at construction
 * and after each reset.
 */
#include "assets/StringTable.h"

namespace TW {

std::uint32_t StringTable::add(NameAtom name)
{
    if (name.isNull())
        name = NameAtomTable::emptyAtom();
    m_map.add(name);
    return static_cast<std::uint32_t>(m_map.indexOf(name));
}

std::uint32_t StringTable::indexOf(NameAtom name) const
{
    return static_cast<std::uint32_t>(m_map.indexOf(name));
}

NameAtom StringTable::at(std::uint32_t index) const
{
    // front() needs a non-empty list, which reset() ensures.
    return contains(index) ? m_map.objects()[index] : m_map.objects().front();
}

void StringTable::reset()
{
    m_map.clear();
    m_map.add(NameAtomTable::emptyAtom());
}

} // namespace TW
