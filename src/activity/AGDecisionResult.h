#pragma once
// What a decision rule leads to when it wins: the follower node, and the values,
// aliases and parameters the decision applies (the asset-aware part).
#include "activity/AGNode.h"
#include "activity/MAssetAware.h"

#include <cstdint>

namespace TW {

class Request;

// Moves on with every change to a rule list, a rule's result or a result's follower:
// a decision node keeps the list of its followers while it stands still.
std::uint64_t decisionRulesGeneration();
void decisionRulesChanged();

class AGDecisionResult : public MAssetAware {
public:
    static constexpr const char* DisplayName = "Decision Result";

    AGDecisionResult() = default;
    explicit AGDecisionResult(const CountedPointer<AGNode>& follower) : m_follower(follower) {}
    ~AGDecisionResult() override;

    const CountedPointer<AGNode>& GetFollower() const { return m_follower; }
    void SetFollower(const CountedPointer<AGNode>& follower)
    {
        m_follower = follower;
        decisionRulesChanged();
    }
    // The follower's index in the stream's node table, as last read (0: none).
    std::int32_t GetFollowerStreamId() const { return m_followerId; }
    // Takes the follower from the calling thread's node table once the whole graph is read.
    void ResolveFollower();

    // The follower's stream index, then the asset-aware part.
    void writeTo(Request& out) const;
    void readFrom(Request& in);

    TWString GetDisplayName() const override { return DisplayName; }
    // Its asset-aware traversal, once per traversal, ahead of the visitor's own
    // operation for the result.
    bool AcceptAssetAware(AGNodeVisitor& visitor, AGVisitedSet& visited) override;

private:
    CountedPointer<AGNode> m_follower;
    std::int32_t m_followerId = 0;
};

} // namespace TW
