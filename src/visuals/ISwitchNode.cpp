/*
 * Keeps one child of a group active and sends bounds, hits, updates and drawing to that child
 * alone. A trigger picks an index by the configured result and hands it to SetActiveChildIndex,
 * which stops the old child, brings the new one to the switch's own state and announces the
 * change. Adding, removing and loading children also write m_activeIndex directly, to follow a
 * child that moved or to set a starting point. m_lastDrawnIndex lags behind until invalidate
 * catches it up, so the bounds pass has to come before invalidate for the old child's area to be
 * repainted.
 */
#include "visuals/ISwitchNode.h"

#include "foundation/LogChannelTable.h"
#include "foundation/Storage.h"
#include "scenegraph/DebugTrace.h"
#include "scenegraph/IVisitor.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/SceneEvents.h"
#include "visuals/VisualNumerics.h"

namespace TW {

namespace {

// Values of these two types are taken as child names; others are read as numbers.
bool isTextValue(const IVariant& v)
{
    return v.type() == IVariant::TString || v.type() == IVariant::TAtom;
}

} // namespace

ISwitchNode::RandomSource ISwitchNode::setRandomSource(RandomSource source)
{
    // Nothing is stored per switch: the new source serves all of them.
    return setRandomDraw(std::move(source));
}

ISwitchNode::ISwitchNode(const char* name) : MGroup(name) { }

// The active index starts from the other switch's initial index, not its current one, and
// m_lastDrawnIndex stays at -1 because the copy has drawn nothing yet.
ISwitchNode::ISwitchNode(const ISwitchNode& other)
    : MGroup(other), ISwitchChildren(other), m_initialActiveIndex(other.m_initialActiveIndex),
      m_activeIndex(other.m_initialActiveIndex), m_triggerOn(other.m_triggerOn),
      m_triggerResult(other.m_triggerResult)
{
}

ISceneGNode* makeSwitchNode()
{
    return new ISwitchNode();
}

const ISceneGNodeClassDescription* ISwitchNode::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::ISwitchNode);
}

ISceneGNode* ISwitchNode::Clone() const
{
    auto* copy = new ISwitchNode(*this);
    cloneChildrenInto(copy);
    // AddChild and shouldActivateChild can both move the index while children are added, so it is
    // put back once they are in.
    copy->m_activeIndex = copy->m_initialActiveIndex;
    return copy;
}

ISceneGNode* ISwitchNode::activeChild() const
{
    // The index can be out of range, for instance straight after Read or while children are
    // missing, so it is checked on each use.
    if (m_activeIndex < 0 || m_activeIndex >= childCount())
        return nullptr;
    return m_children[static_cast<std::size_t>(m_activeIndex)];
}

int ISwitchNode::QueryInterface(std::int32_t kind, void** out)
{
    if (kind == QueryKind::Proxy) {
        // The cast matters: AProxyProtocol is a further base class, whose address inside the
        // object can differ from that of the switch, and a void pointer cannot correct that later.
        // The caller must read it back as AProxyProtocol.
        if (out)
            *out = static_cast<AProxyProtocol*>(this);
        return 0;
    }
    return MGroup::QueryInterface(kind, out);
}

// --- Stored form.

void ISwitchNode::Write(INodeRecordFile& file, Storage& storage)
{
    MGroup::Write(file, storage);
    // The initial index is stored, not the current one, so a loaded switch starts at its initial
    // child.
    SwitchRecord{m_initialActiveIndex, m_triggerOn, m_triggerResult}.write(storage);
}

void ISwitchNode::Read(INodeRecordFile& file, Storage& storage)
{
    MGroup::Read(file, storage);
    SwitchRecord record;
    record.read(file, storage);
    // Set without SetActiveChildIndex: loading neither activates a child nor announces a change.
    m_initialActiveIndex = m_activeIndex = record.initialActive;
    m_triggerOn = record.triggerOn;
    m_triggerResult = record.triggerResult;
}

// --- Choosing the active child.

bool ISwitchNode::SetActiveChildIndex(std::int32_t index, bool force)
{
    debugTracef("ISwitchNode::SetActiveChildIndex '%s'  currI=%d  newI=%d", m_name.isNull() ? "" : m_name.c_str(),
                m_activeIndex, index);
    // -1 is valid and means no active child. With three children the accepted range is -1 to 2.
    if (index < -1 || index >= childCount())
        return false;
    // Has to be fetched before m_activeIndex changes, since activeChild reads that field.
    ISceneGNode* old = activeChild();
    ISceneGNode* next = index == -1 ? nullptr : m_children[static_cast<std::size_t>(index)];
    m_activeIndex = index;
    if (old == next && !force)
        return true;
    invalidateLayout();
    if (isVisible())
        setNeedsRedraw();
    // The old child stops before the new one starts. With force and the same child on an active
    // switch, this pair of steps restarts it.
    if (old && old->isActive())
        old->onActiveTraversal(false);
    if (next) {
        if (m_syncFinishedCount != 0)
            m_syncFinishedCount = 0;
        // The child follows the switch: it is started under an active switch, and stopped if it
        // was still active under an inactive one.
        if (next->isActive() != isActive())
            next->onActiveTraversal(isActive());
    }
    // Both properties are views of the same index, so both are announced.
    propertyChanged(PropId::ActiveIndex);
    propertyChanged(PropId::ActiveNode);
    return true;
}

bool ISwitchNode::SetActiveChild(ISceneGNode* node, bool force)
{
    // A node that is not a child changes nothing. To clear the active child, pass index -1 to
    // SetActiveChildIndex.
    const std::int32_t index = IndexOfChild(node);
    if (index < 0) {
        debugTracef("ISwitchNode::SetActiveChildIndex: '%s' is NOT a child of switch!",
                    node && !node->name().isNull() ? node->name().c_str() : "");
        return false;
    }
    return SetActiveChildIndex(index, force);
}

void ISwitchNode::makeActiveChild(ISceneGNode* child, std::int32_t)
{
    SetActiveChild(child, false);
}

void ISwitchNode::trigger()
{
    // With fewer than two children a trigger does nothing, whatever its result is set to.
    const std::int32_t count = childCount();
    if (count < 2)
        return;
    std::int32_t index = -1;
    switch (m_triggerResult) {
    case SwitchResult::Next:
        // From -1 (no active child) this gives the first child. With three children, index 2 gives
        // 3, which wraps to 0.
        index = m_activeIndex + 1;
        if (index >= count) {
            SetActiveChildIndex(0, false);
            return;
        }
        break;
    case SwitchResult::Random:
        // The last of 21 draws is taken even when it is the active child.
        for (int draw = 0; draw < 21; ++draw) {
            index = randomInRange(0, count);
            if (index != m_activeIndex)
                break;
        }
        break;
    case SwitchResult::Previous:
        // With three children, 0 gives -1 and wraps to 2; starting from no active child also ends
        // at 2.
        index = m_activeIndex - 1;
        if (index < 0)
            index = count - 1;
        break;
    case SwitchResult::Initial:
        index = m_initialActiveIndex;
        break;
    default:
        return;
    }
    // An initial index of -1 stops here, so the current child stays active instead of being
    // cleared.
    if (index != -1)
        SetActiveChildIndex(index, false);
}

void ISwitchNode::initAllSwitches(ISceneGNode* root)
{
    if (!root)
        return;
    // The class id is compared exactly, so a derived class with an id of its own is not reset,
    // though its children are still visited.
    if (root->GetClassID() == NodeClassId::ISwitchNode)
        if (auto* sw = dynamic_cast<ISwitchNode*>(root))
            sw->SetActiveChildIndex(sw->m_initialActiveIndex, false);
    if (MGroup* group = root->asGroup()) {
        // The walk uses a copy of the list, because activating a child may change the group's
        // children meanwhile.
        const std::vector<ISceneGNode*> children = group->children();
        for (ISceneGNode* child : children)
            initAllSwitches(child);
    }
}

// --- Children.

bool ISwitchNode::shouldActivateChild(ISceneGNode*, std::int32_t) const
{
    // Only the sole child of a switch is chosen here. The index becomes 0 even when the switch is
    // inactive and the answer is false, so that child starts when the switch is activated.
    if (childCount() != 1)
        return false;
    m_activeIndex = 0;
    return isActive();
}

bool ISwitchNode::AddChild(ISceneGNode* node, std::int32_t index)
{
    if (!MGroup::AddChild(node, index))
        return false;
    // With B active at 1 in A B C, inserting at 0 moves B to 2, and the index follows. The last
    // test covers a first child that shouldActivateChild has just made active at 0: 0 + 1 is not
    // below 1, so the index stays. An append (-1) moves nothing.
    if (index != -1 && index <= m_activeIndex && m_activeIndex + 1 < childCount())
        ++m_activeIndex;
    return true;
}

bool ISwitchNode::RemoveChildAt(std::int32_t index, bool unregister)
{
    const std::int32_t count = childCount();
    if (count == 0 || index < -1)
        return false;
    // -1 or an index past the end means the last child.
    const std::int32_t at = (index == -1 || index >= count) ? count - 1 : index;
    // Both pointers are taken before the group changes the list. Afterwards the removed one is
    // only compared, as the node may be gone.
    ISceneGNode* removed = m_children[static_cast<std::size_t>(at)];
    ISceneGNode* active = activeChild();
    if (!MGroup::RemoveChildAt(index, unregister))
        return false;
    if (removed == active) {
        if (childCount() > 0) {
            // Cleared first, or activeChild would take the child that slid into this slot for the
            // old one. Removing B from A B C gives min(1, 1) = 1, which is C; removing an active C
            // gives min(2, 1) = 1, which is B.
            m_activeIndex = -1;
            SetActiveChildIndex(std::min(at, childCount() - 1), true);
        } else {
            m_activeIndex = -1;
        }
    } else if (active) {
        // Also right when the group's removal message already moved the index.
        m_activeIndex = IndexOfChild(active);
    }
    return true;
}

void ISwitchNode::HandleChildMessage(NodeMessage& message)
{
    if (message.code == NodeMessageCode::ChildRemoved) {
        // Pulls an index past the end back to the last child; the message still goes on to the
        // group.
        if (childCount() > 0 && m_activeIndex >= childCount())
            SetActiveChildIndex(childCount() - 1, false);
    } else if (message.code == NodeMessageCode::kTaskFinished && m_triggerOn == SwitchTrigger::ChildFinished) {
        // The message ends here and does not reach the group's own handling, even if the trigger
        // changes nothing.
        trigger();
        return;
    }
    MGroup::HandleChildMessage(message);
}

// --- Frame.

bool ISwitchNode::updateBounds(UpdateFrame& frame)
{
    ISceneGNode* active = activeChild();
    if (!active || !isShownOrBounded()) {
        // Reports a change only if there was an area before, so a switch that stays empty reports
        // it once.
        const bool changed = !m_bounds.isEmpty();
        m_bounds = FRect();
        m_boundsStale = false;
        return changed;
    }
    return MGroup::updateBounds(frame);
}

bool ISwitchNode::GetChildrenBounds(UpdateFrame& frame, FRect& out)
{
    ISceneGNode* active = activeChild();
    // The range is checked again because children may have been removed since the last drawing.
    if (m_activeIndex != m_lastDrawnIndex && m_lastDrawnIndex >= 0 && m_lastDrawnIndex < childCount()) {
        // The child shown last still needs its area for the repaint; its bounds do not count.
        UpdateFrame previous = frame;
        previous.bounds = FRect();
        m_children[static_cast<std::size_t>(m_lastDrawnIndex)]->updateBounds(previous);
    }
    // The result comes from the active child alone; a change in the previous child's bounds is not
    // reported.
    const bool changed = active && active->updateBounds(frame);
    out = frame.bounds;
    return changed;
}

void ISwitchNode::invalidate(DirtyList& dirty)
{
    DirtyList inner;
    // A separate list lets a hidden switch turn off drawing for its children without altering the
    // caller's setting. The collected rectangles are appended to the caller's at the end.
    inner.drawing = dirty.drawing && isVisible();
    inner.opacity = dirty.opacity;
    if (ISceneGNode* active = activeChild())
        active->invalidate(inner);
    if (m_lastDrawnIndex != m_activeIndex && m_lastDrawnIndex >= 0 && m_lastDrawnIndex < childCount())
        m_children[static_cast<std::size_t>(m_lastDrawnIndex)]->invalidate(inner);
    // Must follow the test above, which needs the old value to find the child whose area has to be
    // repainted.
    m_lastDrawnIndex = m_activeIndex;
    invalidateBounds(m_clipRect, inner);
    dirty.rects.insert(dirty.rects.end(), inner.rects.begin(), inner.rects.end());
}

bool ISwitchNode::HitTest(const HitPoint& point, HitTestResult& result)
{
    if (!isInputEnabled())
        return false;
    ISceneGNode* active = activeChild();
    // The switch never reports itself as hit; without a usable active child the point passes
    // through.
    if (!active || !active->isInputEnabled() || active == result.exclude)
        return false;
    return active->HitTest(point, result);
}

void ISwitchNode::updateActiveChild(UpdateFrame& frame)
{
    ISceneGNode* active = activeChild();
    if (!active)
        return;
    active->Update(frame);
    // The child's Update may have switched children, for example by a finished message that fires
    // the trigger. The new child is then updated in the same frame, so it does not lag by one. A
    // further switch during that second update is not followed.
    ISceneGNode* now = activeChild();
    if (now && now != active && isActive())
        now->Update(frame);
    if (now && now->isSizedToParent())
        frame.queueSizeToParent(now);
}

void ISwitchNode::Update(UpdateFrame& frame)
{
    if (m_activeIndex == -1 || childCount() == 0)
        return;
    // Removed children can leave the index past the end, in which case the last child takes over.
    if (m_activeIndex >= childCount())
        SetActiveChildIndex(childCount() - 1, false);
    updateActiveChild(frame);
}

bool ISwitchNode::Draw(DrawContext& context)
{
    if (!isVisible())
        return false;
    ISceneGNode* active = activeChild();
    if (!active || !active->isVisible())
        return true;
    return drawChildren(context, active);
}

// --- Activation and input.

bool ISwitchNode::onActiveTraversal(bool active)
{
    if (isActive() == active)
        return false;
    if (!active) {
        // Calls the node's version and bypasses MGroup's; the switch itself passes the change on,
        // to its active child only.
        ISceneGNode::onActiveTraversal(false);
        if (ISceneGNode* child = activeChild(); child && child->isActive())
            child->onActiveTraversal(false);
        // The switch is already inactive here, so the trigger picks the child for the next
        // activation without starting it.
        if (m_triggerOn == SwitchTrigger::Deactivation)
            trigger();
        return false;
    }
    ISceneGNode::onActiveTraversal(true);
    m_syncFinishedCount = 0;
    if (isSendOnFinished())
        ++m_syncFinishedCount;
    const std::int32_t before = m_activeIndex;
    if (m_triggerOn == SwitchTrigger::Activation)
        trigger();
    // If the trigger moved the index, SetActiveChildIndex has already started the new child. Only
    // an unchanged index leaves that to be done here.
    if (m_activeIndex == before)
        if (ISceneGNode* child = activeChild(); child && !child->isActive())
            child->onActiveTraversal(true);
    // The switch's own count of 1 is taken off again. If nothing altered the count meanwhile, it
    // is 0 and no message goes out.
    if (isSendOnFinished() && --m_syncFinishedCount != 0) {
        sendTaskMessage(NodeMessageCode::kRegisterTaskFinished);
    }
    return false;
}

ISceneGNode* ISwitchNode::HandleEvent(IEvent* event)
{
    if (event)
        debugTracef("ISwitchNode::HandleEvent= '%s' %d", m_name.isNull() ? "" : m_name.c_str(), event->kind());
    if (!isInputEnabled())
        return nullptr;
    if (event) {
        const std::int32_t kind = event->kind();
        // Key 1 is handled apart, so its events never fire a switch set to OtherButtons.
        if (event->key() == 1) {
            if (kind == EventKind::ButtonDown && m_triggerOn == SwitchTrigger::LeftPress)
                trigger();
        } else if ((kind == 7 || kind == 8 || kind == 11 || kind == 12) && m_triggerOn == SwitchTrigger::OtherButtons) {
            trigger();
        }
    }
    // The trigger runs first, so the group handles the event after a possible change of child.
    return MGroup::HandleEvent(event);
}

void ISwitchNode::accept(IVisitor& visitor)
{
    visitor.visitSwitchNode(this);
}

double ISwitchNode::GetEndTime() const
{
    const ISceneGNode* active = activeChild();
    return active ? active->GetEndTime() : 0.0;
}

void ISwitchNode::Dump(int indent)
{
    const FRect world = GetWorldBounds();
    debugTracef("%s Switch [%s] '%s' has %d parts  activeChild=%d  BoundsW=(%3.2f %3.2f %3.2f %3.2f) "
                "BoundsC=(%d %d %d %d)",
                indentString(indent), GetClassDescription()->name(), m_name.isNull() ? "" : m_name.c_str(),
                childCount(), m_activeIndex, double(world.left), double(world.top), double(world.right),
                double(world.bottom), pixelOf(m_bounds.left), pixelOf(m_bounds.top), pixelOf(m_bounds.right),
                pixelOf(m_bounds.bottom));
    // Lists all children, not just the active one.
    for (ISceneGNode* child : m_children)
        child->Dump(indent + 2);
}

// --- Properties.

std::int32_t ISwitchNode::childIndexFromValue(const IVariant& value) const
{
    if (isTextValue(value)) {
        const std::int32_t index = IndexOfChildNamed(NameAtomTable::intern(value.toString()));
        // -1 already means no active child, so an unknown name gets -2, which SetActiveChildIndex
        // refuses.
        return index < 0 ? -2 : index;
    }
    return value.toInt();
}

int ISwitchNode::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    if (const int n = MGroup::GetProperty(d, values, flags))
        return n;
    // A switch without children gives no value for its own properties, trigger settings included.
    if (!d || childCount() == 0)
        return 0;
    const auto indexOrName = [&](std::int32_t index) {
        if (flags == 0)
            return values.addOne(d, IVariant(index));
        // A negative index goes to GetChild as -2, since -1 can stand for the last child, as it
        // does in RemoveChildAt. Without a child the name is empty.
        const ISceneGNode* child = GetChild(index < 0 ? -2 : index);
        return values.addOne(d, IVariant(child ? child->name().text() : TWString()));
    };
    switch (d->id()) {
    case PropId::ActiveIndex:
        return indexOrName(m_activeIndex);
    case PropId::InitialActive:
        return indexOrName(m_initialActiveIndex);
    case PropId::ActiveNode:
        return values.addOne(d, nodeValue(activeChild()));
    case PropId::TriggerOn:
        return values.addOne(d, IVariant(m_triggerOn));
    case PropId::TriggerResult:
        return values.addOne(d, IVariant(m_triggerResult));
    case PropId::TriggerIn:
        // TriggerIn holds no state: reading it gives a constant, and setting it fires the trigger
        // whatever the value.
        return values.addOne(d, IVariant(99));
    default:
        return 0;
    }
}

int ISwitchNode::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (cursor == end || !cursor->descriptor)
        return 0;
    const IVariant& value = cursor->value;
    switch (cursor->descriptor->id()) {
    case PropId::ActiveIndex:
        ++cursor;
        // The entry counts as handled even when the index is refused.
        SetActiveChildIndex(childIndexFromValue(value), false);
        return 1;
    case PropId::InitialActive: {
        ++cursor;
        const std::int32_t index = childIndexFromValue(value);
        // An unknown name keeps the old initial index. Numbers are stored without a range check,
        // so the index can be set before the children exist; it is checked when used.
        if (index != -2 || !isTextValue(value))
            m_initialActiveIndex = index;
        return 1;
    }
    case PropId::TriggerOn:
        ++cursor;
        m_triggerOn = value.toInt();
        propertyChanged(PropId::TriggerOn);
        return 1;
    case PropId::TriggerResult:
        ++cursor;
        m_triggerResult = value.toInt();
        propertyChanged(PropId::TriggerResult);
        return 1;
    case PropId::TriggerIn:
        ++cursor;
        trigger();
        return 1;
    case PropId::ActiveNode:
        ++cursor;
        SetActiveChild(nodeFromValue(value), false);
        return 1;
    default:
        return MGroup::SetProperty(cursor, end);
    }
}

} // namespace TW
