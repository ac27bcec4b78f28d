/*
 * Keeps a process-wide, mutex-guarded table from 32-bit handles to nodes and turns nodes into
 * integer values and back. A node enters the table at its first handleOf, which also stores the
 * number in the node; resolve looks the number up until release erases it. The table does not own
 * the nodes.
 */
#include "scenegraph/NodeHandles.h"

#include "foundation/Assert.h"
#include "platform/NeverDestroyed.h"
#include "scenegraph/ISceneGNode.h"

#include <mutex>
#include <unordered_map>

namespace TW {

namespace {

struct HandleTable {
    std::mutex mutex;
    std::unordered_map<std::uint32_t, ISceneGNode*> nodes;
    std::uint32_t next = NodeHandles::kFirst;
};

HandleTable& table()
{
    static NeverDestroyed<HandleTable> t;
    return *t;
}

} // namespace

std::uint32_t NodeHandles::handleOf(ISceneGNode* node)
{
    if (!node)
        return 0;
    if (node->m_handle)
        return node->m_handle;
    HandleTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    // After a full turn of the counter, skip values still in use.
    std::uint32_t h;
    do {
        h = t.next++;
        // After 0xFFFFFFFF the counter wraps to 0 and restarts at 0x10000, so 0 keeps meaning "no
        // handle".
        if (t.next == 0)
            t.next = kFirst;
    } while (t.nodes.count(h) != 0);
    t.nodes.emplace(h, node);
    node->m_handle = h;
    return h;
}

ISceneGNode* NodeHandles::resolve(std::uint32_t handle)
{
    if (handle < kFirst)
        return nullptr;
    HandleTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.nodes.find(handle);
    return it == t.nodes.end() ? nullptr : it->second;
}

void NodeHandles::release(ISceneGNode* node, std::uint32_t handle)
{
    if (!handle)
        return;
    HandleTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.nodes.find(handle);
    // A node's handle names it until the node releases it, once.
    TW_ASSERT(it != t.nodes.end() && it->second == node);
    // Erases only a matching pair, so a wrong call cannot drop another node's entry.
    if (it != t.nodes.end() && it->second == node)
        t.nodes.erase(it);
}

std::size_t NodeHandles::count()
{
    HandleTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.nodes.size();
}

IVariant nodeValue(ISceneGNode* node)
{
    if (!node)
        return IVariant();
    return IVariant(NodeHandles::handleOf(node));
}

ISceneGNode* nodeFromValue(const IVariant& value)
{
    switch (value.type()) {
    case IVariant::TInt:
        // Handles from 0x80000000 up arrive as negative ints; the cast restores them, -1 becoming
        // 0xFFFFFFFF.
        return NodeHandles::resolve(static_cast<std::uint32_t>(value.toInt()));
    case IVariant::TInt64: {
        const long long v = value.toLongLong();
        // Rejected rather than truncated: 0x100010000 would otherwise be cut to 0x10000 and name
        // another node.
        if (v < 0 || v > 0xFFFFFFFFll)
            return nullptr;
        return NodeHandles::resolve(static_cast<std::uint32_t>(v));
    }
    default:
        return nullptr;
    }
}

} // namespace TW
