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

void* JObject::allocateWithTrailing(std::size_t objectSize, std::uint64_t bytes, JObjectPool* pool)
{
    static_assert(alignof(JObject) >= alignof(std::int64_t));
    const std::size_t rounded = static_cast<std::size_t>((bytes + 3) / 4 * 4);
    void* p = pool ? pool->take(objectSize + rounded) : ::operator new(JObjectPool::storageSize(objectSize + rounded));
    std::memset(static_cast<char*>(p) + objectSize, 0, rounded);
    return p;
}

void JObject::useTrailingSlots(std::size_t objectSize, std::uint32_t count)
{
    if (!m_trailing)
        delete[] m_slots;
    m_trailing = true;
    m_slots = count ? reinterpret_cast<std::int32_t*>(reinterpret_cast<char*>(this) + objectSize) : nullptr;
    m_slotCount = count;
}

JObject* JObject::make(std::uint32_t slotCount, JObjectPool* pool)
{
    auto* object = new (allocateWithTrailing(sizeof(JObject), std::uint64_t{slotCount} * 4, pool)) JObject(0);
    object->useTrailingSlots(sizeof(JObject), slotCount);
    return object;
}

JArray::JArray(std::uint32_t length, int elementType)
    : m_length(length), m_elementType(static_cast<std::uint8_t>(elementType)),
      m_elementSize(static_cast<std::uint8_t>(JType::elementSize(elementType)))
{
    m_isArray = true;
    const std::uint64_t bytes = static_cast<std::uint64_t>(length) * m_elementSize;
    allocateSlots(static_cast<std::uint32_t>((bytes + 3) / 4));
}

JArray* JArray::make(std::uint32_t length, int elementType, JObjectPool* pool)
{
    const std::uint64_t bytes = std::uint64_t{length} * JType::elementSize(elementType);
    // Built with no element storage, then given the zeroed bytes behind it.
    auto* array = new (allocateWithTrailing(sizeof(JArray), bytes, pool)) JArray(0, elementType);
    array->m_length = length;
    array->useTrailingSlots(sizeof(JArray), static_cast<std::uint32_t>((bytes + 3) / 4));
    return array;
}

} // namespace TW

namespace TW {

std::size_t JObject::allocationSize() const
{
    if (!m_trailing)
        return 0;
    return (m_isArray ? sizeof(JArray) : sizeof(JObject)) + std::size_t{m_slotCount} * 4;
}

JObjectPool::~JObjectPool()
{
    for (std::vector<void*>& list : m_free)
        for (void* p : list)
            ::operator delete(p);
}

std::size_t JObjectPool::storageSize(std::size_t bytes)
{
    const std::size_t k = (bytes + Step - 1) / Step;
    return k == 0 || k > Classes ? bytes : k * Step;
}

void* JObjectPool::take(std::size_t bytes)
{
    const std::size_t k = (bytes + Step - 1) / Step;
    if (k == 0 || k > Classes)
        return ::operator new(bytes);
    std::vector<void*>& list = m_free[k - 1];
    if (list.empty())
        return ::operator new(storageSize(bytes));
    void* p = list.back();
    list.pop_back();
    return p;
}

void JObjectPool::release(JObject* object)
{
    if (!object)
        return;
    const std::size_t bytes = object->allocationSize();
    const std::size_t k = (bytes + Step - 1) / Step;
    // Storage of make is the whole size of its class (storageSize).
    if (k == 0 || k > Classes || m_free[k - 1].size() >= MaxKept) {
        delete object;
        return;
    }
    object->~JObject();
    m_free[k - 1].push_back(object);
}

} // namespace TW
