/*
 * Implements the activity graph's nodes, the ordered node lists without duplicates that walks
 * collect into, and the factory that creates nodes and numbers them for streaming. Node fields are
 * read and written under the node's own lock. Lists share their storage until one of them changes,
 * and pair the nodes with a hash index so that walks can test membership cheaply. The factory
 * keeps creators by type name under one lock and, under the separate fixup lock, per-thread maps
 * between nodes and stream ids. Those maps let a node met several times in a stream be named by
 * its number, until they are cleaned.
 */
#include "activity/AGNode.h"

#include "activity/AActivityDefinition.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "platform/NeverDestroyed.h"
#include "wire/Request.h"

#include <utility>

namespace TW {

// --- AGNode ---

void AGNode::writeTo(Request& out) const
{
    MutexLock hold(m_nodeLock);
    out << static_cast<const std::string&>(m_name) << m_oid;
    writeAssetAware(out);
}

void AGNode::readFrom(Request& in)
{
    // Read into locals first, so a failing stream read leaves the node's name and oid as they
    // were.
    std::string name;
    std::int32_t oid = 0;
    MutexLock hold(m_nodeLock);
    in >> name >> oid;
    m_name = name;
    m_oid = oid;
    readAssetAware(in);
}

// False means this node was already in visited. Marking it before going on to the asset-aware part
// is what ends a walk over a cyclic graph.
bool AGNode::Accept(AGNodeVisitor& visitor, AGVisitedSet& visited)
{
    if (!visited.insert(this).second)
        return false;
    AcceptAssetAware(visitor, visited);
    return true;
}

void AGNode::addToDownloads(AGNodeList& downloads)
{
    downloads.AddIfAbsent(CountedPointer<AGNode>::share(this));
}

TWString AGNode::GetDisplayName() const
{
    MutexLock hold(m_nodeLock);
    return m_name.empty() ? m_typeName : m_name;
}

std::int32_t AGNode::GetUserOid() const
{
    MutexLock hold(m_nodeLock);
    return m_userOid;
}

void AGNode::SetUserOid(std::int32_t oid)
{
    MutexLock hold(m_nodeLock);
    m_userOid = oid;
}

TWString AGNode::GetName() const
{
    MutexLock hold(m_nodeLock);
    return m_name;
}

void AGNode::SetName(const TWString& name)
{
    MutexLock hold(m_nodeLock);
    m_name = name;
}

TWString AGNode::GetTypeName() const
{
    MutexLock hold(m_nodeLock);
    return m_typeName;
}

std::int32_t AGNode::GetOid() const
{
    MutexLock hold(m_nodeLock);
    return m_oid;
}

void AGNode::SetId(std::int32_t oid)
{
    MutexLock hold(m_nodeLock);
    m_oid = oid;
}

void AGNode::SetTypeName(const TWString& typeName)
{
    MutexLock hold(m_nodeLock);
    m_typeName = typeName;
}

// Locks only the source node; the copy's fields are written without taking the copy's lock.
void AGNode::CopyIdentityTo(AGNode& copy) const
{
    MutexLock hold(m_nodeLock);
    copy.m_typeName = m_typeName;
    copy.m_name = m_name;
    copy.m_userOid = m_userOid;
    copy.m_oid = m_oid;
}

// Touches six steps of 64 bytes, the first 384 bytes of the node. It is only a hint to the
// processor, and a null node ends the loop at once.
void AGNode::Prefetch(const AGNode* node)
{
    const char* bytes = reinterpret_cast<const char*>(node);
    for (int line = 0; node && line < 6; ++line)
        __builtin_prefetch(bytes + 64 * line);
}

void AGNode::CollectReachable(AGNodeList& list, const CountedPointer<AGNode>& start, bool includeNested)
{
    if (!start)
        return;
    // Depth first on a stack of our own: a follower chain from the service, a peer or a
    // file may be longer than a thread's stack. Followers wait on one flat stack, the
    // first on top, and are looked at when taken, as a recursive walk would.
    std::vector<CountedPointer<AGNode>> pending;
    std::vector<CountedPointer<AGNode>> followers;
    auto enter = [&](const CountedPointer<AGNode>& node) {
        list.AddIfAbsent(node);
        if (includeNested)
            collectNestedGraphNodes(list, node);
        // One buffer serves each step of the walk, so it must be emptied before the next node's
        // followers are put in.
        followers.clear();
        node->GetFollowers(followers);
        for (const CountedPointer<AGNode>& follower : followers)
            Prefetch(follower.get());
        // Pushed in reverse so the first follower is popped first: for followers B, C the stack
        // gets C, then B, and B's whole branch is walked before C.
        pending.insert(pending.end(), followers.rbegin(), followers.rend());
    };
    enter(start);
    while (!pending.empty()) {
        // Moved out before the pop because enter appends to pending, which may reallocate it.
        const CountedPointer<AGNode> follower = std::move(pending.back());
        pending.pop_back();
        // Tested when taken, not when pushed: a node can wait on the stack twice and be listed by
        // an earlier branch in the meantime.
        if (follower && !list.Contains(follower.get()))
            enter(follower);
    }
}

// Releases a chain of nodes without recursion. The outermost call on a thread owns a queue; calls
// made while a node is being destroyed only add to it and return. With A leading to B and B to C,
// destroying A queues B, and the loop then drops B, which queues C.
void AGNode::ReleaseFollower(CountedPointer<AGNode>& follower) noexcept
{
    thread_local std::vector<CountedPointer<AGNode>>* waiting = nullptr;
    if (!follower)
        return;
    if (waiting) {
        try {
            waiting->push_back(std::move(follower));
            return;
        } catch (...) {
            // No memory for the queue: drop it here, nested.
        }
        follower.reset();
        return;
    }
    std::vector<CountedPointer<AGNode>> queue;
    waiting = &queue;
    follower.reset();
    while (!queue.empty()) {
        // Taken off the queue before it is released, since destroying it may push onto this same
        // queue.
        CountedPointer<AGNode> next = std::move(queue.back());
        queue.pop_back();
        next.reset();
    }
    // The queue is about to go out of scope, so the next call on this thread must start its own.
    waiting = nullptr;
}

// --- AGNodeList ---

std::size_t AGNodeList::Index::slotOf(const AGNode* node) const
{
    // Fibonacci hashing of the address; the table's size is a power of two.
    const std::uint64_t key = reinterpret_cast<std::uintptr_t>(node) * 0x9E3779B97F4A7C15ull;
    // Needs a non-empty table: contains checks for that and insert reserves first. With 16 slots
    // the mask is 15.
    const std::size_t mask = m_slots.size() - 1;
    std::size_t slot = static_cast<std::size_t>(key >> 32) & mask;
    // Linear probing ends at the node or at the first free slot. It terminates because reserve
    // keeps at least half the slots free.
    while (m_slots[slot] && m_slots[slot] != node)
        slot = (slot + 1) & mask;
    return slot;
}

bool AGNodeList::Index::contains(const AGNode* node) const
{
    if (!node)
        return m_hasNull;
    return !m_slots.empty() && m_slots[slotOf(node)] == node;
}

bool AGNodeList::Index::insert(const AGNode* node)
{
    // A null pointer marks a free slot, so a null node is remembered in a flag instead.
    if (!node)
        return !std::exchange(m_hasNull, true);
    reserve(m_count + 1);
    const std::size_t slot = slotOf(node);
    if (m_slots[slot])
        return false;
    m_slots[slot] = node;
    ++m_count;
    return true;
}

void AGNodeList::Index::clear()
{
    m_slots.clear();
    m_count = 0;
    m_hasNull = false;
}

void AGNodeList::Index::reserve(std::size_t count)
{
    // At most half full.
    std::size_t size = m_slots.empty() ? 16 : m_slots.size();
    // With 16 slots, 8 nodes still fit; the ninth asks for 18 and doubles the table to 32.
    while (size < 2 * count)
        size *= 2;
    if (size == m_slots.size())
        return;
    decltype(m_slots) old(size, nullptr);
    old.swap(m_slots);
    // The mask changed with the size, so each node's slot is worked out anew.
    for (const AGNode* node : old)
        if (node)
            m_slots[slotOf(node)] = node;
}

const AGNodeList::Nodes& AGNodeList::nodes() const
{
    static const Nodes none;
    return m_shared ? m_shared->list : none;
}

// Call before any change: storage shared with another list is copied first, index included, so the
// other list keeps its contents.
AGNodeList::Shared& AGNodeList::own()
{
    if (!m_shared)
        m_shared = std::make_shared<Shared>();
    else if (m_shared.use_count() > 1)
        m_shared = std::make_shared<Shared>(*m_shared);
    return *m_shared;
}

bool AGNodeList::AddIfAbsent(const CountedPointer<AGNode>& node)
{
    Shared& shared = own();
    if (!shared.index.insert(node.get()))
        return false;
    shared.list.push_back(node);
    return true;
}

void AGNodeList::Clear()
{
    m_shared.reset();
}

void AGNodeList::Swap(AGNodeList& other)
{
    m_shared.swap(other.m_shared);
}

void AGNodeList::RebuildIndex()
{
    if (!m_shared)
        return;
    // Detaches first, so another list sharing the storage keeps its own index.
    Shared& shared = own();
    shared.index.clear();
    shared.index.reserve(shared.list.size());
    for (const auto& node : shared.list)
        shared.index.insert(node.get());
}

// Adds to what out already holds, keeping this list's order.
void AGNodeList::Difference(const AGNodeList& other, AGNodeList& out) const
{
    for (const auto& node : nodes())
        if (!other.Contains(node.get()))
            out.AddIfAbsent(node);
}

AGNodeList& AGNodeList::emptyForExecuting()
{
    static AGNodeList list;
    return list;
}

// --- AGNodeFactory ---

AGNodeFactory& AGNodeFactory::instance()
{
    static NeverDestroyed<AGNodeFactory> factory;
    return *factory;
}

AGNodeFactory::~AGNodeFactory() = default;

void AGNodeFactory::RegisterCreator(const CountedPointer<AGNodeCreator>& creator)
{
    if (!creator)
        return;
    // Asked for before the lock is taken, so the creator's code doesn't run under it.
    const TWString name = creator->GetName();
    MutexLock hold(m_registryLock);
    m_creators[name] = creator;
}

void AGNodeFactory::ClearCreators()
{
    MutexLock hold(m_registryLock);
    m_creators.clear();
}

CountedPointer<AGNode> AGNodeFactory::CreateNode(const TWString& typeName) const
{
    // The counted copy keeps the creator alive if it is replaced or cleared meanwhile, and lets
    // Create run without the registry lock.
    CountedPointer<AGNodeCreator> creator;
    {
        MutexLock hold(m_registryLock);
        const auto it = m_creators.find(typeName);
        if (it != m_creators.end())
            creator = it->second;
    }
    if (!creator)
        throw IException(ErrorCode::CheckFailed, typeName + " is not a registered factory!");
    return creator->Create();
}

// The caller must hold the fixup lock. A thread's first use makes its empty maps.
AGNodeFactory::ThreadMaps& AGNodeFactory::currentMaps()
{
    ThreadFixupMapGuard::registerCleaner(this);
    return m_maps[fixupThreadKey()];
}

std::int32_t AGNodeFactory::streamIdLocked(const AGNode* node)
{
    ThreadMaps& maps = currentMaps();
    const auto next = static_cast<std::int32_t>(maps.objects.size() + 1);
    // emplace leaves an existing entry alone, so a known node keeps its id: the first node gets 1,
    // the second 2, and the first asked again still 1. Zero stays free for null.
    return maps.objects.emplace(node, next).first->second;
}

std::int32_t AGNodeFactory::GetStreamId(const AGNode* node)
{
    if (!node)
        return 0;
    MutexLock hold(ThreadFixupMapGuard::fixupLock());
    return streamIdLocked(node);
}

std::int32_t AGNodeFactory::RegisterNode(const CountedPointer<AGNode>& node)
{
    if (!node)
        return 0;
    MutexLock hold(ThreadFixupMapGuard::fixupLock());
    const std::int32_t id = streamIdLocked(node.get());
    currentMaps().ids.emplace(id, node);
    return id;
}

// Accepts only a node already bound to its id on this thread, by RegisterNode or BindNode;
// otherwise it logs and throws 9218.
std::int32_t AGNodeFactory::PutNode(const AGNode* node)
{
    if (!node)
        return 0;
    bool bound = false;
    std::int32_t id = 0;
    {
        MutexLock hold(ThreadFixupMapGuard::fixupLock());
        id = streamIdLocked(node);
        const IdMap& ids = currentMaps().ids;
        const auto it = ids.find(id);
        // An id can be present without a node, because ResolveNode's lookup creates an empty
        // entry, so the pointer is tested too.
        bound = it != ids.end() && it->second;
    }
    if (bound)
        return id;
    // The node's lock is taken only now, with the fixup lock released.
    TW_LOG(LogLevel::Emergency, "Supervisor", "AGNodeFactory", "PutNode",
           "IMMEDIATE ACTION REQUIRED. AGNode with oid = "
               << node->GetOid() << " and name = '" << node->GetName()
               << "' not put in list of child nodes, but found in followers some how!\n"
               << "POSSIBLE DATABASE CORRUPTION.");
    throw IException(9218, "AGNodeFactory::PutNode failed! Possible DB corruption.");
}

void AGNodeFactory::ResolveNode(std::int32_t id, CountedPointer<AGNode>& holder)
{
    CountedPointer<AGNode> found;
    if (id != 0) {
        MutexLock hold(ThreadFixupMapGuard::fixupLock());
        found = currentMaps().ids[id];
    }
    // Assigned after the lock is released, as this may drop the last reference to the holder's
    // previous node.
    holder = std::move(found);
}

void AGNodeFactory::BindNode(std::int32_t id, const CountedPointer<AGNode>& node)
{
    if (id == 0 || !node)
        return;
    MutexLock hold(ThreadFixupMapGuard::fixupLock());
    ThreadMaps& maps = currentMaps();
    // A repeated id takes the newest node, while a node bound twice keeps its first id in objects.
    maps.ids[id] = node;
    maps.objects.emplace(node.get(), id);
}

// Returns a copy, whose references keep the nodes alive after the thread's maps are cleaned.
AGNodeFactory::IdMap AGNodeFactory::GetThreadIdMap()
{
    MutexLock hold(ThreadFixupMapGuard::fixupLock());
    return currentMaps().ids;
}

void AGNodeFactory::CleanThreadFixupMap(int)
{
    ThreadMaps dropped;
    {
        MutexLock hold(ThreadFixupMapGuard::fixupLock());
        const auto it = m_maps.find(fixupThreadKey());
        if (it == m_maps.end())
            return;
        dropped = std::move(it->second);
        m_maps.erase(it);
    }
    // The nodes go (maybe their last reference) after the lock is released, unless a
    // closing guard still holds it.
}

void AGNodeFactory::ClearFixupMaps()
{
    // Declared outside the locked block so that the nodes of all threads are released after the
    // lock.
    std::map<std::uint64_t, ThreadMaps> dropped;
    {
        MutexLock hold(ThreadFixupMapGuard::fixupLock());
        dropped.swap(m_maps);
    }
}

} // namespace TW
