#pragma once
// One record per property id: the numbers by which files, pins, timeline events
// and scripts name a node's properties. The ids are stored in files, so they are
// never renumbered or reused. The records are built once, on first use, and are
// read-only afterwards (readable from any thread without locks).
#include "foundation/NameAtom.h"

#include <cstddef>
#include <cstdint>

namespace TW {

class PropertyDescriptor;
class PropertyDescriptorTable;

// The semantic kind in the high half of a descriptor's value type.
enum class PropertyKind : std::uint16_t {
    Plain = 0,
    Compound = 1,
    NodeRef = 2,
    Angle = 3,
    Time = 4,
    Colour = 5,
    MouthShape = 6,
    Coordinate = 7,
    Point = 8,
    Line = 9,
    Rectangle = 10,
    Mode = 11,
    ConnectionList = 12,
    FlagWord = 13,
    FontName = 14,
    PointList = 16,
    Envelope = 17,
    Enumeration = 18,
    HoldCounts = 19,
    ChildIndex = 20,
    Table = 21,
    Grid = 22,
    DragEvent = 23,
    Dimensions = 24,
    Scale = 25,
    FileName = 26,
    ReEncode = 28,
};

namespace PropertyFlag {
// As a pin the property gives values out.
inline constexpr std::uint32_t Readable = 0x1;
// As a pin the property takes values in.
inline constexpr std::uint32_t Settable = 0x2;
// Offered as a pin of every node of the class.
inline constexpr std::uint32_t DefaultPin = 0x10;
// min() and max() hold the property's range.
inline constexpr std::uint32_t HasRange = 0x1000;
// The upper half holds the pin's own flag bits.
inline constexpr unsigned PinFlagShift = 16;
} // namespace PropertyFlag

// A null-terminated list of descriptors, or none. Iteration stops at the
// terminator; a list that is none iterates as empty.
class PropertyList {
public:
    using const_iterator = const PropertyDescriptor* const*;

    constexpr PropertyList() = default;
    constexpr explicit PropertyList(const PropertyDescriptor* const* items) : m_items(items) {}

    bool isNone() const { return m_items == nullptr; }
    bool empty() const { return m_items == nullptr || m_items[0] == nullptr; }
    std::size_t size() const;
    // The raw list, terminator included; null when none.
    const PropertyDescriptor* const* data() const { return m_items; }
    const_iterator begin() const { return m_items; }
    const_iterator end() const { return m_items + size(); }
    const PropertyDescriptor* operator[](std::size_t i) const { return m_items[i]; }
    bool contains(const PropertyDescriptor* d) const;

private:
    const PropertyDescriptor* const* m_items = nullptr;
};

class PropertyDescriptor {
public:
    PropertyDescriptor() = default;
    // Descriptors are compared by address: a copy would not be the property.
    PropertyDescriptor(const PropertyDescriptor&) = delete;
    PropertyDescriptor& operator=(const PropertyDescriptor&) = delete;

    std::uint32_t id() const { return m_id; }
    NameAtom name() const { return m_name; }
    // The tagged-value type code in the low half, the kind in the high half.
    std::uint32_t valueType() const { return m_valueType; }
    std::uint16_t variantType() const { return static_cast<std::uint16_t>(m_valueType & 0xFFFF); }
    PropertyKind kind() const { return static_cast<PropertyKind>(m_valueType >> 16); }
    std::uint32_t flags() const { return m_flags; }
    PropertyList subProperties() const { return m_subProperties; }
    bool hasSubProperties() const { return !m_subProperties.empty(); }
    // True when other is one of this descriptor's direct sub-properties.
    bool hasSubProperty(const PropertyDescriptor* other) const;
    bool hasRange() const { return (m_flags & PropertyFlag::HasRange) != 0; }
    // Meaningful only with hasRange(); 0 otherwise.
    float min() const { return m_min; }
    float max() const { return m_max; }

private:
    friend class PropertyDescriptorTable;

    std::uint32_t m_id = 0;
    NameAtom m_name;
    std::uint32_t m_valueType = 0;
    std::uint32_t m_flags = 0;
    PropertyList m_subProperties;
    float m_min = 0.0f;
    float m_max = 0.0f;
};

// Every descriptor by id, including those that no registered class lists; the
// pin and timeline readers resolve stored ids through it.
class AllPropertyDescriptors {
public:
    static constexpr std::uint32_t kSize = 337;
    // Null for an id without a descriptor and for any id of kSize or more.
    static const PropertyDescriptor* at(std::uint32_t id);
    // The number of ids that have a descriptor.
    static std::size_t count();
};

// A descriptor of a list by name: an atom equal to a descriptor's name matches
// it; a dotted name whose first part is the text of a descriptor's name goes on
// into that descriptor's sub-properties. Null when nothing matches.
const PropertyDescriptor* findPropertyInList(PropertyList list, NameAtom name);

// Inside one descriptor, the descriptor addressed by a dotted name below its
// first part (which is not compared). A name equal to the descriptor's own, or
// one without a dot, gives the descriptor itself.
const PropertyDescriptor* findSubProperty(const PropertyDescriptor* descriptor, NameAtom name);

} // namespace TW
