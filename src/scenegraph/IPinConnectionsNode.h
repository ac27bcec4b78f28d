#pragma once
// The pin-connections node (class 74): an invisible node that owns a list of
// ConnSpecs and keeps their pin connections alive while it is active.
// Activation connects every ConnSpec (one live connection per expansion that
// connects, owned by the manager of the node's file); deactivation disconnects
// them all, whatever their flags. Scripts replace the list through
// InitialConnections (the in-process value form of ConnSpec lists).
//
// Stored after the node part: the ConnSpec list (a compact signed count, at most
// 255, then the ConnSpecs).
#include "foundation/CountedBody.h"
#include "scenegraph/ConnSpec.h"
#include "scenegraph/ISceneGNode.h"

#include <vector>

namespace TW {

class IPinConnection;

class IPinConnectionsNode : public ISceneGNode {
public:
    explicit IPinConnectionsNode(const char* name = nullptr);
    // The node part and a copy of the ConnSpecs; no live connections.
    IPinConnectionsNode(const IPinConnectionsNode& other);
    IPinConnectionsNode& operator=(const IPinConnectionsNode&) = delete;
    ~IPinConnectionsNode() override;

    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    // Connects before the node's own activation, disconnects before its deactivation.
    bool onActiveTraversal(bool active) override;
    void accept(IVisitor& visitor) override;
    ISceneGNode* Clone() const override;
    void registerStrings(INodeRecordFile& file) override;
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    // InitialConnections reads as one blob of the list's value form.
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    // InitialConnections replaces the list (duplicates dropped) through SetConnections.
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
    bool GetPropertiesByName(VDictionary& values, bool all) override;
    bool SetPropertiesByName(const VDictionary& values) override;

    // Drops the live connections, takes a copy of the list and, when the node is
    // active, connectNow is set and the list is not empty, connects it.
    void SetConnections(const ConnSpecList& list, bool connectNow);
    // Appends a copy unless an equal ConnSpec is listed.
    void addConnSpec(const ConnSpec& spec);
    // Every ConnSpec in order; true.
    bool connectAll();
    // One connection per expansion of the ConnSpec; those that connect are kept.
    void connectSpec(const ConnSpec& spec);
    // Disconnects and releases the live connections, the last first.
    void disconnectAll();

    const ConnSpecList& connSpecs() const { return m_specs; }
    std::size_t liveConnectionCount() const { return m_live.size(); }
    const std::vector<CountedPointer<IPinConnection>>& liveConnections() const { return m_live; }

private:
    ConnSpecList m_specs;
    std::vector<CountedPointer<IPinConnection>> m_live;
};

// The node factory's maker of class 74.
ISceneGNode* makePinConnectionsNode();

} // namespace TW
