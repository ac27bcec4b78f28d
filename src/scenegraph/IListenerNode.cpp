/*
 * Turns events, notifications and questions put to a listener into calls of script methods, and
 * turns the script's answers back into what the caller expects. Activation sets up a word of bits,
 * and the handlers of optional methods test their bit first, giving a default answer without
 * entering the script when it is clear. Button, enter and leave events have no bit; HandleEvent
 * filters them by the node's state and, for buttons and keys, by position.
 */
#include "scenegraph/IListenerNode.h"

#include "scenegraph/DebugTrace.h"
#include "scenegraph/ISceneGraph.h"
#include "scenegraph/IVisitor.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/SceneEvents.h"
#include "scenegraph/SceneServices.h"

namespace TW {

namespace {

// Both pointers are cleared first, so callers have defined values to pass on even when there is no
// runtime.
void mouseTargets(ISceneGNode*& target, ISceneGNode*& subTarget)
{
    target = subTarget = nullptr;
    if (ISceneRuntime* rt = sceneRuntime())
        rt->getMouseTargets(target, subTarget);
}

} // namespace

const ISceneGNodeClassDescription* IListenerNode::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::IListenerNode);
}

bool IListenerNode::onActiveTraversal(bool active)
{
    const bool result = ISceneGNode::onActiveTraversal(active);
    // Going inactive leaves the bits as they were; HandleEvent is then stopped by its isActive
    // test, not by them.
    if (!active)
        return result;
    // These bits stand as they are when there is no scene graph or script class to probe. With the
    // focus bit clear, focusChangeQuery answers true without a call.
    m_handlers = ~FocusChangeBit;
    auto* graph = dynamic_cast<ISceneGraph*>(GetFileBase());
    if (!graph || graph->scriptClass() == 0)
        return result;
    static const NameAtom focus = atom("OnFocusChange"), cursor = atom("OnSetCursor"),
                          browseOver = atom("OnBrowseOver"), message = atom("OnMessage");
    const std::pair<std::uint32_t, NameAtom> probes[] = {
        {FocusChangeBit, focus}, {SetCursorBit, cursor}, {BrowseOverBit, browseOver}, {MessageBit, message}};
    // For a script that has only OnMessage, the word starts as 0xFFFFFFDF, loses 0x10 and 0x04,
    // and ends as 0xFFFFFFCB.
    for (const auto& [bit, method] : probes) {
        if (HasMethod(method))
            m_handlers |= bit;
        else
            m_handlers &= ~bit;
    }
    return result;
}

void IListenerNode::accept(IVisitor& visitor)
{
    visitor.visitListenerNode(this);
}

IVariant IListenerNode::callWithEvent(NameAtom suffix, IEvent* event)
{
    ISceneGNode* target;
    ISceneGNode* subTarget;
    mouseTargets(target, subTarget);
    // This is a named local so that it lasts until CallMethod has returned; the script receives
    // the event only through its handle.
    const EventHandleScope eventHandle(event);
    return CallMethod(suffix, {nodeValue(this), IVariant(eventHandle.handle()), nodeValue(target), nodeValue(subTarget)});
}

ISceneGNode* IListenerNode::HandleEvent(IEvent* event)
{
    if (!event || !isActive() || !isInputEnabled())
        return nullptr;
    static const NameAtom button = atom("OnButton"), over = atom("OnBrowseOver"), enter = atom("OnBrowseEnter"),
                          leave = atom("OnBrowseLeave");
    switch (event->kind()) {
    case EventKind::ButtonDown:
    case EventKind::ButtonUp:
    case EventKind::Character:
    case EventKind::DoubleClick:
    case EventKind::DoubleClickUp: {
        ISceneRuntime* rt = sceneRuntime();
        const ISceneGNode* editControl = rt ? rt->getKeyEditControl() : nullptr;
        // Key 1 skips the position test, and so does any key when the parent is the runtime's key
        // edit control. The null test on the parent matters: a missing parent and a missing edit
        // control would otherwise compare equal and skip the test too.
        if (event->key() != 1 && (!parent() || parent() != editControl)) {
            // Keys and other buttons count only over the parent component.
            auto* component = dynamic_cast<IScreenComponent*>(parent());
            if (!component)
                return nullptr;
            const IRect r = component->desktopRect();
            // The right and bottom edges lie outside: with left 10 and right 20, x values 10 and
            // 19 count but 20 does not.
            if (!(event->x() >= r.left && event->x() < r.right && event->y() >= r.top && event->y() < r.bottom))
                return nullptr;
        }
        // Here the script's answer decides whether the event is taken; the browse cases below
        // ignore the answer and claim the event once the call is made.
        return callWithEvent(button, event).toBool() ? this : nullptr;
    }
    case EventKind::BrowseOver:
        if (!(m_handlers & BrowseOverBit))
            return nullptr;
        callWithEvent(over, event);
        return this;
    case EventKind::BrowseEnter:
    case EventKind::SubEnter:
        callWithEvent(enter, event);
        return this;
    case EventKind::BrowseLeave:
    case EventKind::SubLeave:
        callWithEvent(leave, event);
        return this;
    default:
        return nullptr;
    }
}

void IListenerNode::Dump(int indent)
{
    // A negative indent would become a huge size in the cast, so it counts as 0.
    const TWString pad(static_cast<std::size_t>(indent > 0 ? indent : 0), ' ');
    debugTracef("%s IListenerNode [%s] '%s' ", pad.c_str(), "", m_name.c_str());
}

int IListenerNode::QueryInterface(std::int32_t kind, void** out)
{
    // The pointer leaves as void*, so it must first be cast to the exact base asked for; with
    // several bases, each can sit at a different address within the object.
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

void IListenerNode::BubbleNotification(SceneNotification& notification)
{
    static const NameAtom message = atom("OnMessage");
    // When input is disabled or the bit is clear only the call is skipped; the notification still
    // ends here.
    if (isInputEnabled() && (m_handlers & MessageBit))
        CallMethod(message,
                   {nodeValue(this), IVariant(notification.name.c_str()), nodeValue(notification.sender),
                    IVariant(notification.count), notification.data});
    // The listener is where notifications of its component end.
    notification.continues = false;
}

bool IListenerNode::GetPropertiesByName(VDictionary& values, bool all)
{
    getPropertiesByName(GetClassDescription()->properties(), values, all);
    return ISceneGNode::GetPropertiesByName(values, all);
}

bool IListenerNode::SetPropertiesByName(const VDictionary& values)
{
    setPropertiesByName(GetClassDescription()->properties(), values);
    return ISceneGNode::SetPropertiesByName(values);
}

std::int32_t IListenerNode::cursorQuery()
{
    static const NameAtom method = atom("OnSetCursor");
    if (!(m_handlers & SetCursorBit))
        return 0;
    ISceneGNode* target;
    ISceneGNode* subTarget;
    mouseTargets(target, subTarget);
    return CallMethod(method, {nodeValue(this), nodeValue(target), nodeValue(subTarget)}).toInt();
}

bool IListenerNode::focusChangeQuery(bool gaining)
{
    static const NameAtom method = atom("OnFocusChange");
    if (!(m_handlers & FocusChangeBit))
        return true;
    return CallMethod(method, {nodeValue(this), IVariant(gaining)}).toBool();
}

bool IListenerNode::takeCommand(ToolCommand& command)
{
    static const NameAtom method = atom("OnCommand");
    // Activation sets this bit without probing for the method, so this test stops commands only
    // while the word is still 0.
    if (!(m_handlers & CommandBit))
        return false;
    const IVariant r = CallMethod(method, {nodeValue(this), IVariant(command.getTarget()), nodeValue(command.sender)});
    // A null answer counts as not taken and is never converted to a truth value.
    return !r.isNull() && r.toBool();
}

ISceneGNode* makeListenerNode()
{
    return new IListenerNode();
}

} // namespace TW
