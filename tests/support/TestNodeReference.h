/*
 * Keeps an ordered list of node pointers in which addNode lets each node stand once. The nodes are
 * only pointed to: neither removal nor the end of the list deletes them.
 */
#pragma once
// A node-reference list for tests (class INodeReference): the nodes it lists, in order.
#include "scenegraph/EditServices.h"
#include "scenegraph/ISceneGNode.h"

#include <algorithm>
#include <vector>

namespace SceneTest {
using namespace TW;

class TestNodeReference : public ISceneGNode, public INodeReferenceList {
public:
    explicit TestNodeReference(const char* name = "Shortcut") : ISceneGNode(name) { }
    TestNodeReference(const TestNodeReference&) = default;
    const ISceneGNodeClassDescription* GetClassDescription() const override
    {
        return &nodeClassDescription(NodeClass::INodeReference);
    }
    // The copy lists the same nodes as the original, not clones of them.
    ISceneGNode* Clone() const override { return new TestNodeReference(*this); }
    bool addNode(ISceneGNode* node) override
    {
        // Null and a node already listed are refused and leave the order as it was.
        if (!node || containsNode(node))
            return false;
        listed.push_back(node);
        return true;
    }
    // True just when the node was listed.
    bool removeNode(ISceneGNode* node) override { return std::erase(listed, node) != 0; }
    bool containsNode(const ISceneGNode* node) const override
    {
        return std::find(listed.begin(), listed.end(), node) != listed.end();
    }

    std::vector<ISceneGNode*> listed;
};

} // namespace SceneTest
