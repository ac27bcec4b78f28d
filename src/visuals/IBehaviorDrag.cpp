/*
 * Lets the user drag this behaviour's parent, or a clone of a chosen node, and offers it to
 * whatever lies under the pointer on release. HandleEvent runs a small state machine from idle
 * through pressed to dragging; startDrag, dragStep and endDrag do the work of each phase, and
 * finishDrag closes it, either at once or after an animated slide. Commands and script calls on
 * the way can delete nodes, this behaviour included, so nodes are kept as handles and resolved
 * again after such calls. The drag cursor is one value shared by the whole process.
 */
#include "visuals/IBehaviorDrag.h"

#include "foundation/Storage.h"
#include "runtime/IRuntime.h"
#include "scenegraph/DebugTrace.h"
#include "scenegraph/ISGCommand.h"
#include "scenegraph/ISGMgr.h"
#include "scenegraph/ISGSelection.h"
#include "scenegraph/IScene.h"
#include "scenegraph/IVisitor.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyConversions.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/SceneEvents.h"
#include "scenegraph/StoredValues.h"
#include "visuals/DragCommand.h"
#include "visuals/IBehaviorDrop.h"
#include "visuals/MJoint.h"
#include "visuals/MSizeMove.h"
#include "visuals/NumericAnimator.h"

#include <algorithm>
#include <cmath>

namespace TW {

namespace {

// Shared by every drag behaviour.
std::int32_t g_dragCursor = 6;

constexpr std::int32_t kEscape = 27;
// Marks the second animator of the slide back; BubbleNotification looks for this number to know
// that the slide is over.
constexpr std::int32_t kSlideEndId = -2;

// A joint takes precedence over the plain location, and dragSetJointPosition chooses in the same
// order, so a position read here can be written back to the same node. A node with neither gives a
// default point.
FloatPoint dragJointPosition(ISceneGNode* node)
{
    if (MJoint* joint = queryJoint(node))
        return joint->position();
    if (MSizeMove* sm = querySizeMove(node))
        return sm->getLocation();
    return FloatPoint{};
}

void dragSetJointPosition(ISceneGNode* node, FloatPoint p)
{
    if (MJoint* joint = queryJoint(node))
        joint->setPosition(p.x, p.y);
    else if (MSizeMove* sm = querySizeMove(node))
        sm->setLocation(p, false);
}

// The node's first drop behaviour child (of those taking input, when asked), else none.
IBehaviorDrop* dropChild(ISceneGNode* node, bool enabledOnly)
{
    MGroup* group = node ? node->asGroup() : nullptr;
    if (!group)
        return nullptr;
    for (ISceneGNode* child : group->children())
        if (auto* drop = dynamic_cast<IBehaviorDrop*>(child); drop && (!enabledOnly || drop->isInputEnabled()))
            return drop;
    return nullptr;
}

// Both edges are inclusive. The rectangle must not be inverted, which startDrag ensures for
// m_clamp by collapsing such an axis to one value.
FloatPoint clampIntoRect(FloatPoint p, const FRect& r)
{
    if (p.x < r.left)
        p.x = r.left;
    else if (p.x > r.right)
        p.x = r.right;
    if (p.y < r.top)
        p.y = r.top;
    else if (p.y > r.bottom)
        p.y = r.bottom;
    return p;
}

} // namespace

IBehaviorDrag::IBehaviorDrag(const char* name) : ISceneGNode(name)
{
    setBaseflag(DisableOnDropFlag, true);
    setBaseflag(AllowStickyDragFlag, true);
}

// Not the pointer, the state, the dragged node or the drop targets of a drag in progress.
IBehaviorDrag::IBehaviorDrag(const IBehaviorDrag& other)
    : ISceneGNode(other), m_nodeToClone(other.m_nodeToClone), m_parentWhenDragging(other.m_parentWhenDragging),
      m_dropCmd(other.m_dropCmd), m_constrainTo(other.m_constrainTo), m_rect(other.m_rect), m_home(other.m_home),
      m_homeIndex(other.m_homeIndex), m_handlers(other.m_handlers), m_cloneBehaviour(other.m_cloneBehaviour),
      m_returning(other.m_returning), m_deleteAtEnd(other.m_deleteAtEnd), m_lastCancel(other.m_lastCancel)
{
}

const ISceneGNodeClassDescription* IBehaviorDrag::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::IBehaviorDrag);
}

void IBehaviorDrag::accept(IVisitor& visitor)
{
    visitor.visitBehaviorDrag(this);
}

int IBehaviorDrag::QueryInterface(std::int32_t kind, void** out)
{
    // The cast has to come before the store into a void pointer: the MBehavior part of the object
    // may lie at another address than the object itself.
    if (kind == QueryKind::Behavior) {
        *out = static_cast<MBehavior*>(this);
        return 0;
    }
    return ISceneGNode::QueryInterface(kind, out);
}

ISceneGNode* IBehaviorDrag::draggedNode() const
{
    // Resolved on each call, so a node deleted in the middle of a drag shows up as null instead of
    // a stale pointer.
    return NodeHandles::resolve(m_dragged);
}

std::int32_t IBehaviorDrag::dragCursor()
{
    return g_dragCursor;
}

std::int32_t IBehaviorDrag::cursorQuery()
{
    return m_returning ? 1 : g_dragCursor;
}

void IBehaviorDrag::setConstrainTo(std::int32_t mode)
{
    m_constrainTo = mode;
    // A new mode discards the old rectangle, so the mode has to be set before the insets or the
    // area, not after them.
    m_rect = FRect();
}

// --- Stored form.

void IBehaviorDrag::Write(INodeRecordFile& file, Storage& storage)
{
    ISceneGNode::Write(file, storage);
    storage << m_nodeToClone << m_dropCmd;
    // The mode takes one byte. Read goes through unsigned char, so values from 0 to 255 come back
    // unchanged.
    storage.writeByte(static_cast<char>(m_constrainTo));
    writeRect(storage, m_rect);
    storage << m_parentWhenDragging;
}

void IBehaviorDrag::Read(INodeRecordFile& file, Storage& storage)
{
    ISceneGNode::Read(file, storage);
    const std::uint32_t version = file.formatVersion();
    storage >> m_nodeToClone >> m_dropCmd;
    m_constrainTo = static_cast<unsigned char>(storage.readByte());
    // Older formats hold the rectangle as integers. Choosing the wrong reader would leave the
    // storage at the wrong place for the path that follows.
    if (version < kFloatRectVersion) {
        IRect r;
        readIntRect(storage, r);
        m_rect = r.asFloat();
    } else {
        readRect(storage, m_rect);
    }
    // Cleared first because formats before kParentPathVersion do not carry the path, and a value
    // from before the load would otherwise remain.
    m_parentWhenDragging = TWString();
    if (version >= kParentPathVersion)
        storage >> m_parentWhenDragging;
    // Applied after the base class has read its data, so this setting holds for files from before
    // kStickyVersion.
    if (version < kStickyVersion)
        setBaseflag(AllowStickyDragFlag, true);
}

// --- Activation.

void IBehaviorDrag::SetInputEnabled(bool enabled)
{
    ISceneGNode::SetInputEnabled(enabled);
    if (!enabled)
        releaseKeyEdit();
}

void IBehaviorDrag::releaseKeyEdit()
{
    // Key editing is given up only when the parent holds it; a control that belongs to another
    // node is left alone.
    if (IRuntime* rt = theRuntime(); rt && parent() && rt->getKeyEditControl() == parent())
        rt->setKeyEditControl(nullptr);
}

void IBehaviorDrag::probeHandlers()
{
    // Bits found once are kept and the search is not repeated. With no bits found it runs again at
    // the next activation, and a copy starts with the bits of its source.
    if (m_handlers != 0)
        return;
    auto* graph = dynamic_cast<ISceneGraph*>(GetFileBase());
    if (!graph || graph->scriptClass() == 0)
        return;
    static const NameAtom dragging = NameAtomTable::intern("OnDragging"), start = NameAtomTable::intern("OnDragStart"),
                          completed = NameAtomTable::intern("OnDragCompleted");
    if (HasMethod(dragging))
        m_handlers |= DraggingBit;
    if (HasMethod(start))
        m_handlers |= DragStartBit;
    if (HasMethod(NameAtom()))
        m_handlers |= OwnNameBit;
    if (HasMethod(completed))
        m_handlers |= DragCompletedBit;
}

bool IBehaviorDrag::onActiveTraversal(bool active)
{
    const bool result = ISceneGNode::onActiveTraversal(active);
    if (active) {
        // Activation forgets an unfinished slide or delete. An end notice from an earlier slide
        // then finds m_returning false and does not finish anything.
        m_returning = false;
        m_deleteAtEnd = false;
        // Applies the area constraint at once.
        if (m_constrainTo == 2)
            moveBy(draggedNode() ? draggedNode() : parent(), 0.0f, 0.0f);
        probeHandlers();
    } else {
        releaseKeyEdit();
    }
    return result;
}

// --- Input.

bool IBehaviorDrag::beyondThreshold(const IEvent& event) const
{
    const std::int64_t dx = event.x() - m_pressX, dy = event.y() - m_pressY;
    // Squared distances avoid a square root. The comparison is strict, so a move of exactly
    // kThreshold still counts as a click.
    return dx * dx + dy * dy > kThreshold * kThreshold;
}

void IBehaviorDrag::releaseCapture()
{
    if (IRuntime* rt = theRuntime())
        rt->CaptureMouse(false, parent());
}

// Returns this when the event was used and null when it was not. In plain mode a press only arms
// the drag, and moving beyond the threshold starts it. In sticky mode the press starts the drag at
// once; a release near the start keeps it going, and either a second press or a release further
// away drops the node.
ISceneGNode* IBehaviorDrag::HandleEvent(IEvent* event)
{
    if (!event || !isActive() || !isInputEnabled())
        return nullptr;
    const std::int32_t kind = event->kind();
    const bool sticky = flag(AllowStickyDragFlag);
    if (kind == EventKind::ButtonDown) {
        // A node that is still sliding back cannot be grabbed, as a new drag would overwrite the
        // handles and positions the slide's end relies on.
        if (event->key() != 1 || m_returning)
            return nullptr;
        if (m_state == Idle) {
            IRuntime* rt = theRuntime();
            // When capture is refused the press is still claimed, but no state changes and no drag
            // begins.
            if (!rt || !rt->CaptureMouse(true, parent()))
                return this;
            m_pressX = m_lastX = event->x();
            m_pressY = m_lastY = event->y();
            if (sticky) {
                if (!startDrag(event))
                    releaseCapture();
            } else {
                m_state = Pressed;
            }
            return this;
        }
        if (m_state == Dragging && sticky) {
            // endDrag hit-tests at the last point, not at the event, so the point has to be
            // brought up to date before the drop.
            m_lastX = event->x();
            m_lastY = event->y();
            dropNow(event);
        }
        return this;
    }
    if (kind == EventKind::ButtonUp) {
        // The button came up before a drag began, so there is nothing to drop. Returning null
        // leaves the click unclaimed.
        if (m_state == Pressed && event->key() == 1) {
            if (!sticky || beyondThreshold(*event)) {
                m_state = Idle;
                releaseCapture();
            }
            return nullptr;
        }
        if (m_state == Dragging && event->key() == 1) {
            // startDrag has moved the press point to where the drag began, so the distance is
            // measured from there. A press and release on the spot therefore leaves the node
            // attached to the pointer.
            if (sticky && !beyondThreshold(*event))
                return this;
            m_lastX = event->x();
            m_lastY = event->y();
            dropNow(event);
            return this;
        }
        // Escape arrives as a release with its own key code. The state goes back to idle before
        // endDrag, so events raised by the commands it sends do not find a drag in progress.
        if (m_state == Dragging && event->key() == kEscape) {
            releaseCapture();
            m_state = Idle;
            endDrag(true, event);
            return this;
        }
        return nullptr;
    }
    if (isDragPointerKind(kind)) {
        if (m_state == Pressed && kind == EventKind::BrowseOver && beyondThreshold(*event)) {
            if (!startDrag(event))
                return nullptr;
            // The same event also makes the first step, so the node catches up with the move that
            // crossed the threshold. If a clone took over the drag, m_dragged is zero here and the
            // step does nothing.
            dragStep(event);
            return this;
        }
        if (m_state == Dragging) {
            dragStep(event);
            return this;
        }
    }
    return nullptr;
}

// Serves the stages whose answer is not needed. endDrag builds its own command for the drop
// because it has to read the reply.
void IBehaviorDrag::sendDragCommand(ISceneGNode* receiver, std::int32_t stage, IEvent* event)
{
    if (!receiver)
        return;
    DragCommand command(m_dropCmd, draggedNode(), stage, event, m_constrainTo == 2);
    deliverComponentCommand(receiver, command);
}

// Runs in two ways. With a node to clone, it makes the clone, finds the drag behaviour among the
// clone's children and calls startDrag on that one, which then skips the cloning because
// m_cloneBehaviour is set. Otherwise it drags the parent itself. False means that no drag is under
// way.
bool IBehaviorDrag::startDrag(IEvent* event)
{
    IRuntime* rt = theRuntime();
    MGroup* home = nullptr;
    m_home = 0;
    MGroup* dragGroup = nullptr;
    if (!m_cloneBehaviour) {
        if (!m_parentWhenDragging.empty()) {
            ISceneGNode* found = GetNodeFromPath(m_parentWhenDragging.view());
            dragGroup = found ? found->asGroup() : nullptr;
            if (!dragGroup)
                debugTracef("BehaviorDrag: Failed to find NodeOfParentWhenDragging at '%s'",
                            m_parentWhenDragging.c_str());
        }
        if (parent()) {
            home = parent()->parent();
            // Parent and index are remembered so that finishDrag can put the node back in its old
            // place. For a clone m_home stays zero, as it has no earlier place.
            m_home = NodeHandles::handleOf(home);
            m_homeIndex = home ? home->IndexOfChild(parent()) : -1;
        }
        if (!m_nodeToClone.empty()) {
            ISceneGNode* source =
                m_nodeToClone == "self" ? static_cast<ISceneGNode*>(parent()) : GetNodeFromPath(m_nodeToClone.view());
            if (!source) {
                debugTracef("ERROR in IBehaviorDrag: Node to Clone '%s' does not exist.", m_nodeToClone.c_str());
                return false;
            }
            if (!isScreenComponent(source)) {
                debugTracef("ERROR in IBehaviorDrag: Node to Clone '%s' is NOT an Actor.", m_nodeToClone.c_str());
                return false;
            }
            ISGMgr* manager = sceneGraphManager(GetFileBase());
            // The clone goes into the dragging parent if one was found, else beside the node that
            // carries this behaviour.
            MGroup* group = dragGroup ? dragGroup : home;
            if (!manager || !group)
                return false;
            // Capture is held for this behaviour's parent and has to be free before the clone can
            // take it further down.
            releaseCapture();
            ISceneGNode* clone = source->Clone();
            if (!clone)
                return false;
            clone->setPersistentTree(false, true);
            FloatPoint start;
            // The parent's place expressed in the coordinates of the group that receives the
            // clone, since all positions below are set in that group.
            const FloatPoint parentAt = convertBetweenSpaces(home, group, dragJointPosition(parent()));
            if (!dragGroup)
                start = dragJointPosition(clone);
            else
                start = parentAt;
            FloatPoint at;
            const bool snap = flag(SnapToMouseFlag);
            if (snap) {
                at = convertBetweenSpaces(nullptr, group,
                                          FloatPoint{static_cast<float>(event->x()), static_cast<float>(event->y())});
            } else {
                // The grab point keeps its relative place on a clone of another size; the clone
                // then follows the pointer from there.
                const float px = static_cast<float>(m_pressX), py = static_cast<float>(m_pressY);
                ISceneGNode* ancestor = screenComponentAbove(this);
                const FloatPoint pointer = desktopToPositionSpace(ancestor, px, py);
                const FloatPoint ancestorAt = dragJointPosition(ancestor);
                const float dx = pointer.x - ancestorAt.x, dy = pointer.y - ancestorAt.y;
                const FRect cloneRect = positionRectOf(clone), ancestorRect = positionRectOf(ancestor);
                const float sx = ancestorRect.width() != 0.0f ? cloneRect.width() / ancestorRect.width() : 1.0f;
                const float sy = ancestorRect.height() != 0.0f ? cloneRect.height() / ancestorRect.height() : 1.0f;
                // Keeps the same relative point of the clone under the pointer. With the grab 40
                // right of the position and a clone half as wide, sx is 0.5 and the clone is set
                // 40 - 20 = 20 to the right; the grab then lies 20 into it, half of 40.
                at = FloatPoint{parentAt.x + dx - sx * dx, parentAt.y + dy - sy * dy};
            }
            dragSetJointPosition(clone, at);
            // Executing the command can run other code, so both the clone and this behaviour are
            // looked up again before either is touched.
            const std::uint32_t cloneHandle = NodeHandles::handleOf(clone);
            const std::uint32_t self = NodeHandles::handleOf(this);
            manager->Execute(manager->CreateAddNodeCmd(ISGSelection(clone, false), group, -1, true, true));
            clone = NodeHandles::resolve(cloneHandle);
            if (!clone || !NodeHandles::resolve(self))
                return false;
            if (!clone->parent()) {
                // Nobody took it: it goes again.
                delete clone;
                return false;
            }
            MGroup* cloneGroup = clone->asGroup();
            IBehaviorDrag* heir = nullptr;
            // Only direct children are searched and the first drag behaviour wins. Without one the
            // clone simply stays where it was added and no drag follows.
            if (cloneGroup)
                for (ISceneGNode* child : cloneGroup->children())
                    if ((heir = dynamic_cast<IBehaviorDrag*>(child)) != nullptr)
                        break;
            // This behaviour drags nothing from here on; the heir holds the state, the node and
            // the position to return to.
            m_state = Idle;
            m_dragged = 0;
            m_home = 0;
            if (heir) {
                heir->m_cloneBehaviour = true;
                heir->m_dragged = cloneHandle;
                heir->m_startPos = start;
                if (rt)
                    rt->CaptureMouse(true, clone);
                // A snapped clone already sits under the current pointer, so its motion counts
                // from there. One that is not snapped was placed for the original press point and
                // has to be followed from that.
                heir->m_pressX = snap ? event->x() : m_pressX;
                heir->m_pressY = snap ? event->y() : m_pressY;
                heir->startDrag(event);
            }
            return true;
        }
    }
    // For a clone this is already set, along with its start position, so the block below is
    // skipped and neither is overwritten.
    ISceneGNode* dragged = draggedNode();
    // A clone is put under the pointer by the behaviour that made it.
    bool snapped = m_cloneBehaviour && flag(SnapToMouseFlag);
    if (!dragged) {
        dragged = parent();
        if (!dragged)
            return false;
        m_dragged = NodeHandles::handleOf(dragged);
        m_startPos = dragJointPosition(dragged);
        // A group inside the dragged node is refused, as moving the node there would make it its
        // own ancestor.
        if (dragGroup && dragGroup != dragged->parent() && !dragged->isAncestorOf(dragGroup)) {
            // The start position is kept in the dragging group's coordinates because a slide back
            // runs there; finishDrag converts it once more when the node returns home.
            m_startPos = convertBetweenSpaces(home, dragGroup, dragJointPosition(dragged));
            FloatPoint at = m_startPos;
            snapped = flag(SnapToMouseFlag);
            if (snapped)
                at = convertBetweenSpaces(nullptr, dragGroup,
                                          FloatPoint{static_cast<float>(event->x()), static_cast<float>(event->y())});
            dragSetJointPosition(dragged, at);
            dragged->moveTo(dragGroup, -1);
            if (rt)
                rt->CaptureMouse(true, dragged);
        }
    }
    // The node follows the pointer from where it was picked up, so a drag that starts beyond
    // the threshold carries it by the move that crossed it; one put under the pointer starts
    // there.
    m_lastX = snapped ? event->x() : m_pressX;
    m_lastY = snapped ? event->y() : m_pressY;
    // From now on the press point means the start of the drag, which is what the sticky release is
    // measured against.
    m_pressX = event->x();
    m_pressY = event->y();
    if (m_handlers & DragStartBit) {
        static const NameAtom start = NameAtomTable::intern("OnDragStart");
        InvokeMethod(start, NameAtom(), VArray());
    }
    // The start script may have removed the node, so the handle is resolved anew before the node
    // is used.
    dragged = draggedNode();
    if (!dragged)
        return false;
    if (rt)
        rt->setDragComponent(dragged);
    if (m_constrainTo == 2) {
        const FRect b = positionRectOf(dragged);
        // The pointer at the grab, where the node's bounds still are.
        const FloatPoint p = desktopToPositionSpace(dragged, static_cast<float>(m_lastX), static_cast<float>(m_lastY));
        const FRect c = containerArea(dragged);
        // The pointer limits are the area less the node's reach on either side of the grab. For an
        // area of 0 to 100, a node from 20 to 50 and a grab at 30, the reach is 10 and 20, so the
        // pointer is held within 10 to 80 and the node within 0 to 100.
        m_clamp = FRect{c.left + (p.x - b.left), c.top + (p.y - b.top), c.right - (b.right - p.x),
                        c.bottom - (b.bottom - p.y)};
        // A node larger than the area would give inverted limits. A node from -10 to 110 grabbed
        // at 30 in an area of 0 to 100 gives 40 and 20, so both become the middle, 50, and the
        // node does not move on that axis.
        if (m_clamp.left > m_clamp.right)
            m_clamp.left = m_clamp.right = (c.left + c.right) * 0.5f;
        if (m_clamp.top > m_clamp.bottom)
            m_clamp.top = m_clamp.bottom = (c.top + c.bottom) * 0.5f;
    }
    m_state = Dragging;
    g_dragCursor = 8;
    ISceneGNode* homeNode = NodeHandles::resolve(m_home);
    // The parent's former parent hears of the start if it is a screen component, since the node
    // may already have moved to the dragging group. Otherwise the nearest screen component above
    // this behaviour is told.
    sendDragCommand(isScreenComponent(homeNode) ? homeNode : screenComponentAbove(this), DragStage::Started, event);
    return true;
}

// The space a constrained node may occupy: the container's rectangle less this behaviour's insets
// and those of the container's drop behaviour. A drop behaviour that takes no input still
// contributes its insets.
FRect IBehaviorDrag::containerArea(ISceneGNode* node) const
{
    ISceneGNode* container = screenComponentAbove(node);
    if (!container)
        return FRect();
    FRect area = shrinkByInsets(positionRectOf(container), m_rect);
    if (IBehaviorDrop* drop = dropChild(container, false))
        area = shrinkByInsets(area, drop->insets());
    // Into the container's child coordinates.
    FloatPoint origin;
    if (MGroup* group = container->asGroup())
        group->GetLocalTransform().transformPoint(origin, FloatPoint{0.0f, 0.0f});
    return area.moved(-origin.x, -origin.y);
}

// Reports whether the node really moved. False covers a node without MSizeMove as well as a move
// the area cancelled completely.
bool IBehaviorDrag::moveBy(ISceneGNode* node, float dx, float dy)
{
    MSizeMove* sm = querySizeMove(node);
    if (!sm)
        return false;
    const FRect before = sm->getRect(0);
    FRect b = before.moved(dx, dy);
    if (m_constrainTo == 2 && screenComponentAbove(node)) {
        const FRect a = containerArea(node);
        // Right is corrected before left and bottom before top, so the left and top edges win for
        // a node that does not fit. In an area of 0 to 100, a node at 90 to 120 goes to 70 to 100,
        // while one at 5 to 125 first goes to -20 to 100 and then to 0 to 120.
        if (b.right > a.right)
            b = b.moved(a.right - b.right, 0.0f);
        if (b.left < a.left)
            b = b.moved(a.left - b.left, 0.0f);
        if (b.bottom > a.bottom)
            b = b.moved(0.0f, a.bottom - b.bottom);
        if (b.top < a.top)
            b = b.moved(0.0f, a.top - b.top);
    }
    const float ex = b.left - before.left, ey = b.top - before.top;
    if (ex == 0.0f && ey == 0.0f)
        return false;
    sm->moveBy(ex, ey, false);
    return true;
}

void IBehaviorDrag::dragStep(IEvent* event)
{
    ISceneGNode* dragged = draggedNode();
    IRuntime* rt = theRuntime();
    if (!dragged || !rt)
        return;
    const std::uint32_t self = NodeHandles::handleOf(this);
    ISceneGNode* target = nullptr;
    ISceneGNode* subTarget = nullptr;
    // A constrained drag cannot leave its container, so no hit test is made and the search for a
    // drop behaviour starts from the parent.
    if (m_constrainTo == 2)
        target = parent();
    else
        rt->hitTestDesktop(event->x(), event->y(), dragged, target, subTarget);
    IBehaviorDrop* drop = nullptr;
    if (target) {
        if (event->kind() == EventKind::BrowseOver && (m_handlers & DraggingBit)) {
            static const NameAtom dragging = NameAtomTable::intern("OnDragging");
            const EventHandleScope eventHandle(event);
            CallMethod(dragging,
                       {nodeValue(this), IVariant(eventHandle.handle()), nodeValue(target), nodeValue(subTarget)});
            // The script may have taken the scene apart.
            if (!NodeHandles::resolve(self) || !(dragged = draggedNode()))
                return;
        }
        g_dragCursor = 8;
        // Walks outwards through the screen components, so the innermost drop behaviour that takes
        // input decides the cursor and receives the command.
        for (ISceneGNode* n = target; n && !drop; n = screenComponentAbove(n))
            drop = dropChild(n, true);
        if (drop)
            g_dragCursor = drop->dragCursor();
    }
    FloatPoint now = desktopToPositionSpace(dragged, static_cast<float>(event->x()), static_cast<float>(event->y()));
    FloatPoint last = desktopToPositionSpace(dragged, static_cast<float>(m_lastX), static_cast<float>(m_lastY));
    // Clamping both points keeps the grab aligned when the pointer strays outside. With a limit of
    // 80, going from 90 to 85 gives 80 - 80 = 0, and coming back from 90 to 75 gives 75 - 80 = -5,
    // so the node moves again only once the pointer is inside.
    if (m_constrainTo == 2) {
        now = clampIntoRect(now, m_clamp);
        last = clampIntoRect(last, m_clamp);
    }
    const float dx = now.x - last.x, dy = now.y - last.y;
    const bool changed = moveBy(dragged, dx, dy);
    // The last point advances only with the node. After a step that moved nothing, the next one is
    // measured from the older point, so that motion is not lost.
    if (changed && (dx != 0.0f || dy != 0.0f)) {
        m_lastX = event->x();
        m_lastY = event->y();
    }
    if (drop && changed)
        sendDragCommand(drop->parent(), DragStage::Dragging, event);
}

void IBehaviorDrag::dropNow(IEvent* event)
{
    // Capture and state are cleared first because endDrag calls scripts and other nodes, and this
    // object may be gone when it returns.
    releaseCapture();
    m_state = Idle;
    endDrag(false, event);
}

// Finds a receiver, offers it the drop, lets its reply and the script decide what becomes of the
// node, then either slides the node to returnTo or finishes at once. The cancelled argument tells
// of an abort by the user; the local cancel also covers a drop that nobody accepted.
void IBehaviorDrag::endDrag(bool cancelled, IEvent* event)
{
    IRuntime* rt = theRuntime();
    const std::uint32_t self = NodeHandles::handleOf(this);
    bool cancel = cancelled;
    m_lastCancel = cancelled;
    FloatPoint returnTo = m_startPos;
    // By default the node goes home to its old parent and index. The reply to the drop can replace
    // this below, and finishDrag carries it out.
    m_final = m_home;
    m_finalIndex = m_homeIndex;
    g_dragCursor = 6;
    ISceneGNode* dragged = draggedNode();
    ISceneGNode* hit = nullptr;
    ISceneGNode* hitSub = nullptr;
    if (rt) {
        if (!cancelled)
            rt->hitTestDesktop(m_lastX, m_lastY, dragged, hit, hitSub);
        rt->setDragComponent(nullptr);
    }
    ISceneGNode* receiver = nullptr;
    if (m_constrainTo != 2) {
        // Dropping on nothing or on the dragged parent itself is a cancel, and no drop command is
        // sent.
        if (!hit || hit == parent())
            cancel = true;
        else
            receiver = hit;
    } else if (ISceneGNode* container = screenComponentAbove(dragged)) {
        MGroup* group = container->asGroup();
        // A hit counts only if it lies within the container; anything else is treated as a drop on
        // the container.
        receiver = group && hit && group->ContainsNode(hit, -1) ? hit : container;
    }
    bool slide = false;
    bool handled = false;
    if (receiver) {
        DragCommand command(m_dropCmd, dragged, DragStage::Dropped, event, m_constrainTo == 2);
        deliverComponentCommand(receiver, command);
        // The receiver may have deleted this behaviour, after which no member may be touched.
        if (!NodeHandles::resolve(self))
            return;
        dragged = draggedNode();
        if (!command.handled()) {
            cancel = true;
        } else {
            handled = true;
            ISceneGNode* handler = command.resultNode();
            m_dropHandler = NodeHandles::handleOf(handler);
            debugTracef("IBehaviorDrag: Drop handled by '%s'.", handler ? handler->name().text().c_str() : "Runtime");
            switch (command.dropAction) {
            case 0:
                // Snapping slides the node onto the handler's position, first converted into the
                // coordinates of the node's present parent, because the slide happens there.
                if (command.snap && handler && dragged) {
                    returnTo = convertBetweenSpaces(handler->parent(), dragged->parent(), dragJointPosition(handler));
                    slide = true;
                }
                break;
            case 4:
                // The node is not removed here but in finishDrag, after the script below has had
                // its say.
                m_deleteAtEnd = true;
                break;
            case 5:
            case 6:
                // The node jumps back to its start position without a slide; action 5 hides it as
                // well.
                if (dragged) {
                    dragSetJointPosition(dragged, m_startPos);
                    if (command.dropAction == 5)
                        dragged->SetVisible(false);
                }
                break;
            case 7: {
                ISceneGNode* named = handler ? handler->GetNodeFromPath(command.targetPath.view()) : nullptr;
                MGroup* group = named ? named->asGroup() : nullptr;
                // The target may be absent, not a group, or inside the dragged node. The node then
                // slides back to its start position, and with m_final at zero finishDrag leaves
                // its parent unchanged.
                if (!group || !dragged || dragged->isAncestorOf(group)) {
                    slide = true;
                    m_final = 0;
                    break;
                }
                m_final = NodeHandles::handleOf(group);
                m_finalIndex = -1;
                // A snapped node slides to the group's origin while still under its present parent
                // and changes parents in finishDrag. Without snapping it changes parents right
                // here, and finishDrag then finds it already in place.
                if (command.snap) {
                    returnTo = convertBetweenSpaces(group, dragged->parent(), FloatPoint{0.0f, 0.0f});
                    slide = true;
                } else if (dragged->parent() != group) {
                    // The position is converted while the old parent is still known, so the node
                    // keeps its place on screen when the parent changes.
                    dragSetJointPosition(dragged,
                                         convertBetweenSpaces(dragged->parent(), group, dragJointPosition(dragged)));
                    dragged->moveTo(group, -1);
                }
                break;
            }
            case 8:
                break;
            default:
                slide = true;
                break;
            }
            // Only an accepted drop switches input off, so a refused node can be dragged again.
            if (flag(DisableOnDropFlag))
                SetInputEnabled(false);
        }
    }
    if (m_handlers & OwnNameBit) {
        const IVariant r =
            CallMethod(NameAtom(), {nodeValue(this), IVariant(cancel), nodeValue(NodeHandles::resolve(m_dropHandler))});
        if (!NodeHandles::resolve(self))
            return;
        // A script that returns true after a cancel stops the return slide and the node stays
        // where it was released. A null result counts as false.
        const bool keep = !r.isNull() && r.toBool();
        if (cancel && !keep)
            slide = true;
    } else if (cancel) {
        slide = true;
    }
    if (cancel && m_cloneBehaviour)
        m_deleteAtEnd = true;
    if (handled && !cancel && !m_deleteAtEnd) {
        // The dropped clone is dragged as itself from now on.
        m_cloneBehaviour = false;
        // Without a node to clone, the next press drags this node rather than making another clone
        // of it.
        m_nodeToClone = TWString();
    }
    // Kept in a member because finishDrag may run much later, when the slide ends, and passes it
    // to the completion script.
    m_lastCancel = cancel;
    dragged = draggedNode();
    // A refused clone slides back before it goes.
    if (slide && dragged)
        slideTo(dragged, returnTo);
    else
        finishDrag();
}

// Animates the node to its target and leaves finishDrag to the end notice. Outside a scene there
// is nothing to run animators, so the node is placed directly and the drag finishes at once.
void IBehaviorDrag::slideTo(ISceneGNode* node, FloatPoint to)
{
    auto* scene = dynamic_cast<IScene*>(GetFileBase());
    if (!scene || scene->GetClassID() != NodeClassId::IScene) {
        dragSetJointPosition(node, to);
        finishDrag();
        return;
    }
    const FloatPoint from = dragJointPosition(node);
    const float dx = to.x - from.x, dy = to.y - from.y;
    // Time grows with distance within limits: 600 units give 600 * 0.25 / 600 = 0.25, anything up
    // to 240 units takes 0.1, and from 1680 units on it stays at 0.7.
    const float duration = std::clamp(std::sqrt(dx * dx + dy * dy) * 0.25f / 600.0f, 0.1f, 0.7f);
    // Set before the animators start, because BubbleNotification finishes the drag only while this
    // is true, and HandleEvent refuses presses meanwhile.
    m_returning = true;
    static const NameAtom x = NameAtomTable::intern("Joint.Location.X"), y = NameAtomTable::intern("Joint.Location.Y");
    constexpr std::int32_t kEasing = 2;
    // Both axes run for the same duration, but only the second animator carries kSlideEndId, so
    // the pair ends the drag once and not twice.
    scene->addAnimator(std::make_unique<NumericAnimator>(0, node, x, from.x, to.x, duration, 0.0f, this, kEasing));
    scene->addAnimator(
        std::make_unique<NumericAnimator>(kSlideEndId, node, y, from.y, to.y, duration, 0.0f, this, kEasing));
}

void IBehaviorDrag::BubbleNotification(SceneNotification& notification)
{
    static const NameAtom finished = NameAtomTable::intern("_animator_finished");
    // The slide's own end notice stops here, whether or not it is still wanted, and is not passed
    // to the base class.
    if (notification.name == finished && notification.count == kSlideEndId) {
        if (m_returning)
            finishDrag();
        return;
    }
    if (isInputEnabled() && notification.sender != parent())
        ISceneGNode::BubbleNotification(notification);
}

// Last step of a drag, reached directly or from the end of a slide. It deletes the node or puts it
// under its final parent, runs the completion script, tells the drop handler, and clears what
// belonged to this drag.
void IBehaviorDrag::finishDrag()
{
    m_returning = false;
    const std::uint32_t self = NodeHandles::handleOf(this);
    ISceneGNode* dragged = draggedNode();
    if (m_deleteAtEnd) {
        m_deleteAtEnd = false;
        // Copied to locals because removing the node can destroy this behaviour with it, and the
        // handler still has to be told.
        const std::uint32_t handler = m_dropHandler;
        const bool cancel = m_lastCancel;
        m_dragged = 0;
        m_final = 0;
        if (dragged)
            if (ISGMgr* manager = sceneGraphManager(dragged->GetFileBase()))
                manager->Execute(manager->CreateRemoveNodeCmd(ISGSelection(dragged, false)));
        // This behaviour may have gone with its clone (a file that deletes at once).
        if (!NodeHandles::resolve(self)) {
            // Works from locals alone. The handler gets its completion notice with an empty
            // command name and no node, as the members that held them are gone.
            if (ISceneGNode* h = NodeHandles::resolve(handler)) {
                DragCommand command(TWString(), nullptr, DragStage::Completed, nullptr, false);
                deliverComponentCommand(h, command);
            }
            return;
        }
        m_lastCancel = cancel;
        dragged = nullptr;
    } else if (MGroup* final = dynamic_cast<MGroup*>(NodeHandles::resolve(m_final)); final && dragged) {
        // Nothing is done when the node is already under its final parent, and a parent inside the
        // node itself is refused.
        if (dragged->parent() != final && !dragged->isAncestorOf(final)) {
            dragSetJointPosition(dragged, convertBetweenSpaces(dragged->parent(), final, dragJointPosition(dragged)));
            // The group may have shrunk since the index was saved: index 5 with 3 children left
            // becomes 3, while -1 passes through unchanged.
            dragged->moveTo(final, std::min(m_finalIndex, final->childCount()));
        }
    }
    m_final = 0;
    if (dragged && (m_handlers & DragCompletedBit)) {
        static const NameAtom completed = NameAtomTable::intern("OnDragCompleted");
        CallMethod(completed,
                   {nodeValue(this), IVariant(m_lastCancel), nodeValue(NodeHandles::resolve(m_dropHandler))});
        if (!NodeHandles::resolve(self))
            return;
    }
    // The handler is told after the node has reached its final parent. This happens for a
    // cancelled drag too if a handler is recorded.
    if (ISceneGNode* handler = NodeHandles::resolve(m_dropHandler)) {
        DragCommand command(m_dropCmd, draggedNode(), DragStage::Completed, nullptr, m_constrainTo == 2);
        deliverComponentCommand(handler, command);
        if (!NodeHandles::resolve(self))
            return;
    }
    // Cleared last, since the script and the command above still use these values. A leftover
    // m_dragged would make the next startDrag skip picking up its node.
    m_dragged = 0;
    m_lastCancel = false;
    m_dropHandler = 0;
}

// --- Properties.

int IBehaviorDrag::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    if (!d)
        return 0;
    // Insets and ConstrainToArea are two names for the same stored rectangle, so either one reads
    // what the other has set.
    if (const int n = getRectProperty(d, values, m_rect, RectPropertyIds::Insets))
        return n;
    if (const int n = getRectProperty(d, values, m_rect, RectPropertyIds::ConstrainToArea))
        return n;
    switch (d->id()) {
    case PropId::NodeToClone:
        return values.addOne(d, IVariant(m_nodeToClone));
    case PropId::ParentWhenDragging:
        return values.addOne(d, IVariant(m_parentWhenDragging));
    case PropId::DropCmdName:
        return values.addOne(d, IVariant(m_dropCmd));
    case PropId::DisableOnDrop:
        return values.addOne(d, IVariant(flag(DisableOnDropFlag)));
    case PropId::AllowStickyDrag:
        return values.addOne(d, IVariant(flag(AllowStickyDragFlag)));
    case PropId::SnapToMouse:
        return values.addOne(d, IVariant(flag(SnapToMouseFlag)));
    case PropId::ConstrainTo:
        return values.addOne(d, IVariant(m_constrainTo));
    // The event properties are known here but have no value to read, so they return 0 without
    // going to the base class.
    case PropId::StartDragEvent:
    case PropId::DraggingEvent:
    case PropId::EndDragEvent:
        return 0;
    default:
        return ISceneGNode::GetProperty(d, values, flags);
    }
}

int IBehaviorDrag::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (cursor == end || !cursor->descriptor)
        return 0;
    if (const int n = setRectProperty(cursor, end, m_rect, RectPropertyIds::Insets)) {
        propertyChanged(PropId::Insets);
        return n;
    }
    if (const int n = setRectProperty(cursor, end, m_rect, RectPropertyIds::ConstrainToArea)) {
        propertyChanged(PropId::ConstrainToArea);
        return n;
    }
    const IVariant& value = cursor->value;
    // Copied before the cursor moves on, because the change notice at the end still needs the id
    // of this entry.
    const std::uint32_t id = cursor->descriptor->id();
    switch (id) {
    case PropId::NodeToClone:
        m_nodeToClone = value.toString();
        break;
    case PropId::ParentWhenDragging:
        m_parentWhenDragging = value.toString();
        break;
    case PropId::DropCmdName:
        m_dropCmd = value.toString();
        break;
    case PropId::DisableOnDrop:
        setFlag(DisableOnDropFlag, value.toBool());
        break;
    case PropId::AllowStickyDrag:
        setFlag(AllowStickyDragFlag, value.toBool());
        break;
    case PropId::SnapToMouse:
        setFlag(SnapToMouseFlag, value.toBool());
        break;
    case PropId::ConstrainTo:
        setConstrainTo(value.toInt());
        break;
    default:
        return ISceneGNode::SetProperty(cursor, end);
    }
    ++cursor;
    propertyChanged(id);
    return 1;
}

bool IBehaviorDrag::GetPropertiesByName(VDictionary& values, bool all)
{
    // The class's own properties are handled before the base class is asked, and the result
    // returned is that of the base class alone.
    getPropertiesByName(GetClassDescription()->properties(), values, all);
    return ISceneGNode::GetPropertiesByName(values, all);
}

bool IBehaviorDrag::SetPropertiesByName(const VDictionary& values)
{
    setPropertiesByName(GetClassDescription()->properties(), values);
    return ISceneGNode::SetPropertiesByName(values);
}

ISceneGNode* makeBehaviorDrag()
{
    return new IBehaviorDrag();
}

} // namespace TW
