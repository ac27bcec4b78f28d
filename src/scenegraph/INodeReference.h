#pragma once
// The node-reference list node (class 30): an invisible node that lists other
// nodes of its file without owning them. Scenes keep them in their "Shortcuts"
// group as named shortcuts: an activity gives each an asset-bag name and, when
// asked for, a key, which it passes on to the proto references it lists. Its
// flags also make it a supervisor-controlled unit (a sub-key) of the key asset
// file it is written with.
//
// Stored after the node part: the flags (compact), the count, then each listed
// node's class id (a byte) and resid (compact); a resid of 0 is dropped on
// reading. Listed nodes are known by node handle, so a node deleted meanwhile
// simply leaves the list.
#include "scenegraph/EditServices.h"
#include "scenegraph/ISceneGNode.h"
#include "scenegraph/ViewServices.h"

#include <cstdint>
#include <vector>

namespace TW {

class INodeReference : public ISceneGNode, public INodeReferenceList, public INodeReferenceFlags {
public:
    // nflags bits (the others are INodeReferenceFlags'): 0x1 also reads as AutoSaveGame.
    static constexpr std::uint32_t kSupervisorControlled = 0x1;

    explicit INodeReference(const char* name = nullptr);
    // The node part, the flags and the same listed nodes.
    INodeReference(const INodeReference& other);
    INodeReference& operator=(const INodeReference&) = delete;
    ~INodeReference() override;

    // --- Node operations.
    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    ISceneGNode* Clone() const override;
    // A supervisor-controlled node is registered as a sub-key of the key asset
    // file being written (with its asset-bag and key needs); the node's strings
    // as any node's.
    void registerStrings(INodeRecordFile& file) override;
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
    bool GetPropertiesByName(VDictionary& values, bool all) override;
    bool SetPropertiesByName(const VDictionary& values) override;

    // --- The list.
    bool addNode(ISceneGNode* node) override;
    bool removeNode(ISceneGNode* node) override;
    bool containsNode(const ISceneGNode* node) const override;
    // The live listed nodes, in order.
    std::vector<ISceneGNode*> nodes() const;
    std::uint32_t nodeReferenceFlags() const override { return m_nflags; }
    std::uint32_t nflags() const { return m_nflags; }
    void setNflags(std::uint32_t flags) { m_nflags = flags; }

    // Every listed proto reference, in order, takes the project (none for the
    // empty name), the asset bag only when this node needs one, the key only
    // when it needs one. A proto reference class that keeps none of these is
    // not built yet.
    void retargetProtoRefs(NameAtom project, NameAtom assetBag, NameAtom key, bool reload);

private:
    void setFlag(std::uint32_t bit, bool on);

    std::vector<std::uint32_t> m_nodes; // node handles
    std::uint32_t m_nflags = kSupervisorControlled;
};

// The node factory's maker of class 30.
ISceneGNode* makeNodeReference();

} // namespace TW
