/*
 * Turns the rows of PropertyTable.inc into one table of descriptors indexed by id, and finds
 * descriptors by id or by dotted name. The table is built in two passes when
 * AllPropertyDescriptors::at() is first called: the first checks the ids and counts list slots,
 * the second fills the descriptors and links their sub-properties. The name searches then walk
 * those linked lists and compare interned atoms.
 */
#include "scenegraph/PropertyDescriptor.h"

#include "foundation/AppLog.h"
#include "platform/NeverDestroyed.h"
#include "scenegraph/SceneGraphNames.h"
#include "scenegraph/VariantCode.h"

#include <array>
#include <initializer_list>
#include <iterator>
#include <string_view>
#include <vector>

namespace TW {

namespace {

struct PropertyRow {
    std::uint32_t id;
    const char* name;
    std::uint16_t variantType;
    PropertyKind kind;
    std::uint32_t flags;
    // Ids, not pointers, so a row can name sub-properties that stand later in the table.
    std::initializer_list<std::uint16_t> subProperties;
    float min;
    float max;
};

// A row passes its sub-properties in parentheses so that their commas do not split the macro's
// arguments. This strips them: (4, 5) becomes 4, 5 and () becomes nothing.
#define TW_UNPAREN(...) __VA_ARGS__
constexpr PropertyRow kPropertyRows[] = {
#define TW_PROPERTY(id, ident, text, type, kind, flags, subs, lo, hi)                                                  \
    {id, text, VariantCode::type, PropertyKind::kind, flags, {TW_UNPAREN subs}, lo, hi},
#include "scenegraph/PropertyTable.inc"
#undef TW_PROPERTY
};
#undef TW_UNPAREN

} // namespace

// Builds every descriptor once. Names are interned here, after the scene graph's
// name constants exist, so a descriptor and a constant of the same text share
// the atom.
class PropertyDescriptorTable {
public:
    PropertyDescriptorTable()
    {
        sgNames();
        std::size_t subSlots = 0;
        // Marks every id as present before any list is linked, so the second pass can check
        // references in either direction. Rows with 4, 0 and 2 sub-properties need 5 + 0 + 3 = 8
        // slots, one in each non-empty list being its terminator.
        for (const PropertyRow& row : kPropertyRows) {
            TW_CHECK(row.id > 0 && row.id < AllPropertyDescriptors::kSize && !m_present[row.id]);
            m_present[row.id] = true;
            if (row.subProperties.size() != 0)
                subSlots += row.subProperties.size() + 1;
        }
        // Sized once: the lists point into this storage.
        m_subStorage.reserve(subSlots);
        for (const PropertyRow& row : kPropertyRows) {
            PropertyDescriptor& d = m_descriptors[row.id];
            d.m_id = row.id;
            d.m_name = NameAtomTable::intern(row.name);
            // Kind Angle (3) with a variant type of 4 gives 0x30004, which kind() and
            // variantType() split again.
            d.m_valueType = (static_cast<std::uint32_t>(row.kind) << 16) | row.variantType;
            d.m_flags = row.flags;
            d.m_min = row.min;
            d.m_max = row.max;
            if (row.subProperties.size() == 0)
                continue;
            const std::size_t first = m_subStorage.size();
            for (std::uint16_t sub : row.subProperties) {
                TW_CHECK(sub < AllPropertyDescriptors::kSize && m_present[sub]);
                // The address is valid even if that descriptor has not been filled yet, because
                // the array is part of the table and its elements never move.
                m_subStorage.push_back(&m_descriptors[sub]);
            }
            // PropertyList stores no length, so size() and iteration depend on this null.
            m_subStorage.push_back(nullptr);
            d.m_subProperties = PropertyList(m_subStorage.data() + first);
        }
    }

    const PropertyDescriptor* at(std::uint32_t id) const
    {
        return id < AllPropertyDescriptors::kSize && m_present[id] ? &m_descriptors[id] : nullptr;
    }

    static const PropertyDescriptorTable& instance()
    {
        // A function-local static is initialised once even when several threads arrive together.
        static const NeverDestroyed<PropertyDescriptorTable> table;
        return *table;
    }

private:
    std::array<PropertyDescriptor, AllPropertyDescriptors::kSize> m_descriptors;
    std::array<bool, AllPropertyDescriptors::kSize> m_present{};
    std::vector<const PropertyDescriptor*> m_subStorage;
};

// Walks to the terminator on each call, and so does end().
std::size_t PropertyList::size() const
{
    std::size_t n = 0;
    if (m_items)
        while (m_items[n])
            ++n;
    return n;
}

bool PropertyList::contains(const PropertyDescriptor* d) const
{
    for (const PropertyDescriptor* item : *this)
        if (item == d)
            return true;
    return false;
}

bool PropertyDescriptor::hasSubProperty(const PropertyDescriptor* other) const
{
    return other && m_subProperties.contains(other);
}

const PropertyDescriptor* AllPropertyDescriptors::at(std::uint32_t id)
{
    return PropertyDescriptorTable::instance().at(id);
}

std::size_t AllPropertyDescriptors::count()
{
    // Equals the number of ids in use because the constructor checks for duplicates, and does not
    // need the table to be built.
    return std::size(kPropertyRows);
}

// For "A.B.C" the first part is "A" and the search goes on with "B.C" among the sub-properties of
// A. If that fails, the loop continues with later descriptors of the list.
const PropertyDescriptor* findPropertyInList(PropertyList list, NameAtom name)
{
    const std::string_view text = name.view();
    const std::size_t dot = text.find('.');
    const std::string_view first = dot == std::string_view::npos ? std::string_view() : text.substr(0, dot);
    NameAtom rest;
    for (const PropertyDescriptor* d : list) {
        if (d->name() == name)
            return d;
        if (dot == std::string_view::npos || d->name().view() != first || !d->hasSubProperties())
            continue;
        // Interned only when a first part matches: most lookups never touch the table.
        if (rest.isNull())
            rest = NameAtomTable::intern(text.substr(dot + 1));
        if (const PropertyDescriptor* found = findPropertyInList(d->subProperties(), rest))
            return found;
    }
    return nullptr;
}

const PropertyDescriptor* findSubProperty(const PropertyDescriptor* descriptor, NameAtom name)
{
    if (!descriptor)
        return nullptr;
    const std::string_view text = name.view();
    const std::size_t dot = text.find('.');
    // A name without a dot gives the descriptor even when the text differs from its name.
    if (name == descriptor->name() || dot == std::string_view::npos)
        return descriptor;
    if (!descriptor->hasSubProperties())
        return nullptr;
    return findPropertyInList(descriptor->subProperties(), NameAtomTable::intern(text.substr(dot + 1)));
}

} // namespace TW
