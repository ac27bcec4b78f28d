/*
 * Answers drags on behalf of the screen component above this node. Activation records in
 * m_handlers which script handlers exist, and both input paths test those bits before calling the
 * script. Pointer events reach HandleEvent, while a drag's own commands reach takeCommand, which
 * filters them and writes the answer into the command itself. The pointer test in takeCommand and
 * the cursor choice share one area calculation, so they agree on the edges. The remaining code
 * stores the settings and exposes them as properties.
 */
#include "visuals/IBehaviorDrop.h"

#include "foundation/Storage.h"
#include "runtime/IRuntime.h"
#include "scenegraph/ISceneGraph.h"
#include "scenegraph/IVisitor.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyConversions.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/SceneEvents.h"
#include "scenegraph/StoredValues.h"
#include "visuals/DragCommand.h"

namespace TW {

IBehaviorDrop::IBehaviorDrop(const char* name) : ISceneGNode(name) { }

const ISceneGNodeClassDescription* IBehaviorDrop::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::IBehaviorDrop);
}

void IBehaviorDrop::accept(IVisitor& visitor)
{
    visitor.visitBehaviorDrop(this);
}

int IBehaviorDrop::QueryInterface(std::int32_t kind, void** out)
{
    // The casts matter because each base sits at its own address inside the object: once stored as
    // void*, the pointer can only be used as the exact type that was put in.
    if (kind == QueryKind::Behavior) {
        *out = static_cast<MBehavior*>(this);
        return 0;
    }
    if (kind == QueryKind::CommandTarget) {
        *out = static_cast<ICommandTarget*>(this);
        return 0;
    }
    return ISceneGNode::QueryInterface(kind, out);
}

// --- Stored form.

void IBehaviorDrop::Write(INodeRecordFile& file, Storage& storage)
{
    ISceneGNode::Write(file, storage);
    storage << static_cast<unsigned short>(m_accepted.size());
    for (const std::string& text : m_accepted)
        storage << text;
    // Only the low byte of the action is stored and Read takes it back as unsigned, so values 0 to
    // 255 survive a round trip.
    storage.writeByte(static_cast<char>(m_action));
    // A flag byte precedes the rectangle, which follows only when some side is non-zero; Read must
    // consume the same sequence.
    const bool any = m_insets.left != 0.0f || m_insets.top != 0.0f || m_insets.right != 0.0f || m_insets.bottom != 0.0f;
    storage.writeByte(any ? 1 : 0);
    if (any)
        writeRect(storage, m_insets);
    storage << m_parentPath;
}

void IBehaviorDrop::Read(INodeRecordFile& file, Storage& storage)
{
    ISceneGNode::Read(file, storage);
    const std::uint32_t version = file.formatVersion();
    unsigned short count = 0;
    storage >> count;
    // Reading replaces the settings of a node already in use: the set, the insets and the path are
    // each reset before the stored values arrive.
    m_accepted.clear();
    for (unsigned i = 0; i < count; ++i) {
        TWString text;
        storage >> text;
        m_accepted.insert(text.std());
    }
    m_action = static_cast<unsigned char>(storage.readByte());
    m_insets = FRect();
    if (version > kInsetsVersion && storage.readByte() != 0)
        readRect(storage, m_insets);
    m_parentPath = TWString();
    // Older files have no path, so their actions 1 and 2 are rewritten as action 7 plus a path.
    // For example, action 2 in version 0x90024 loads as action 7 with "./", while action 3 stays 3
    // with an empty path.
    if (version >= kParentPathVersion) {
        storage >> m_parentPath;
    } else if (m_action == 1) {
        m_action = 7;
        m_parentPath = "..";
    } else if (m_action == 2) {
        m_action = 7;
        m_parentPath = "./";
    }
}

// --- Activation and input.

bool IBehaviorDrop::onActiveTraversal(bool active)
{
    const bool result = ISceneGNode::onActiveTraversal(active);
    // Once any bit is set the probe is not repeated; while none is, each activation tries again.
    if (!active || m_handlers != 0)
        return result;
    auto* graph = dynamic_cast<ISceneGraph*>(GetFileBase());
    if (!graph || graph->scriptClass() == 0)
        return result;
    static const NameAtom completed = NameAtomTable::intern("OnDropCompleted"),
                          over = NameAtomTable::intern("OnDragOver");
    // The empty atom stands for the handler named after the node itself, the same one the drop
    // stage calls.
    if (HasMethod(NameAtom()))
        m_handlers |= OwnNameBit;
    if (HasMethod(completed))
        m_handlers |= DropCompletedBit;
    if (HasMethod(over))
        m_handlers |= DragOverBit;
    return result;
}

ISceneGNode* IBehaviorDrop::HandleEvent(IEvent* event)
{
    // A null result leaves the event unclaimed. This node claims it only while the runtime has a
    // drag component, the event is of a drag pointer kind and the script has the hover handler.
    if (!event || !isActive() || !isInputEnabled())
        return nullptr;
    IRuntime* rt = theRuntime();
    ISceneGNode* dragged = rt ? rt->getDragComponent() : nullptr;
    if (!dragged || !isDragPointerKind(event->kind()) || !(m_handlers & DragOverBit))
        return nullptr;
    reportDragOver(event, dragged);
    return this;
}

void IBehaviorDrop::reportDragOver(IEvent* event, ISceneGNode* dragged)
{
    static const NameAtom over = NameAtomTable::intern("OnDragOver");
    // The scope is a named local so that the event's handle lasts through the script call.
    const EventHandleScope eventHandle(event);
    CallMethod(over, {nodeValue(this), IVariant(eventHandle.handle()), nodeValue(dragged)});
}

// --- The drop area.

bool IBehaviorDrop::dropArea(FRect& area) const
{
    ISceneGNode* component = screenComponentAbove(this);
    if (!component)
        return false;
    area = shrinkByInsets(positionRectOf(component), m_insets);
    return true;
}

bool IBehaviorDrop::containsDesktopPoint(std::int32_t x, std::int32_t y) const
{
    FRect area;
    if (!dropArea(area))
        return false;
    // The component lookup cannot be null here, since dropArea has just succeeded with the same
    // one. The point is converted because the area is in position space, not desktop pixels.
    const FloatPoint p =
        desktopToPositionSpace(screenComponentAbove(this), static_cast<float>(x), static_cast<float>(y));
    // The half-open test keeps touching areas from both claiming a point: with left 0 and right
    // 100, x = 0 is inside and x = 100 is outside.
    return area.left <= p.x && p.x < area.right && area.top <= p.y && p.y < area.bottom;
}

std::int32_t IBehaviorDrop::dragCursor() const
{
    std::int32_t x = 0, y = 0;
    if (IRuntime* rt = theRuntime())
        rt->getLastPointerPosition(x, y);
    return containsDesktopPoint(x, y) ? 7 : 8;
}

// --- Commands.

bool IBehaviorDrop::takeCommand(ToolCommand& command)
{
    auto* drag = dynamic_cast<DragCommand*>(&command);
    if (!drag || drag->target != "DragCmd")
        return false;
    if (!m_accepted.empty() && !m_accepted.count(drag->commandText.std()))
        return false;
    // Applies to every stage, not just the drop. A command without an event has no pointer to test
    // and passes.
    if (!drag->constrained && drag->event && !containsDesktopPoint(drag->event->x(), drag->event->y()))
        return false;
    switch (drag->stage) {
    case DragStage::Dropped: {
        if (m_handlers & OwnNameBit) {
            const IVariant r =
                CallMethod(NameAtom(), {nodeValue(this), IVariant(drag->commandText), nodeValue(drag->sender)});
            // Only a non-null answer that converts to false refuses; a handler that returns
            // nothing accepts. The refusal comes before the answer fields are written, so the
            // command is left unanswered.
            if (!r.isNull() && !r.toBool())
                return false;
        }
        // The parent, not this behaviour, is named as the handler of the command.
        drag->setHandledBy(parent());
        drag->dropAction = m_action;
        drag->targetPath = m_parentPath;
        drag->snap = snapToCenter();
        return true;
    }
    case DragStage::Dragging: {
        if (!(m_handlers & DragOverBit))
            return false;
        IRuntime* rt = theRuntime();
        reportDragOver(drag->event, rt ? rt->getDragComponent() : nullptr);
        drag->setHandledBy(parent());
        return true;
    }
    case DragStage::Completed: {
        if (!(m_handlers & DropCompletedBit))
            return false;
        static const NameAtom completed = NameAtomTable::intern("OnDropCompleted");
        CallMethod(completed, {nodeValue(this), IVariant(drag->commandText), nodeValue(drag->sender)});
        drag->setHandledBy(parent());
        return true;
    }
    default:
        return false;
    }
}

// --- Properties.

void IBehaviorDrop::setAcceptDropItems(const TWString& text)
{
    // Built aside and swapped in at the end, so the old set stays whole until parsing is done. The
    // set sorts and drops duplicates: "b, a b" reads back as "a, b". Spaces separate too, so an
    // entry set this way cannot contain one.
    std::set<std::string> set;
    Tokenizer<TWString> tokens(text, TWString(" ,"), false);
    TWString token;
    while (!tokens.done()) {
        tokens.nextToken(token);
        if (!token.empty())
            set.insert(token.std());
    }
    m_accepted.swap(set);
}

TWString IBehaviorDrop::acceptDropItems() const
{
    std::string joined;
    for (const std::string& text : m_accepted) {
        if (!joined.empty())
            joined += ", ";
        joined += text;
    }
    return TWString(joined);
}

int IBehaviorDrop::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    if (!d)
        return 0;
    // The insets are tried first; a non-zero count means the descriptor belonged to them and is
    // already answered.
    if (const int n = getRectProperty(d, values, m_insets, RectPropertyIds::Insets))
        return n;
    switch (d->id()) {
    case PropId::AcceptDropItems:
        return values.addOne(d, IVariant(acceptDropItems()));
    case PropId::DropAction:
        return values.addOne(d, IVariant(m_action));
    case PropId::SnapToCenter:
        return values.addOne(d, IVariant(snapToCenter()));
    case PropId::ParentWhenDropped:
        return values.addOne(d, IVariant(m_parentPath));
    default:
        return ISceneGNode::GetProperty(d, values, flags);
    }
}

int IBehaviorDrop::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (cursor == end || !cursor->descriptor)
        return 0;
    if (const int n = setRectProperty(cursor, end, m_insets, RectPropertyIds::Insets)) {
        propertyChanged(PropId::Insets);
        return n;
    }
    // Bound before the cursor moves, so it still names the current entry after the increment. Each
    // case here steps past the one value it uses, while the base class receives the cursor
    // unmoved.
    const IVariant& value = cursor->value;
    switch (cursor->descriptor->id()) {
    case PropId::AcceptDropItems:
        ++cursor;
        setAcceptDropItems(value.toString());
        propertyChanged(PropId::AcceptDropItems);
        return 1;
    case PropId::DropAction:
        ++cursor;
        m_action = value.toInt();
        propertyChanged(PropId::DropAction);
        return 1;
    case PropId::SnapToCenter:
        ++cursor;
        setSnapToCenter(value.toBool());
        return 1;
    case PropId::ParentWhenDropped:
        ++cursor;
        m_parentPath = value.toString();
        propertyChanged(PropId::ParentWhenDropped);
        return 1;
    default:
        return ISceneGNode::SetProperty(cursor, end);
    }
}

bool IBehaviorDrop::GetPropertiesByName(VDictionary& values, bool all)
{
    getPropertiesByName(GetClassDescription()->properties(), values, all);
    return ISceneGNode::GetPropertiesByName(values, all);
}

bool IBehaviorDrop::SetPropertiesByName(const VDictionary& values)
{
    setPropertiesByName(GetClassDescription()->properties(), values);
    return ISceneGNode::SetPropertiesByName(values);
}

ISceneGNode* makeBehaviorDrop()
{
    return new IBehaviorDrop();
}

} // namespace TW
