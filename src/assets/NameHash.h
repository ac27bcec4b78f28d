#pragma once
// Spreads file names over a fixed number of partitions. Both separator forms of a
// name fall into the same partition.
#include "foundation/CountedBody.h"
#include "foundation/TWString.h"

#include <cstdint>
#include <set>

namespace TW {

class NameHash : public CountedBody {
public:
    // The partition of the name.
    virtual std::int32_t hash(const TWString& name) const = 0;
    // Empties the set, then fills it with every partition number.
    virtual void partitions(std::set<std::int32_t>& out) const = 0;
    virtual bool isValid(std::int32_t partition) const = 0;
};

// MurmurHash3 (x86, 32 bits, seed 0) of the name with every '/' turned into '\',
// modulo the count.
class MurmurNameHash : public NameHash {
public:
    explicit MurmurNameHash(std::uint32_t count) : m_count(count) {}

    // Partition 0 when the count is 0 (there is then no valid partition at all).
    std::int32_t hash(const TWString& name) const override;
    void partitions(std::set<std::int32_t>& out) const override;
    bool isValid(std::int32_t partition) const override
    {
        return partition >= 0 && static_cast<std::uint32_t>(partition) < m_count;
    }

    // (count() is the reference count of every counted body.)
    std::uint32_t partitionCount() const { return m_count; }
    void setCount(std::uint32_t count) { m_count = count; }

    // The raw hash before the modulo.
    static std::uint32_t nameHash(const TWString& name);

private:
    std::uint32_t m_count;
};

} // namespace TW
