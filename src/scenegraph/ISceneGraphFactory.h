#pragma once
// Makes nodes by class id. It keeps one prototype per class, made on the
// class's first node, and every node is a clone of that prototype. The runtime
// owns exactly one; it is used by the thread that runs the scenes.
#include "foundation/TWString.h"
#include "scenegraph/NodeClassDescription.h"
#include "scenegraph/NodeOwner.h"
#include "scenegraph/PropertyRecords.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>

namespace TW {

class ISceneFile;
class ISceneGNode;
class ISceneGraph;
class ISGMgr;
class ISceneSGMgr;
class MGroup;

// The code and text of CreateNode for a class id outside 0 to 86.
inline constexpr int kInvalidNodeTypeCode = 5120;

class ISceneGraphFactory {
public:
    // Registers every class description and its properties, and attaches the
    // factories of the classes this library makes to the classes that have none.
    ISceneGraphFactory();
    virtual ~ISceneGraphFactory();
    ISceneGraphFactory(const ISceneGraphFactory&) = delete;
    ISceneGraphFactory& operator=(const ISceneGraphFactory&) = delete;

    // A new node of the class, owned by the caller; null for an id without a
    // class description or a class that cannot be made. Throws IException 5120
    // for an id outside 0 to 86. A name is set (and announced) when given.
    ISceneGNode* CreateNode(std::int32_t classId, const char* name = nullptr);

    MGroup* CreateMGroup(const char* name = nullptr);
    ISceneGNode* CreateICanvasNode(const char* name = nullptr) { return CreateNode(NodeClassId::ICanvasNode, name); }
    ISceneGNode* CreateIPause(const char* name = nullptr) { return CreateNode(NodeClassId::IPause, name); }
    ISceneGNode* CreateIProtoNode(const char* name = nullptr) { return CreateNode(NodeClassId::IProtoNode, name); }
    ISceneGNode* CreateUIScreenComponent(const char* name = nullptr)
    {
        return CreateNode(NodeClassId::UIScreenComponent, name);
    }
    ISceneGNode* CreateISequence(const char* name = nullptr) { return CreateNode(NodeClassId::ISequence, name); }
    ISceneGNode* CreateISimpleShape2d(const char* name = nullptr)
    {
        return CreateNode(NodeClassId::ISimpleShape2d, name);
    }
    ISceneGNode* CreateISwitchNode(const char* name = nullptr) { return CreateNode(NodeClassId::ISwitchNode, name); }
    ISceneGNode* CreateIVisualText(const char* name = nullptr) { return CreateNode(NodeClassId::IVisualText, name); }

    // A new manager for a scene (and the logoff scene and the system overlay),
    // and a plain one for other files; neither has its scene yet.
    std::unique_ptr<ISceneSGMgr> CreateSGMgr();
    std::unique_ptr<ISGMgr> CreateBaseSGMgr();
    // The right manager for the graph (a scene's for a scene), already owning it.
    std::unique_ptr<ISGMgr> CreateManagerFor(ISceneGraph* graph);

    // The prototype of a class id or class name; null until its first node.
    const ISceneGNode* prototype(std::int32_t classId) const;
    const ISceneGNode* prototype(const TWString& className) const;
    const FontDesc& defaultFont() const { return m_defaultFont; }

private:
    std::array<NodeOwner, kNodeClassSlots> m_prototypes;
    std::map<TWString, ISceneGNode*> m_prototypesByName;
    FontDesc m_defaultFont;
};

// Attaches the node factories of this library (groups, class nodes, and the
// placeholders of classes built elsewhere) to every class that has none yet.
// The node factory's constructor calls it; it may be called again.
void registerSceneGraphNodeFactories();

} // namespace TW
