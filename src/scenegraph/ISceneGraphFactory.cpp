/*
 * Turns a numeric class id into a live node in two stages. First, the constructor registers the
 * class descriptions and gives each non-abstract one without a factory a function that builds it,
 * either a real class or a placeholder. Later, CreateNode asks the description for an instance
 * once, stores it in the slot of that id and clones it for the caller. The prototype lookups read
 * the same slots and a name index beside them, so they find just what CreateNode has already
 * stored.
 */
#include "scenegraph/ISceneGraphFactory.h"

#include "foundation/IException.h"
#include "scenegraph/FileBase.h"
#include "scenegraph/IAssetBag.h"
#include "scenegraph/IClassNode.h"
#include "scenegraph/IDataFileNode.h"
#include "scenegraph/IDataTable.h"
#include "scenegraph/INodeReference.h"
#include "scenegraph/IPinConnectionsNode.h"
#include "scenegraph/IProtoRef.h"
#include "scenegraph/IScene.h"
#include "scenegraph/IScript.h"
#include "scenegraph/IListenerNode.h"
#include "scenegraph/IViewNodeProxy.h"
#include "scenegraph/NodeClassRegistry.h"
#include "scenegraph/PlaceholderNodes.h"

#include <utility>

namespace TW {

namespace {

ISceneGNode* makeGroup()
{
    return new MGroup();
}

ISceneGNode* makeClassNode()
{
    return new IClassNode();
}

ISceneGNode* makeFileBase()
{
    return new FileBase();
}

ISceneGNode* makeScene()
{
    return new IScene();
}

// A NodeFactory is called without arguments, so the class key is baked in as a template parameter:
// one function per class.
template <std::size_t Key>
ISceneGNode* makePlaceholderOf()
{
    return makePlaceholder(&nodeClassDescription(static_cast<NodeClass>(Key)));
}

template <std::size_t... Keys>
constexpr std::array<NodeFactory, kNodeClassCount> placeholderFactories(std::index_sequence<Keys...>)
{
    return {&makePlaceholderOf<Keys>...};
}

constexpr auto kPlaceholderFactories = placeholderFactories(std::make_index_sequence<kNodeClassCount>());

// The first factory attached wins, so a repeated call changes nothing and a factory set elsewhere
// beforehand is kept.
void attachIfMissing(NodeClass key, NodeFactory factory)
{
    const ISceneGNodeClassDescription& d = nodeClassDescription(key);
    if (!d.isAbstract() && !d.factory())
        (void)setNodeFactory(key, factory);
}

} // namespace

void registerSceneGraphNodeFactories()
{
    attachIfMissing(NodeClass::IAssetBag, &makeAssetBagNode);
    attachIfMissing(NodeClass::MGroup, &makeGroup);
    attachIfMissing(NodeClass::IClassNode, &makeClassNode);
    attachIfMissing(NodeClass::FileBase, &makeFileBase);
    attachIfMissing(NodeClass::IScene, &makeScene);
    attachIfMissing(NodeClass::INodeReference, &makeNodeReference);
    attachIfMissing(NodeClass::IScript, &makeScriptNode);
    attachIfMissing(NodeClass::IMethod, &makeMethodNode);
    attachIfMissing(NodeClass::IPinConnectionsNode, &makePinConnectionsNode);
    attachIfMissing(NodeClass::IViewNodeProxy, &makeViewNodeProxy);
    attachIfMissing(NodeClass::IProtoRef, &makeProtoRef);
    attachIfMissing(NodeClass::IProtoNode, &makeProtoNode);
    attachIfMissing(NodeClass::IPropSetterNode, &makePropSetterNode);
    attachIfMissing(NodeClass::IDataTable, &makeDataTable);
    attachIfMissing(NodeClass::IDataFileNode, &makeDataFileNode);
    attachIfMissing(NodeClass::IListenerNode, &makeListenerNode);
    // Must stay last: placeholders take whatever is still empty, and run earlier they would block
    // the real factories above.
    for (std::size_t key = 0; key < kNodeClassCount; ++key)
        attachIfMissing(static_cast<NodeClass>(key), kPlaceholderFactories[key]);
}

ISceneGraphFactory::ISceneGraphFactory()
{
    NodeClassRegistry::registerAll();
    registerSceneGraphNodeFactories();
}

ISceneGraphFactory::~ISceneGraphFactory()
{
    // The name index holds plain pointers to nodes the slots own, so it is emptied before they are
    // deleted.
    m_prototypesByName.clear();
    for (auto& prototype : m_prototypes)
        prototype.reset();
}

ISceneGNode* ISceneGraphFactory::CreateNode(std::int32_t classId, const char* name)
{
    // The unsigned cast lets one comparison reject both ends: -1 becomes 4294967295, far above the
    // slot count.
    if (static_cast<std::uint32_t>(classId) >= static_cast<std::uint32_t>(kNodeClassSlots))
        throw IException(kInvalidNodeTypeCode, "ISceneGraphFactory::CreateNode() passed invalid node type");
    NodeOwner& slot = m_prototypes[static_cast<std::size_t>(classId)];
    if (!slot) {
        const ISceneGNodeClassDescription* d = NodeClassRegistry::descriptionById(classId);
        if (!d)
            return nullptr;
        slot.reset(d->createInstance());
        // The slot stays empty after a failure, so the next call for this id tries again.
        if (!slot)
            return nullptr;
        m_prototypesByName[TWString(slot->GetClassDescription()->name())] = slot.get();
    }
    // The caller gets the clone; the prototype stays in its slot, so renaming the node leaves
    // later clones unaffected.
    ISceneGNode* node = slot->Clone();
    if (node && name)
        node->SetName(TWString(name));
    return node;
}

MGroup* ISceneGraphFactory::CreateMGroup(const char* name)
{
    ISceneGNode* node = CreateNode(NodeClassId::MGroup, name);
    return node ? node->asGroup() : nullptr;
}

const ISceneGNode* ISceneGraphFactory::prototype(std::int32_t classId) const
{
    // An id out of range answers null here, where CreateNode throws.
    if (classId < 0 || classId >= kNodeClassSlots)
        return nullptr;
    return m_prototypes[static_cast<std::size_t>(classId)].get();
}

const ISceneGNode* ISceneGraphFactory::prototype(const TWString& className) const
{
    // Uses find because operator[] would insert a null entry for an unknown name.
    auto it = m_prototypesByName.find(className);
    return it == m_prototypesByName.end() ? nullptr : it->second;
}

} // namespace TW
