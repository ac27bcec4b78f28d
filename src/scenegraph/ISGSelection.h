#pragma once
// An ordered set of scene nodes, or of (node, reference holder) pairs: what the
// scene-graph manager's commands work on (each keeps a copy of the selection it
// was built with), what the manager keeps as its own selection, and what its
// "PropertyChanged" notification carries.
//
// The nodes belong to the tree unless the owns-nodes flag is set (only an add
// command that was reversed sets it): clearing or destroying the selection then
// frees them. In pair form the second member of each pair is a node-reference
// list (INodeReferenceList). Membership is by pointer, in list order.
//
// Used by the thread that runs the scenes; nothing locks.
#include "foundation/MNotificationSender.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace TW {

class ISceneFile;
class ISceneGNode;

class ISGSelection : public MNotificationSender {
public:
    // Answers false to stop the walk.
    using NodeFunction = std::function<bool(ISceneGNode* node)>;
    using PairFunction = std::function<bool(ISceneGNode* node, ISceneGNode* holder)>;

    ISGSelection() = default;
    // No node: empty. With childrenOnly, the node's children in order (none for
    // a node that is no group); otherwise the node itself. The file base is the
    // node's top-level file base either way.
    ISGSelection(ISceneGNode* node, bool childrenOnly);
    // Both lists, the pair form and the file base; the label-pairs and owns-nodes
    // flags are cleared and null nodes dropped.
    ISGSelection(const ISGSelection& other);
    ISGSelection& operator=(const ISGSelection&) = delete;
    ~ISGSelection() override;

    // The nodes of the list (nulls dropped), in order, each once.
    static ISGSelection ofNodes(const std::vector<ISceneGNode*>& nodes);

    // Replaces the selection by clones of the other's nodes: deactivated, not
    // owned, the file base taken from the first clone. Nothing for itself.
    virtual void cloneFrom(const ISGSelection& other);
    // False for no node; true (unchanged) when the node is held already.
    virtual bool addNode(ISceneGNode* node);
    // False for no node; true (unchanged) when the pair is held already.
    virtual bool addPair(ISceneGNode* node, ISceneGNode* holder);
    // False in pair form or for no node; otherwise true, the node removed when held.
    virtual bool removeNode(ISceneGNode* node);
    // False outside pair form, for no node, or when no pair matches; the first
    // matching pair goes.
    virtual bool removePair(ISceneGNode* node, ISceneGNode* holder);
    // Frees owned nodes; clears the pair form, both lists, owns-nodes and the
    // file base (label-pairs stays).
    virtual void clear();
    // False in pair form or for no node.
    virtual bool containsNode(const ISceneGNode* node) const;
    // False in pair form or for no node; the node or one of its ancestors is held.
    virtual bool containsNodeOrAncestor(const ISceneGNode* node) const;
    virtual bool containsPair(const ISceneGNode* node, const ISceneGNode* holder) const;
    virtual bool containsClassID(std::int32_t classId) const;
    // First to last, or last to first with reverse; nothing without a function.
    virtual void forEachNode(const NodeFunction& function, bool reverse) const;
    virtual void forEachPair(const PairFunction& function, bool reverse) const;
    // Drops every node whose parent or a higher ancestor is held; answers how
    // many went.
    virtual int removeNestedNodes();

    // Drops null nodes (and their holders).
    void removeNullEntries();

    const std::vector<ISceneGNode*>& nodes() const { return m_nodes; }
    const std::vector<ISceneGNode*>& holders() const { return m_holders; }
    std::size_t size() const { return m_nodes.size(); }
    bool empty() const { return m_nodes.empty(); }
    ISceneGNode* first() const { return m_nodes.empty() ? nullptr : m_nodes.front(); }
    bool isPairForm() const { return m_pairForm; }
    void setPairForm(bool on) { m_pairForm = on; }
    bool labelsPairs() const { return m_labelPairs; }
    void setLabelPairs(bool on) { m_labelPairs = on; }
    bool ownsNodes() const { return m_ownsNodes; }
    void setOwnsNodes(bool on) { m_ownsNodes = on; }
    ISceneFile* fileBase() const { return m_fileBase; }

private:
    std::vector<ISceneGNode*> m_nodes;
    std::vector<ISceneGNode*> m_holders;
    bool m_pairForm = false;
    bool m_labelPairs = false;
    bool m_ownsNodes = false;
    ISceneFile* m_fileBase = nullptr;
};

} // namespace TW
