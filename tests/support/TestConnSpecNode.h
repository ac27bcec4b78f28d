#pragma once
// A node of the pin-connections class (74) for tests, as far as files go: after
// its node part it stores a ConnSpec list. The guard makes it the class's node
// for its own life.
#include "foundation/ScopedInstall.h"
#include "scenegraph/ConnSpec.h"
#include "scenegraph/ISceneGNode.h"

namespace SceneTest {
using namespace TW;

class TestConnSpecNode : public ISceneGNode {
public:
    explicit TestConnSpecNode(const char* name = nullptr) : ISceneGNode(name) { }
    TestConnSpecNode(const TestConnSpecNode&) = default;
    const ISceneGNodeClassDescription* GetClassDescription() const override
    {
        return &nodeClassDescription(NodeClass::IPinConnectionsNode);
    }
    ISceneGNode* Clone() const override { return new TestConnSpecNode(*this); }
    void Write(INodeRecordFile& file, Storage& storage) override
    {
        ISceneGNode::Write(file, storage);
        writeConnSpecList(file, storage, specs);
    }
    void Read(INodeRecordFile& file, Storage& storage) override
    {
        ISceneGNode::Read(file, storage);
        specs.clear();
        readConnSpecList(file, storage, specs);
    }
    void registerStrings(INodeRecordFile& file) override
    {
        ISceneGNode::registerStrings(file);
        registerConnSpecStrings(file, specs);
    }

    ConnSpecList specs;
};

inline ISceneGNode* makeTestConnSpecNode()
{
    return new TestConnSpecNode();
}

class TestConnSpecNodeClass {
    ScopedInstall<NodeFactory> m_install{nodeFactorySlot(NodeClass::IPinConnectionsNode), &makeTestConnSpecNode};
};

} // namespace SceneTest
