#pragma once
// What the criteria and decision-algorithm streams share: a process-wide map from a
// kind text to the creator of that kind, and lists written as a list value (a count,
// then the elements one level deeper).
#include "foundation/CountedBody.h"
#include "foundation/IException.h"
#include "foundation/Mutex.h"
#include "foundation/TWString.h"
#include "foundation/VDictionary.h"
#include "wire/Request.h"

#include <cstdint>
#include <map>
#include <vector>

namespace TW {

// Creator has create() (a new Product) and name() (its kind text).
template <class Creator, class Product>
class AGKindRegistry {
public:
    // Replaces a creator of the same name.
    void add(const CountedPointer<Creator>& creator)
    {
        if (!creator)
            return;
        MutexLock hold(m_lock);
        m_creators[creator->name()] = creator;
    }
    // IException 3 "<kind> is not a registered factory!" for an unknown kind.
    CountedPointer<Product> create(const TWString& kind) const
    {
        CountedPointer<Creator> creator;
        {
            MutexLock hold(m_lock);
            const auto it = m_creators.find(kind);
            if (it != m_creators.end())
                creator = it->second;
        }
        if (!creator)
            throw IException(ErrorCode::CheckFailed, kind + " is not a registered factory!");
        return creator->create();
    }
    void clear()
    {
        MutexLock hold(m_lock);
        m_creators.clear();
    }
    std::vector<TWString> kinds() const
    {
        MutexLock hold(m_lock);
        std::vector<TWString> out;
        for (const auto& entry : m_creators)
            out.push_back(entry.first);
        return out;
    }

private:
    mutable Mutex m_lock;
    std::map<TWString, CountedPointer<Creator>, ByteStringLess> m_creators;
};

// The count, then each element through write; the list's level ends even on a failure.
template <class List, class Write>
void writeAGList(Request& out, const List& list, Write write)
{
    out.writeVectorHeader(list.size());
    try {
        for (const auto& element : list)
            write(out, element);
    } catch (...) {
        out.endVector();
        throw;
    }
    out.endVector();
}

template <class Element, class Read>
std::vector<Element> readAGList(Request& in, Read read)
{
    const std::uint32_t count = in.readVectorHeader();
    std::vector<Element> list;
    try {
        // Grown as elements arrive: the count comes from outside.
        for (std::uint32_t i = 0; i < count; ++i)
            list.push_back(read(in));
    } catch (...) {
        in.endVector();
        throw;
    }
    in.endVector();
    return list;
}

} // namespace TW
