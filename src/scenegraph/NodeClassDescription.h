#pragma once
// One static description per node class: its name, its class id (the number
// stored in scene-graph files), the factory that makes a fresh node, its base, a
// category, the classes it may hold as children and its properties. The
// descriptions are built once, on first use, and live until the process ends.
#include "scenegraph/PropertyDescriptor.h"

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

namespace TW {

class ISceneGNode;
class NodeClassTable;

// Makes a fresh node of one class; the caller owns it.
using NodeFactory = ISceneGNode* (*)();

// The number of class-id slots; also the value that ends a child-class list.
inline constexpr std::int32_t kNodeClassSlots = 87;

namespace NodeCategory {
inline constexpr std::int32_t ScreenComponent = 0;
inline constexpr std::int32_t Joint = 1;
inline constexpr std::int32_t PaletteOrSetter = 2;
inline constexpr std::int32_t Timing = 3; // switches, sequences, timelines
inline constexpr std::int32_t Visual = 4;
inline constexpr std::int32_t Behavior = 5;
inline constexpr std::int32_t Window = 6;
inline constexpr std::int32_t File = 7; // scene graph, scene, asset bag
inline constexpr std::int32_t Audio = 10;
inline constexpr std::int32_t Group = 11;
inline constexpr std::int32_t Node = 12;
inline constexpr std::int32_t Factory = 13; // motion
inline constexpr std::int32_t LayoutFrame = 15;
inline constexpr std::int32_t DataGrid = 16;
inline constexpr std::int32_t Script = 17; // scripts and methods

// Where a command travelling up the parent chain is taken: screen components and
// windows (9 has no class but counts with them).
inline bool isScreenCategory(std::int32_t category)
{
    return category == ScreenComponent || category == Window || category == 9;
}
} // namespace NodeCategory

// The class ids; AShapeNode, AVisual and AVisualRect share 37.
namespace NodeClassId {
#define TW_NODE_CLASS(key, text, id, ...) inline constexpr std::int32_t key = id;
#include "scenegraph/NodeClassTable.inc"
#undef TW_NODE_CLASS
} // namespace NodeClassId

// The described classes, in the order their descriptions are built.
enum class NodeClass {
#define TW_NODE_CLASS(key, ...) key,
#include "scenegraph/NodeClassTable.inc"
#undef TW_NODE_CLASS
};
inline constexpr std::size_t kNodeClassCount = 61;

class IClassDescription {
public:
    IClassDescription(const char* name, std::int32_t classId, NodeFactory factory, const IClassDescription* parent,
                      PropertyList properties);
    virtual ~IClassDescription() = default;
    IClassDescription(const IClassDescription&) = delete;
    IClassDescription& operator=(const IClassDescription&) = delete;

    const char* name() const { return m_name; }
    std::int32_t classId() const { return m_classId; }
    NodeFactory factory() const { return m_factory.load(std::memory_order_acquire); }
    void setFactory(NodeFactory factory) { m_factory.store(factory, std::memory_order_release); }
    // Documents the class tree; nothing follows it.
    const IClassDescription* parent() const { return m_parent; }
    // The next description of the global list.
    const IClassDescription* next() const { return m_next; }
    // Every property of the class, those of its bases included.
    PropertyList properties() const { return m_properties; }
    // A new node from the factory, or null without one.
    ISceneGNode* createInstance() const;

private:
    friend class NodeClassTable;

    const char* m_name;
    std::int32_t m_classId;
    std::atomic<NodeFactory> m_factory;
    const IClassDescription* m_parent;
    const IClassDescription* m_next = nullptr;
    PropertyList m_properties;
};

class ISceneGNodeClassDescription : public IClassDescription {
public:
    // childClasses: ended by kNodeClassSlots, or null for a class without children.
    ISceneGNodeClassDescription(const char* name, const ISceneGNodeClassDescription* parent, NodeFactory factory,
                                std::int32_t category, std::int32_t classId, const std::int32_t* childClasses,
                                PropertyList properties, bool abstract = false);

    std::int32_t category() const { return m_category; }
    // The raw list, terminator included; null for a class without children.
    const std::int32_t* childClasses() const { return m_childClasses; }
    // The ids before the terminator.
    std::span<const std::int32_t> childClassIds() const;
    // True when the id stands in the child-class list before the terminator.
    bool canContainClass(std::int32_t classId) const;
    // A base that never gets a factory of its own.
    bool isAbstract() const { return m_abstract; }
    const ISceneGNodeClassDescription* parentDescription() const
    {
        return static_cast<const ISceneGNodeClassDescription*>(parent());
    }
    // The global list holds node class descriptions only.
    const ISceneGNodeClassDescription* nextDescription() const
    {
        return static_cast<const ISceneGNodeClassDescription*>(next());
    }

private:
    std::int32_t m_category;
    const std::int32_t* m_childClasses;
    bool m_abstract;
};

// The head of the global description list: the last one built (IDataGridNode),
// whose next leads back to the first (IScene).
const ISceneGNodeClassDescription* nodeClassDescriptionList();

const ISceneGNodeClassDescription& nodeClassDescription(NodeClass key);

// By class name as registered ("MGroup", "TW::UIWindow"); null when unknown.
const ISceneGNodeClassDescription* findNodeClassDescription(std::string_view className);

// Attaches the function that makes nodes of a class; false (and nothing changes)
// for an abstract class. Called by the libraries that implement the classes,
// before the node factory makes the first node.
[[nodiscard]] bool setNodeFactory(NodeClass key, NodeFactory factory);
// The same, returning the factory attached before (install with ScopedInstall,
// binding the class: ScopedInstall<NodeFactory>(nodeFactorySlot(key), factory)).
NodeFactory installNodeFactory(NodeClass key, NodeFactory factory);
// The setter of one class's factory, for ScopedInstall.
inline auto nodeFactorySlot(NodeClass key)
{
    return [key](NodeFactory factory) { return installNodeFactory(key, factory); };
}

} // namespace TW
