#include "scenegraph/ISGCommand.h"

#include "scenegraph/MGroup.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/SceneServices.h"

#include <algorithm>
#include <array>

namespace TW {

namespace {

constexpr std::array<const char*, SGCommandKind::Count> kKindNames = {
    "SGGet", "SGAdd", "SGRemove", "SGMove", "SGCopy", "SGPaste", "SGRename", "SGSelect", "SGPropChange",
    "SGTransitionChange", "SGReference", "SGUnreference", "SGSetCell", "SGCanvasCoordsChanged",
    "SGPropChangeRequest", "SGSimpleCommand", "SGTL_EventControllerChange", "SGTL_EventChange",
};

SGNodeList withoutNullsAndRepeats(const SGNodeList& nodes)
{
    SGNodeList kept;
    kept.reserve(nodes.size());
    for (ISceneGNode* node : nodes)
        if (node && std::find(kept.begin(), kept.end(), node) == kept.end())
            kept.push_back(node);
    return kept;
}

SGNodeList without(SGNodeList nodes, const ISceneGNode* node)
{
    std::erase(nodes, node);
    return nodes;
}

// Lowest old index first within each parent, so that every node lands where it was.
void restorePlaces(const std::vector<SGNodePlace>& places)
{
    std::vector<SGNodePlace> ordered;
    for (const SGNodePlace& place : places)
        if (place.parent)
            ordered.push_back(place);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const SGNodePlace& a, const SGNodePlace& b) { return a.index < b.index; });
    for (const SGNodePlace& place : ordered)
        if (MGroup* parent = place.liveParent(); parent && place.nodeLive())
            parent->AddChild(place.node, place.index);
}

} // namespace

bool isSceneFile(ISceneFile* file)
{
    return file && file->fileGroup() && file->fileGroup()->GetClassID() == NodeClassId::IScene;
}

SGNodePlace SGNodePlace::of(ISceneGNode* node)
{
    SGNodePlace place;
    place.node = node;
    place.nodeHandle = NodeHandles::handleOf(node);
    place.parent = node->parent();
    if (place.parent) {
        place.index = place.parent->IndexOfChild(node);
        place.file = place.parent->GetFileBase();
        place.parentHandle = NodeHandles::handleOf(place.parent);
    }
    return place;
}

bool SGNodePlace::nodeLive() const
{
    return node && NodeHandles::resolve(nodeHandle) == node;
}

MGroup* SGNodePlace::liveParent() const
{
    return parent && NodeHandles::resolve(parentHandle) == parent ? parent : nullptr;
}

const char* sgCommandKindName(std::int32_t kind)
{
    if (kind < 0 || kind >= SGCommandKind::Count)
        return "";
    return kKindNames[static_cast<std::size_t>(kind)];
}

NameAtom sgChangedName()
{
    static const NameAtom name = atom("SGChanged");
    return name;
}

ISGCommand::ISGCommand(std::int32_t kind, ISceneFile* sceneGraph, const SGNodeList& nodes)
    : ACommand(TWString(sgCommandKindName(kind)), 0, 0), m_kind(kind), m_sceneGraph(sceneGraph),
      m_nodes(withoutNullsAndRepeats(nodes))
{
    m_handles.reserve(m_nodes.size());
    for (ISceneGNode* node : m_nodes)
        m_handles.push_back(NodeHandles::handleOf(node));
}

bool ISGCommand::isLive(const ISceneGNode* node) const
{
    for (std::size_t i = 0; i < m_nodes.size(); ++i)
        if (m_nodes[i] == node)
            return NodeHandles::resolve(m_handles[i]) == node;
    return false;
}

void ISGCommand::Execute()
{
    if (m_state == CommandState::Done)
        undo();
    else
        apply();
}

void ISGCommand::attachNodes(const SGNodeList& nodes)
{
    if (!m_sceneGraph || m_state == CommandState::Failed)
        return;
    for (ISceneGNode* node : nodes)
        if (isLive(node))
            node->AttachToScene(m_sceneGraph);
}

// --- Add.

ISGAddNodeCmd::ISGAddNodeCmd(const SGNodeList& nodes, ISceneFile* sceneGraph, MGroup* target, std::int32_t index,
                             bool attach)
    : ISGCommand(SGCommandKind::Add, sceneGraph, without(nodes, target)), m_target(target), m_index(index),
      m_attach(attach)
{
}

ISGAddNodeCmd::~ISGAddNodeCmd()
{
    for (ISceneGNode* node : m_owned)
        freeNode(node);
}

void ISGAddNodeCmd::apply()
{
    if (!m_target) {
        setState(CommandState::Failed);
        return;
    }
    m_owned.clear();
    m_added.clear();
    std::int32_t at = m_index;
    for (ISceneGNode* node : m_nodes) {
        if (!isLive(node) || !m_target->AddChild(node, at))
            continue;
        m_added.push_back(node);
        if (at != -1)
            ++at;
    }
    std::erase_if(m_added, [this](const ISceneGNode* node) { return !isLive(node); });
    setState(CommandState::Done);
    if (m_attach)
        attachNodes(m_added);
}

void ISGAddNodeCmd::undo()
{
    // Only what this command added and could take back is ours to delete.
    for (ISceneGNode* node : m_added)
        if (isLive(node) && m_target->RemoveChild(node, true))
            m_owned.push_back(node);
    m_added.clear();
    setState(CommandState::Undone);
}

// --- Move.

ISGMoveNodeCmd::ISGMoveNodeCmd(const SGNodeList& nodes, ISceneFile* sceneGraph, MGroup* target, std::int32_t index)
    : ISGCommand(SGCommandKind::Move, sceneGraph, nodes), m_target(target), m_index(index)
{
}

void ISGMoveNodeCmd::apply()
{
    const bool intoItself = m_target && std::any_of(m_nodes.begin(), m_nodes.end(), [this](const ISceneGNode* node) {
                                return isLive(node) && node->isAncestorOf(m_target);
                            });
    if (!m_target || intoItself || m_index < -1) {
        setState(CommandState::Failed);
        return;
    }
    m_places.clear();
    std::int32_t movedBefore = 0;
    for (ISceneGNode* node : m_nodes) {
        if (!isLive(node))
            continue;
        const SGNodePlace place = SGNodePlace::of(node);
        if (place.parent == m_target && m_index != -1 && place.index < m_index)
            ++movedBefore;
        m_places.push_back(place);
    }
    for (const SGNodePlace& place : m_places)
        if (place.parent)
            place.parent->RemoveChild(place.node, false);
    // The index counted the moved nodes of the target that stood before it.
    std::int32_t at = m_index == -1 ? -1 : m_index - movedBefore;
    for (const SGNodePlace& place : m_places) {
        if (!place.nodeLive())
            continue;
        if (!m_target->AddChild(place.node, at)) {
            // Never leave a node hanging nowhere.
            if (MGroup* parent = place.liveParent())
                parent->AddChild(place.node, place.index);
            continue;
        }
        if (at != -1)
            ++at;
    }
    std::erase_if(m_places, [](const SGNodePlace& place) { return !place.nodeLive(); });
    setState(CommandState::Done);
}

void ISGMoveNodeCmd::undo()
{
    for (const SGNodePlace& place : m_places)
        if (place.nodeLive())
            if (MGroup* holder = place.node->parent())
                holder->RemoveChild(place.node, false);
    restorePlaces(m_places);
    setState(CommandState::Undone);
}

// --- Remove.

ISGRemoveNodeCmd::ISGRemoveNodeCmd(const SGNodeList& nodes, ISceneFile* sceneGraph)
    : ISGCommand(SGCommandKind::Remove, sceneGraph, nodes)
{
}

ISGRemoveNodeCmd::~ISGRemoveNodeCmd()
{
    if (m_state != CommandState::Done)
        return;
    for (const SGNodePlace& place : m_places) {
        if (!place.nodeLive())
            continue;
        disposeNode(place.node, place.file);
    }
}

void ISGRemoveNodeCmd::apply()
{
    m_places.clear();
    for (ISceneGNode* node : m_nodes) {
        if (!isLive(node))
            continue;
        const SGNodePlace place = SGNodePlace::of(node);
        if (place.parent && place.parent->RemoveChild(node, true))
            m_places.push_back(place);
    }
    setState(CommandState::Done);
}

void ISGRemoveNodeCmd::undo()
{
    restorePlaces(m_places);
    SGNodeList restored;
    for (const SGNodePlace& place : m_places)
        restored.push_back(place.node);
    setState(CommandState::Undone);
    attachNodes(restored);
}

} // namespace TW
