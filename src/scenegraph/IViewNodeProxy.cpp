/*
 * Lets a node from elsewhere appear at the proxy's place in the tree by passing drawing, hit
 * tests, bounds updates and invalidation on to it. That node, the part, is held by m_part or else
 * by m_partHandle; pointAt sets them and part() turns them back into a node. A forwarding method
 * first asks enter() for the part and then holds a Forwarding object during the call, so a cycle
 * of proxies stops at the one that is already busy. m_cachedBounds is a copy of the part's bounds,
 * taken when the part is set and again on invalidation.
 */
#include "scenegraph/IViewNodeProxy.h"

#include "foundation/Storage.h"
#include "scenegraph/DebugTrace.h"
#include "scenegraph/IVisitor.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/SceneServices.h"

namespace TW {

ISceneGNode* makeViewNodeProxy()
{
    return new IViewNodeProxy();
}

// Marks the proxy busy while it forwards, so that a cycle of proxies ends.
struct IViewNodeProxy::Forwarding {
    // Create it only after enter(), which returns null once the mark is set. The destructor clears
    // the mark also when the forwarded call throws.
    explicit Forwarding(IViewNodeProxy& proxy) : m_proxy(proxy) { m_proxy.m_forwarding = true; }
    ~Forwarding() { m_proxy.m_forwarding = false; }
    Forwarding(const Forwarding&) = delete;
    Forwarding& operator=(const Forwarding&) = delete;
    IViewNodeProxy& m_proxy;
};

IViewNodeProxy::IViewNodeProxy(const char* name) : ISceneGNode(name)
{
    m_flags |= NodeFlag::Stored;
}

// The copy points at the same part. The busy mark is not copied, as it belongs to a call running
// on the other proxy.
IViewNodeProxy::IViewNodeProxy(const IViewNodeProxy& other)
    : ISceneGNode(other), IViewProxyTarget(), m_part(other.m_part), m_partHandle(other.m_partHandle),
      m_cachedBounds(other.m_cachedBounds)
{
}

IViewNodeProxy::~IViewNodeProxy() = default;

const ISceneGNodeClassDescription* IViewNodeProxy::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::IViewNodeProxy);
}

ISceneGNode* IViewNodeProxy::Clone() const
{
    return new IViewNodeProxy(*this);
}

void IViewNodeProxy::accept(IVisitor& visitor)
{
    visitor.visitViewNodeProxy(this);
}

// --- The part.

ISceneGNode* IViewNodeProxy::part() const
{
    // The handle counts only while m_part is empty. The ancestor test runs on each lookup and not
    // just when the part is set, because the tree may change in between; forwarding to an ancestor
    // would lead back to this proxy.
    ISceneGNode* node = m_part.empty() ? NodeHandles::resolve(m_partHandle) : m_part.get();
    if (!node || node->isAncestorOf(this))
        return nullptr;
    return node;
}

// An ancestor is treated like null and clears the part.
bool IViewNodeProxy::setPart(ISceneGNode* node)
{
    if (node && node->isAncestorOf(this))
        node = nullptr;
    // For null it is not enough that part() is null: it is so too when the reference leads to an
    // ancestor or to no node. Then the leftover reference still has to be dropped below.
    if (node == part() && (node || (m_part.empty() && m_partHandle == 0)))
        return true;
    pointAt(node, nullptr);
    const MGroup* group = node ? node->asGroup() : nullptr;
    m_cachedBounds = group ? group->bounds() : FRect();
    return true;
}

// With proxies A and B pointing at each other, A forwards to B and B to A, where this gives null
// and the chain ends.
ISceneGNode* IViewNodeProxy::enter()
{
    return m_forwarding ? nullptr : part();
}

void IViewNodeProxy::pointAt(ISceneGNode* node, NodeRefTable* table)
{
    // Both forms are dropped first, so at most one of them is in use afterwards.
    m_part.release();
    m_partHandle = 0;
    if (!node)
        return;
    m_part.set(node, table);
    // A part in a file without a reference table is still known by handle.
    if (m_part.empty())
        m_partHandle = NodeHandles::handleOf(node);
}

void IViewNodeProxy::releaseReferences()
{
    pointAt(nullptr, nullptr);
}

void IViewNodeProxy::collectReferencedNodes(std::set<ISceneGNode*>& nodes)
{
    if (ISceneGNode* node = part())
        nodes.insert(node);
}

// --- Record.

void IViewNodeProxy::Write(INodeRecordFile& file, Storage& storage)
{
    ISceneGNode::Write(file, storage);
    // Without a part, class 0 and id 0 are written, which Read takes as none.
    ISceneGNode* node = part();
    storage.writeByte(static_cast<char>(node ? node->GetClassID() : 0));
    storage.writeCompactUInt(node ? node->GetResID() : 0);
}

void IViewNodeProxy::Read(INodeRecordFile& file, Storage& storage)
{
    ISceneGNode::Read(file, storage);
    // Goes through an unsigned byte, so that class 200 does not come out as -56 where char is
    // signed.
    const std::int32_t type = static_cast<std::uint8_t>(storage.readByte());
    const std::uint32_t resid = storage.readCompactUInt();
    ISceneGNode* node = nullptr;
    // The part may stand later in the file than the proxy, so its class is stored with the id and
    // the node can be made before its own record is read.
    if (type != 0 && type != NodeClassId::IProtoNode && resid != 0)
        node = file.lookupOrCreate(type, resid);
    // A record that holds the proxy's own id would make it forward to itself.
    if (node == this)
        node = nullptr;
    pointAt(node, file.nodeRefTable());
    // The part may not be read yet, so its bounds are not taken here; invalidate fetches them
    // later.
    m_cachedBounds = FRect();
}

// --- Forwarding.

bool IViewNodeProxy::updateBounds(UpdateFrame& frame)
{
    ISceneGNode* node = enter();
    if (!node)
        return false;
    Forwarding busy(*this);
    return node->updateBounds(frame);
}

// The part works on a copy of the list and only the rectangles it adds are taken over. With 2 in
// the list and 5 in the copy afterwards, the last 3 are appended; other changes to the copy are
// lost.
void IViewNodeProxy::invalidate(DirtyList& dirty)
{
    ISceneGNode* node = enter();
    if (!node)
        return;
    Forwarding busy(*this);
    if (node->isVisible()) {
        DirtyList copy = dirty;
        const std::size_t before = copy.rects.size();
        node->invalidate(copy);
        if (copy.rects.size() > before)
            dirty.rects.insert(dirty.rects.end(), copy.rects.begin() + static_cast<std::ptrdiff_t>(before),
                               copy.rects.end());
    }
    // Refreshed for a hidden part too, although that one adds no rectangles.
    if (const MGroup* group = node->asGroup())
        m_cachedBounds = group->bounds();
}

bool IViewNodeProxy::HitTest(const HitPoint& point, HitTestResult& result)
{
    if (!isInputEnabled())
        return false;
    ISceneGNode* node = enter();
    if (!node)
        return false;
    // An empty clip rectangle does not shut anything out. With a clip from 0 to 100 across, a
    // point at 120 misses before the part is asked.
    if (const MGroup* group = node->asGroup())
        if (group->clipsChildren() && !group->clipRect().isEmpty() && !group->clipRect().contains(point.x, point.y))
            return false;
    Forwarding busy(*this);
    return node->HitTest(point, result);
}

bool IViewNodeProxy::Draw(DrawContext& context)
{
    ISceneGNode* node = enter();
    // Having nothing to draw counts as success, unlike in HitTest and updateBounds, which answer
    // false.
    if (!node)
        return true;
    Forwarding busy(*this);
    return node->Draw(context);
}

bool IViewNodeProxy::hasBounds() const
{
    // Makes the same test as enter(), which cannot be called from a const method.
    const ISceneGNode* node = m_forwarding ? nullptr : part();
    return node && node->hasBounds();
}

bool IViewNodeProxy::isShownOrBounded() const
{
    const ISceneGNode* node = m_forwarding ? nullptr : part();
    return node && node->isShownOrBounded();
}

void IViewNodeProxy::Dump(int indent)
{
    // Takes part() directly: only names are printed and nothing is forwarded, so the busy mark
    // plays no role.
    ISceneGNode* node = part();
    ISceneFile* file = node ? node->GetFileBase() : nullptr;
    const MGroup* fileGroup = file ? file->fileGroup() : nullptr;
    debugTracef("%*s Proxy '%s' [%s] pointing to '%s.%s'", indent, "", m_name.c_str(),
                GetClassDescription()->name(), fileGroup ? fileGroup->name().c_str() : "",
                node ? node->name().c_str() : "");
}

// --- Properties.

int IViewNodeProxy::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    // The base node goes first, and a count other than 0 means it has answered. Node is added only
    // after that, as a path that is empty without a part.
    const int base = ISceneGNode::GetProperty(d, values, flags);
    if (base != 0 || !d || d->id() != PropId::Node)
        return base;
    ISceneGNode* node = part();
    return values.addOne(d, IVariant(node ? node->path() : TWString()));
}

int IViewNodeProxy::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    const int base = ISceneGNode::SetProperty(cursor, end);
    if (base != 0 || cursor == end || !cursor->descriptor || cursor->descriptor->id() != PropId::Node)
        return base;
    const TWString path = cursor->value.toString();
    // The cursor moves on only when this class has used the entry; on the returns above, it stays
    // where the base left it.
    ++cursor;
    // An empty path clears the part, and so does one for which no node is found, since setPart
    // then gets null.
    ISceneGNode* node = path.empty() ? nullptr : GetNodeFromPath(path.view());
    setPart(node);
    return 1;
}

bool IViewNodeProxy::GetPropertiesByName(VDictionary& values, bool all)
{
    getPropertiesByName(GetClassDescription()->properties(), values, all);
    return ISceneGNode::GetPropertiesByName(values, all);
}

bool IViewNodeProxy::SetPropertiesByName(const VDictionary& values)
{
    setPropertiesByName(GetClassDescription()->properties(), values);
    return ISceneGNode::SetPropertiesByName(values);
}

} // namespace TW
