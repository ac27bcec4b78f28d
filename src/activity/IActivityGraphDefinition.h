#pragma once
// The body of a nested graph: its named start points, its default start point and,
// through the start nodes' followers, every node of the graph. It decides where the
// walk enters the graph and walks to the first activity.
#include "activity/AGDefinition.h"
#include "activity/AGNode.h"

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace TW {

class IActivityGraph;

class IActivityGraphDefinition : public AGDefinition {
public:
    using StartPoints = std::map<TWString, CountedPointer<AGNode>, ByteStringLess>;

    explicit IActivityGraphDefinition(const TWString& name = TWString(), const TWString& description = TWString(),
                                      const TWString& className = "AG", std::int32_t oid = 0);
    // Clears the followers of every node of this level first: followers form loops.
    ~IActivityGraphDefinition() override;

    void ResetOid() override;
    void SetUserOid(std::int32_t oid) override;
    bool IsGraphDefinition() const override { return true; }
    TWString GetTypeName() const override { return "G"; }
    bool Accept(AGNodeVisitor& visitor, AGVisitedSet& visited) override;
    // The base, the default start point, then the start points in name order (name
    // and node id).
    void writeTo(Request& out) const override;
    void readFrom(Request& in) override;

    // Every node reachable from the start points, nested graphs' nodes included.
    virtual AGNodeList GetAllNodes();
    virtual AGNodeList GetAllActivities();
    virtual StartPoints GetStartPoints() const;
    // The start point of that name; unless exact only, an activity of this level of
    // that name gets a new start node, which becomes a start point.
    virtual CountedPointer<AGNode> FindStartPoint(const TWString& name, bool exactOnly);
    virtual CountedPointer<AGNode> GetDefaultStartPoint();
    virtual void AddStartPoint(const TWString& name, const CountedPointer<AGNode>& node);
    virtual void AddStartPoint(const CountedPointer<AGNode>& node);
    // Names present keep their node.
    virtual void AddStartPoints(const StartPoints& points);
    // Removing the default makes the first remaining name the default.
    virtual void RemoveStartPoint(const TWString& name);
    virtual void ClearStartPoints();
    virtual void InvalidateCaches();
    // Its caches and, recursively, those of every nested graph's definition; a
    // definition met again on the way is not entered twice.
    virtual void InvalidateCachesDeep();

    // This level only, without entering nested graphs.
    AGNodeList GetNodes();
    AGNodeList GetActivities();
    TWString GetDefaultStartPointName() const;
    void SetDefaultStartPointName(const TWString& name);

    // Where the start point lies, at most depth levels down: the graph names from this
    // graph to the one that has it, then the start point's name.
    bool FindStartPointPath(const TWString& startPoint, int depth, const TWString& graphName,
                            std::vector<TWString>& path);
    // From the start tag saved for the graph node, else from the default.
    void Run(const CountedPointer<IActivityGraph>& graphNode);
    void Execute(const CountedPointer<IActivityGraph>& graphNode, const TWString& startPoint);

    // Steps the walk takes from a start point before it gives up on a graph of flow
    // nodes that loop among themselves.
    static constexpr int kMaxFlowSteps = 100000;

private:
    void invalidateLocked();
    void invalidateDeep(std::set<const IActivityGraphDefinition*>& entered);
    // Builds from the start points, in name order, outside the definition lock.
    AGNodeList collect(bool nested);
    // Keeps a list just built (this level's or the deep one) unless one was kept meanwhile.
    void store(AGNodeList built, bool deep);

    TWString m_defaultStartPoint;
    StartPoints m_startPoints;
    AGNodeList m_deepNodes;
    AGNodeList m_deepActivities;
    AGNodeList m_nodes;
    AGNodeList m_activities;
};

// The definition of a graph node; none for other nodes or a graph without one.
CountedPointer<IActivityGraphDefinition> graphDefinitionOf(const CountedPointer<AGNode>& node);

} // namespace TW
