/*
 * Keeps a list of names, each tied to a node reference and optionally to a property of that node,
 * and stores the persistent ones with the graph. Lookups walk the list from the front, and
 * additions check the name first, so a name has one entry. Find resolves the reference at the time
 * of the call and may go one step further through the property. For storing, registerStrings puts
 * the names into the file's string table, and Write then refers to them by index; Read reverses
 * this and replaces the whole list.
 */
#include "scenegraph/GlobalNodeTable.h"

#include "foundation/Storage.h"
#include "scenegraph/ISceneGNode.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/NodeRecordFile.h"

#include <algorithm>

namespace TW {

GlobalNodeTable::GlobalRef* GlobalNodeTable::find(NameAtom name) const
{
    for (const auto& e : m_entries)
        if (e->name == name)
            return e.get();
    return nullptr;
}

const GlobalNodeTable::GlobalRef* GlobalNodeTable::entry(NameAtom name) const
{
    return find(name);
}

bool GlobalNodeTable::Set(NameAtom name, ISceneGNode* node, NameAtom property, std::uint32_t flags)
{
    if (name.isNull()) {
        if (!node)
            return false;
        // A node without a name is entered under the empty atom, so a second such node re-points
        // the same entry.
        name = node->name().isNull() ? NameAtomTable::emptyAtom() : node->name();
    }
    GlobalRef* e = find(name);
    if (!e) {
        m_entries.push_back(std::make_unique<GlobalRef>());
        e = m_entries.back().get();
        e->name = name;
    }
    // A null node empties the reference but keeps the entry, so the name stays known with nothing
    // behind it.
    if (node)
        e->ref.set(node, m_refs);
    else
        e->ref.release();
    // Both are replaced even on an existing entry: calling Set with just a name and a node drops
    // its property and clears kPersistent.
    e->property = property;
    e->flags = flags;
    return true;
}

ISceneGNode* GlobalNodeTable::Find(NameAtom name) const
{
    const GlobalRef* e = find(name);
    if (!e)
        return nullptr;
    ISceneGNode* node = e->ref.get();
    if (!node || !hasProperty(*e))
        return node;
    IVariant value;
    // Once the value can be read its answer is final, even when it identifies no node and the
    // result is null. Only a failed read falls back to the referenced node.
    if (node->GetPinValue(e->property, value))
        return nodeFromValue(value);
    return node;
}

void GlobalNodeTable::insert(NameAtom name, const NodeRefHolder& ref, NameAtom property, std::uint32_t flags)
{
    if (find(name))
        return;
    auto e = std::make_unique<GlobalRef>();
    e->name = name;
    e->ref = ref;
    e->property = property;
    e->flags = flags;
    m_entries.push_back(std::move(e));
}

TWString GlobalNodeTable::nameOf(const ISceneGNode* node, NameAtom property) const
{
    const bool wantsProperty = !property.isNull() && !property.empty();
    for (const auto& e : m_entries) {
        if (!node || e->ref.get() != node)
            continue;
        // An entry made for a property does not answer for the node itself, nor the other way
        // round.
        if (wantsProperty ? e->property == property : !hasProperty(*e))
            return e->name.text();
    }
    return TWString();
}

bool GlobalNodeTable::idOf(const ISceneGNode* node, std::int32_t& id) const
{
    for (const auto& e : m_entries) {
        if (!node || e->ref.get() != node)
            continue;
        id = e->ref.entry() ? e->ref.entry()->trackerId() : -1;
        return true;
    }
    id = 0;
    return false;
}

bool GlobalNodeTable::retargetById(std::int32_t id, ISceneGNode* node)
{
    for (const auto& e : m_entries) {
        // An entry without a reference entry counts as id -1, as in idOf.
        const std::int32_t own = e->ref.entry() ? e->ref.entry()->trackerId() : -1;
        if (own != id)
            continue;
        // A reference that still resolves is left alone, and the call returns true all the same:
        // the id was found.
        if (!e->ref.get())
            e->ref.set(node, m_refs);
        return true;
    }
    return false;
}

bool GlobalNodeTable::remove(NameAtom name)
{
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e->name == name; });
    if (it == m_entries.end())
        return false;
    m_entries.erase(it);
    return true;
}

void GlobalNodeTable::clear()
{
    // Each holder lets go of its entry in the node-reference table as it goes.
    m_entries.clear();
}

// Picks entries by the same tests as Write, which looks these strings up by index; a change to one
// belongs in the other.
void GlobalNodeTable::registerStrings(INodeRecordFile& file) const
{
    for (const auto& e : m_entries) {
        if (!(e->flags & kPersistent))
            continue;
        file.addString(e->name);
        if (hasProperty(*e))
            file.addString(e->property);
    }
}

void GlobalNodeTable::Write(INodeRecordFile& file, Storage& storage) const
{
    // The count goes out ahead of the entries, so it must use the same test as the loop below, or
    // Read would lose its place.
    const auto count = std::count_if(m_entries.begin(), m_entries.end(),
                                     [](const auto& e) { return (e->flags & kPersistent) != 0; });
    storage.writeCompactUInt(static_cast<std::uint32_t>(count));
    for (const auto& e : m_entries) {
        if (!(e->flags & kPersistent))
            continue;
        const bool property = hasProperty(*e);
        storage.writeCompactUInt(file.indexOfString(e->name));
        // The extra bit tells Read that a property index follows: flags 0x2 are stored as 0x82
        // with a property and as 0x2 without.
        storage.writeCompactUInt(property ? e->flags | kStoredProperty : e->flags);
        e->ref.Write(storage);
        if (property)
            storage.writeCompactUInt(file.indexOfString(e->property));
    }
}

void GlobalNodeTable::Read(INodeRecordFile& file, Storage& storage)
{
    clear();
    // No room is made by the stored count: entries are added as their bytes arrive.
    const std::uint32_t count = storage.readCompactUInt();
    for (std::uint32_t i = 0; i < count; ++i) {
        auto e = std::make_unique<GlobalRef>();
        e->name = file.stringOrFirst(storage.readCompactUInt());
        e->flags = storage.readCompactUInt();
        e->ref.Read(file, storage);
        if (e->flags & kStoredProperty)
            e->property = file.stringOrFirst(storage.readCompactUInt());
        // The bit belongs to the stored form alone, so 0x82 becomes 0x2 again in memory.
        e->flags &= ~kStoredProperty;
        // Tested only after the whole entry has been read, so dropping a duplicate leaves the
        // storage at the start of the next entry.
        if (!find(e->name))
            m_entries.push_back(std::move(e));
    }
}

} // namespace TW
