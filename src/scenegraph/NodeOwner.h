#pragma once
#include <memory>

namespace TW {

class ISceneGNode;
class ISceneFile;

// Freeing nodes. A node is freed in one way only: by NodeOwner, which holds a node
// outside any tree (made and not yet placed, removed, waiting for deletion) and
// frees it when it ends. A node freed must have left its parent.
struct NodeFree {
    void operator()(ISceneGNode* node) const;
};
using NodeOwner = std::unique_ptr<ISceneGNode, NodeFree>;
// Frees the node now.
inline void freeNode(ISceneGNode* node)
{
    NodeOwner owned(node);
}
// The rule for a node removed from a tree of the file: a scene takes it and frees it
// after the frame; otherwise it is freed now (one of no file first gives up its resid).
void disposeNode(ISceneGNode* node, ISceneFile* file);

} // namespace TW
