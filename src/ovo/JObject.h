#pragma once
// Script objects and arrays as the interpreter's object table holds them. An
// object is a zeroed array of 32-bit slots, one per instance slot of its class;
// an array keeps its elements in the same storage, 1, 2, 4 or 8 bytes each.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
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

// No virtual functions: an object is as small as its slots allow (scripts make them by
// the hundred thousand). So the destructor is not virtual, and protected: objects and
// arrays go through destroy, which deletes each as what it is, a JClass through its own
// type; a delete through the base does not compile.
class JObject {
public:
    // slotCount zeroed slots (no storage for none).
    explicit JObject(std::uint32_t slotCount);
    JObject(const JObject&) = delete;
    JObject& operator=(const JObject&) = delete;

    // The same object with its slots in the same allocation (one allocation, not
    // two, for every object a script makes). Freed by destroy.
    static JObject* make(std::uint32_t slotCount, JObjectPool* pool = nullptr);
    // Objects of make hold more than their class's size.
    static void operator delete(void* p) { ::operator delete(p); }
    // Deletes an object or an array (not a JClass) as what it is.
    static void destroy(JObject* object);

    std::int32_t* slots() const { return m_slots; }
    std::uint32_t slotCount() const { return m_slotCount; }
    bool isArray() const { return m_isArray; }
    // The bytes of an object made by make, its slots included; 0 for others.
    inline std::size_t allocationSize() const;

protected:
    JObject() = default;
    ~JObject();
    struct Trailing { };
    // An object of size objectSize whose count slots are the (zeroed) storage right behind it.
    JObject(Trailing, std::size_t objectSize, std::uint32_t count)
        : m_slots(count ? reinterpret_cast<std::int32_t*>(reinterpret_cast<char*>(this) + objectSize) : nullptr),
          m_slotCount(count), m_trailing(true)
    {
    }
    // Replaces the slots with count zeroed ones.
    void allocateSlots(std::uint32_t count);
    // Storage for an object of size objectSize whose slots of bytes (zeroed) begin at header.
    static void* allocateWithTrailing(std::size_t header, std::size_t objectSize, std::uint64_t bytes,
                                      JObjectPool* pool);

    std::int32_t* m_slots = nullptr;
    std::uint32_t m_slotCount = 0;
    bool m_isArray = false;
    bool m_trailing = false;
    // An array's; here so that an array's header ends right behind its length.
    std::uint8_t m_elementType = 0;
    std::uint8_t m_elementSize = 0;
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

    // Where the elements of an array of make begin: right behind its length.
    static constexpr std::size_t HeaderBytes = sizeof(JObject) + sizeof(std::uint32_t);

private:
    // An array of make: its storage of words slots at HeaderBytes.
    JArray(Trailing, std::uint32_t length, int elementType, std::uint32_t words)
        : JObject(Trailing{}, HeaderBytes, words), m_length(length)
    {
        static_assert(sizeof(JObject) == 16 && sizeof(JArray) == 24);
        m_isArray = true;
        m_elementType = static_cast<std::uint8_t>(elementType);
        m_elementSize = static_cast<std::uint8_t>(JType::elementSize(elementType));
    }

    std::uint32_t m_length = 0;
};

// Storage of small freed objects kept for the next ones of about the same size:
// scripts free and make strings by the hundred thousand, and the C library's own
// reuse merges and gives back memory that is wanted again at once. Freed storage is
// kept, up to MaxKeptBytes in all, on a stack per size class; the storage itself is
// not read or written while it waits.
class JObjectPool {
public:
    JObjectPool() = default;
    ~JObjectPool();
    JObjectPool(const JObjectPool&) = delete;
    JObjectPool& operator=(const JObjectPool&) = delete;

    // Storage of at least bytes (not zeroed).
    void* take(std::size_t bytes)
    {
        const std::size_t k = (bytes + Step - 1) / Step;
        if (k == 0 || k > Classes)
            return ::operator new(bytes);
        std::vector<void*>& kept = m_free[k - 1];
        if (kept.empty())
            return ::operator new(storageSize(bytes));
        void* p = kept.back();
        kept.pop_back();
        m_keptBytes -= k * Step;
        return p;
    }
    // What take and make allocate for bytes: small sizes rounded up to their class,
    // so that any small object's storage can serve its class again.
    static std::size_t storageSize(std::size_t bytes)
    {
        const std::size_t k = (bytes + Step - 1) / Step;
        return k == 0 || k > Classes ? bytes : k * Step;
    }
    // Deletes the object; the storage of a small one made by make is kept.
    void release(JObject* object) { keep(object, object ? sizeClassOf(*object) : 0); }
    // The size class of an object's storage, for keep: 0 for storage that is not kept
    // (not made by make, or large).
    static std::uint8_t sizeClassOf(const JObject& object)
    {
        const std::size_t k = (object.allocationSize() + Step - 1) / Step;
        return static_cast<std::uint8_t>(k <= Classes ? k : 0);
    }
    // release with the object's sizeClassOf known (the object itself is not read).
    void keep(JObject* object, std::uint8_t sizeClass)
    {
        if (sizeClass == 0 || m_keptBytes + sizeClass * Step > MaxKeptBytes) {
            destroy(object);
            return;
        }
        // An object of make (a JObject or a JArray over its own storage) holds
        // nothing to let go of: its storage is kept as it is.
        m_free[sizeClass - 1].push_back(object);
        m_keptBytes += sizeClass * Step;
    }

    static constexpr std::size_t MaxKeptBytes = 64u << 20;

private:
    static void destroy(JObject* object);

    static constexpr std::size_t Step = 8;
    static constexpr std::size_t Classes = 32; // up to 256 bytes
    std::vector<void*> m_free[Classes];
    std::size_t m_keptBytes = 0;
};

namespace JObjectStorage {
// The bytes of an object of make whose slots begin at header and take bytes
// (rounded up to whole slots): never less than the object itself.
inline std::size_t bytes(std::size_t header, std::size_t objectSize, std::uint64_t slotBytes)
{
    return std::max<std::size_t>(objectSize, header + static_cast<std::size_t>((slotBytes + 3) / 4 * 4));
}
} // namespace JObjectStorage

inline std::size_t JObject::allocationSize() const
{
    if (!m_trailing)
        return 0;
    return m_isArray ? JObjectStorage::bytes(JArray::HeaderBytes, sizeof(JArray), std::uint64_t{m_slotCount} * 4)
                     : JObjectStorage::bytes(sizeof(JObject), sizeof(JObject), std::uint64_t{m_slotCount} * 4);
}

inline void* JObject::allocateWithTrailing(std::size_t header, std::size_t objectSize, std::uint64_t bytes,
                                           JObjectPool* pool)
{
    static_assert(alignof(JObject) >= alignof(std::int64_t));
    const std::size_t size = JObjectStorage::bytes(header, objectSize, bytes);
    void* p = pool ? pool->take(size) : ::operator new(JObjectPool::storageSize(size));
    std::memset(static_cast<char*>(p) + header, 0, size - header);
    return p;
}

inline JObject* JObject::make(std::uint32_t slotCount, JObjectPool* pool)
{
    void* p = allocateWithTrailing(sizeof(JObject), sizeof(JObject), std::uint64_t{slotCount} * 4, pool);
    return ::new (p) JObject(Trailing{}, sizeof(JObject), slotCount);
}

inline JArray* JArray::make(std::uint32_t length, int elementType, JObjectPool* pool)
{
    const std::uint64_t bytes = std::uint64_t{length} * JType::elementSize(elementType);
    void* p = allocateWithTrailing(HeaderBytes, sizeof(JArray), bytes, pool);
    return ::new (p) JArray(Trailing{}, length, elementType, static_cast<std::uint32_t>((bytes + 3) / 4));
}

// One entry of the object table: a handle is its index. Free when data is null.
struct ObjectEntry {
    JClass* cls = nullptr;
    JObject* data = nullptr;
};

} // namespace TW
