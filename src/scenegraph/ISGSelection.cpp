/*
 * Keeps nodes and their reference holders in two lists that run in step: entry i of one belongs to
 * entry i of the other, and a node added without a holder gets a null one. Whatever adds or erases
 * an entry has to do so in both lists. The pair-form flag decides which calls apply: node
 * membership and node removal answer false while it is set, and pair removal answers false while
 * it is not. The walks run over copies of the lists, and clearing is the one place where nodes are
 * freed.
 */
#include "scenegraph/ISGSelection.h"

#include "scenegraph/MGroup.h"

#include <algorithm>

namespace TW {

ISGSelection::ISGSelection(ISceneGNode* node, bool childrenOnly)
{
    // The file base is taken even when childrenOnly finds no children, so an empty selection can
    // still carry one.
    if (!node)
        return;
    m_fileBase = node->GetTopFileBase();
    if (!childrenOnly) {
        m_nodes.push_back(node);
        m_holders.push_back(nullptr);
        return;
    }
    if (MGroup* group = node->asGroup()) {
        m_nodes = group->children();
        m_holders.assign(m_nodes.size(), nullptr);
    }
}

// The sender base is built afresh, so the other's listeners do not follow. Owns-nodes starts
// false, which keeps two selections from freeing the same nodes.
ISGSelection::ISGSelection(const ISGSelection& other)
    : MNotificationSender(), m_nodes(other.m_nodes), m_holders(other.m_holders), m_pairForm(other.m_pairForm),
      m_fileBase(other.m_fileBase)
{
    removeNullEntries();
}

ISGSelection::~ISGSelection()
{
    clear();
}

ISGSelection ISGSelection::ofNodes(const std::vector<ISceneGNode*>& nodes)
{
    ISGSelection selection;
    for (ISceneGNode* node : nodes)
        selection.addNode(node);
    return selection;
}

void ISGSelection::removeNullEntries()
{
    // Runs from the back, so that erasing entry i leaves the entries still to be tested at their
    // indices.
    for (std::size_t i = m_nodes.size(); i-- > 0;) {
        if (m_nodes[i])
            continue;
        m_nodes.erase(m_nodes.begin() + static_cast<std::ptrdiff_t>(i));
        m_holders.erase(m_holders.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void ISGSelection::cloneFrom(const ISGSelection& other)
{
    if (&other == this)
        return;
    // Clearing first frees owned nodes and drops the pair form; the clones come in with null
    // holders.
    clear();
    for (ISceneGNode* node : other.m_nodes) {
        ISceneGNode* copy = node ? node->Clone() : nullptr;
        if (!copy)
            continue;
        if (copy->isActive())
            copy->onActiveTraversal(false);
        // Stays open until a clone answers a file base; a clone without one is passed over.
        if (!m_fileBase)
            m_fileBase = copy->GetTopFileBase();
        m_nodes.push_back(copy);
        m_holders.push_back(nullptr);
    }
}

bool ISGSelection::addNode(ISceneGNode* node)
{
    if (!node)
        return false;
    if (std::find(m_nodes.begin(), m_nodes.end(), node) != m_nodes.end())
        return true;
    m_nodes.push_back(node);
    m_holders.push_back(nullptr);
    if (!m_fileBase)
        m_fileBase = node->GetTopFileBase();
    return true;
}

// Does not switch the pair form on: until setPairForm does, removePair refuses what was added
// here.
bool ISGSelection::addPair(ISceneGNode* node, ISceneGNode* holder)
{
    if (!node)
        return false;
    if (containsPair(node, holder))
        return true;
    m_nodes.push_back(node);
    m_holders.push_back(holder);
    return true;
}

bool ISGSelection::removeNode(ISceneGNode* node)
{
    if (m_pairForm || !node)
        return false;
    auto it = std::find(m_nodes.begin(), m_nodes.end(), node);
    if (it != m_nodes.end()) {
        // The holder goes first, because its index is computed from the iterator that erasing the
        // node invalidates.
        m_holders.erase(m_holders.begin() + (it - m_nodes.begin()));
        m_nodes.erase(it);
    }
    return true;
}

bool ISGSelection::removePair(ISceneGNode* node, ISceneGNode* holder)
{
    if (!node || !m_pairForm)
        return false;
    for (std::size_t i = 0; i < m_nodes.size(); ++i) {
        if (m_nodes[i] != node || m_holders[i] != holder)
            continue;
        m_nodes.erase(m_nodes.begin() + static_cast<std::ptrdiff_t>(i));
        m_holders.erase(m_holders.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
    }
    return false;
}

void ISGSelection::clear()
{
    if (m_ownsNodes) {
        // The list is moved out before anything is freed, so code that runs during the freeing
        // finds no nodes here. A node that has a parent by now belongs to that tree and is left
        // alone.
        const std::vector<ISceneGNode*> owned = std::move(m_nodes);
        for (ISceneGNode* node : owned)
            if (node && !node->parent())
                freeNode(node);
    }
    m_nodes.clear();
    m_holders.clear();
    m_pairForm = false;
    m_ownsNodes = false;
    m_fileBase = nullptr;
}

bool ISGSelection::containsNode(const ISceneGNode* node) const
{
    if (m_pairForm || !node)
        return false;
    return std::find(m_nodes.begin(), m_nodes.end(), node) != m_nodes.end();
}

bool ISGSelection::containsNodeOrAncestor(const ISceneGNode* node) const
{
    if (m_pairForm || !node)
        return false;
    for (const ISceneGNode* n = node; n; n = n->parent())
        if (std::find(m_nodes.begin(), m_nodes.end(), n) != m_nodes.end())
            return true;
    return false;
}

bool ISGSelection::containsPair(const ISceneGNode* node, const ISceneGNode* holder) const
{
    if (!node)
        return false;
    for (std::size_t i = 0; i < m_nodes.size(); ++i)
        if (m_nodes[i] == node && m_holders[i] == holder)
            return true;
    return false;
}

bool ISGSelection::containsClassID(std::int32_t classId) const
{
    return std::any_of(m_nodes.begin(), m_nodes.end(),
                       [classId](const ISceneGNode* n) { return n && n->GetClassID() == classId; });
}

// The copy protects the list, not the nodes: the function must not free a node that the walk has
// yet to reach.
void ISGSelection::forEachNode(const NodeFunction& function, bool reverse) const
{
    if (!function)
        return;
    // Over a copy: the function may change the selection.
    const std::vector<ISceneGNode*> nodes = m_nodes;
    if (reverse) {
        for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
            if (!function(*it))
                return;
    } else {
        for (ISceneGNode* node : nodes)
            if (!function(node))
                return;
    }
}

void ISGSelection::forEachPair(const PairFunction& function, bool reverse) const
{
    if (!function)
        return;
    // Both lists are copied, so the pairs stay matched whatever the function changes. With three
    // pairs, reverse turns k = 0, 1, 2 into i = 2, 1, 0.
    const std::vector<ISceneGNode*> nodes = m_nodes;
    const std::vector<ISceneGNode*> holders = m_holders;
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        const std::size_t i = reverse ? nodes.size() - 1 - k : k;
        if (!function(nodes[i], holders[i]))
            return;
    }
}

int ISGSelection::removeNestedNodes()
{
    // Tested against the list as it was: removing a group keeps its children out too.
    const std::vector<ISceneGNode*> snapshot = m_nodes;
    const auto heldAncestor = [&snapshot](const ISceneGNode* node) {
        for (const ISceneGNode* a = node ? node->parent() : nullptr; a; a = a->parent())
            if (std::find(snapshot.begin(), snapshot.end(), a) != snapshot.end())
                return true;
        return false;
    };
    int removed = 0;
    // With G, its child A and A's child B held, B goes because A is in the snapshot, A goes
    // because G is, and G stays: the answer is 2.
    for (std::size_t i = m_nodes.size(); i-- > 0;) {
        if (!heldAncestor(m_nodes[i]))
            continue;
        m_nodes.erase(m_nodes.begin() + static_cast<std::ptrdiff_t>(i));
        m_holders.erase(m_holders.begin() + static_cast<std::ptrdiff_t>(i));
        ++removed;
    }
    return removed;
}

} // namespace TW
