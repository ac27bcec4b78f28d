#include "ovo/JObject.h"

namespace TW {

JObject::JObject(std::uint32_t slotCount)
{
    allocateSlots(slotCount);
}

JObject::~JObject()
{
    delete[] m_slots;
}

void JObject::allocateSlots(std::uint32_t count)
{
    delete[] m_slots;
    m_slots = count ? new std::int32_t[count]() : nullptr;
    m_slotCount = count;
}

JArray::JArray(std::uint32_t length, int elementType)
    : m_length(length), m_elementType(static_cast<std::uint8_t>(elementType)),
      m_elementSize(static_cast<std::uint8_t>(JType::elementSize(elementType)))
{
    m_isArray = true;
    const std::uint64_t bytes = static_cast<std::uint64_t>(length) * m_elementSize;
    allocateSlots(static_cast<std::uint32_t>((bytes + 3) / 4));
}

} // namespace TW
