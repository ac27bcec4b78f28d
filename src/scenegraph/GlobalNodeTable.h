#pragma once
// A scene graph's named global node references: content and scripts name
// well-known nodes ("Contents", "ViewGroup", a character's mouth) instead of
// giving a path. Each entry refers to its node through the graph file's
// node-reference table, so that it survives the node being deleted and made
// again. Entries with the persistent flag are stored after the graph's file body.
//
// Entries keep the order they were added in, so that a graph is written the same
// way every time. Used by the thread that runs the scenes; nothing locks.
#include "foundation/NameAtom.h"
#include "scenegraph/NodeRef.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace TW {

class INodeRecordFile;
class ISceneGNode;
class Storage;

class GlobalNodeTable {
public:
    // The entry is stored with the graph and its names go into the file's string table.
    static constexpr std::uint32_t kPersistent = 0x2;
    // In the stored form only: a property name follows.
    static constexpr std::uint32_t kStoredProperty = 0x80;

    struct GlobalRef {
        NameAtom name;
        NodeRefHolder ref;
        // Null: the entry names the node itself.
        NameAtom property;
        std::uint32_t flags = 0;
    };

    // References are made in this table (the graph file's).
    explicit GlobalNodeTable(NodeRefTable* refs = nullptr) : m_refs(refs) {}
    GlobalNodeTable(const GlobalNodeTable&) = delete;
    GlobalNodeTable& operator=(const GlobalNodeTable&) = delete;
    ~GlobalNodeTable() { clear(); }

    // Adds an entry or re-points the one of that name, replacing its property
    // and flags. A null name stands for the node's name; false with neither.
    bool Set(NameAtom name, ISceneGNode* node, NameAtom property = NameAtom(), std::uint32_t flags = 0);
    // The node of the named entry: null without one, for an empty reference or
    // one that no longer resolves. With a property, the node that the referenced
    // node's pin or property of that name identifies, when it can be read;
    // otherwise the referenced node itself.
    ISceneGNode* Find(NameAtom name) const;
    // Adds an entry with a copy of the reference unless the name has one already
    // (which stays as it is).
    void insert(NameAtom name, const NodeRefHolder& ref, NameAtom property, std::uint32_t flags);
    // The name of the first entry that refers to the node with that property (a
    // null or empty property matches entries without one); empty when none.
    TWString nameOf(const ISceneGNode* node, NameAtom property = NameAtom()) const;
    // The reference id of the first entry that refers to the node (-1 for an
    // entry without a reference entry); false, and 0, when none does.
    bool idOf(const ISceneGNode* node, std::int32_t& id) const;
    // The first entry whose reference has the id is pointed at the node when its
    // reference is empty or no longer resolves; false when no entry has the id.
    bool retargetById(std::int32_t id, ISceneGNode* node);
    bool remove(NameAtom name);
    void clear();

    // The persistent entries: count, then name index, flags, reference and property index.
    void Write(INodeRecordFile& file, Storage& storage) const;
    // Cleared first; an entry whose name is taken already is dropped.
    void Read(INodeRecordFile& file, Storage& storage);
    // The names and properties of the persistent entries.
    void registerStrings(INodeRecordFile& file) const;

    const GlobalRef* entry(NameAtom name) const;
    const std::vector<std::unique_ptr<GlobalRef>>& entries() const { return m_entries; }
    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }

private:
    static bool hasProperty(const GlobalRef& e) { return !e.property.isNull() && !e.property.empty(); }
    GlobalRef* find(NameAtom name) const;

    NodeRefTable* m_refs;
    std::vector<std::unique_ptr<GlobalRef>> m_entries;
};

} // namespace TW
