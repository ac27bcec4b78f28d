#include "visuals/DragCommand.h"

#include "scenegraph/ISceneGNode.h"
#include "scenegraph/MBehavior.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/NodeClassDescription.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/SceneEvents.h"
#include "visuals/MSizeMove.h"

namespace TW {

namespace {

const TWString& dragCmdText()
{
    static const TWString text("DragCmd");
    return text;
}

} // namespace

DragCommand::DragCommand(const TWString& text, ISceneGNode* dragged, std::int32_t s, IEvent* e, bool c)
    : ToolCommand(dragCmdText(), dragged), commandText(text), stage(s), event(e), constrained(c)
{
}

void DragCommand::setHandledBy(ISceneGNode* node)
{
    word1 = 1;
    word2 = node ? static_cast<std::int32_t>(NodeHandles::handleOf(node)) : 0;
}

ISceneGNode* DragCommand::resultNode() const
{
    return word2 ? NodeHandles::resolve(static_cast<std::uint32_t>(word2)) : nullptr;
}

bool offerCommandToBehaviours(MGroup& group, ToolCommand& command)
{
    // By handle: a behaviour may change the children while it takes the command.
    std::vector<std::uint32_t> behaviours;
    for (ISceneGNode* child : group.children())
        if (isBehaviorNode(child))
            behaviours.push_back(NodeHandles::handleOf(child));
    const std::uint32_t self = NodeHandles::handleOf(&group);
    for (std::uint32_t h : behaviours) {
        if (!NodeHandles::resolve(self))
            return false; // the group went, and its behaviours with it
        ISceneGNode* child = NodeHandles::resolve(h);
        void* out = nullptr;
        if (!child || !group.ContainsChild(child) || child->QueryInterface(QueryKind::CommandTarget, &out) != 0 || !out)
            continue;
        if (static_cast<ICommandTarget*>(out)->takeCommand(command))
            return true;
    }
    return false;
}

bool deliverComponentCommand(ISceneGNode* component, ToolCommand& command)
{
    if (!component)
        return false;
    if (auto* entry = dynamic_cast<IComponentCommandEntry*>(component))
        return entry->deliverCommand(command);
    const std::uint32_t handle = NodeHandles::handleOf(component);
    if (MGroup* group = component->asGroup(); group && offerCommandToBehaviours(*group, command))
        return true;
    if (!NodeHandles::resolve(handle))
        return false; // a behaviour deleted the component
    static const NameAtom onCommand = NameAtomTable::intern("OnCommand");
    const IVariant r = component->CallMethod(
        onCommand, {nodeValue(component), IVariant(command.getTarget()), nodeValue(command.sender)});
    return !r.isNull() && r.toBool();
}

bool isDragPointerKind(std::int32_t kind)
{
    return kind == EventKind::BrowseOver || kind == EventKind::BrowseEnter || kind == EventKind::BrowseLeave ||
        kind == EventKind::SubEnter || kind == EventKind::SubLeave;
}

bool isScreenComponent(ISceneGNode* node)
{
    void* out = nullptr;
    return node && node->QueryInterface(QueryKind::ScreenComponent, &out) == 0;
}

ISceneGNode* screenComponentAbove(const ISceneGNode* node)
{
    return node ? node->getParentScreenComponent(false) : nullptr;
}

AffineTransform2D positionSpaceToDesktop(const ISceneGNode* node)
{
    if (!node)
        return AffineTransform2D();
    const AffineTransform2D world = node->worldTransform();
    // A scene's contents reach the desktop through its view (window, scrolling form and
    // proxy), not through their parents: the top group under the root was last laid out
    // with the whole way, and what its own chain lacks, everything below it lacks too.
    const ISceneGNode* top = node;
    while (top->parent() && top->parent()->parent())
        top = top->parent();
    const auto* group = top->parent() ? dynamic_cast<const MGroup*>(top) : nullptr;
    // Never laid out (or laid out at the desktop's origin): its chain is all there is.
    if (!group || group->cachedTransform().isIdentity())
        return world;
    AffineTransform2D toRoot = top->worldTransform();
    if (!toRoot.invert())
        return world;
    return group->cachedTransform() * toRoot * world;
}

FloatPoint desktopToPositionSpace(const ISceneGNode* node, float x, float y)
{
    FloatPoint out{x, y};
    if (!node)
        return out;
    AffineTransform2D t = positionSpaceToDesktop(node);
    if (t.invert())
        t.transformPoint(out, FloatPoint{x, y});
    return out;
}

FloatPoint convertBetweenSpaces(const ISceneGNode* from, const ISceneGNode* to, FloatPoint p)
{
    // Child space of a group: its position space's followed by its own local transform.
    auto childToDesktop = [](const ISceneGNode* g) {
        if (!g)
            return AffineTransform2D();
        AffineTransform2D t = positionSpaceToDesktop(g);
        if (const MGroup* group = const_cast<ISceneGNode*>(g)->asGroup())
            t = t * group->GetLocalTransform();
        return t;
    };
    FloatPoint desktop;
    childToDesktop(from).transformPoint(desktop, p);
    AffineTransform2D back = childToDesktop(to);
    FloatPoint out = desktop;
    if (back.invert())
        back.transformPoint(out, desktop);
    return out;
}

FRect shrinkByInsets(const FRect& rect, const FRect& insets)
{
    FRect r{rect.left + insets.left, rect.top + insets.top, rect.right - insets.right, rect.bottom - insets.bottom};
    if (r.right < r.left)
        r.right = r.left;
    if (r.bottom < r.top)
        r.bottom = r.top;
    return r;
}

FRect positionRectOf(ISceneGNode* node)
{
    if (MSizeMove* sm = querySizeMove(node))
        return sm->getRect(0);
    return FRect();
}

} // namespace TW
