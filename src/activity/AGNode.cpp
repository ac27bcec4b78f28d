#include "activity/AGNode.h"

#include "activity/AActivityDefinition.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"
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
    std::string name;
    std::int32_t oid = 0;
    MutexLock hold(m_nodeLock);
    in >> name >> oid;
    m_name = name;
    m_oid = oid;
    readAssetAware(in);
}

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

void AGNode::CopyIdentityTo(AGNode& copy) const
{
    MutexLock hold(m_nodeLock);
    copy.m_typeName = m_typeName;
    copy.m_name = m_name;
    copy.m_userOid = m_userOid;
    copy.m_oid = m_oid;
}

void AGNode::CollectReachable(AGNodeList& list, const CountedPointer<AGNode>& start, bool includeNested)
{
    if (!start)
        return;
    // Depth first on a stack of our own: a follower chain from the service, a peer or a
    // file may be longer than a thread's stack.
    struct Frame {
        std::vector<CountedPointer<AGNode>> followers;
        std::size_t next = 0;
    };
    std::vector<Frame> stack;
    auto enter = [&](const CountedPointer<AGNode>& node) {
        list.AddIfAbsent(node);
        if (includeNested)
            collectNestedGraphNodes(list, node);
        Frame frame;
        node->GetFollowers(frame.followers);
        stack.push_back(std::move(frame));
    };
    enter(start);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.followers.size()) {
            stack.pop_back();
            continue;
        }
        const CountedPointer<AGNode> follower = top.followers[top.next++];
        if (follower && !list.Contains(follower.get()))
            enter(follower);
    }
}

// --- AGNodeList ---

AGNodeList& AGNodeList::operator=(const AGNodeList& o)
{
    if (this != &o) {
        m_list = o.m_list;
        RebuildIndex();
    }
    return *this;
}

bool AGNodeList::AddIfAbsent(const CountedPointer<AGNode>& node)
{
    if (!m_index.emplace(node.get(), m_list.size()).second)
        return false;
    m_list.push_back(node);
    return true;
}

void AGNodeList::Clear()
{
    m_index.clear();
    m_list.clear();
}

void AGNodeList::Swap(AGNodeList& other)
{
    m_list.swap(other.m_list);
    RebuildIndex();
    other.RebuildIndex();
}

void AGNodeList::RebuildIndex()
{
    m_index.clear();
    for (std::size_t i = 0; i < m_list.size(); ++i)
        m_index.emplace(m_list[i].get(), i);
}

void AGNodeList::Difference(const AGNodeList& other, AGNodeList& out) const
{
    for (const auto& node : m_list)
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
    static AGNodeFactory factory;
    return factory;
}

AGNodeFactory::~AGNodeFactory() = default;

void AGNodeFactory::RegisterCreator(const CountedPointer<AGNodeCreator>& creator)
{
    if (!creator)
        return;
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

AGNodeFactory::ThreadMaps& AGNodeFactory::currentMaps()
{
    ThreadFixupMapGuard::registerCleaner(this);
    return m_maps[fixupThreadKey()];
}

std::int32_t AGNodeFactory::streamIdLocked(const AGNode* node)
{
    ThreadMaps& maps = currentMaps();
    const auto next = static_cast<std::int32_t>(maps.objects.size() + 1);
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
    holder = std::move(found);
}

void AGNodeFactory::BindNode(std::int32_t id, const CountedPointer<AGNode>& node)
{
    if (id == 0 || !node)
        return;
    MutexLock hold(ThreadFixupMapGuard::fixupLock());
    ThreadMaps& maps = currentMaps();
    maps.ids[id] = node;
    maps.objects.emplace(node.get(), id);
}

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
    std::map<std::uint64_t, ThreadMaps> dropped;
    {
        MutexLock hold(ThreadFixupMapGuard::fixupLock());
        dropped.swap(m_maps);
    }
}

} // namespace TW
