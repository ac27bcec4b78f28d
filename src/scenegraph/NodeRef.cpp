/*
 * Keeps counted links between nodes through shared table entries. A holder attaches to an entry
 * found by node or by stored number, and the entry turns its handle, or failing that its path,
 * into a live node on use. While an entry's target is live, the target carries one reference for
 * each holder in the entry's list, so attaching, releasing, resolving and letting go must change
 * list and count together. On reading, the table has to be filled before the holders, which look
 * their numbers up in it.
 */
#include "scenegraph/NodeRef.h"

#include "assets/AssetError.h"
#include "foundation/IException.h"
#include "foundation/Storage.h"
#include "scenegraph/ISceneGNode.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/SceneServices.h"

#include <algorithm>

namespace TW {

// --- NodeRef

NodeRef::NodeRef(NodeRefTable* table, std::int32_t trackerId) : m_trackerId(trackerId), m_table(table) {}

NodeRef::~NodeRef()
{
    detachAll();
}

ISceneGNode* NodeRef::target() const
{
    return m_node ? NodeHandles::resolve(m_node) : nullptr;
}

// The node must not be null, and the entry must have no live target, since nothing is taken back
// from an earlier one. Holders already listed are counted here, so three holders add three
// references; later ones count themselves in attachTo.
void NodeRef::setTarget(ISceneGNode* node)
{
    m_node = node->handle();
    for (std::size_t i = 0; i < m_holders.size(); ++i)
        node->addReference();
}

void NodeRef::dropCounts(ISceneGNode* node) const
{
    for (std::size_t i = 0; i < m_holders.size(); ++i)
        node->removeReference();
}

// A live handle wins without any lookup. Otherwise the stale handle is dropped without touching
// counts, as the node that carried them is gone.
ISceneGNode* NodeRef::resolve()
{
    if (ISceneGNode* node = target())
        return node;
    // A target deleted without being let go leaves its last known path.
    m_node = 0;
    ISceneGNode* owner = m_table ? m_table->owner() : nullptr;
    if (!owner || m_path.empty())
        return nullptr;
    ISceneGNode* found = owner->GetNodeFromPath(m_path);
    if (!found || found->GetClassID() != m_classId)
        return nullptr;
    setTarget(found);
    return found;
}

// Does no lookup: an unresolved entry answers the path last stored, which may name no existing
// node.
TWString NodeRef::pathText()
{
    if (ISceneGNode* node = target())
        m_path = node->path();
    return m_path;
}

void NodeRef::releaseTarget()
{
    if (ISceneGNode* node = target()) {
        // Taken while the node is live and before the counts go, because a later resolve has only
        // this path to find a replacement by.
        m_path = node->path();
        dropCounts(node);
    }
    m_node = 0;
}

void NodeRef::detachAll()
{
    // Counts go first, since dropCounts works from the holder list emptied below. A second run
    // finds no holders and does nothing, as when remove calls this and the destructor follows.
    if (ISceneGNode* node = target())
        dropCounts(node);
    for (NodeRefHolder* holder : m_holders)
        holder->m_ref = nullptr;
    m_holders.clear();
}

// --- NodeRefHolder

NodeRefHolder::NodeRefHolder(ISceneGNode* node)
{
    set(node);
}

NodeRefHolder::NodeRefHolder(const NodeRefHolder& other)
{
    if (other.m_ref)
        attachTo(other.m_ref);
}

NodeRefHolder& NodeRefHolder::operator=(const NodeRefHolder& other)
{
    // On self-assignment, release could free the very entry that ref still points to.
    if (this == &other || m_ref == other.m_ref)
        return *this;
    // The other holder keeps its entry alive while this one lets go of its own.
    NodeRef* ref = other.m_ref;
    release();
    if (ref)
        attachTo(ref);
    return *this;
}

NodeRefHolder::~NodeRefHolder()
{
    release();
}

void NodeRefHolder::attachTo(NodeRef* ref)
{
    m_ref = ref;
    ref->m_holders.push_back(this);
    // Uses target() and not resolve(): this holder is already listed, so a lookup succeeding here
    // would count it in setTarget and then again below. With an unresolved entry the count waits
    // for setTarget.
    if (ISceneGNode* node = ref->target())
        node->addReference();
}

void NodeRefHolder::set(ISceneGNode* node, NodeRefTable* table)
{
    if (node && m_ref && m_ref->resolve() == node)
        return;
    // Read before release, which may free the entry.
    NodeRefTable* in = m_ref ? m_ref->table() : table;
    release();
    if (!node)
        return;
    if (!in) {
        // The cast gives null for a node without a file as well as for a file that keeps no node
        // records; the holder is then left empty.
        auto* file = dynamic_cast<INodeRecordFile*>(node->GetFileBase());
        in = file ? file->nodeRefTable() : nullptr;
        if (!in)
            return;
    }
    attachTo(in->findByNode(node, true));
}

ISceneGNode* NodeRefHolder::get() const
{
    return m_ref ? m_ref->resolve() : nullptr;
}

TWString NodeRefHolder::pathText() const
{
    return m_ref ? m_ref->pathText() : TWString();
}

void NodeRefHolder::release()
{
    NodeRef* ref = m_ref;
    if (!ref)
        return;
    // The holder is cleared and unlisted before its count is taken back. If dropping the reference
    // leads to dropCounts on this entry, this holder is then not counted off twice.
    m_ref = nullptr;
    auto it = std::find(ref->m_holders.begin(), ref->m_holders.end(), this);
    if (it == ref->m_holders.end())
        return;
    ref->m_holders.erase(it);
    if (ISceneGNode* node = ref->target())
        node->removeReference();
    // Has to stay the last step, because remove frees the entry.
    if (ref->m_holders.empty() && ref->m_table)
        ref->m_table->remove(ref);
}

void NodeRefHolder::Write(Storage& storage) const
{
    storage.writeCompactInt(m_ref ? m_ref->trackerId() : -1);
}

void NodeRefHolder::Read(INodeRecordFile& file, Storage& storage)
{
    // Done before the lookup, so the holder is empty when a bad number throws.
    release();
    const std::int32_t trackerId = storage.readCompactInt();
    if (trackerId == -1)
        return;
    NodeRefTable* table = file.nodeRefTable();
    NodeRef* ref = table ? table->findByTracker(trackerId) : nullptr;
    if (!ref)
        throw IException(kNodeRefTableError, "Error reading in NodeRef Table");
    attachTo(ref);
}

// --- NodeRefTable

NodeRef* NodeRefTable::findByTracker(std::int32_t trackerId) const
{
    // Searches the current list only, so a newly read holder cannot attach to a retired entry.
    // With duplicate numbers the first entry wins.
    for (const auto& ref : m_entries)
        if (ref->trackerId() == trackerId)
            return ref.get();
    return nullptr;
}

NodeRef* NodeRefTable::findByNode(ISceneGNode* node, bool create)
{
    if (!node)
        return nullptr;
    // Calling resolve lets an unresolved entry whose path leads to this node be reused instead of
    // doubled.
    for (const auto& ref : m_entries)
        if (ref->resolve() == node)
            return ref.get();
    if (!create)
        return nullptr;
    auto ref = std::make_unique<NodeRef>(this, nextTrackerId());
    ref->m_classId = node->GetClassID();
    // Kept for a target deleted without being let go.
    ref->m_path = node->path();
    // No holder is listed yet, so this adds no reference; the holder that asked for the entry
    // counts itself in attachTo.
    ref->setTarget(node);
    m_entries.push_back(std::move(ref));
    return m_entries.back().get();
}

std::int32_t NodeRefTable::nextTrackerId() const
{
    std::vector<std::int32_t> used;
    used.reserve(m_entries.size());
    for (const auto& ref : m_entries)
        if (ref->trackerId() >= 0)
            used.push_back(ref->trackerId());
    // Sorted so that the first gap shows. With 0, 1 and 3 in use, next goes to 1, then 2, and 3 >
    // 2 ends the loop with 2. A repeated number is below next by then and changes nothing; with no
    // numbers in use the answer is 0.
    std::sort(used.begin(), used.end());
    std::int32_t next = 0;
    for (std::int32_t id : used) {
        if (id > next)
            break;
        if (id == next)
            ++next;
    }
    return next;
}

void NodeRefTable::forgetNode(ISceneGNode* node)
{
    if (!node)
        return;
    for (auto* list : {&m_entries, &m_retired})
        for (const auto& ref : *list)
            if (ref->target() == node) {
                ref->releaseTarget();
                return;
            }
}

void NodeRefTable::clear()
{
    for (auto* list : {&m_entries, &m_retired}) {
        // Taken out first: making holders empty must not come back here.
        std::vector<std::unique_ptr<NodeRef>> entries;
        entries.swap(*list);
        for (const auto& ref : entries)
            ref->detachAll();
    }
}

void NodeRefTable::remove(NodeRef* ref)
{
    for (auto* list : {&m_entries, &m_retired}) {
        auto it = std::find_if(list->begin(), list->end(), [ref](const auto& p) { return p.get() == ref; });
        if (it != list->end()) {
            // Held by a local while its slot is erased; the entry is destroyed on leaving this
            // block, and the caller's pointer is invalid from then on.
            std::unique_ptr<NodeRef> gone = std::move(*it);
            list->erase(it);
            gone->detachAll();
            return;
        }
    }
}

bool NodeRefTable::isWritten(const NodeRef& ref)
{
    // Every holder writes its entry's number, so a held entry is written whatever
    // its flags say: without it the file would not read back.
    return ref.trackerId() != -1 && !ref.holders().empty();
}

void NodeRefTable::Write(INodeRecordFile&, Storage& storage) const
{
    // A reader loops exactly this many times, so the count must use the same test as the loop
    // below.
    const auto count = std::count_if(m_entries.begin(), m_entries.end(), [](const auto& r) { return isWritten(*r); });
    storage.writeCompactUInt(static_cast<std::uint32_t>(count));
    for (const auto& ref : m_entries) {
        if (!isWritten(*ref))
            continue;
        storage.writeCompactInt(ref->trackerId());
        // Only the low eight bits are stored: kNewFlags, 0xFFFFFF, goes out as 0xFF.
        storage.writeByte(static_cast<char>(ref->flags() & 0xFF));
        // The class a reader makes the target with: the target's own while resolved
        // (an entry of the first stored form knows none).
        ISceneGNode* node = ref->target();
        storage << static_cast<unsigned short>(node ? node->GetClassID() : ref->classId());
        // A resid names the target only inside the file that numbers it.
        std::uint32_t resid = 0;
        if (node && node->resid() != 0 && node->isSavable() && m_owner &&
            node->GetFileBase() == m_owner->GetFileBase())
            resid = node->resid();
        // Zero doubles as the sign that a path follows; readEntry branches on the same value.
        storage.writeCompactUInt(resid);
        if (resid == 0)
            storage << (node ? node->path() : ref->storedPath());
    }
}

NodeRef* NodeRefTable::readEntry(INodeRecordFile& file, Storage& storage)
{
    auto ref = std::make_unique<NodeRef>(this, storage.readCompactInt());
    std::uint32_t resid = 0;
    std::int32_t makeClass = 0;
    if (file.formatVersion() >= NodeRefFormat::EntryFields) {
        ref->m_flags = static_cast<std::uint8_t>(storage.readByte());
        unsigned short classId = 0;
        storage >> classId;
        ref->m_classId = classId;
        makeClass = classId;
        resid = storage.readCompactUInt();
        if (resid == 0)
            storage >> ref->m_path;
    } else {
        // The earlier layout has a number that is read and dropped, then a byte. 255 means a path
        // follows, 0 means neither path nor resid, and another value is the class id for the resid
        // that follows: 7 asks lookupOrCreate for class 7.
        storage.readCompactUInt();
        const auto k = static_cast<std::uint8_t>(storage.readByte());
        if (k == 255)
            storage >> ref->m_path;
        else if (k != 0)
            resid = storage.readCompactUInt();
        makeClass = k;
    }
    if (resid != 0) {
        ISceneGNode* node = file.lookupOrCreate(makeClass, resid);
        if (!node)
            throw IException(AssetError::CorruptFile,
                             formatString(96, "NodeRef: no node of class %d for resid %u", makeClass, resid));
        ref->setTarget(node);
        ref->m_path.clear();
    }
    m_entries.push_back(std::move(ref));
    return m_entries.back().get();
}

void NodeRefTable::Read(INodeRecordFile& file, Storage& storage)
{
    // Entries that holders still use stay alive, out of the list.
    for (auto& ref : m_entries)
        if (!ref->holders().empty())
            m_retired.push_back(std::move(ref));
    // Only entries without holders and the null pointers left by the moves are still here, so no
    // holder loses its entry.
    m_entries.clear();
    const std::uint32_t count = storage.readCompactUInt();
    for (std::uint32_t i = 0; i < count; ++i)
        readEntry(file, storage);
}

} // namespace TW
