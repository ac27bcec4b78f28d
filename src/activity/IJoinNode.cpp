/*
 * Carries a graph walk through a node that has at most one follower and whose kind decides where
 * the walk goes. GetNext serves the executing walk and PredictNext the look-ahead. Both apply the
 * node's own values first, then ask getReplacement if the node is soft, or take the follower by
 * kind. Execute keeps the walk going by executing whatever GetNext returns. The kind is kept both
 * as a number and as a type name, and the name table ties the two together.
 */
#include "activity/IJoinNode.h"

#include "activity/AGSupervisor.h"
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "wire/Request.h"

#include <array>

namespace TW {

namespace {

constexpr const char* kJoinCategory = "Supervisor";
// The index is the kind, so the order must match the Kind enum: "soft" stands at 4, which is Soft.
constexpr std::array<const char*, 6> kJoinKindNames = {"undefined", "start", "stop", "link", "soft", "trans"};

} // namespace

IJoinNode::IJoinNode(const TWString& typeName) : IJoinNode(MapStringToType(typeName)) {}

IJoinNode::IJoinNode(std::int32_t kind) : m_kind(kind)
{
    SetTypeName(MapTypeToString(kind));
}

IJoinNode::IJoinNode(const IJoinNode& other) : AFlowNode(), m_kind(other.m_kind), m_follower(other.m_follower)
{
    // The base is built empty, so only the kind, the follower and what CopyIdentityTo carries
    // reach the copy. The follower is shared, not cloned.
    other.CopyIdentityTo(*this);
}

IJoinNode::~IJoinNode()
{
    ReleaseFollower(m_follower);
}

std::int32_t IJoinNode::MapStringToType(const TWString& text)
{
    if (text.empty())
        return Undefined;
    for (std::size_t i = 0; i < kJoinKindNames.size(); ++i)
        if (text == kJoinKindNames[i])
            return static_cast<std::int32_t>(i);
    throw IException(9218, "Error converting string to type: IJoinNode::MapStringToType");
}

TWString IJoinNode::MapTypeToString(std::int32_t kind)
{
    if (kind < 0 || kind >= static_cast<std::int32_t>(kJoinKindNames.size()))
        throw IException(9218, "Error converting type to string: IJoinNode::MapTypeToString");
    return kJoinKindNames[static_cast<std::size_t>(kind)];
}

void IJoinNode::SetKind(std::int32_t kind)
{
    // Mapped first because it throws for a number outside the table, and the node must then keep
    // its old kind, name and follower.
    const TWString typeName = MapTypeToString(kind);
    if (kind == Stop && m_kind != Stop)
        m_follower = nullptr;
    m_kind = kind;
    SetTypeName(typeName);
}

bool IJoinNode::AddFollower(const CountedPointer<AGNode>& node)
{
    if (!node || m_follower || m_kind == Stop)
        return false;
    m_follower = node;
    return true;
}

bool IJoinNode::RemoveFollower(const CountedPointer<AGNode>& node)
{
    // Null is refused before the comparison. With no follower set it would equal m_follower, and
    // the call would report a removal.
    if (!node || node != m_follower)
        return false;
    m_follower = nullptr;
    return true;
}

void IJoinNode::ClearFollowers()
{
    m_follower = nullptr;
}

CountedPointer<AGNode> IJoinNode::Clone() const
{
    return makeCounted<IJoinNode>(*this);
}

void IJoinNode::GetFollowers(std::vector<CountedPointer<AGNode>>& out) const
{
    if (m_follower)
        out.push_back(m_follower);
}

CountedPointer<AGNode> IJoinNode::followerByKind() const
{
    switch (m_kind) {
    case Start:
    case Stop:
    case Link:
    case Soft:
    case Trans:
        return m_follower;
    default:
        return {};
    }
}

CountedPointer<AGNode> IJoinNode::GetNext(const CountedPointer<AGNode>&, bool apply)
{
    // Without apply there is no data: nothing is applied, "goto" stays set, and even a soft node
    // answers its plain follower.
    const CountedPointer<AGData> data = apply ? agOwnerData(GetUserOid()) : CountedPointer<AGData>();
    if (data)
        ApplyValues(*data, true, AGNodeList::emptyForExecuting());
    if (m_kind == Soft && data) {
        // Only fills the parameter, since getReplacement uses the list just when predicting.
        AGNodeList downloads;
        return getReplacement(m_follower, *data, false, downloads);
    }
    return followerByKind();
}

CountedPointer<AGNode> IJoinNode::PredictNext(const CountedPointer<AGNode>&, AGData& data, AGNodeList& downloads)
{
    // Applied before the target is chosen, because getReplacement reads "goto" from this same
    // data.
    ApplyValues(data, false, downloads);
    if (m_kind == Soft)
        return getReplacement(m_follower, data, true, downloads);
    return followerByKind();
}

CountedPointer<AGNode> IJoinNode::getReplacement(const CountedPointer<AGNode>& follower, AGData& data,
                                                 bool predicting, AGNodeList& downloads)
{
    TWString path;
    const bool fromGoto = !data.isTransientDataNull("Supervisor", "goto");
    if (fromGoto)
        path = data.getTransientData("Supervisor", "goto").toString();
    else
        path = GetName();

    CountedPointer<AGNode> replacement;
    if (!path.empty()) {
        // A "goto" leads the walk once.
        if (fromGoto)
            data.setTransientData("Supervisor", "goto", IVariant());
        // Without a supervisor the path can't be resolved, and the follower is returned at the
        // end.
        const CountedPointer<IAGSupervisor> supervisor = agSupervisorOf(GetUserOid());
        if (predicting) {
            if (supervisor) {
                const std::vector<CountedPointer<AGNode>> chain = supervisor->ResolveActivity(path, false);
                for (const auto& node : chain)
                    if (node)
                        node->ApplyValues(data, false, downloads);
                if (!chain.empty())
                    replacement = chain.back();
            }
        } else {
            TW_LOG(LogLevel::Debug, kJoinCategory, "IJoinNode", "getReplacement",
                   "Traversing soft node to path " << path);
            if (supervisor) {
                const std::vector<CountedPointer<AGNode>> chain = supervisor->ResolveActivity(path, true);
                const CountedPointer<AGData> owner = supervisor->GetAGData();
                for (const auto& node : chain) {
                    // Only the graphs on the path are applied and begun as activities. Each gets
                    // its values in before the supervisor starts it.
                    if (!node || !node->IsGraph())
                        continue;
                    if (owner)
                        node->ApplyValues(*owner, true, AGNodeList::emptyForExecuting());
                    supervisor->BeginNewActivity(node);
                }
                if (!chain.empty())
                    replacement = chain.back();
            }
        }
    } else if (!predicting) {
        TW_LOG(LogLevel::Note, kJoinCategory, "IJoinNode", "getReplacement", "Executing soft node but no path set!");
    }
    // The follower stands in when the path is empty, no supervisor exists, the chain is empty or
    // its last entry is null.
    return replacement ? replacement : follower;
}

void IJoinNode::Execute()
{
    // The counted pointer keeps the next node alive while it runs. A null next node ends the walk.
    if (const CountedPointer<AGNode> next = GetNext(CountedPointer<AGNode>(), true))
        next->Execute();
}

bool IJoinNode::Accept(AGNodeVisitor& visitor, AGVisitedSet& visited)
{
    if (!AGNode::Accept(visitor, visited))
        return false;
    visitor.VisitJoinNode(*this);
    return true;
}

void IJoinNode::writeTo(Request& out) const
{
    MutexLock hold(m_nodeLock);
    AGNode::writeTo(out);
    // One byte holds the kind, and the follower goes out as an id. readFrom must take both in this
    // order and with these widths.
    out << static_cast<unsigned char>(m_kind) << AGNodeFactory::instance().PutNode(m_follower.get());
}

void IJoinNode::readFrom(Request& in)
{
    MutexLock hold(m_nodeLock);
    AGNode::readFrom(in);
    unsigned char kind = 0;
    std::int32_t follower = 0;
    in >> kind >> follower;
    m_kind = kind;
    AGNodeFactory::instance().ResolveNode(follower, m_follower);
}

} // namespace TW
