#pragma once
// References from one node to another that may live anywhere in the tree, may not
// be loaded yet, or may be deleted and made again. A reference goes through an
// entry of its file's node-reference table (NodeRef), which knows the target by
// pointer while resolved and otherwise by dotted path and class id, and resolves
// it on use. Each user holds a NodeRefHolder attached to one entry; every holder
// of a resolved entry counts once in the target's reference count.
//
// The target is kept by its node handle, so a target deleted without being let
// go first reads as unresolved instead of dangling. Used by the thread that runs
// the scenes; nothing here locks.
#include "foundation/TWString.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace TW {

class INodeRecordFile;
class ISceneGNode;
class NodeRefHolder;
class NodeRefTable;
class Storage;

// Format versions of the stored table.
namespace NodeRefFormat {
inline constexpr std::uint32_t Table = 0x90011;        // the table is stored from here on
inline constexpr std::uint32_t EntryFields = 0x90012;  // entries store flags, class id, resid and path
} // namespace NodeRefFormat

class NodeRef {
public:
    // Entries made for a node, and read in the first stored form.
    static constexpr std::int32_t kNewFlags = 0xFFFFFF;
    // Bit 0x1: the entry is written with its file (an entry that holders still use
    // is written all the same).
    static constexpr std::int32_t kWritten = 0x1;

    NodeRef(NodeRefTable* table, std::int32_t trackerId);
    NodeRef(const NodeRef&) = delete;
    NodeRef& operator=(const NodeRef&) = delete;
    ~NodeRef();

    // The target: when unresolved the path is looked up from the table's owner and
    // a node of the entry's class is taken (every holder then counts in it); null
    // when nothing fits, and the lookup is tried again next time.
    ISceneGNode* resolve();
    // The path, refreshed from the target while resolved.
    TWString pathText();
    // The target goes (its path kept, the holders' counts taken back); the holders
    // stay, so that a node made again at that path is found by the next resolve.
    void releaseTarget();
    // Every holder is made empty (its count taken back) and the list emptied.
    void detachAll();

    // The live target while resolved, without looking anything up.
    ISceneGNode* target() const;
    bool isResolved() const { return target() != nullptr; }
    const TWString& storedPath() const { return m_path; }
    std::int32_t classId() const { return m_classId; }
    std::int32_t flags() const { return m_flags; }
    std::int32_t trackerId() const { return m_trackerId; }
    NodeRefTable* table() const { return m_table; }
    const std::vector<NodeRefHolder*>& holders() const { return m_holders; }

private:
    friend class NodeRefHolder;
    friend class NodeRefTable;

    // Resolves to the node: every holder counts in it.
    void setTarget(ISceneGNode* node);
    // Each holder's count taken back from the live target.
    void dropCounts(ISceneGNode* target) const;

    std::uint32_t m_node = 0; // the target's handle; 0 when unresolved
    TWString m_path;
    std::int32_t m_classId = 0;
    std::int32_t m_flags = kNewFlags;
    std::int32_t m_trackerId;
    NodeRefTable* m_table;
    std::vector<NodeRefHolder*> m_holders;
};

class NodeRefHolder {
public:
    NodeRefHolder() = default;
    // Set to the node (in the node file's table).
    explicit NodeRefHolder(ISceneGNode* node);
    // Attached to the same entry.
    NodeRefHolder(const NodeRefHolder& other);
    NodeRefHolder& operator=(const NodeRefHolder& other);
    ~NodeRefHolder();

    // Refers to the node from now on: nothing changes when the holder's entry
    // resolves to it already; otherwise the holder is released and, for a node,
    // attached to the entry of that node in the previous entry's table, else the
    // given table, else the node file's table (nothing without one), made there
    // when there is none.
    void set(ISceneGNode* node, NodeRefTable* table = nullptr);
    // The entry's target (resolved on the way); null for an empty holder.
    ISceneGNode* get() const;
    TWString pathText() const;
    // Empty again; an entry that loses its last holder leaves its table.
    void release();

    // The entry's number, -1 for an empty holder.
    void Write(Storage& storage) const;
    // Released first; a number names the file's entry, and one that names none
    // throws IException 0x1400 "Error reading in NodeRef Table".
    void Read(INodeRecordFile& file, Storage& storage);

    NodeRef* entry() const { return m_ref; }
    bool empty() const { return m_ref == nullptr; }

private:
    friend class NodeRef;
    void attachTo(NodeRef* ref);

    NodeRef* m_ref = nullptr;
};

// The error of a stored holder number that names no entry.
inline constexpr int kNodeRefTableError = 0x1400;

class NodeRefTable {
public:
    explicit NodeRefTable(ISceneGNode* owner = nullptr) : m_owner(owner) {}
    NodeRefTable(const NodeRefTable&) = delete;
    NodeRefTable& operator=(const NodeRefTable&) = delete;
    ~NodeRefTable() { clear(); }

    // The node paths are looked up from (the file node).
    ISceneGNode* owner() const { return m_owner; }
    void setOwner(ISceneGNode* owner) { m_owner = owner; }

    NodeRef* findByTracker(std::int32_t trackerId) const;
    // The first entry that resolves to the node (entries are resolved in order on
    // the way); when none and create, a new resolved entry for it.
    NodeRef* findByNode(ISceneGNode* node, bool create);
    // The smallest number 0, 1, 2 ... no entry uses.
    std::int32_t nextTrackerId() const;
    // The entry whose target is the node lets it go.
    void forgetNode(ISceneGNode* node);
    // Every entry's holders are made empty and the entries freed.
    void clear();
    // Nothing to prepare: entries are counted as they are written.
    void prepareWrite() {}

    // The entries that have a holder, a number and the written flag.
    void Write(INodeRecordFile& file, Storage& storage) const;
    // Replaces the listed entries by the stored ones; a stored resid names its node
    // at once (made and registered by the file when not read yet).
    void Read(INodeRecordFile& file, Storage& storage);

    const std::vector<std::unique_ptr<NodeRef>>& entries() const { return m_entries; }
    std::size_t size() const { return m_entries.size(); }

private:
    friend class NodeRefHolder;
    // Frees an entry that lost its last holder.
    void remove(NodeRef* ref);
    NodeRef* readEntry(INodeRecordFile& file, Storage& storage);
    static bool isWritten(const NodeRef& ref);

    ISceneGNode* m_owner;
    std::vector<std::unique_ptr<NodeRef>> m_entries;
    // Entries replaced by a read while holders still used them: no longer found or
    // written, freed when their last holder goes.
    std::vector<std::unique_ptr<NodeRef>> m_retired;
};

} // namespace TW
