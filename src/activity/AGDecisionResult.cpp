/*
 * Streams a decision result and keeps the process-wide count of rule changes. readFrom stores only
 * the follower's stream index; ResolveFollower turns it into a node later, and both move the count
 * so that cached follower lists are seen as stale.
 */
#include "activity/AGDecisionResult.h"

#include "wire/Request.h"

#include <atomic>

namespace TW {

namespace {

std::atomic<std::uint64_t> g_decisionRulesGeneration{0};

} // namespace

std::uint64_t decisionRulesGeneration()
{
    return g_decisionRulesGeneration.load(std::memory_order_acquire);
}

void decisionRulesChanged()
{
    g_decisionRulesGeneration.fetch_add(1, std::memory_order_acq_rel);
}

AGDecisionResult::~AGDecisionResult()
{
    AGNode::ReleaseFollower(m_follower);
}

void AGDecisionResult::ResolveFollower()
{
    // Index 0 means no follower was read, so m_follower and the count stay as they are.
    if (m_followerId != 0) {
        AGNodeFactory::instance().ResolveNode(m_followerId, m_follower);
        decisionRulesChanged();
    }
}

bool AGDecisionResult::AcceptAssetAware(AGNodeVisitor& visitor, AGVisitedSet& visited)
{
    if (!visited.insert(this).second)
        return false;
    return MAssetAware::AcceptAssetAware(visitor, visited);
}

void AGDecisionResult::writeTo(Request& out) const
{
    out << AGNodeFactory::instance().PutNode(m_follower.get());
    writeAssetAware(out);
}

void AGDecisionResult::readFrom(Request& in)
{
    in >> m_followerId;
    m_follower.reset();
    decisionRulesChanged();
    readAssetAware(in);
}

} // namespace TW
