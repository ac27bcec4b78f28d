/*
 * Maps a file name to a partition number by hashing a copy of the name and reducing the hash by
 * the partition count.
 */
#include "assets/NameHash.h"

#include "foundation/MurmurHash3.h"

#include <algorithm>

namespace TW {

std::uint32_t MurmurNameHash::nameHash(const TWString& name)
{
    std::string copy(name);
    std::replace(copy.begin(), copy.end(), '/', '\\');
    return murmurHash3_x86_32(copy.data(), copy.size(), 0);
}

std::int32_t MurmurNameHash::hash(const TWString& name) const
{
    // Avoids a division by zero.
    if (m_count == 0)
        return 0;
    // The remainder is taken unsigned, so a large hash does not turn negative first.
    return static_cast<std::int32_t>(nameHash(name) % m_count);
}

void MurmurNameHash::partitions(std::set<std::int32_t>& out) const
{
    out.clear();
    for (std::uint32_t n = 0; n < m_count; ++n)
        out.insert(static_cast<std::int32_t>(n));
}

} // namespace TW
