#pragma once
// Commands that change the shape of a scene graph's tree: add nodes to a group,
// move nodes to a group or position, remove nodes. A scene-graph manager builds
// them over a copy of the given node list and executes each once. Executing a
// command again undoes it; undoing a remove needs the removed nodes alive, which
// they are until the command is deleted.
#include "foundation/NameAtom.h"
#include "scenegraph/ACommand.h"

#include <cstdint>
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

class ISGCommand : public ACommand {
public:
    // Keeps the nodes in order, without nulls and repeats.
    ISGCommand(std::int32_t kind, ISceneFile* sceneGraph, const SGNodeList& nodes);

    virtual NameAtom getNotificationName() const { return sgChangedName(); }
    // Applies the change unless it is done, which undoes it.
    void Execute() override;

    std::int32_t kind() const { return m_kind; }
    ISceneFile* sceneGraph() const { return m_sceneGraph; }
    const SGNodeList& nodes() const { return m_nodes; }

protected:
    // Each sets the state it ends in.
    virtual void apply() = 0;
    virtual void undo() = 0;
    // Registers the nodes with the command's scene graph (nothing without one).
    void attachNodes(const SGNodeList& nodes);
    // False for a node of the list that has been deleted since the command was
    // made: a group that is full disposes of its oldest children as others come
    // in, which may be nodes this command holds.
    bool isLive(const ISceneGNode* node) const;

    std::int32_t m_kind;
    ISceneFile* m_sceneGraph;
    SGNodeList m_nodes;
    std::vector<std::uint32_t> m_handles; // of m_nodes, by position
};

// Where a moved or removed node was, so that undoing can put it back.
struct SGNodePlace {
    ISceneGNode* node = nullptr;
    MGroup* parent = nullptr;
    std::int32_t index = -1;
    // The parent's file when the node left it (for disposing of it).
    ISceneFile* file = nullptr;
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
    // The target is never among the nodes added to it. Index -1 appends.
    ISGAddNodeCmd(const SGNodeList& nodes, ISceneFile* sceneGraph, MGroup* target, std::int32_t index, bool attach);
    // Nodes taken out again by undoing belong to the command and go with it.
    ~ISGAddNodeCmd() override;

    // Applying inserts the nodes in order from the index on; a node the target
    // refuses (it already has a parent) is skipped. Fails without a target.

    MGroup* target() const { return m_target; }
    std::int32_t index() const { return m_index; }
    bool attaches() const { return m_attach; }

private:
    void apply() override;
    void undo() override;

    MGroup* m_target;
    std::int32_t m_index;
    bool m_attach;
    SGNodeList m_added;
    SGNodeList m_owned;
};

class ISGMoveNodeCmd : public ISGCommand {
public:
    // Index -1 appends; otherwise the nodes go, in order, before the child that
    // was at the index before the move.
    ISGMoveNodeCmd(const SGNodeList& nodes, ISceneFile* sceneGraph, MGroup* target, std::int32_t index);

    // Applying fails, changing nothing, without a target or when the target is
    // one of the nodes or lies below one.

    MGroup* target() const { return m_target; }
    std::int32_t index() const { return m_index; }

private:
    void apply() override;
    void undo() override;

    MGroup* m_target;
    std::int32_t m_index;
    std::vector<SGNodePlace> m_places;
};

class ISGRemoveNodeCmd : public ISGCommand {
public:
    ISGRemoveNodeCmd(const SGNodeList& nodes, ISceneFile* sceneGraph);
    // The removed nodes are disposed of with the command unless it was undone:
    // a scene deletes them after the frame, anything else at once.
    ~ISGRemoveNodeCmd() override;

    // Applying takes every node that has a parent out of it, unregistering its resid.

private:
    void apply() override;
    void undo() override;

    std::vector<SGNodePlace> m_places;
};

} // namespace TW
