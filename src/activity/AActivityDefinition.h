#pragma once
// The nodes the Supervisor begins and completes: activities, which run their
// definition's action once its assets are local, and nested graphs, which hand the
// walk to their graph definition (loading it first when it arrived as a stub).
#include "activity/AGDefinition.h"
#include "activity/AGNode.h"

#include <cstdint>

namespace TW {

class IActivityGraphDefinition;

namespace AGEventKind {
inline constexpr std::int32_t ActivityBegin = 15;
inline constexpr std::int32_t ActivityComplete = 16;
} // namespace AGEventKind

class AActivityDefinition : public AGNode {
public:
    enum SavePoint : std::int32_t { None = 0, All = 1, Parent = 2, Leaf = 3, AllStart = 4, ParentStart = 5 };

    // "N" 0, "A" 1, "P" 2, "L" 3, "S" 4, "H" 5; anything else 0.
    static std::int32_t parseSavePoint(const TWString& text);

    ~AActivityDefinition() override;
    bool IsActivity() const override { return true; }
    // Only a flow node, and only while there is no follower.
    bool AddFollower(const CountedPointer<AGNode>& node) override;
    bool RemoveFollower(const CountedPointer<AGNode>& node) override;
    void ClearFollowers() override;
    void GetFollowers(std::vector<CountedPointer<AGNode>>& out) const override;
    bool IsConnector() const override { return false; }
    void ResetOid() override;
    void SetUserOid(std::int32_t oid) override;
    // The node's body, the follower id, the save-point byte, the visible byte, the
    // information reference and the definition reference.
    void writeTo(Request& out) const override;
    void readFrom(Request& in) override;

    // The definition's description; empty without one.
    virtual TWString GetDescription() const;
    virtual CountedPointer<AGDefinition> GetDefinition() const;
    // IException 2 "IActivityGraph '<name>' has no definition!" without one.
    virtual CountedPointer<AGDefinition> GetDefinitionChecked() const;
    // None drops it; a definition of the other kind is ignored.
    virtual void SetDefinition(const CountedPointer<AGDefinition>& definition);
    // The definition's name, else the node's.
    virtual TWString GetDefinitionName() const;
    // Asked before the Supervisor completes the node.
    virtual bool OnComplete() = 0;
    // Throws as GetDefinitionChecked.
    virtual bool IsDeferred() const;

    CountedPointer<AGNode> GetFollower() const;
    std::int32_t GetSavePoint() const;
    void SetSavePoint(std::int32_t kind);
    bool IsVisible() const;
    void SetVisible(bool visible);
    CountedPointer<IActivityInformation> GetInformation() const;
    void SetInformation(const CountedPointer<IActivityInformation>& info);

protected:
    // Whether a definition of that kind belongs to this node.
    virtual bool acceptsDefinition(const AGDefinition& definition) const = 0;
    // Stores the definition and gives it the node's user oid.
    virtual void storeDefinition(const CountedPointer<AGDefinition>& definition);
    // The follower, save point, visibility and definition of a clone.
    void CopyActivityPartTo(AActivityDefinition& copy) const;
    // The definition and then the information, after the node was offered.
    void AcceptParts(AGNodeVisitor& visitor, AGVisitedSet& visited);

    CountedPointer<AGDefinition> m_definition;

private:
    CountedPointer<AGNode> m_follower;
    std::int32_t m_savePoint = None;
    bool m_visible = true;
    CountedPointer<IActivityInformation> m_info;
};

class IActivity : public AActivityDefinition {
public:
    IActivity();

    CountedPointer<IActivityDefinition> GetActivityDefinition() const;

    CountedPointer<AGNode> Clone() const override;
    CountedPointer<AGNode> GetNext(const CountedPointer<AGNode>& previous, bool apply) override;
    CountedPointer<AGNode> PredictNext(const CountedPointer<AGNode>& previous, AGData& data,
                                       AGNodeList& downloads) override;
    void Execute() override;
    bool Accept(AGNodeVisitor& visitor, AGVisitedSet& visited) override;
    // Records the completion (kind 16).
    bool OnComplete() override;

    // Predicting, the definition's asset group is built first and the node listed.
    void ApplyValues(AGData& data, bool executing, AGNodeList& downloads) override;
    // The definition's share first, then the node's own.
    bool FetchData(AGData& data, std::int32_t wait) override;
    bool IsReady() override;
    void AbortFetch() override;

protected:
    bool acceptsDefinition(const AGDefinition& definition) const override { return !definition.IsGraphDefinition(); }
};

class IActivityGraph : public AActivityDefinition {
public:
    IActivityGraph();

    CountedPointer<IActivityGraphDefinition> GetGraphDefinition() const;
    // Stores the definition without a kind check; the node's user oid, when not 0,
    // goes to it.
    void TakeDefinition(const CountedPointer<IActivityGraphDefinition>& definition);
    // Loads a deferred definition: at once (waiting) or in the background.
    void bringLocal(bool immediate);

    bool IsGraph() const override { return true; }
    CountedPointer<AGNode> Clone() const override;
    CountedPointer<AGNode> GetNext(const CountedPointer<AGNode>& previous, bool apply) override;
    // None while the definition is a stub.
    CountedPointer<AGNode> PredictNext(const CountedPointer<AGNode>& previous, AGData& data,
                                       AGNodeList& downloads) override;
    void Execute() override;
    bool Accept(AGNodeVisitor& visitor, AGVisitedSet& visited) override;
    bool OnComplete() override { return true; }
    // A stub is brought local first.
    bool FetchData(AGData& data, std::int32_t wait) override;

protected:
    bool acceptsDefinition(const AGDefinition& definition) const override { return definition.IsGraphDefinition(); }
    void storeDefinition(const CountedPointer<AGDefinition>& definition) override;
};

// Creators of the node registry: "Activity", and "AG", "Topic", "Subject", "Lesson"
// for nested graphs (type name "AG" whichever made it).
void registerActivityNodeCreators(AGNodeFactory& factory);

// Appends to the list every node of a nested graph's definition (all levels) that it
// lacks; nothing for a node that is not a graph or has no definition.
void collectNestedGraphNodes(AGNodeList& list, const CountedPointer<AGNode>& graph);

} // namespace TW
