/*
 * Gives an object its zeroed slots in one of two forms: a separate array that it owns, or storage
 * behind it in the same allocation, which must never go to delete[]; m_trailing tells the two
 * apart.
 */
#include "ovo/JObject.h"

#include <new>

namespace TW {

JObject::JObject(std::uint32_t slotCount)
{
    allocateSlots(slotCount);
}

JObject::~JObject()
{
    if (!m_trailing)
        delete[] m_slots;
}

void JObject::allocateSlots(std::uint32_t count)
{
    if (!m_trailing)
        delete[] m_slots;
    m_trailing = false;
    m_slots = count ? new std::int32_t[count]() : nullptr;
    m_slotCount = count;
}

void JObject::destroy(JObject* object)
{
    if (object && object->m_isArray)
        delete static_cast<JArray*>(object);
    else
        delete object;
}

JArray::JArray(std::uint32_t length, int elementType) : m_length(length)
{
    m_isArray = true;
    m_elementType = static_cast<std::uint8_t>(elementType);
    m_elementSize = static_cast<std::uint8_t>(JType::elementSize(elementType));
    // Computed in 64 bits so that the product cannot wrap, then rounded up to whole slots: three
    // shorts take 6 bytes, so two slots.
    const std::uint64_t bytes = static_cast<std::uint64_t>(length) * m_elementSize;
    allocateSlots(static_cast<std::uint32_t>((bytes + 3) / 4));
}

} // namespace TW

namespace TW {

JObjectPool::~JObjectPool()
{
    for (std::vector<void*>& kept : m_free)
        for (void* p : kept)
            ::operator delete(p);
}

void JObjectPool::destroy(JObject* object)
{
    JObject::destroy(object);
}

} // namespace TW
