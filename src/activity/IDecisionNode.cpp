/*
 * Chooses where the walk goes next by evaluating an ordered rule list against the user's data.
 * GetNext records the winning result and, with apply, writes values into the owner's data;
 * PredictNext works on the data it is given. m_nodeLock guards the rules, the winner and a short
 * list of followers. GetNext calls evaluate with that lock held and evaluate takes it again, so it
 * must be re-entrant.
 */
#include "activity/IDecisionNode.h"

#include "activity/AGSupervisor.h"
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "wire/Request.h"

namespace TW {

bool IDecisionNode::AddFollower(const CountedPointer<AGNode>&)
{
    throw IException(9217, "Cannot call AddFollower on a decision.");
}

bool IDecisionNode::RemoveFollower(const CountedPointer<AGNode>&)
{
    throw IException(9217, "Cannot call RemoveFollower on a decision.");
}

// Empties the list itself, so a clone that shares it loses its rules too. The kept followers are
// not reset here: that relies on ClearRules moving the generation.
void IDecisionNode::ClearFollowers()
{
    MutexLock hold(m_nodeLock);
    if (m_rules)
        m_rules->ClearRules();
}

CountedPointer<AGNode> IDecisionNode::Clone() const
{
    auto copy = makeCounted<IDecisionNode>();
    CopyIdentityTo(*copy);
    copy->m_rules = GetRules();
    return copy;
}

void IDecisionNode::GetFollowers(std::vector<CountedPointer<AGNode>>& out) const
{
    MutexLock hold(m_nodeLock);
    // Read before the rules: if they change during the listing, m_listedAt falls behind the new
    // generation and the next call lists afresh.
    const std::uint64_t generation = decisionRulesGeneration();
    if (m_listedAt == generation + 1) {
        for (std::uint32_t i = 0; i < m_listedCount; ++i)
            out.push_back(CountedPointer<AGNode>::share(m_listed[i]));
        return;
    }
    // Reset first, so a return or throw below leaves no half-built list marked as kept.
    m_listedAt = 0;
    m_listedCount = 0;
    if (!m_rules)
        return;
    bool keep = true;
    for (const AGDecisionRulePtr& rule : m_rules->GetRules()) {
        if (!rule || !rule->GetResult()) {
            TW_LOG(LogLevel::Error, "Supervisor", "IDecisionNode", "GetFollowers", "This result should NOT be NULL!");
            keep = false;
            continue;
        }
        if (const CountedPointer<AGNode>& follower = rule->GetResult()->GetFollower()) {
            out.push_back(follower);
            // A third follower still goes into out, but no longer fits, so the next call reads the
            // rules again.
            if (m_listedCount < kListedFollowers)
                m_listed[m_listedCount++] = follower.get();
            else
                keep = false;
        }
    }
    if (keep)
        m_listedAt = generation + 1;
}

void IDecisionNode::evaluate(bool apply)
{
    MutexLock hold(m_nodeLock);
    CountedPointer<AGDecisionResult> outcome;
    const CountedPointer<AGData> data = agOwnerData(GetUserOid());
    // Without rules or data the outcome is still null, and a failed Evaluate resets it, so an
    // earlier winner does not survive the call.
    if (m_rules && data && !m_rules->Evaluate(*data, outcome, apply))
        outcome = nullptr;
    m_winner = outcome;
}

CountedPointer<AGDecisionResult> IDecisionNode::GetWinningResult() const
{
    MutexLock hold(m_nodeLock);
    return m_winner;
}

CountedPointer<AGNode> IDecisionNode::GetNext(const CountedPointer<AGNode>&, bool apply)
{
    // Without apply, data stays null and no values are applied here, yet the winner is still
    // replaced.
    const CountedPointer<AGData> data = apply ? agOwnerData(GetUserOid()) : CountedPointer<AGData>();
    CountedPointer<AGDecisionResult> winner;
    {
        // The node's own values go in before the evaluation, so the rules see them. The winner is
        // copied under the same lock, so another thread's evaluate cannot swap it before its
        // values are applied.
        MutexLock hold(m_nodeLock);
        if (data)
            ApplyValues(*data, true, AGNodeList::emptyForExecuting());
        evaluate(apply);
        winner = m_winner;
    }
    if (!winner)
        return {};
    // The result's values go in with the node's lock released.
    if (data)
        winner->ApplyValues(*data, true, AGNodeList::emptyForExecuting());
    return winner->GetFollower();
}

CountedPointer<AGNode> IDecisionNode::PredictNext(const CountedPointer<AGNode>&, AGData& data, AGNodeList& downloads)
{
    CountedPointer<AGDecisionResult> outcome;
    {
        MutexLock hold(m_nodeLock);
        ApplyValues(data, false, downloads);
        if (!m_rules || !m_rules->Evaluate(data, outcome, false))
            outcome = nullptr;
    }
    if (!outcome)
        return {};
    outcome->ApplyValues(data, false, downloads);
    return outcome->GetFollower();
}

// A decision that follows another runs its own GetNext in turn; without a winner or a follower
// nothing runs.
void IDecisionNode::Execute()
{
    // Not under the node's lock: the winner's values are applied with it released,
    // and the next node runs on its own.
    if (const CountedPointer<AGNode> next = GetNext(CountedPointer<AGNode>(), true))
        next->Execute();
}

void IDecisionNode::ResetOid()
{
    AGNode::ResetOid();
    if (const CountedPointer<IAGAdHocAlgorithm> rules = GetRules())
        rules->ClearRuleIds();
}

bool IDecisionNode::Accept(AGNodeVisitor& visitor, AGVisitedSet& visited)
{
    if (!AGNode::Accept(visitor, visited))
        return false;
    const CountedPointer<IAGAdHocAlgorithm> rules = GetRules();
    if (visitor.VisitDecisionNode(*this) && rules)
        rules->Accept(visitor, visited);
    return true;
}

void IDecisionNode::AbortFetch()
{
    MAssetAware::AbortFetch();
    MutexLock hold(m_nodeLock);
    if (!m_rules)
        return;
    for (const AGDecisionRulePtr& rule : m_rules->GetRules())
        if (rule && rule->GetResult())
            rule->GetResult()->AbortFetch();
}

void IDecisionNode::writeTo(Request& out) const
{
    MutexLock hold(m_nodeLock);
    AGNode::writeTo(out);
    IDecisionAlgorithm::write(out, m_rules.get());
}

void IDecisionNode::readFrom(Request& in)
{
    MutexLock hold(m_nodeLock);
    AGNode::readFrom(in);
    const CountedPointer<IDecisionAlgorithm> read = IDecisionAlgorithm::read(in);
    auto* adHoc = dynamic_cast<IAGAdHocAlgorithm*>(read.get());
    // Thrown before m_rules is assigned: the old rules stay, though the node's body is already
    // read.
    if (read && !adHoc)
        throw IException(9218, "IDecisionNode: rules of kind " + read->kind() + " are not an ad-hoc list");
    m_rules = CountedPointer<IAGAdHocAlgorithm>::share(adHoc);
    m_listedAt = 0;
}

CountedPointer<IAGAdHocAlgorithm> IDecisionNode::GetRules() const
{
    MutexLock hold(m_nodeLock);
    return m_rules;
}

void IDecisionNode::SetRules(const CountedPointer<IAGAdHocAlgorithm>& rules)
{
    MutexLock hold(m_nodeLock);
    m_rules = rules;
    // The listed pointers are uncounted and were held by the old rules' results, so they must not
    // outlive them.
    m_listedAt = 0;
}

} // namespace TW
