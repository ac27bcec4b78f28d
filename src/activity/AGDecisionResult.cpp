#include "activity/AGDecisionResult.h"

#include "wire/Request.h"

namespace TW {

void AGDecisionResult::ResolveFollower()
{
    if (m_followerId != 0)
        AGNodeFactory::instance().ResolveNode(m_followerId, m_follower);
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
    readAssetAware(in);
}

} // namespace TW
