/*
 * Implements a scene-graph node that owns an ordered list of child nodes and passes activation,
 * updates, layout, drawing, hit tests and messages on to them. The list order matters throughout:
 * drawing runs front to back and hit testing back to front, so the last child is the topmost.
 * Layout is lazy: a change marks the group and its shown ancestors stale, updateBounds later
 * rebuilds the bounds and clip rectangle, and drawing and hit testing use that stored rectangle.
 * Finishing is counted: children register tasks with the group, and the group signals its own
 * finish when the count falls back to zero. Many walks run over a copy of the list because
 * callbacks into children may change it.
 */
#include "scenegraph/MGroup.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/Storage.h"
#include "scenegraph/IAudioTrackBase.h"
#include "scenegraph/IVisitor.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PlaceholderNodes.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/SceneGraphNames.h"
#include "scenegraph/SceneServices.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace TW {

namespace {

// These bits are stored in the group's record by Write and tested by Read, so changing a value
// would misread records already saved.
constexpr std::uint8_t kClipChildren = 0x1;
constexpr std::uint8_t kLocationPresent = 0x2;

// The name is interned once, on the first call, so BubbleNotification can compare atoms without a
// table lookup each time.
NameAtom animatorFinished()
{
    static const NameAtom name = NameAtomTable::intern("_animator_finished");
    return name;
}

} // namespace

MGroup::MGroup(const char* name, std::size_t capacity) : ISceneGNode(name)
{
    m_baseflags |= BaseFlag::SendOnFinished | BaseFlag::GroupActivateTopDown;
    m_children.reserve(capacity);
}

// Takes over the settings but not the children: a node has one parent, so the two groups cannot
// share them. Clone fills the new group afterwards. The bounds are marked stale so that the first
// layout pass computes them from the copy's own children.
MGroup::MGroup(const MGroup& other)
    : ISceneGNode(other), m_boundsStale(true), m_clipChildren(true), m_locationX(other.m_locationX),
      m_locationY(other.m_locationY), m_maxChildren(other.m_maxChildren),
      m_syncFinishedCount(other.m_syncFinishedCount), m_clipRect(other.m_clipRect), m_bounds(other.m_bounds)
{
}

// Assigns settings only. The children this group already holds stay in place, and those of the
// other group are neither copied nor taken.
MGroup& MGroup::operator=(const MGroup& other)
{
    if (this == &other)
        return *this;
    ISceneGNode::operator=(other);
    m_clipChildren = other.m_clipChildren;
    m_locationX = other.m_locationX;
    m_locationY = other.m_locationY;
    m_maxChildren = other.m_maxChildren;
    m_syncFinishedCount = other.m_syncFinishedCount;
    m_boundsStale = other.m_boundsStale;
    m_clipRect = other.m_clipRect;
    m_bounds = other.m_bounds;
    return *this;
}

MGroup::~MGroup()
{
    // Runs while the MGroup part still exists, so a child being taken out can still reach its
    // parent. Overrides in derived classes are no longer called at this point.
    DeleteAllChildren();
}

const ISceneGNodeClassDescription* MGroup::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::MGroup);
}

ISceneGNode* MGroup::Clone() const
{
    // The unique_ptr frees the half-built copy if cloning a child throws; the caller owns the
    // result.
    auto copy = std::make_unique<MGroup>(*this);
    cloneChildrenInto(copy.get());
    return copy.release();
}

void MGroup::cloneChildrenInto(MGroup* target) const
{
    target->m_children.reserve(target->m_children.size() + m_children.size());
    for (const ISceneGNode* child : m_children) {
        // NodeOwner holds the clone until the target has accepted it. A clone that AddChild
        // refuses is therefore not released and does not leak. Appending with -1 keeps the order
        // of the source.
        NodeOwner copy(child->Clone());
        if (copy && target->AddChild(copy.get(), -1))
            copy.release();
    }
}

void MGroup::Reset()
{
    ISceneGNode::Reset();
    // The base reset comes first because the flag set here, which the constructor also sets, has
    // to survive it.
    m_baseflags |= BaseFlag::GroupActivateTopDown;
}

// --- Children.

ISceneGNode* MGroup::GetChild(std::int32_t index) const
{
    // Of the negative indexes only -1 has a meaning, the last child. Others, and those past the
    // end, give null rather than being clamped.
    if (index == -1)
        return m_children.empty() ? nullptr : m_children.back();
    if (index < 0 || index >= childCount())
        return nullptr;
    return m_children[static_cast<std::size_t>(index)];
}

bool MGroup::ContainsChild(const ISceneGNode* node) const
{
    return IndexOfChild(node) >= 0;
}

std::int32_t MGroup::IndexOfChild(const ISceneGNode* node) const
{
    auto it = std::find(m_children.begin(), m_children.end(), node);
    return it == m_children.end() ? -1 : static_cast<std::int32_t>(it - m_children.begin());
}

std::int32_t MGroup::IndexOfChildNamed(NameAtom name) const
{
    for (std::size_t i = 0; i < m_children.size(); ++i)
        if (m_children[i]->name() == name)
            return static_cast<std::int32_t>(i);
    return -1;
}

// Uses the same test as the loop in Write. The two must agree, since this number tells Read how
// many child references follow.
std::int32_t MGroup::savableChildCount() const
{
    return static_cast<std::int32_t>(
        std::count_if(m_children.begin(), m_children.end(), [](const ISceneGNode* c) { return c->isSavable(); }));
}

// Takes ownership of the node when it returns true; on false the node is untouched and stays with
// the caller. An index of -1 or past the end appends. The node is linked and listed before it is
// activated, so its activation code already finds its parent and siblings.
bool MGroup::AddChild(ISceneGNode* node, std::int32_t index)
{
    if (!node || node == this || ContainsChild(node) || index < -1)
        return false;
    // A node has one parent, and a group never goes below itself.
    if (node->parent() || node->isAncestorOf(this))
        return false;
    // Makes room before inserting by deleting from the front. With a limit of 3 and 3 children, 3
    // > 2 removes one and the new node brings the count back to 3. The 64-bit subtraction cannot
    // overflow even for the smallest limit. The index is applied to the list as it stands after
    // these deletions.
    while (!m_children.empty() && childCount() > std::int64_t{m_maxChildren} - 1)
        removeAndDelete(m_children.front());
    setParentOf(node, this);
    // A node that is already authoring-only keeps that state; any other takes on the state of this
    // group, together with its subtree.
    if (!node->isAuthoringOnly())
        node->setAuthoringOnlyTree(isAuthoringOnly());
    std::int32_t at = index;
    if (index == -1 || index >= childCount()) {
        at = childCount();
        m_children.push_back(node);
    } else {
        m_children.insert(m_children.begin() + index, node);
    }
    if (shouldActivateChild(node, at))
        node->onActiveTraversal(true);
    invalidateLayout();
    // The message is handled as if it came from the new child, so it takes the same route as the
    // children's own messages.
    if (m_parent && isActive()) {
        NodeMessage message;
        message.origin = node;
        message.forwarder = node;
        message.code = NodeMessageCode::ChildAdded;
        HandleChildMessage(message);
    }
    if (isVisible())
        setNeedsRedraw();
    return true;
}

// Takes a child out without deleting it: the caller owns the node afterwards. An index of -1 or
// past the end means the last child. The parent link is cleared last but for the layout, so
// onRemove, the unregistering and the deactivation all still see this group as the parent.
bool MGroup::RemoveChildAt(std::int32_t index, bool unregister)
{
    if (m_children.empty() || index < -1)
        return false;
    const std::size_t i =
        (index == -1 || index >= childCount()) ? m_children.size() - 1 : static_cast<std::size_t>(index);
    ISceneGNode* child = m_children[i];
    child->onRemove();
    // Read after onRemove, which may itself change the state, and before the deactivation below,
    // because the ChildRemoved message depends on it.
    const bool wasActive = child->isActive();
    // Without a file there is no registry to update, so the id is simply set to zero. With a file,
    // a node whose id is zero has nothing to unregister. Callers that will insert the node again
    // pass false and keep its id.
    if (unregister) {
        ISceneFile* file = GetFileBase();
        if (!file)
            child->rebindResID(0);
        else if (child->resid() != 0)
            file->unregisterNode(child->resid());
    }
    if (wasActive)
        child->onActiveTraversal(false);
    // The callbacks above may have changed the list.
    auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it != m_children.end())
        m_children.erase(it);
    if (m_parent && wasActive) {
        NodeMessage message;
        message.origin = child;
        message.forwarder = child;
        message.code = NodeMessageCode::ChildRemoved;
        HandleChildMessage(message);
    }
    setParentOf(child, nullptr);
    invalidateLayout();
    if (isVisible())
        setNeedsRedraw();
    return true;
}

bool MGroup::RemoveChild(ISceneGNode* node, bool unregister)
{
    const std::int32_t i = IndexOfChild(node);
    if (i < 0) {
        TW_LOG(LogLevel::Trace, "SG", "MGroup", "RemoveChild",
               "RemoveChild(): '" << (node ? node->name() : NameAtom()) << "' is NOT a child of '" << m_name << "'");
        return false;
    }
    return RemoveChildAt(i, unregister);
}

void MGroup::disposeOf(ISceneGNode* node)
{
    disposeNode(node, GetFileBase());
}

// Searches for the node instead of taking an index, and does nothing if it is not in the list, so
// a node that is not a child is not disposed of.
void MGroup::removeAndDelete(ISceneGNode* node)
{
    const std::int32_t i = IndexOfChild(node);
    if (i < 0)
        return;
    RemoveChildAt(i, true);
    disposeOf(node);
}

// Lists a node that belongs to another parent without changing that parent. The node is then
// walked, laid out and drawn here as well, but it is not owned: DeleteAllChildren drops it from
// the list without deleting it. It is not activated here either.
bool MGroup::embedChild(ISceneGNode* node, std::int32_t index)
{
    if (!node || !node->parent() || node == this || ContainsChild(node) || index < -1 || node->isAncestorOf(this))
        return false;
    if (index == -1 || index >= childCount())
        m_children.push_back(node);
    else
        m_children.insert(m_children.begin() + index, node);
    invalidateLayout();
    if (isVisible())
        setNeedsRedraw();
    return true;
}

bool MGroup::releaseEmbeddedChild(ISceneGNode* node)
{
    auto it = std::find(m_children.begin(), m_children.end(), node);
    // A node whose parent is this group is an owned child, not an embedded one. Dropping it here
    // would leave it with a parent that no longer lists it, so it has to go through RemoveChild.
    if (it == m_children.end() || node->parent() == this)
        return false;
    m_children.erase(it);
    invalidateLayout();
    if (isVisible())
        setNeedsRedraw();
    return true;
}

// Works from the back and looks at the list afresh on each turn, since removal callbacks may alter
// it. Subgroups are emptied first, so nodes are disposed of from the leaves upwards.
void MGroup::DeleteAllChildren()
{
    while (!m_children.empty()) {
        ISceneGNode* child = m_children.back();
        // An embedded group belongs to its own tree.
        if (child->parent() != this) {
            m_children.pop_back();
            continue;
        }
        if (MGroup* group = child->asGroup())
            group->DeleteAllChildren();
        RemoveChildAt(IndexOfChild(child), true);
        // Removal always takes the child out; a list changed under us must not loop.
        auto it = std::find(m_children.begin(), m_children.end(), child);
        if (it != m_children.end())
            m_children.erase(it);
        disposeOf(child);
    }
    invalidateLayout();
}

// The index counts positions after the child has been taken out. Moving A to 2 in A B C D first
// leaves B C D and then gives B C A D. Parent, registration and activation do not change, so no
// removal or activation callbacks run.
bool MGroup::MoveChildTo(ISceneGNode* child, std::int32_t index)
{
    const std::int32_t from = IndexOfChild(child);
    if (from < 0 || index < -1)
        return false;
    m_children.erase(m_children.begin() + from);
    if (index == -1 || index >= childCount())
        m_children.push_back(child);
    else
        m_children.insert(m_children.begin() + index, child);
    if (isVisible())
        setNeedsRedraw();
    return true;
}

namespace {

// The proxy protocol of a group that stands for one child, or null.
AProxyProtocol* proxyOfGroup(MGroup* group)
{
    void* out = nullptr;
    return group->QueryInterface(QueryKind::Proxy, &out) == 0 ? static_cast<AProxyProtocol*>(out) : nullptr;
}

} // namespace

// A depth of 1 looks at the direct children only, and each level below uses up one more. A
// negative depth does not reach zero in practice and so searches the whole subtree. With
// onlyActive, a group that offers a proxy is searched only through the node it currently stands
// for; other groups are searched in full.
bool MGroup::ContainsNode(const ISceneGNode* node, std::int32_t depth, bool onlyActive)
{
    if (depth == 0 || !node)
        return false;
    if (AProxyProtocol* proxy = onlyActive ? proxyOfGroup(this) : nullptr) {
        ISceneGNode* active = proxy->proxiedNode();
        if (!active)
            return false;
        if (active == node)
            return true;
        MGroup* g = active->asGroup();
        return g && g->ContainsNode(node, depth - 1, true);
    }
    if (ContainsChild(node))
        return true;
    for (ISceneGNode* child : m_children)
        if (MGroup* g = child->asGroup(); g && g->ContainsNode(node, depth - 1, onlyActive))
            return true;
    return false;
}

ISceneGNode* MGroup::FindChild(std::int32_t depth, NameAtom name)
{
    return FindChild(depth, name, nullptr);
}

// Searches depth first: a child is tested, then its whole subtree, before the next sibling. A
// match deep below the first child therefore wins over a direct second child. A null name or class
// name matches anything, so passing both as null returns the first child. Depth and onlyActive
// work as in ContainsNode.
ISceneGNode* MGroup::FindChild(std::int32_t depth, NameAtom name, const char* className, bool onlyActive)
{
    if (depth == 0)
        return nullptr;
    const auto matches = [&](ISceneGNode* child) {
        return (name.isNull() || child->name() == name) &&
            (!className || std::string_view(child->GetClassDescription()->name()) == std::string_view(className));
    };
    if (AProxyProtocol* proxy = onlyActive ? proxyOfGroup(this) : nullptr) {
        ISceneGNode* active = proxy->proxiedNode();
        if (!active)
            return nullptr;
        if (matches(active))
            return active;
        MGroup* g = active->asGroup();
        return g ? g->FindChild(depth - 1, name, className, true) : nullptr;
    }
    for (ISceneGNode* child : m_children) {
        if (matches(child))
            return child;
        if (MGroup* g = child->asGroup())
            if (ISceneGNode* found = g->FindChild(depth - 1, name, className, onlyActive))
                return found;
    }
    return nullptr;
}

void MGroup::SetMaxChildren(std::int32_t count)
{
    m_maxChildren = count;
    // Here the count may equal the limit, unlike in AddChild, which needs one free place. Lowering
    // the limit from 5 to 3 on a full group deletes the first two children.
    while (!m_children.empty() && childCount() > m_maxChildren)
        removeAndDelete(m_children.front());
    propertyChanged(PropId::MaxChildren);
}

void MGroup::SetGroupLocation(float x, float y)
{
    // An unchanged location must not reach the code below, which would mark the layout stale and
    // announce two property changes for nothing.
    if (x == m_locationX && y == m_locationY)
        return;
    m_locationX = x;
    m_locationY = y;
    invalidateLayout();
    propertyChanged(PropId::GroupLocation);
    propertyChanged(PropId::Rect);
}

void MGroup::setClipping(bool on)
{
    if (m_clipChildren == on)
        return;
    m_clipChildren = on;
    invalidateLayout();
    // A group that does not clip adds nothing to its parent's bounds, so the old bounds are
    // dropped until the next layout pass computes them.
    if (!on)
        m_bounds = FRect();
}

// Replaces all children with the listed nodes. Values that hold no node, this group itself, its
// ancestors and repeated entries are skipped before anything is changed. An empty result still
// deletes the present children.
void MGroup::setChildrenFromValue(const IVariant& value)
{
    std::vector<ISceneGNode*> given;
    for (const IVariant& element : value.getVArray()) {
        ISceneGNode* node = nodeFromValue(element);
        if (!node || node == this || node->isAncestorOf(this))
            continue;
        if (std::find(given.begin(), given.end(), node) == given.end())
            given.push_back(node);
    }
    // Listed nodes of this subtree are taken out first so that deleting the
    // old children does not delete them.
    for (ISceneGNode* node : given) {
        MGroup* holder = node->parent();
        // Passing false keeps the node's id registered, since the node is about to be put back
        // into the tree.
        if (holder && isAncestorOf(holder))
            holder->RemoveChildAt(holder->IndexOfChild(node), false);
    }
    DeleteAllChildren();
    if (given.empty())
        return;
    // Tested after the nodes of this subtree were taken out, so a parent still found here lies
    // outside it. One such node is enough to send the whole list through moveNodes.
    const bool anyParent =
        std::any_of(given.begin(), given.end(), [](const ISceneGNode* n) { return n->parent() != nullptr; });
    ISceneFile* file = GetFileBase();
    // When the file offers a command interface, the change goes through it and the direct path
    // below is not used.
    if (ISceneGraphCommands* commands = file ? file->commands() : nullptr) {
        if (anyParent)
            commands->moveNodes(given, this, -1);
        else
            commands->addNodes(given, this, -1);
        return;
    }
    for (ISceneGNode* node : given) {
        if (node->parent())
            node->moveTo(this, -1);
        else
            AddChild(node, -1);
    }
}

// --- Record.

void MGroup::Write(INodeRecordFile& file, Storage& storage)
{
    ISceneGNode::Write(file, storage);
    const bool located = m_locationX != 0.0f || m_locationY != 0.0f;
    std::uint8_t byflags = 0;
    if (m_clipChildren)
        byflags |= kClipChildren;
    if (located)
        byflags |= kLocationPresent;
    storage.writeByte(static_cast<char>(byflags));
    if (located)
        storage << m_locationX << m_locationY;
    storage.writeCompactInt(savableChildCount());
    for (ISceneGNode* child : m_children) {
        if (!child->isSavable())
            continue;
        storage.writeByte(static_cast<char>(child->GetClassID()));
        storage.writeCompactUInt(child->GetResID());
    }
    storage.writeCompactInt(m_maxChildren);
}

void MGroup::Read(INodeRecordFile& file, Storage& storage)
{
    ISceneGNode::Read(file, storage);
    // Records older than this format have the flag cleared after the base has read its part, so no
    // script handlers are looked up for them.
    if (file.formatVersion() < RecordFormat::ScriptHandlers)
        setBaseflag(BaseFlag::ScriptHandlers, false);
    m_clipRect = IRect();
    m_bounds = FRect();
    const auto byflags = static_cast<std::uint8_t>(storage.readByte());
    m_clipChildren = (byflags & kClipChildren) != 0;
    // The location is reset first because a record without the flag stands for (0, 0), and the
    // node may hold an earlier value.
    m_locationX = m_locationY = 0.0f;
    if (byflags & kLocationPresent)
        storage >> m_locationX >> m_locationY;
    const std::int32_t count = storage.readCompactInt();
    // The stored limit comes after the children: none of them is dropped while they are added.
    m_maxChildren = std::numeric_limits<std::int32_t>::max();
    // If a child reference fails, the default limit is put back before the exception goes on, so
    // the group is not left with the temporary unlimited one.
    try {
        readChildReferences(file, storage, count);
    } catch (...) {
        m_maxChildren = kDefaultMaxChildren;
        throw;
    }
    m_maxChildren =
        file.formatVersion() >= RecordFormat::MaxChildren ? storage.readCompactInt() : kDefaultMaxChildren;
    invalidateLayout();
}

void MGroup::readChildReferences(INodeRecordFile& file, Storage& storage, std::int32_t count)
{
    for (std::int32_t i = 0; i < count; ++i) {
        // The cast to unsigned comes first so that class ids above 127 stay positive: a byte read
        // as -56 becomes 200.
        const std::int32_t classId = static_cast<std::uint8_t>(storage.readByte());
        const std::uint32_t resid = storage.readCompactUInt();
        ISceneGNode* node = file.lookupOrCreate(classId, resid);
        if (!node)
            throw IException(ErrorCode::General,
                             formatString(128, "MGroup::Read: no node of class %d for resid %u", classId, resid));
        // A node already placed, or a reference that would close a loop, is skipped.
        if (node->parent() || node == this || node->isAncestorOf(this)) {
            TW_LOG(LogLevel::Trace, "SG", "MGroup", "Read",
                   "Duplicate Node insertion attempted:" << node->name() << ". This node already has a parent:"
                                                         << (node->parent() ? node->parent()->name() : NameAtom())
                                                         << ".");
            continue;
        }
        AddChild(node, -1);
    }
}

// --- Tree walks.

void MGroup::collectDependencies(FileRefList& list, const std::vector<NameAtom>* filter)
{
    for (ISceneGNode* child : m_children)
        child->collectDependencies(list, filter);
}

void MGroup::collectReferencedNodes(std::set<ISceneGNode*>& nodes)
{
    for (ISceneGNode* child : m_children)
        child->collectReferencedNodes(nodes);
}

// Visits the children last to first, after the group itself.
bool MGroup::markPrepared()
{
    ISceneGNode::markPrepared();
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it)
        (*it)->markPrepared();
    return false;
}

void MGroup::accept(IVisitor& visitor)
{
    visitor.visitGroup(this);
}

ISceneGNode* MGroup::HandleEvent(IEvent* event)
{
    // An input-disabled group does not let the base class handle the event, so null ends the
    // matter here.
    if (!isInputEnabled())
        return nullptr;
    return ISceneGNode::HandleEvent(event);
}

// The group is attached before its children. Children that are not savable are left out.
void MGroup::AttachToScene(ISceneFile* scene)
{
    ISceneGNode::AttachToScene(scene);
    const std::vector<ISceneGNode*> children = m_children;
    for (ISceneGNode* child : children)
        if (child->isSavable())
            child->AttachToScene(scene);
}

// The children go first, so the group gives up its own id only after its subtree has done so.
void MGroup::UnregisterResIDs(ISceneFile* file)
{
    const std::vector<ISceneGNode*> children = m_children;
    for (ISceneGNode* child : children)
        child->UnregisterResIDs(file);
    ISceneGNode::UnregisterResIDs(file);
}

// The group ends with its latest child. Children ending at 2.0 and 5.5 give 5.5; an empty group
// gives 0.
double MGroup::GetEndTime() const
{
    double end = 0.0;
    for (const ISceneGNode* child : m_children)
        end = std::max(end, child->GetEndTime());
    return end;
}

double MGroup::GetDuration() const
{
    double duration = 0.0;
    for (const ISceneGNode* child : m_children)
        duration = std::max(duration, child->GetDuration());
    return duration;
}

void MGroup::Dump(int indent)
{
    TW_LOG(LogLevel::Trace, "SG", "MGroup", "Dump",
           TWString(static_cast<std::size_t>(std::max(indent, 0)), ' ')
               << " Group '" << m_name << "' [" << GetClassDescription()->name() << "] enab="
               << (isActive() ? "true" : "false") << " has " << childCount() << " children  BoundsW=("
               << formatString(96, "%3.2f %3.2f %3.2f %3.2f", m_bounds.left, m_bounds.top, m_bounds.right,
                               m_bounds.bottom)
               << ") BoundsC=(" << m_clipRect.left << " " << m_clipRect.top << " " << m_clipRect.right << " "
               << m_clipRect.bottom << ")");
    for (ISceneGNode* child : m_children)
        child->Dump(indent + 2);
}

bool MGroup::ValidateTree()
{
    Validate();
    for (ISceneGNode* child : m_children)
        child->ValidateTree();
    return true;
}

// The out pointer may be null, which lets a caller ask whether the node is a group without
// receiving it. Zero means the kind is supported.
int MGroup::QueryInterface(std::int32_t kind, void** out)
{
    if (kind == QueryKind::Group) {
        if (out)
            *out = this;
        return 0;
    }
    return ISceneGNode::QueryInterface(kind, out);
}

// Subgroups are entered through this method and other nodes load directly, so the walk reaches the
// leaves at every level.
bool MGroup::LoadChildDependencies()
{
    const std::vector<ISceneGNode*> children = m_children;
    for (ISceneGNode* child : children) {
        if (MGroup* g = child->asGroup())
            g->LoadChildDependencies();
        else
            child->LoadDependency();
    }
    return true;
}

bool MGroup::shouldActivateChild(ISceneGNode*, std::int32_t) const
{
    return isActive();
}

// The class id selects the tracks and the cast then finds the interface. A node with the track's
// class id but without the interface is reported through throwNotBuilt and not skipped silently.
// Subgroups are walked recursively.
void MGroup::resumeAudioTracks(bool resume)
{
    for (ISceneGNode* child : m_children) {
        if (child->GetClassID() == NodeClassId::IAudioTrack2) {
            auto* track = dynamic_cast<IAudioTrackBase*>(child);
            if (!track)
                throwNotBuilt(child->GetClassDescription()->name(), "pausing and resuming its sound");
            if (resume)
                track->resumeAudio();
            else
                track->pauseAudio();
        } else if (MGroup* g = child->asGroup()) {
            g->resumeAudioTracks(resume);
        }
    }
}

// --- Activation and tasks.

bool MGroup::onActiveTraversal(bool active)
{
    if (isActive() == active)
        return false;
    if (active) {
        ISceneGNode::onActiveTraversal(true);
        m_syncFinishedCount = 0;
        if (isSendOnFinished()) {
            // This call and finishSyncTask below enclose the activation of the children, whose own
            // registrations arrive through HandleChildMessage in between. The counter is reset
            // first so that counts from an earlier activation do not carry over.
            registerSyncTask();
            sendTaskMessage(NodeMessageCode::kRegisterTaskFinished);
        }
    }
    // Over a copy: a child may add or remove siblings; removed ones are skipped.
    std::vector<ISceneGNode*> children = m_children;
    // The copy is reversed when the top-down flag is off, so the children are then handled last to
    // first. The list itself keeps its order.
    if (!(m_baseflags & BaseFlag::GroupActivateTopDown))
        std::reverse(children.begin(), children.end());
    for (ISceneGNode* child : children)
        if (ContainsChild(child))
            child->onActiveTraversal(active);
    if (!active) {
        TW_LOG(LogLevel::Trace, "SG", "MGroup", "onActiveTraversal", "Deactivating " << m_name);
        ISceneGNode::onActiveTraversal(false);
        m_syncFinishedCount = 0;
        return false;
    }
    if (!isSendOnFinished()) {
        TW_LOG(LogLevel::Trace, "SG", "MGroup", "onActiveTraversal", "Activated " << m_name);
        return false;
    }
    // True here means that nothing is left to wait for once the children have been activated, so
    // the finish is signalled at once.
    if (finishSyncTask()) {
        propertyChanged(PropId::Finished);
        TW_LOG(LogLevel::Trace, "SG", "MGroup", "onActiveTraversal",
               m_name << " is TaskFinished SyncCnt is 0 during Activation");
        SignalTaskFinished(1);
    }
    return false;
}

void MGroup::HandleChildMessage(NodeMessage& message)
{
    switch (message.code) {
    case NodeMessageCode::PropertyChanged:
        // A child's change of its Finished property stops here. The group announces Finished for
        // itself when its own count reaches zero.
        if (message.values && !message.values->empty() && (*message.values)[0].id() == PropId::Finished)
            return;
        ISceneGNode::HandleChildMessage(message);
        return;
    case NodeMessageCode::kRegisterTaskFinished: {
        const std::int32_t count = incrementSyncCount();
        TW_LOG(LogLevel::Trace, "SG", "MGroup", "HandleChildMessage",
               m_name << " rev'd from " << (message.origin ? message.origin->name() : NameAtom())
                      << " kRegisterTaskFinished m_syncFinishedCount=" << count);
        return;
    }
    case NodeMessageCode::kUnregisterTaskFinished:
    case NodeMessageCode::kTaskFinished:
        TW_LOG(LogLevel::Trace, "SG", "MGroup", "HandleChildMessage",
               m_name << " rev'd from " << (message.origin ? message.origin->name() : NameAtom()) << " "
                      << (message.code == NodeMessageCode::kTaskFinished ? "kTaskFinished" : "kUnregisterTaskFinished")
                      << " m_syncFinishedCount=" << m_syncFinishedCount);
        HandleMessage(message);
        return;
    default:
        ISceneGNode::HandleChildMessage(message);
    }
}

// Finished and unregistered tasks both count down, but only a finished one calls the script
// handler. With two tasks registered, the first message takes the count from 2 to 1 and the second
// from 1 to 0, which signals the finish. The test for zero keeps a surplus message from driving
// the count negative or signalling twice. The handler runs before the count is read, so changes it
// makes are taken into account.
bool MGroup::HandleMessage(NodeMessage& message)
{
    if (message.code == NodeMessageCode::kTaskFinished && (m_baseflags & BaseFlag::ScriptHandlers)) {
        const NameAtom onFinished = sgNames().OnFinished;
        if (HasMethod(onFinished))
            CallMethod(onFinished, {nodeValue(this), IVariant(2), nodeValue(message.origin)});
    }
    if (m_syncFinishedCount != 0 && decrementSyncCount() == 0) {
        propertyChanged(PropId::Finished);
        SignalTaskFinished(1);
    }
    return false;
}

// Offers the notification to this group's script and then passes it to the parent. The climb ends
// when the script answers with a boolean true; a non-boolean answer does not stop it.
void MGroup::BubbleNotification(SceneNotification& notification)
{
    if (notification.name == animatorFinished() && notification.count < 1)
        return;
    if (m_baseflags & BaseFlag::ScriptHandlers) {
        const NameAtom onMessage = sgNames().OnMessage;
        if (HasMethod(onMessage)) {
            const IVariant result =
                CallMethod(onMessage, {nodeValue(this), IVariant(notification.name), nodeValue(notification.origin),
                                       IVariant(notification.count), notification.data});
            if (result.type() == IVariant::TBool && result.toBool())
                return;
        }
    }
    // The parent is skipped if the notification came from it, otherwise it would be sent straight
    // back.
    if (!notification.continues || !m_parent || m_parent == notification.sender)
        return;
    // The notification is shared with the caller by reference, so the sender is replaced only for
    // the call to the parent and then put back.
    ISceneGNode* sender = notification.sender;
    notification.sender = this;
    m_parent->BubbleNotification(notification);
    notification.sender = sender;
}

// --- Frame.

void MGroup::invalidateLayout()
{
    m_boundsStale = true;
    if (m_parent && isShownOrBounded())
        m_parent->invalidateLayout();
}

AffineTransform2D MGroup::GetLocalTransform() const
{
    return AffineTransform2D::translation(m_locationX, m_locationY);
}

void MGroup::SetVisible(bool visible)
{
    if (isVisible() == visible)
        return;
    setNeedsRedraw();
    // Forgetting the drawn rectangle and the cached transform makes a group that reappears start
    // without values from before it was hidden.
    if (visible) {
        clearDrawnRect();
        m_cachedTransform = AffineTransform2D();
    }
    // Toggling is enough, because the early return above has made sure that the state differs.
    m_flags ^= NodeFlag::Visible;
    invalidateLayout();
    propertyChanged(PropId::Visible);
}

void MGroup::Update(UpdateFrame& frame)
{
    const std::vector<ISceneGNode*> children = m_children;
    for (ISceneGNode* child : children) {
        if (!ContainsChild(child))
            continue;
        // Queued before the visibility test, so hidden children that follow the parent's size are
        // queued too.
        if (child->isSizedToParent())
            frame.queueSizeToParent(child);
        if (child->isVisible() || child->isInputEnabled())
            child->Update(frame);
    }
}

// Each child adds its rectangle to frame.bounds from its own updateBounds, and the union is read
// from there. The |= still calls every remaining child after one has reported a change, so none is
// left out of the union.
bool MGroup::GetChildrenBounds(UpdateFrame& frame, FRect& out)
{
    bool changed = false;
    const std::vector<ISceneGNode*> children = m_children;
    for (ISceneGNode* child : children)
        if (ContainsChild(child) && child->isShownOrBounded())
            changed |= child->updateBounds(frame);
    out = frame.bounds;
    return changed;
}

// Returns whether anything moved or changed size, which layoutUntilStable uses to decide on
// another pass. A hidden group gets empty bounds and reports no change.
bool MGroup::updateBounds(UpdateFrame& frame)
{
    if (!isShownOrBounded()) {
        m_bounds = FRect();
        m_boundsStale = false;
        return false;
    }
    // With nothing changed, the stored bounds are handed to the parent again, because the parent
    // builds its union anew in each frame. The cached transform does not contain the group's own
    // location, so a new location has to mark the layout stale, as SetGroupLocation does.
    if (!m_boundsStale && frame.transform == m_cachedTransform) {
        addToParentBounds(frame);
        return false;
    }
    m_cachedTransform = frame.transform;
    // Cleared before the children are visited, so a child that invalidates the layout during the
    // walk marks the group again and the next pass recomputes it.
    m_boundsStale = false;
    UpdateFrame inner = frame;
    // With a parent offset of 100 and a location of 10, children are laid out from 110. A child 20
    // wide spans 110 to 130 in the window, and taking off 100 stores 10 to 30. The stored bounds
    // thus include the group's location.
    inner.transform = frame.transform * GetLocalTransform();
    inner.bounds = FRect();
    FRect united;
    bool changed = GetChildrenBounds(inner, united);
    // The union is in window coordinates; the bounds are kept in the group's own.
    const FRect bounds = united.isEmpty() ? FRect() : united.moved(-frame.transform.tx, -frame.transform.ty);
    changed |= !(bounds == m_bounds);
    m_bounds = bounds;
    addToParentBounds(frame);
    if (m_clipChildren)
        m_clipRect = IRect::roundedOut(m_bounds.moved(frame.transform.tx, frame.transform.ty));
    return changed;
}

// A group that does not clip adds nothing to its parent's union, and neither do its children,
// since they were gathered in a separate inner frame.
void MGroup::addToParentBounds(UpdateFrame& frame)
{
    if (hasFlag(NodeFlag::NotBoundsContributor) || !m_clipChildren || !(isVisible() || isInputEnabled()))
        return;
    if (!m_bounds.isEmpty())
        frame.addBounds(m_bounds.moved(frame.transform.tx, frame.transform.ty));
}

void MGroup::invalidate(DirtyList& dirty)
{
    // A separate list carries this group's own drawing state to the children, so a hidden group
    // does not change the caller's flags. The rectangles gathered are appended to the caller's
    // list at the end.
    DirtyList inner;
    inner.drawing = dirty.drawing && isVisible();
    inner.opacity = dirty.opacity;
    if (isVisible()) {
        const std::vector<ISceneGNode*> children = m_children;
        for (ISceneGNode* child : children)
            if (ContainsChild(child))
                child->invalidate(inner);
    }
    invalidateBounds(m_clipRect, inner);
    dirty.rects.insert(dirty.rects.end(), inner.rects.begin(), inner.rects.end());
}

void MGroup::invalidateChildren(DirtyList& dirty)
{
    const std::vector<ISceneGNode*> children = m_children;
    for (ISceneGNode* child : children)
        if (ContainsChild(child))
            child->invalidate(dirty);
}

bool MGroup::Draw(DrawContext& context)
{
    if (!isVisible())
        return false;
    return drawChildren(context, nullptr);
}

// Draws all visible children in list order, or just the one given, which is then drawn without a
// visibility test here. Returns false without drawing if the group clips and lies wholly outside
// the current clip.
bool MGroup::drawChildren(DrawContext& context, ISceneGNode* only)
{
    IRect clip;
    if (m_clipChildren) {
        const IRect mine = m_clipRect.moved(context.offsetX, context.offsetY);
        const IRect canvas = context.artist->getClipRect();
        if (!mine.overlaps(canvas))
            return false;
        // The group can narrow the clip in force but not widen it: a group from 10 to 110 on a
        // canvas clip from 50 to 200 draws from 50 to 110.
        clip = mine.intersected(canvas);
    }
    // The clip found is given back, so that later siblings are not clipped to this group.
    const IRect outer = context.artist->getClipRect();
    {
        // The inner block ends this context before the outer clip is set again, so nothing it does
        // on destruction comes after that.
        DrawContext inner(context);
        if (m_clipChildren)
            inner.setClipRect(clip);
        if (only)
            only->Draw(inner);
        else
            for (std::size_t i = 0; i < m_children.size(); ++i)
                if (m_children[i]->isVisible())
                    m_children[i]->Draw(inner);
    }
    context.artist->setClipRect(outer);
    return true;
}

bool MGroup::HitTest(const HitPoint& point, HitTestResult& result)
{
    if (!isInputEnabled())
        return false;
    // An empty clip rectangle does not reject the point, so a group that has not been laid out yet
    // still asks its children.
    if (m_clipChildren && !m_clipRect.isEmpty() && !m_clipRect.contains(point.x, point.y))
        return false;
    // Goes from the last child to the first, the reverse of the drawing order, so the topmost
    // child under the point wins.
    for (std::size_t i = m_children.size(); i-- > 0;) {
        ISceneGNode* child = m_children[i];
        if (!child->isInputEnabled() || child == result.exclude)
            continue;
        if (child->HitTest(point, result))
            return true;
    }
    return false;
}

FRect MGroup::GetWorldBounds() const
{
    // The bounds already include the group's location, so it must not be applied again here.
    return worldTransform().mapRectBounds(m_bounds);
}

// --- Properties.

int MGroup::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    switch (d ? d->id() : 0) {
    case PropId::Finished:
        return values.addOne(d, IVariant(isSendOnFinished() && m_syncFinishedCount != 0));
    case PropId::GroupLocation:
        // The location takes two entries. The second carries the continuation descriptor, and
        // SetProperty expects the pair in the same order.
        values.add(d, IVariant(m_locationX));
        values.add(continuationDescriptor(), IVariant(m_locationY));
        return 2;
    case PropId::GroupLocationX:
        return values.addOne(d, IVariant(m_locationX));
    case PropId::GroupLocationY:
        return values.addOne(d, IVariant(m_locationY));
    case PropId::Children: {
        VArray handles;
        handles.reserve(m_children.size());
        for (ISceneGNode* child : m_children)
            handles.push_back(nodeValue(child));
        return values.addOne(d, IVariant(std::move(handles)));
    }
    case PropId::GroupActivateTopDown:
        return values.addOne(d, IVariant((m_baseflags & BaseFlag::GroupActivateTopDown) != 0));
    case PropId::MaxChildren:
        return values.addOne(d, IVariant(m_maxChildren));
    case PropId::SendOnFinished:
        return values.addOne(d, IVariant(isSendOnFinished()));
    case PropId::NumChildren:
        return values.addOne(d, IVariant(childCount()));
    default:
        return ISceneGNode::GetProperty(d, values, flags);
    }
}

// Returns the number of entries used and moves the cursor on by as many. A return of 0 in this
// method leaves the cursor where it was.
int MGroup::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (cursor == end || !cursor->descriptor)
        return 0;
    const IVariant& value = cursor->value;
    switch (cursor->descriptor->id()) {
    case PropId::GroupLocation: {
        // A location without its second entry is refused before the next entry is read, which
        // would otherwise lie past the end.
        if (std::distance(cursor, end) < 2)
            return 0;
        const float x = value.toFloat();
        const float y = (cursor + 1)->value.toFloat();
        SetGroupLocation(x, y);
        cursor += 2;
        return 2;
    }
    case PropId::GroupLocationX:
        SetGroupLocation(value.toFloat(), m_locationY);
        break;
    case PropId::GroupLocationY:
        SetGroupLocation(m_locationX, value.toFloat());
        break;
    case PropId::Children:
        setChildrenFromValue(value);
        break;
    case PropId::GroupActivateTopDown:
        setBaseflag(BaseFlag::GroupActivateTopDown, value.toBool());
        break;
    case PropId::MaxChildren:
        SetMaxChildren(value.toInt());
        break;
    case PropId::SendOnFinished:
        setBaseflag(BaseFlag::SendOnFinished, value.toBool());
        break;
    default:
        return ISceneGNode::SetProperty(cursor, end);
    }
    ++cursor;
    return 1;
}

bool MGroup::GetPropertiesByName(VDictionary& values, bool all)
{
    getPropertiesByName(GetClassDescription()->properties(), values, all);
    return ISceneGNode::GetPropertiesByName(values, all);
}

bool MGroup::SetPropertiesByName(const VDictionary& values)
{
    setPropertiesByName(GetClassDescription()->properties(), values);
    return ISceneGNode::SetPropertiesByName(values);
}

// --- Layout of windows.

void layoutUntilStable(MGroup* window)
{
    if (!window)
        return;
    const AffineTransform2D chain = window->worldTransform();
    for (int pass = 0; pass < 5; ++pass) {
        UpdateFrame frame;
        frame.transform = chain;
        if (!window->updateBounds(frame))
            break;
    }
    if (window->isShownOrBounded())
        window->afterLayout();
}

bool childrenBoundsInWindowFrame(MGroup* group, FRect& out)
{
    if (!group)
        return false;
    UpdateFrame frame;
    // The group's own location is added to its world transform, as updateBounds does for its
    // children, so they are measured where they are drawn. The group's stored bounds and stale
    // mark are not touched.
    frame.transform = group->worldTransform() * group->GetLocalTransform();
    return group->GetChildrenBounds(frame, out);
}

} // namespace TW
