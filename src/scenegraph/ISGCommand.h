#pragma once
// The edit commands of a scene graph's tree: add nodes to a group, move nodes to
// another group or position, remove nodes, put nodes into list-box cells, and
// drop nodes from node-reference lists. A scene-graph manager builds each over a
// copy of the caller's selection and executes it once. Executing a command
// again reverses it; reversing a remove needs the removed nodes alive, which
// they are until the command is deleted.
//
// A group that is full disposes of its oldest children as others come in, which
// may be nodes a command holds: commands know their nodes by handle as well and
// go on with the ones that live.
#include "foundation/NameAtom.h"
#include "scenegraph/ACommand.h"
#include "scenegraph/ISGSelection.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace TW {

class ISceneFile;
class ISceneGNode;
class MGroup;

// The kinds of scene-graph commands; a command's name is its kind's name.
namespace SGCommandKind {
inline constexpr std::int32_t Get = 0;
inline constexpr std::int32_t Add = 1;
inline constexpr std::int32_t Remove = 2;
inline constexpr std::int32_t Move = 3;
inline constexpr std::int32_t Copy = 4;
inline constexpr std::int32_t Paste = 5;
inline constexpr std::int32_t Rename = 6;
inline constexpr std::int32_t Select = 7;
inline constexpr std::int32_t PropChange = 8;
inline constexpr std::int32_t TransitionChange = 9;
inline constexpr std::int32_t Reference = 10;
inline constexpr std::int32_t Unreference = 11;
inline constexpr std::int32_t SetCell = 12;
inline constexpr std::int32_t CanvasCoordsChanged = 13;
inline constexpr std::int32_t PropChangeRequest = 14;
inline constexpr std::int32_t SimpleCommand = 15;
inline constexpr std::int32_t EventControllerChange = 16;
inline constexpr std::int32_t EventChange = 17;
inline constexpr std::int32_t Count = 18;
} // namespace SGCommandKind

// "SGAdd" and the others; empty for a kind outside the table.
const char* sgCommandKindName(std::int32_t kind);
// The notification a manager sends after each command it ran.
NameAtom sgChangedName();

using SGNodeList = std::vector<ISceneGNode*>;

// True for a file that is a scene: scenes delete removed nodes after the frame.
bool isSceneFile(ISceneFile* file);

// The name without its last "_" and digits suffix: Box_12 gives Box, a_1_2 gives
// a_1, _5 the empty text; Box_, Box12 and 12 stay as they are.
TWString stripNumericSuffix(const TWString& name);
// When a direct child of the target has the node's name, the node is renamed to
// the first of base_1 .. base_999 (base: the name without its numeric suffix)
// that no child has; when all are taken it keeps its name.
void makeUniqueChildName(ISceneGNode* node, MGroup* target);

class ISGCommand : public ACommand {
public:
    // Keeps a copy of the selection (see ISGSelection's copy).
    ISGCommand(std::int32_t kind, ISceneFile* sceneGraph, const ISGSelection& selection);

    virtual NameAtom getNotificationName() const { return sgChangedName(); }
    // Applies the change (new or reversed), else reverses it.
    void Execute() override;
    // The label prefix, then the one node's name, or the count and " Objects".
    void getDescription(bool undo, TWString& out) const override;

    std::int32_t kind() const { return m_kind; }
    ISceneFile* sceneGraph() const { return m_sceneGraph; }
    const ISGSelection& selection() const { return m_selection; }
    const SGNodeList& nodes() const { return m_selection.nodes(); }

protected:
    // Each sets the state it ends in.
    virtual void apply() = 0;
    virtual void undo() = 0;
    virtual const char* labelPrefix(bool undo) const = 0;
    // Registers every live selected node that stands in a tree with the
    // command's scene graph (nothing without one or after a failure).
    void attachNodes();
    // For every live selected node: a proto reference leaves the node-reference
    // lists of the "Shortcuts" group; a node with a resid gives up its subtree's
    // resids to its scene (else its file).
    void detachNodes();
    // False for a node deleted since the command was made (or not one of its own).
    bool isLive(const ISceneGNode* node) const;
    // Drops the node from the selection (and from the nodes known by handle).
    void dropFromSelection(const ISceneGNode* node);

    std::int32_t m_kind;
    ISceneFile* m_sceneGraph;
    ISGSelection m_selection;

private:
    std::vector<std::pair<const ISceneGNode*, std::uint32_t>> m_handles;
};

// Where a node was before a command took it out, so that reversing can put it back.
struct SGNodePlace {
    ISceneGNode* node = nullptr;
    MGroup* parent = nullptr;
    std::int32_t index = -1;
    // The parent's file when the node left it (for disposing of it).
    ISceneFile* file = nullptr;
    // A sequence's hold count, or the node's end time, or -1.
    std::int32_t hold = -1;
    // The list-box cell it was shown in.
    std::int32_t row = -1;
    std::int32_t column = -1;
    // Node handles of the node and the parent: either may be deleted meanwhile.
    std::uint32_t nodeHandle = 0;
    std::uint32_t parentHandle = 0;

    bool nodeLive() const;
    // The parent, while it lives.
    MGroup* liveParent() const;

    // Where the node is now.
    static SGNodePlace of(ISceneGNode* node);
};

class ISGAddNodeCmd : public ISGCommand {
public:
    // The target is dropped from the selection. Index -1 appends.
    ISGAddNodeCmd(const ISGSelection& selection, ISceneFile* sceneGraph, MGroup* target, std::int32_t index,
                  bool uniqueNames, bool attach);
    // Nodes taken out again by reversing belong to the command and go with it.
    ~ISGAddNodeCmd() override;

    // Applying inserts the nodes in order from the index on (renamed first with
    // unique names; a node the target refuses is skipped and takes no place); a
    // sequence target holds each node as long as its end time. Fails without a
    // target or while the selection holds it.

    MGroup* target() const { return m_target; }
    std::int32_t index() const { return m_index; }
    bool uniqueNames() const { return m_uniqueNames; }
    bool attaches() const { return m_attach; }

private:
    void apply() override;
    void undo() override;
    const char* labelPrefix(bool) const override { return "Add '"; }

    MGroup* m_target;
    std::int32_t m_index;
    bool m_uniqueNames;
    bool m_attach;
    SGNodeList m_added;
    SGNodeList m_owned;
};

class ISGMoveNodeCmd : public ISGCommand {
public:
    // Index -1 appends.
    ISGMoveNodeCmd(const ISGSelection& selection, ISceneFile* sceneGraph, MGroup* target, std::int32_t index);

    // Applying fails, changing nothing, without a target, for an index below -1
    // or when the target is one of the nodes or lies below one. Node k of the
    // records goes to index + k, less C when it was a child of the target before
    // that position (C: the number of such records); global references to the
    // moved subtrees that no longer resolve are pointed at their nodes again.

    MGroup* target() const { return m_target; }
    std::int32_t index() const { return m_index; }

private:
    void apply() override;
    void undo() override;
    const char* labelPrefix(bool undo) const override { return undo ? "Move back to '" : "Move '"; }
    void insertIntoTarget();
    void retargetGlobalRefs();

    MGroup* m_target;
    std::int32_t m_index;
    std::vector<SGNodePlace> m_places;
    // Global reference ids and the nodes they named.
    std::vector<std::pair<std::int32_t, std::uint32_t>> m_globalRefs;
};

class ISGRemoveNodeCmd : public ISGCommand {
public:
    // The scene graph itself and its "Contents", "ViewGroup" and "Shortcuts"
    // groups are dropped from the selection: they are never removed.
    ISGRemoveNodeCmd(const ISGSelection& selection, ISceneFile* sceneGraph);
    // The removed nodes are disposed of with the command unless it was reversed:
    // a scene deletes them after the frame, anything else at once.
    ~ISGRemoveNodeCmd() override;

    // Applying takes every node that has a parent out of it, unregistering its resid.

private:
    void apply() override;
    void undo() override;
    const char* labelPrefix(bool) const override { return "Remove '"; }

    std::vector<SGNodePlace> m_places;
};

class ISGSetCellCmd : public ISGCommand {
public:
    // The list box is an IListBoxCells.
    ISGSetCellCmd(const ISGSelection& selection, ISceneFile* sceneGraph, ISceneGNode* listBox, std::int32_t row,
                  std::int32_t column);

    // The list box is first dropped from the selection. Applying puts each node
    // into the cell; only the nodes the list box takes are recorded.
    void Execute() override;

    ISceneGNode* listBox() const { return m_listBox; }

private:
    void apply() override;
    void undo() override;
    const char* labelPrefix(bool) const override { return "Set Cell '"; }

    ISceneGNode* m_listBox;
    std::int32_t m_row;
    std::int32_t m_column;
    std::vector<SGNodePlace> m_places;
};

class ISGUnreferenceCmd : public ISGCommand {
public:
    // Pairs of (node, node-reference list); the label counts the pairs.
    ISGUnreferenceCmd(const ISGSelection& selection, ISceneFile* sceneGraph);

    // Applying drops each node from its list; reversing lists it again.

private:
    void apply() override;
    void undo() override;
    const char* labelPrefix(bool) const override { return "RemoveRef '"; }
};

} // namespace TW
