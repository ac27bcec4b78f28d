#pragma once
// The join node: passes the walk to its one follower, or, as a soft node, to the
// activity named by the data's "goto" or by its own name.
#include "activity/AGNode.h"

#include <cstdint>

namespace TW {

class IJoinNode : public AFlowNode {
public:
    enum Kind : std::int32_t { Undefined = 0, Start = 1, Stop = 2, Link = 3, Soft = 4, Trans = 5 };

    // IException 9218 for a text outside the table.
    explicit IJoinNode(const TWString& typeName);
    // IException 9218 for a number outside the table.
    explicit IJoinNode(std::int32_t kind);
    IJoinNode(const IJoinNode& other);
    ~IJoinNode() override;

    // Exact and case-sensitive; "undefined" and the empty text give 0.
    static std::int32_t MapStringToType(const TWString& text);
    static TWString MapTypeToString(std::int32_t kind);

    std::int32_t GetKind() const { return m_kind; }
    // A stop node drops its follower.
    void SetKind(std::int32_t kind);
    CountedPointer<AGNode> GetFollower() const { return m_follower; }

    // False for none, when a follower is set, or for a stop node.
    bool AddFollower(const CountedPointer<AGNode>& node) override;
    bool RemoveFollower(const CountedPointer<AGNode>& node) override;
    void ClearFollowers() override;
    CountedPointer<AGNode> Clone() const override;
    void GetFollowers(std::vector<CountedPointer<AGNode>>& out) const override;
    CountedPointer<AGNode> GetNext(const CountedPointer<AGNode>& previous, bool apply) override;
    CountedPointer<AGNode> PredictNext(const CountedPointer<AGNode>& previous, AGData& data,
                                       AGNodeList& downloads) override;
    void Execute() override;
    bool IsConnector() const override { return true; }
    bool Accept(AGNodeVisitor& visitor, AGVisitedSet& visited) override;
    // The node's body, the kind byte and the follower's stream id.
    void writeTo(Request& out) const override;
    void readFrom(Request& in) override;

    // Where a soft node leads: the path of the data's "Supervisor"/"goto" (used once)
    // or the node's name, resolved through the supervisor; the follower otherwise.
    CountedPointer<AGNode> getReplacement(const CountedPointer<AGNode>& follower, AGData& data, bool predicting,
                                          AGNodeList& downloads);

private:
    // The follower, except for an undefined node (or a kind no table knows).
    CountedPointer<AGNode> followerByKind() const;

    std::int32_t m_kind = Undefined;
    CountedPointer<AGNode> m_follower;
};

} // namespace TW
