#pragma once
// Script objects and arrays as the interpreter's object table holds them. An
// object is a zeroed array of 32-bit slots, one per instance slot of its class;
// an array keeps its elements in the same storage, 1, 2, 4 or 8 bytes each.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace TW {

class JClass;
class JObjectPool;

// Field and element type codes.
namespace JType {
constexpr int Reference = 3;
constexpr int Boolean = 4;
constexpr int Char = 5;
constexpr int Float = 6;
constexpr int Double = 7;
constexpr int Byte = 8;
constexpr int Short = 9;
constexpr int Int = 10;
constexpr int Long = 11;

// Slots a field of the type takes.
constexpr int slotWidth(int type)
{
    return type == Double || type == Long ? 2 : 1;
}
// Bytes an array element of the type takes; 0 for types whose arrays have no
// element storage (byte and anything unknown).
constexpr unsigned elementSize(int type)
{
    switch (type) {
    case Boolean:
    case Char:
        return 1;
    case Short:
        return 2;
    case Reference:
    case Float:
    case Int:
        return 4;
    case Double:
    case Long:
        return 8;
    default:
        return 0;
    }
}
} // namespace JType

class JObject {
public:
    // slotCount zeroed slots (no storage for none).
    explicit JObject(std::uint32_t slotCount);
    virtual ~JObject();
    JObject(const JObject&) = delete;
    JObject& operator=(const JObject&) = delete;

    // The same object with its slots in the same allocation (one allocation, not
    // two, for every object a script makes). Freed by delete like any other.
    static JObject* make(std::uint32_t slotCount, JObjectPool* pool = nullptr);
    // Objects of make hold more than their class's size.
    static void operator delete(void* p) { ::operator delete(p); }

    std::int32_t* slots() const { return m_slots; }
    std::uint32_t slotCount() const { return m_slotCount; }
    bool isArray() const { return m_isArray; }
    // The bytes of an object made by make, its slots included; 0 for others.
    std::size_t allocationSize() const;

protected:
    JObject() = default;
    // Replaces the slots with count zeroed ones.
    void allocateSlots(std::uint32_t count);
    // Storage for an object of size objectSize followed by bytes zeroed bytes.
    static void* allocateWithTrailing(std::size_t objectSize, std::uint64_t bytes, JObjectPool* pool);
    // Takes the zeroed storage right behind an object of size objectSize.
    void useTrailingSlots(std::size_t objectSize, std::uint32_t count);

    std::int32_t* m_slots = nullptr;
    std::uint32_t m_slotCount = 0;
    bool m_isArray = false;
    bool m_trailing = false;
};

class JArray : public JObject {
public:
    // The largest element storage one array may take.
    static constexpr std::uint64_t MaxBytes = 256u << 20;

    // Zeroed elements for the types that have storage (JType::elementSize); none
    // for the others, whose length still reads as given. The caller keeps
    // length * elementSize within MaxBytes.
    JArray(std::uint32_t length, int elementType);
    // The same array with its elements in the same allocation.
    static JArray* make(std::uint32_t length, int elementType, JObjectPool* pool = nullptr);

    std::uint32_t length() const { return m_length; }
    int elementType() const { return m_elementType; }
    // 0 when the array has no element storage: every element access fails.
    unsigned elementSize() const { return m_elementSize; }
    std::uint8_t* bytes() const { return reinterpret_cast<std::uint8_t*>(m_slots); }

    // 8-byte elements go through memcpy: the storage is an array of 32-bit slots.
    std::int64_t get64(std::uint32_t i) const
    {
        std::int64_t v;
        std::memcpy(&v, bytes() + 8 * static_cast<std::size_t>(i), 8);
        return v;
    }
    void set64(std::uint32_t i, std::int64_t v) { std::memcpy(bytes() + 8 * static_cast<std::size_t>(i), &v, 8); }

private:
    std::uint32_t m_length = 0;
    std::uint8_t m_elementType = 0;
    std::uint8_t m_elementSize = 0;
};

// Storage of small freed objects kept for the next ones of about the same size:
// scripts free and make strings by the hundred thousand, and the C library's own
// reuse merges and gives back memory that is wanted again at once.
class JObjectPool {
public:
    JObjectPool() = default;
    ~JObjectPool();
    JObjectPool(const JObjectPool&) = delete;
    JObjectPool& operator=(const JObjectPool&) = delete;

    // Storage of at least bytes (not zeroed).
    void* take(std::size_t bytes);
    // What take and make allocate for bytes: small sizes rounded up to their class,
    // so that any small object's storage can serve its class again.
    static std::size_t storageSize(std::size_t bytes);
    // Deletes the object; the storage of a small one made by make is kept.
    void release(JObject* object);

private:
    static constexpr std::size_t Step = 16;
    static constexpr std::size_t Classes = 16; // up to 256 bytes
    static constexpr std::size_t MaxKept = 1u << 16; // per class
    std::vector<void*> m_free[Classes];
};

// One entry of the object table: a handle is its index. Free when data is null.
struct ObjectEntry {
    JClass* cls = nullptr;
    JObject* data = nullptr;
};

} // namespace TW
