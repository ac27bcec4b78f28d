#pragma once
// What the scene-graph manager's commands ask of node classes that keep nodes
// in their own way: node-reference lists (the shortcuts of a scene) and list
// boxes. The node classes implement them; the commands reach them from a node
// with a dynamic cast, and a node that does not implement one is a class not
// built yet.
#include "foundation/NameAtom.h"

#include <cstdint>

namespace TW {

class ISceneGNode;

// A node that lists other nodes of its file without owning them.
class INodeReferenceList {
public:
    virtual ~INodeReferenceList() = default;
    // Appends the node unless it is listed; true when appended.
    virtual bool addNode(ISceneGNode* node) = 0;
    // True when the node was listed (it is not any more).
    virtual bool removeNode(ISceneGNode* node) = 0;
    virtual bool containsNode(const ISceneGNode* node) const = 0;
};

// A list box that shows nodes in its cells.
class IListBoxCells {
public:
    virtual ~IListBoxCells() = default;
    // The cell that shows the node; -1 and -1 when none.
    virtual void getCellOf(const ISceneGNode* node, std::int32_t& row, std::int32_t& column) = 0;
    // Puts the node into the cell; false when the list box does not take it.
    virtual bool setCell(std::int32_t row, std::int32_t column, ISceneGNode* node) = 0;
};

// A proto reference re-pointed at run time (by a shortcut or a script): each
// given (non-null) name replaces its own; with reload it links the new content now.
class IProtoRefProperties {
public:
    virtual ~IProtoRefProperties() = default;
    virtual void SetProperties(NameAtom project, NameAtom assetBag, NameAtom key, bool reload) = 0;
};

} // namespace TW
