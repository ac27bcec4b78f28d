#pragma once
// Property values as nodes give and take them: an ordered list of entries, each
// a descriptor, a value and the pin name the value is addressed to. A compound
// property occupies consecutive entries; an entry after the first may carry the
// descriptor "~" (a further value of the property before it).
#include "foundation/NameAtom.h"
#include "foundation/Variant.h"
#include "scenegraph/PropertyDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace TW {

class INodeRecordFile;
class Storage;

struct PropertyValue {
    PropertyValue() = default;
    PropertyValue(NameAtom pin, const PropertyDescriptor* d, IVariant v)
        : pinName(pin), descriptor(d), value(std::move(v))
    {
    }

    // 0 for an entry without a descriptor.
    std::uint32_t id() const { return descriptor ? descriptor->id() : 0; }

    // The id (compact), the pin name's string-table index (compact, 0 for none)
    // and the value in its stored form.
    void write(INodeRecordFile& file, Storage& storage) const;
    // An id without a registered descriptor gives an entry without one, which
    // keeps the id for writing.
    void read(INodeRecordFile& file, Storage& storage);

    NameAtom pinName;
    const PropertyDescriptor* descriptor = nullptr;
    IVariant value;
    // The id read for an entry without descriptor, written back unchanged.
    std::uint32_t storedId = 0;
};

using PropertyValues = std::vector<PropertyValue>;
// Consumers take entries from a cursor up to the list's end.
using PropertyValueIter = PropertyValues::const_iterator;

// The descriptor "~".
const PropertyDescriptor* continuationDescriptor();
// A descriptor by id from the table of every descriptor; null for an unknown id.
const PropertyDescriptor* propertyDescriptor(std::uint32_t id);

class PropertyValueList {
public:
    // The largest count the stored form (a signed 16-bit count) can carry.
    static constexpr std::size_t kMaxStored = 32767;

    // A copy of the entry goes to the end; the entry may belong to this list.
    void append(const PropertyValue& entry);
    void add(NameAtom pin, const PropertyDescriptor* d, IVariant value);
    void add(const PropertyDescriptor* d, IVariant value) { add(NameAtom(), d, std::move(value)); }
    // Appends the one value of a property; answers the count appended, 1.
    int addOne(const PropertyDescriptor* d, IVariant value)
    {
        add(NameAtom(), d, std::move(value));
        return 1;
    }
    // A value addressed to a property: one entry for a plain descriptor; for one
    // with sub-properties the value is taken as an array whose elements become
    // the first entry and "~" entries, only when the element count equals the
    // number of sub-properties. Answers the entries appended.
    int addValue(NameAtom pin, const PropertyDescriptor* d, const IVariant& value);

    // The count as a signed 16-bit number in the stream's order, then each entry.
    // Throws IException for a list too long for that count.
    void write(INodeRecordFile& file, Storage& storage) const;
    // Appends the stored entries; a count of 0 or less reads nothing.
    void read(INodeRecordFile& file, Storage& storage);

    std::size_t size() const { return m_values.size(); }
    bool empty() const { return m_values.empty(); }
    void clear() { m_values.clear(); }
    const PropertyValue& operator[](std::size_t i) const { return m_values[i]; }
    PropertyValue& operator[](std::size_t i) { return m_values[i]; }
    PropertyValueIter begin() const { return m_values.begin(); }
    PropertyValueIter end() const { return m_values.end(); }
    const PropertyValues& values() const { return m_values; }

private:
    PropertyValues m_values;
};

// The number of leaf sub-properties of a descriptor (a sub-property with its own
// list counts its leaves); 0 for a plain descriptor.
std::size_t leafSubPropertyCount(const PropertyDescriptor* d);
// The dotted name of the n-th leaf below the descriptor ("Location.X"), without
// the descriptor's own name; empty when there is no such leaf.
TWString leafSubPropertyName(const PropertyDescriptor* d, std::size_t n);

} // namespace TW
