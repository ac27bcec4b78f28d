#pragma once
// The decision node: its ordered rules (an ad-hoc algorithm) evaluate against the
// user's data and the walk passes to the follower of the first rule that holds.
#include "activity/AGDecisionAlgorithm.h"
#include "activity/AGNode.h"

#include <cstddef>
#include <cstdint>

namespace TW {

class IDecisionNode : public AFlowNode {
public:
    IDecisionNode() { SetTypeName("Decision"); }

    // IException 9217: a decision's followers are its rules' results.
    bool AddFollower(const CountedPointer<AGNode>& node) override;
    bool RemoveFollower(const CountedPointer<AGNode>& node) override;
    // Removes every rule.
    void ClearFollowers() override;
    // A new node with the identity and the same rules (shared); no winning result.
    CountedPointer<AGNode> Clone() const override;
    // The followers of the rules' results in rule order, duplicates included.
    void GetFollowers(std::vector<CountedPointer<AGNode>>& out) const override;
    // Replaces the winning result; with apply, the node's and then (unlocked) the
    // winner's values go into the owner's data.
    CountedPointer<AGNode> GetNext(const CountedPointer<AGNode>& previous, bool apply) override;
    // The winning result is left alone.
    CountedPointer<AGNode> PredictNext(const CountedPointer<AGNode>& previous, AGData& data,
                                       AGNodeList& downloads) override;
    void Execute() override;
    bool IsConnector() const override { return true; }
    bool IsDecision() const override { return true; }
    void ResetOid() override;
    bool Accept(AGNodeVisitor& visitor, AGVisitedSet& visited) override;
    void AbortFetch() override;
    // The node's body, then a byte 1 and the rules, or 0.
    void writeTo(Request& out) const override;
    void readFrom(Request& in) override;

    virtual CountedPointer<IAGAdHocAlgorithm> GetRules() const;
    virtual void SetRules(const CountedPointer<IAGAdHocAlgorithm>& rules);

    // Evaluates the rules against the owner's data; the outcome becomes the winning
    // result (cleared when none).
    void evaluate(bool apply);
    CountedPointer<AGDecisionResult> GetWinningResult() const;

private:
    CountedPointer<IAGAdHocAlgorithm> m_rules;
    CountedPointer<AGDecisionResult> m_winner;
    // The followers as last listed, kept while no rule list, rule or result changed
    // (decisionRulesGeneration): a walk over a large graph then reads the node alone,
    // not its rules, each rule and each result. Not counted: the results hold them.
    // Lists with a missing rule or result, or more followers than fit, are not kept.
    static constexpr std::size_t kListedFollowers = 2;
    mutable AGNode* m_listed[kListedFollowers] = {};
    mutable std::uint32_t m_listedCount = 0;
    mutable std::uint64_t m_listedAt = 0; // generation + 1; 0: none kept
};

} // namespace TW
