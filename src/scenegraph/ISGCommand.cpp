#include "scenegraph/ISGCommand.h"

#include "scenegraph/MGroup.h"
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
        place.parent->AddChild(place.node, place.index);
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
    place.parent = node->parent();
    if (place.parent) {
        place.index = place.parent->IndexOfChild(node);
        place.file = place.parent->GetFileBase();
    }
    return place;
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
        node->AttachToScene(m_sceneGraph);
}

// --- Add.

ISGAddNodeCmd::ISGAddNodeCmd(const SGNodeList& nodes, ISceneFile* sceneGraph, MGroup* target, std::int32_t index,
                             bool attach)
    : ISGCommand(SGCommandKind::Add, sceneGraph, nodes), m_target(target), m_index(index), m_attach(attach)
{
    std::erase(m_nodes, static_cast<ISceneGNode*>(target));
}

ISGAddNodeCmd::~ISGAddNodeCmd()
{
    for (ISceneGNode* node : m_owned)
        delete node;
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
        if (!m_target->AddChild(node, at))
            continue;
        m_added.push_back(node);
        if (at != -1)
            ++at;
    }
    setState(CommandState::Done);
    if (m_attach)
        attachNodes(m_added);
}

void ISGAddNodeCmd::undo()
{
    // Only what this command added and could take back is ours to delete.
    for (ISceneGNode* node : m_added)
        if (m_target->RemoveChild(node, true))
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
                                return node->isAncestorOf(m_target);
                            });
    if (!m_target || intoItself || m_index < -1) {
        setState(CommandState::Failed);
        return;
    }
    m_places.clear();
    std::int32_t movedBefore = 0;
    for (ISceneGNode* node : m_nodes) {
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
        if (!m_target->AddChild(place.node, at)) {
            // Never leave a node hanging nowhere.
            if (place.parent)
                place.parent->AddChild(place.node, place.index);
            continue;
        }
        if (at != -1)
            ++at;
    }
    setState(CommandState::Done);
}

void ISGMoveNodeCmd::undo()
{
    for (const SGNodePlace& place : m_places)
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
        if (isSceneFile(place.file)) {
            place.file->DeleteNode(place.node);
            continue;
        }
        if (!place.file)
            place.node->rebindResID(0);
        delete place.node;
    }
}

void ISGRemoveNodeCmd::apply()
{
    m_places.clear();
    for (ISceneGNode* node : m_nodes) {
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
