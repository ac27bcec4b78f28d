/*
 * Keeps property values as a flat list and moves them to and from record files. A compound value
 * becomes consecutive entries, the first with its own descriptor and the rest with the
 * continuation one, so the order of entries carries meaning. An entry's id, pin name index and
 * value are read by position, so write and read must keep the same sequence. The leaf functions
 * walk nested sub-properties depth first to count and name the single values.
 */
#include "scenegraph/PropertyValue.h"

#include "foundation/IException.h"
#include "foundation/Storage.h"
#include "scenegraph/NodeClassRegistry.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyIds.h"

namespace TW {

const PropertyDescriptor* continuationDescriptor()
{
    static const PropertyDescriptor* d = AllPropertyDescriptors::at(PropId::Continuation);
    return d;
}

const PropertyDescriptor* propertyDescriptor(std::uint32_t id)
{
    return AllPropertyDescriptors::at(id);
}

void PropertyValue::write(INodeRecordFile& file, Storage& storage) const
{
    storage.writeCompactUInt(descriptor ? descriptor->id() : storedId);
    storage.writeCompactUInt(pinName.isNull() ? 0 : file.indexOfString(pinName));
    storage << value;
}

void PropertyValue::read(INodeRecordFile& file, Storage& storage)
{
    std::uint32_t readId;
    // Older formats hold the id in one byte, which the cast keeps in 0 to 255.
    if (file.formatVersion() < RecordFormat::CompactPropertyIds)
        readId = static_cast<std::uint8_t>(storage.readByte());
    else
        readId = storage.readCompactUInt();
    // The stored ids are resolved through the registered classes' table.
    NodeClassRegistry::registerAll();
    descriptor = PropertyIdTable::at(readId);
    storedId = descriptor ? 0 : readId;
    const NameAtom name = file.stringAt(storage.readCompactUInt());
    // An empty name becomes the null atom, for which write stores index 0 again.
    pinName = name.empty() ? NameAtom() : name;
    storage >> value;
}

void PropertyValueList::append(const PropertyValue& entry)
{
    PropertyValue copy(entry);
    m_values.push_back(std::move(copy));
}

void PropertyValueList::add(NameAtom pin, const PropertyDescriptor* d, IVariant value)
{
    m_values.emplace_back(pin, d, std::move(value));
}

int PropertyValueList::addValue(NameAtom pin, const PropertyDescriptor* d, const IVariant& value)
{
    if (!d || !d->hasSubProperties()) {
        add(pin, d, value);
        return 1;
    }
    IVariant copy(value);
    const VArray& elements = copy.makeVArray();
    const std::size_t expected = d->subProperties().size();
    // A wrong element count is turned down before anything is appended, so no partial compound is
    // left in the list.
    if (elements.size() != expected)
        return 0;
    const PropertyDescriptor* more = continuationDescriptor();
    // With three sub-properties the entries are the pin, d and element 0, then two with no pin and
    // the continuation descriptor for elements 1 and 2, and the answer is 3.
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i == 0)
            add(pin, d, elements[i]);
        else
            add(NameAtom(), more, elements[i]);
    }
    return static_cast<int>(elements.size());
}

void PropertyValueList::write(INodeRecordFile& file, Storage& storage) const
{
    // Checked before the first byte goes out, since a larger size would not fit the short below.
    if (m_values.size() > kMaxStored)
        throw IException(ErrorCode::General, "PropertyValueList::write: too many values for the stored count");
    storage << static_cast<short>(m_values.size());
    for (const PropertyValue& v : m_values)
        v.write(file, storage);
}

void PropertyValueList::read(INodeRecordFile& file, Storage& storage)
{
    short count = 0;
    storage >> count;
    // Entries are appended as they arrive: a damaged count fails at the end of the stream.
    for (short i = 0; i < count; ++i) {
        PropertyValue v;
        v.read(file, storage);
        m_values.push_back(std::move(v));
    }
}

std::size_t leafSubPropertyCount(const PropertyDescriptor* d)
{
    if (!d || !d->hasSubProperties())
        return 0;
    std::size_t n = 0;
    for (const PropertyDescriptor* sub : d->subProperties())
        n += sub->hasSubProperties() ? leafSubPropertyCount(sub) : 1;
    return n;
}

namespace {

// Counts down n through the leaves below d; on the leaf, builds its dotted name.
bool findLeaf(const PropertyDescriptor* d, std::size_t& n, TWString& name)
{
    // n is shared by reference through the recursion, so leaves passed in one branch count for the
    // next. With Location holding X and Y, followed by a plain Size, n = 1 gives "Location.Y" and
    // n = 2 gives "Size".
    for (const PropertyDescriptor* sub : d->subProperties()) {
        if (sub->hasSubProperties()) {
            TWString inner;
            if (findLeaf(sub, n, inner)) {
                name = sub->name().text() + "." + inner;
                return true;
            }
        } else if (n-- == 0) {
            name = sub->name().text();
            return true;
        }
    }
    return false;
}

} // namespace

TWString leafSubPropertyName(const PropertyDescriptor* d, std::size_t n)
{
    TWString name;
    if (d && d->hasSubProperties() && findLeaf(d, n, name))
        return name;
    return TWString();
}

} // namespace TW
