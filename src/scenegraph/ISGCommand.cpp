/*
 * Undoable edit commands on a scene graph: adding, moving and removing nodes, placing them in
 * list-box cells, and dropping them from reference lists. Execute in the base toggles between
 * apply and undo by the command's state, so one entry point serves first run, undo and redo. Nodes
 * are remembered as a pointer plus a node handle, and the handle is asked before the pointer is
 * used, because a node may be destroyed while the command waits. Before changing the tree, the
 * moving, removing and cell commands record where nodes stood, and undo puts them back from those
 * records. After a change, attachNodes and detachNodes bring the file's registrations in line.
 */
#include "scenegraph/ISGCommand.h"

#include "scenegraph/EditServices.h"
#include "scenegraph/ISceneGraph.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/PlaceholderNodes.h"
#include "scenegraph/SceneGraphNames.h"
#include "scenegraph/SceneServices.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>

namespace TW {

namespace {

// Indexed directly by the command kind, so the order must follow the SGCommandKind values. A
// missing entry would still compile and leave a null pointer at the end.
constexpr std::array<const char*, SGCommandKind::Count> kKindNames = {
    "SGGet",
    "SGAdd",
    "SGRemove",
    "SGMove",
    "SGCopy",
    "SGPaste",
    "SGRename",
    "SGSelect",
    "SGPropChange",
    "SGTransitionChange",
    "SGReference",
    "SGUnreference",
    "SGSetCell",
    "SGCanvasCoordsChanged",
    "SGPropChangeRequest",
    "SGSimpleCommand",
    "SGTL_EventControllerChange",
    "SGTL_EventChange",
};

// The unique-name search gives up after this many candidates.
constexpr int kMaxUniqueSuffix = 999;

bool isSequence(const ISceneGNode* node)
{
    return node && node->GetClassID() == NodeClassId::ISequence;
}

// A sequence's hold counts; null for a group that is no sequence, or a sequence
// class that keeps none (not built yet: it plays nothing, so nothing is held).
ISequenceHoldCounts* holdCountsOf(MGroup* group)
{
    return isSequence(group) ? dynamic_cast<ISequenceHoldCounts*>(group) : nullptr;
}

// Drops the fraction and clamps to the 32-bit range, since casting an out-of-range double is
// undefined: 2.9 gives 2, 1e12 gives the maximum.
std::int32_t holdFromTime(double time)
{
    // Written as a negated comparison so that NaN, for which every ordering test is false, also
    // ends at the minimum instead of reaching the cast.
    if (!(time > -2147483648.0))
        return std::numeric_limits<std::int32_t>::min();
    if (time >= 2147483647.0)
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(time);
}

IListBoxCells& cellsOf(ISceneGNode* listBox)
{
    auto* cells = dynamic_cast<IListBoxCells*>(listBox);
    if (!cells)
        throwNotBuilt(listBox->GetClassDescription()->name(), "list-box cells");
    return *cells;
}

// Lowest old index first within each parent, so that every node lands where it was.
void restorePlaces(const std::vector<SGNodePlace>& places)
{
    std::vector<SGNodePlace> ordered;
    for (const SGNodePlace& place : places)
        if (place.parent)
            ordered.push_back(place);
    // With B (1) and D (3) gone from A B C D, putting D back first would ask for index 3 in a list
    // of two. B at 1, then D at 3, restores the row. Sorting across parents is harmless, as only
    // the order within one parent matters.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const SGNodePlace& a, const SGNodePlace& b) { return a.index < b.index; });
    // A node that has a parent by now is left where it is, so callers must take nodes out of their
    // current holder first.
    for (const SGNodePlace& place : ordered)
        if (MGroup* parent = place.liveParent(); parent && place.nodeLive() && !place.node->parent())
            parent->AddChild(place.node, place.index);
}

bool hasChildNamed(const MGroup* group, NameAtom name)
{
    return group->IndexOfChildNamed(name) >= 0;
}

} // namespace

// Decided by the class of the file's root group, not by the type of the file object; a null file
// or one without a group gives false.
bool isSceneFile(ISceneFile* file)
{
    return file && file->fileGroup() && file->fileGroup()->GetClassID() == NodeClassId::IScene;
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

// Cuts a trailing underscore and number: "Box_12" becomes "Box", while "Box12", "Box_" and "12"
// come back unchanged.
TWString stripNumericSuffix(const TWString& name)
{
    const std::string_view text = name.view();
    std::size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[text.size() - 1 - digits])))
        ++digits;
    // The all-digits test must come before the character lookup: with no character left in front
    // of the digits, the unsigned index would wrap around.
    if (digits == 0 || digits == text.size() || text[text.size() - 1 - digits] != '_')
        return name;
    return TWString(text.substr(0, text.size() - 1 - digits));
}

// Renames the node only when the target already has a child of that name. The old number is
// stripped first, so a clashing "Box_2" tries "Box_1", "Box_2", "Box_3" and not "Box_2_1". If all
// candidates are taken, the node keeps its duplicate name.
void makeUniqueChildName(ISceneGNode* node, MGroup* target)
{
    if (!node || !target || !hasChildNamed(target, node->name()))
        return;
    const TWString base = stripNumericSuffix(node->name().text());
    for (int n = 1; n <= kMaxUniqueSuffix; ++n) {
        TWString candidate = base;
        candidate += '_';
        candidate += TWString(std::to_string(n));
        const NameAtom name = NameAtomTable::intern(candidate);
        if (!hasChildNamed(target, name)) {
            node->SetName(name);
            return;
        }
    }
}

// --- Places.

SGNodePlace SGNodePlace::of(ISceneGNode* node)
{
    // The node must not be null. Without a parent, the index, file and parent handle keep their
    // defaults, and such a place is skipped when places are restored.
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
    // Compares addresses only and never follows the stored pointer, which may dangle. The handle
    // has to resolve to this very node, so another object at the same address does not pass.
    return node && NodeHandles::resolve(nodeHandle) == node;
}

MGroup* SGNodePlace::liveParent() const
{
    return parent && NodeHandles::resolve(parentHandle) == parent ? parent : nullptr;
}

// --- The base.

ISGCommand::ISGCommand(std::int32_t kind, ISceneFile* sceneGraph, const ISGSelection& selection)
    : ACommand(TWString(sgCommandKindName(kind)), 0, 0), m_kind(kind), m_sceneGraph(sceneGraph), m_selection(selection)
{
    // Handles are taken once, while the selected nodes still exist. A node that was not in the
    // selection at this point counts as not live later on.
    m_handles.reserve(m_selection.size());
    for (ISceneGNode* node : m_selection.nodes())
        m_handles.emplace_back(node, NodeHandles::handleOf(node));
}

bool ISGCommand::isLive(const ISceneGNode* node) const
{
    for (const auto& [known, handle] : m_handles)
        if (known == node)
            return NodeHandles::resolve(handle) == node;
    return false;
}

void ISGCommand::dropFromSelection(const ISceneGNode* node)
{
    // Loops because the selection may list the same node more than once, for example in several
    // pairs.
    while (m_selection.containsNode(node))
        m_selection.removeNode(const_cast<ISceneGNode*>(node));
}

void ISGCommand::Execute()
{
    // Only a Done command is undone. From any other state, Undone and Failed included, the command
    // is applied, which makes this the redo and the retry as well.
    if (m_state == CommandState::Done)
        undo();
    else
        apply();
}

void ISGCommand::getDescription(bool undo, TWString& out) const
{
    out = labelPrefix(undo);
    // A single node is shown by name, otherwise a count is shown: "3 Objects". A pair selection
    // that does not label its pairs always reads "0 Objects", whatever its size.
    const bool namesOne = (!m_selection.isPairForm() || m_selection.labelsPairs()) && m_selection.size() == 1;
    if (namesOne) {
        out += m_selection.first()->name().text();
    } else {
        const std::size_t count = m_selection.isPairForm() && !m_selection.labelsPairs() ? 0 : m_selection.size();
        out += TWString(std::to_string(count));
        out += " Objects";
    }
    out += '\'';
}

void ISGCommand::attachNodes()
{
    if (!m_sceneGraph || m_state == CommandState::Failed)
        return;
    // A node left outside the tree does not join the file: nothing would free it there.
    for (ISceneGNode* node : m_selection.nodes())
        if (isLive(node) && node->parent())
            node->AttachToScene(m_sceneGraph);
}

void ISGCommand::detachNodes()
{
    if (!m_sceneGraph || m_state == CommandState::Failed)
        return;
    auto* graph = dynamic_cast<ISceneGraph*>(m_sceneGraph);
    MGroup* shortcuts = graph ? graph->GetShortcutsGroup() : nullptr;
    for (ISceneGNode* node : m_selection.nodes()) {
        if (!isLive(node))
            continue;
        // Prototype references may also be listed in the shortcut groups; they are taken out of
        // those lists so that no shortcut keeps pointing at a node that has left the tree.
        if (shortcuts && node->GetClassID() == NodeClassId::IProtoRef)
            for (ISceneGNode* shortcut : shortcuts->children())
                if (auto* list = dynamic_cast<INodeReferenceList*>(shortcut))
                    list->removeNode(node);
        if (node->resid() == 0)
            continue;
        // The scene the node was attached to comes first; the file found through the node itself
        // is the fallback.
        ISceneFile* file = node->ownerScene() ? node->ownerScene() : node->GetFileBase();
        node->UnregisterResIDs(file);
    }
}

// --- Add.

ISGAddNodeCmd::ISGAddNodeCmd(const ISGSelection& selection, ISceneFile* sceneGraph, MGroup* target, std::int32_t index,
                             bool uniqueNames, bool attach)
    : ISGCommand(SGCommandKind::Add, sceneGraph, selection), m_target(target), m_index(index),
      m_uniqueNames(uniqueNames), m_attach(attach)
{
    // A group cannot become its own child. The target is taken out here, and apply still fails if
    // the selection contains it.
    m_selection.removeNode(target);
}

ISGAddNodeCmd::~ISGAddNodeCmd()
{
    // Filled by undo and emptied by the next apply: between the two the nodes hang in no tree and
    // belong to this command.
    for (ISceneGNode* node : m_owned)
        freeNode(node);
}

void ISGAddNodeCmd::apply()
{
    if (!m_target || m_selection.containsNode(m_target)) {
        setState(CommandState::Failed);
        return;
    }
    m_owned.clear();
    m_added.clear();
    ISequenceHoldCounts* holds = holdCountsOf(m_target);
    std::int32_t at = m_index;
    for (ISceneGNode* node : m_selection.nodes()) {
        if (!isLive(node))
            continue;
        if (m_uniqueNames)
            makeUniqueChildName(node, m_target);
        if (!m_target->AddChild(node, at))
            continue;
        m_added.push_back(node);
        if (holds) {
            const double end = node->GetEndTime();
            if (end != 0.0)
                holds->setHoldCount(at, holdFromTime(end));
        }
        // Keeps the selection's order: index 2 with three nodes fills 2, 3 and 4. A refused node
        // uses up no position, and -1 stays -1 so that each node is appended.
        if (at != -1)
            ++at;
    }
    std::erase_if(m_added, [this](const ISceneGNode* node) { return !isLive(node); });
    setState(CommandState::Done);
    if (!m_attach || !m_sceneGraph)
        return;
    // Only what now stands in the target joins its file: a refused node may
    // belong to another tree.
    for (ISceneGNode* node : m_added)
        if (isLive(node) && node->parent() == m_target)
            node->AttachToScene(m_sceneGraph);
}

void ISGAddNodeCmd::undo()
{
    // Only what this command added and could take back is ours to delete.
    for (ISceneGNode* node : m_added)
        if (isLive(node) && m_target->RemoveChild(node, true))
            m_owned.push_back(node);
    m_added.clear();
    detachNodes();
    setState(CommandState::Undone);
}

// --- Move.

ISGMoveNodeCmd::ISGMoveNodeCmd(const ISGSelection& selection, ISceneFile* sceneGraph, MGroup* target,
                               std::int32_t index)
    : ISGCommand(SGCommandKind::Move, sceneGraph, selection), m_target(target), m_index(index)
{
}

void ISGMoveNodeCmd::apply()
{
    // Moving a group into itself or into its own descendant would cut the subtree off in a loop.
    // An index of -1 is allowed and means the end.
    if (!m_target || m_index < -1 || m_selection.containsNodeOrAncestor(m_target)) {
        setState(CommandState::Failed);
        return;
    }
    m_places.clear();
    m_globalRefs.clear();
    for (ISceneGNode* node : m_selection.nodes()) {
        if (!isLive(node))
            continue;
        SGNodePlace place = SGNodePlace::of(node);
        // Read while the node is still in place, since the hold count is looked up by child index.
        // Outside a sequence the node's end time stands in, ready for a target that is a sequence.
        if (ISequenceHoldCounts* holds = holdCountsOf(place.parent))
            place.hold = holds->getHoldCount(place.index);
        else if (place.parent)
            place.hold = holdFromTime(node->GetEndTime());
        m_places.push_back(place);
    }
    // Collects the global ids of the moved nodes and all their descendants before anything is
    // detached, so that each id can be pointed at its node again after the move.
    if (auto* graph = dynamic_cast<ISceneGraph*>(m_sceneGraph); graph && !graph->globalNodes().empty()) {
        for (const SGNodePlace& place : m_places) {
            std::vector<ISceneGNode*> pending{place.node};
            while (!pending.empty()) {
                ISceneGNode* node = pending.back();
                pending.pop_back();
                std::int32_t id = 0;
                if (graph->globalNodes().idOf(node, id))
                    m_globalRefs.emplace_back(id, NodeHandles::handleOf(node));
                if (MGroup* group = node->asGroup())
                    pending.insert(pending.end(), group->children().rbegin(), group->children().rend());
            }
        }
    }
    // All nodes leave before the first one is inserted; the index arithmetic in insertIntoTarget
    // relies on this.
    for (const SGNodePlace& place : m_places)
        if (place.parent)
            place.parent->RemoveChild(place.node, false);
    insertIntoTarget();
    retargetGlobalRefs();
    std::erase_if(m_places, [](const SGNodePlace& place) { return !place.nodeLive(); });
    setState(CommandState::Done);
}

void ISGMoveNodeCmd::insertIntoTarget()
{
    // The target index counts children before the removal, so nodes taken from in front of it
    // shift it down. Moving A and B of A B C D to index 3 gives a count of 2: A goes to 3+0-2=1, B
    // to 3+1-2=2, and the result is C A B D.
    const auto movedFromBefore = [this](std::size_t k) {
        const SGNodePlace& place = m_places[k];
        return place.parent == m_target && place.index < m_index + static_cast<std::int32_t>(k);
    };
    std::int32_t before = 0;
    if (m_index != -1)
        for (std::size_t k = 0; k < m_places.size(); ++k)
            if (movedFromBefore(k))
                ++before;
    ISequenceHoldCounts* holds = holdCountsOf(m_target);
    for (std::size_t k = 0; k < m_places.size(); ++k) {
        const SGNodePlace& place = m_places[k];
        if (!place.nodeLive())
            continue;
        std::int32_t at = -1;
        if (m_index != -1) {
            at = m_index + static_cast<std::int32_t>(k) - (movedFromBefore(k) ? before : 0);
            // The count may exceed the records' own position: the node then goes
            // first rather than to the end or nowhere.
            at = std::max(at, 0);
        }
        if (!m_target->AddChild(place.node, at)) {
            // Never leave a node hanging nowhere.
            if (MGroup* parent = place.liveParent(); parent && place.nodeLive() && !place.node->parent())
                parent->AddChild(place.node, place.index);
            continue;
        }
        if (holds && place.hold != -1)
            holds->setHoldCount(at, place.hold);
    }
}

void ISGMoveNodeCmd::retargetGlobalRefs()
{
    auto* graph = dynamic_cast<ISceneGraph*>(m_sceneGraph);
    if (!graph)
        return;
    for (const auto& [id, handle] : m_globalRefs)
        if (ISceneGNode* node = NodeHandles::resolve(handle))
            graph->globalNodes().retargetById(id, node);
}

void ISGMoveNodeCmd::undo()
{
    // Every node is taken out first, because restorePlaces passes over nodes that still have a
    // parent. Attaching and retargeting come last, when the nodes stand in their old places.
    for (const SGNodePlace& place : m_places)
        if (place.nodeLive())
            if (MGroup* holder = place.node->parent())
                holder->RemoveChild(place.node, false);
    detachNodes();
    restorePlaces(m_places);
    setState(CommandState::Undone);
    attachNodes();
    retargetGlobalRefs();
}

// --- Remove.

ISGRemoveNodeCmd::ISGRemoveNodeCmd(const ISGSelection& selection, ISceneFile* sceneGraph)
    : ISGCommand(SGCommandKind::Remove, sceneGraph, selection)
{
    if (!sceneGraph)
        return;
    // The file's own structural groups can never be removed by this command, even when they were
    // selected.
    dropFromSelection(sceneGraph->fileGroup());
    dropFromSelection(sceneGraph->contentsGroup());
    if (auto* graph = dynamic_cast<ISceneGraph*>(sceneGraph)) {
        dropFromSelection(graph->FindChild(1, sgNames().Contents));
        dropFromSelection(graph->GetViewGroup());
        dropFromSelection(graph->GetShortcutsGroup());
    }
}

ISGRemoveNodeCmd::~ISGRemoveNodeCmd()
{
    // Only in the Done state does the command own the removed nodes. After an undo they belong to
    // the tree again, and a node that has found a new parent is left alone too.
    if (m_state != CommandState::Done)
        return;
    for (const SGNodePlace& place : m_places)
        if (place.nodeLive() && !place.node->parent())
            disposeNode(place.node, place.file);
}

void ISGRemoveNodeCmd::apply()
{
    m_places.clear();
    // Every place is taken before the first removal: siblings removed together
    // come back in their order.
    std::vector<SGNodePlace> places;
    for (ISceneGNode* node : m_selection.nodes()) {
        if (!isLive(node))
            continue;
        SGNodePlace place = SGNodePlace::of(node);
        if (!place.parent)
            continue;
        ISequenceHoldCounts* holds = holdCountsOf(place.parent);
        place.hold = holds ? holds->getHoldCount(place.index) : 0;
        places.push_back(place);
    }
    // Only nodes their parent really gave up are recorded, so undo and the destructor leave
    // refused ones untouched.
    for (const SGNodePlace& place : places)
        if (place.parent->RemoveChild(place.node, true))
            m_places.push_back(place);
    setState(CommandState::Done);
    detachNodes();
}

void ISGRemoveNodeCmd::undo()
{
    restorePlaces(m_places);
    setState(CommandState::Undone);
    // Has to follow the restoring, as attachNodes ignores nodes without a parent.
    attachNodes();
}

// --- Set cell.

ISGSetCellCmd::ISGSetCellCmd(const ISGSelection& selection, ISceneFile* sceneGraph, ISceneGNode* listBox,
                             std::int32_t row, std::int32_t column)
    : ISGCommand(SGCommandKind::SetCell, sceneGraph, selection), m_listBox(listBox), m_row(row), m_column(column)
{
}

void ISGSetCellCmd::Execute()
{
    // Keeps the list box from being put into one of its own cells; done on every run, before
    // either direction.
    dropFromSelection(m_listBox);
    ISGCommand::Execute();
}

void ISGSetCellCmd::apply()
{
    if (!m_listBox) {
        setState(CommandState::Failed);
        return;
    }
    IListBoxCells& cells = cellsOf(m_listBox);
    m_places.clear();
    for (ISceneGNode* node : m_selection.nodes()) {
        if (!isLive(node))
            continue;
        // The old place is recorded before setCell changes the node's parent. For a node coming
        // from a list box the row and column are noted as well, since undo returns it by cell and
        // not by child index.
        SGNodePlace place = SGNodePlace::of(node);
        if (place.parent && place.parent->GetClassID() == NodeClassId::UIListBox)
            if (auto* shown = dynamic_cast<IListBoxCells*>(place.parent))
                shown->getCellOf(node, place.row, place.column);
        if (cells.setCell(m_row, m_column, node))
            m_places.push_back(place);
    }
    setState(CommandState::Done);
    attachNodes();
}

void ISGSetCellCmd::undo()
{
    for (ISceneGNode* node : m_selection.nodes())
        if (isLive(node))
            if (MGroup* holder = node->parent())
                holder->RemoveChild(node, true);
    detachNodes();
    for (const SGNodePlace& place : m_places) {
        MGroup* parent = place.liveParent();
        if (!parent || !place.nodeLive() || place.node->parent())
            continue;
        // A known cell means the old parent was a list box; otherwise the node goes back to its
        // old child index. Nodes that had no parent before stay outside the tree.
        if (place.row != -1 && place.column != -1)
            cellsOf(parent).setCell(place.row, place.column, place.node);
        else
            parent->AddChild(place.node, place.index);
    }
    m_places.clear();
    setState(CommandState::Undone);
    attachNodes();
}

// --- Unreference.

ISGUnreferenceCmd::ISGUnreferenceCmd(const ISGSelection& selection, ISceneFile* sceneGraph)
    : ISGCommand(SGCommandKind::Unreference, sceneGraph, selection)
{
    // The selection is read as pairs of a node and the list that refers to it, and the label
    // counts or names those pairs.
    m_selection.setPairForm(true);
    m_selection.setLabelPairs(true);
}

void ISGUnreferenceCmd::apply()
{
    // Only the list entry goes; the node itself stays in the tree. A holder that is no reference
    // list is passed over.
    m_selection.forEachPair(
        [](ISceneGNode* node, ISceneGNode* holder) {
            if (auto* list = dynamic_cast<INodeReferenceList*>(holder))
                list->removeNode(node);
            return true;
        },
        false);
    setState(CommandState::Done);
}

void ISGUnreferenceCmd::undo()
{
    m_selection.forEachPair(
        [](ISceneGNode* node, ISceneGNode* holder) {
            // The containment check keeps a node from being listed twice when the list already has
            // it again.
            if (auto* list = dynamic_cast<INodeReferenceList*>(holder); list && !list->containsNode(node))
                list->addNode(node);
            return true;
        },
        false);
    setState(CommandState::Undone);
}

} // namespace TW
