/*
 * Implements the nodes of an activity graph: a shared base with one follower, a save point, a
 * visibility flag, display information and a definition, and on it a single activity and a nested
 * graph. A node is the place in the flow, while its definition holds what is run. PredictNext
 * walks ahead and gathers downloads, FetchData and IsReady bring the content in, Execute runs it
 * and GetNext gives the follower. A graph's definition may still be deferred and has to be brought
 * local before it can run. Node fields are guarded by m_nodeLock, which some methods take again
 * while holding it.
 */
#include "activity/AActivityDefinition.h"

#include "activity/AGAction.h"
#include "activity/AGSupervisor.h"
#include "activity/DeferralWork.h"
#include "activity/IActivityGraphDefinition.h"
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/ThreadMessage.h"
#include "wire/Request.h"

#include <array>
#include <utility>

namespace TW {

namespace {

constexpr const char* kActivityCategory = "Supervisor";

// Ties a type name to the node class built for it, so that one template serves both node classes
// and several names can share a class.
template <class Node>
class ActivityNodeCreator : public AGNodeCreator {
public:
    explicit ActivityNodeCreator(const char* name) : m_name(name) {}
    CountedPointer<AGNode> Create() override { return makeCounted<Node>(); }
    TWString GetName() const override { return m_name; }

private:
    // Held as a bare pointer, so the name must outlive the creator. The registrations below pass
    // string literals, which do.
    const char* m_name;
};

} // namespace

// Four names, "AG", "Topic", "Subject" and "Lesson", all create an IActivityGraph; "Activity"
// alone creates an IActivity.
void registerActivityNodeCreators(AGNodeFactory& factory)
{
    factory.RegisterCreator(makeCounted<ActivityNodeCreator<IActivity>>("Activity"));
    for (const char* name : {"AG", "Topic", "Subject", "Lesson"})
        factory.RegisterCreator(makeCounted<ActivityNodeCreator<IActivityGraph>>(name));
}

// --- AActivityDefinition ---

std::int32_t AActivityDefinition::parseSavePoint(const TWString& text)
{
    // The position in this table is the returned number, so the order must not change: "N" gives
    // 0, "P" gives 2 and "H" gives 5. Text that matches no entry falls through to None.
    static constexpr std::array<const char*, 6> letters = {"N", "A", "P", "L", "S", "H"};
    for (std::size_t i = 0; i < letters.size(); ++i)
        if (text == letters[i])
            return static_cast<std::int32_t>(i);
    return None;
}

AActivityDefinition::~AActivityDefinition()
{
    ReleaseFollower(m_follower);
}

// A node has room for one follower. A second one is refused rather than replacing the first, so
// the old one has to be removed or cleared beforehand. Null and nodes that are not flow nodes are
// refused too.
bool AActivityDefinition::AddFollower(const CountedPointer<AGNode>& node)
{
    if (!node || !node->IsFlowNode())
        return false;
    MutexLock hold(m_nodeLock);
    if (m_follower)
        return false;
    m_follower = node;
    return true;
}

// Removes the follower if it is the very node given; any other node, or null, leaves the link as
// it is and returns false.
bool AActivityDefinition::RemoveFollower(const CountedPointer<AGNode>& node)
{
    MutexLock hold(m_nodeLock);
    if (!node || m_follower != node)
        return false;
    m_follower = nullptr;
    return true;
}

void AActivityDefinition::ClearFollowers()
{
    // Declared before the lock so that it is destroyed after it: if this was the last reference,
    // the follower is torn down with m_nodeLock already released.
    CountedPointer<AGNode> dropped;
    MutexLock hold(m_nodeLock);
    dropped = std::move(m_follower);
}

// Appends to the list without clearing it, so a caller can gather the followers of several nodes
// in one vector.
void AActivityDefinition::GetFollowers(std::vector<CountedPointer<AGNode>>& out) const
{
    MutexLock hold(m_nodeLock);
    if (m_follower)
        out.push_back(m_follower);
}

// Returns a counted pointer taken under the lock, so the follower stays alive for the caller even
// if another thread clears the link right after.
CountedPointer<AGNode> AActivityDefinition::GetFollower() const
{
    MutexLock hold(m_nodeLock);
    return m_follower;
}

void AActivityDefinition::ResetOid()
{
    AGNode::ResetOid();
    if (const CountedPointer<AGDefinition> definition = GetDefinition())
        definition->ResetOid();
}

// The definition must carry the same user as its node, so the change is passed on. storeDefinition
// does the same for a definition that arrives later.
void AActivityDefinition::SetUserOid(std::int32_t oid)
{
    AGNode::SetUserOid(oid);
    if (const CountedPointer<AGDefinition> definition = GetDefinition())
        definition->SetUserOid(oid);
}

std::int32_t AActivityDefinition::GetSavePoint() const
{
    MutexLock hold(m_nodeLock);
    return m_savePoint;
}

void AActivityDefinition::SetSavePoint(std::int32_t kind)
{
    MutexLock hold(m_nodeLock);
    m_savePoint = kind;
}

bool AActivityDefinition::IsVisible() const
{
    MutexLock hold(m_nodeLock);
    return m_visible;
}

void AActivityDefinition::SetVisible(bool visible)
{
    MutexLock hold(m_nodeLock);
    m_visible = visible;
}

CountedPointer<IActivityInformation> AActivityDefinition::GetInformation() const
{
    MutexLock hold(m_nodeLock);
    return m_info;
}

void AActivityDefinition::SetInformation(const CountedPointer<IActivityInformation>& info)
{
    MutexLock hold(m_nodeLock);
    m_info = info;
}

TWString AActivityDefinition::GetDescription() const
{
    const CountedPointer<AGDefinition> definition = GetDefinition();
    return definition ? definition->GetDescription() : TWString();
}

CountedPointer<AGDefinition> AActivityDefinition::GetDefinition() const
{
    MutexLock hold(m_nodeLock);
    return m_definition;
}

// For callers that cannot go on without a definition: throws instead of returning null. IsDeferred
// uses it, so asking a node without a definition whether it is deferred ends in an IException.
CountedPointer<AGDefinition> AActivityDefinition::GetDefinitionChecked() const
{
    CountedPointer<AGDefinition> definition = GetDefinition();
    if (!definition)
        throw IException(2, "IActivityGraph '" + GetName() + "' has no definition!");
    return definition;
}

// Null clears the definition. One of the wrong kind is ignored without an error and the present
// one stays, unlike readFrom, which throws in that case.
void AActivityDefinition::SetDefinition(const CountedPointer<AGDefinition>& definition)
{
    if (!definition) {
        // As in ClearFollowers, the old definition is let go after the lock is released.
        CountedPointer<AGDefinition> dropped;
        MutexLock hold(m_nodeLock);
        dropped = std::move(m_definition);
        return;
    }
    if (!acceptsDefinition(*definition))
        return;
    storeDefinition(definition);
}

// Stores without checking the kind; SetDefinition does that first. The user is handed on after the
// inner block ends, so the definition's code does not run under this lock.
void AActivityDefinition::storeDefinition(const CountedPointer<AGDefinition>& definition)
{
    const std::int32_t userOid = GetUserOid();
    {
        MutexLock hold(m_nodeLock);
        m_definition = definition;
    }
    if (definition)
        definition->SetUserOid(userOid);
}

// Falls back to the node's own name, so log lines and events have a name even without a
// definition.
TWString AActivityDefinition::GetDefinitionName() const
{
    const CountedPointer<AGDefinition> definition = GetDefinition();
    return definition ? definition->GetName() : GetName();
}

bool AActivityDefinition::IsDeferred() const
{
    return GetDefinitionChecked()->IsDeferred();
}

// The copy shares the follower and the definition with this node; neither is cloned. Both locks
// are held during the copying, and the Clone methods pass a node they have just made.
void AActivityDefinition::CopyActivityPartTo(AActivityDefinition& copy) const
{
    CopyIdentityTo(copy);
    MutexLock hold(m_nodeLock);
    MutexLock holdCopy(copy.m_nodeLock);
    copy.m_follower = m_follower;
    copy.m_savePoint = m_savePoint;
    copy.m_visible = m_visible;
    copy.m_definition = m_definition;
}

// The definition takes part in the visited set through its own Accept. The information is entered
// here instead: insert reports true the first time, so information shared by several nodes is
// visited once.
void AActivityDefinition::AcceptParts(AGNodeVisitor& visitor, AGVisitedSet& visited)
{
    if (const CountedPointer<AGDefinition> definition = GetDefinition())
        definition->Accept(visitor, visited);
    if (const CountedPointer<IActivityInformation> info = GetInformation())
        if (visited.insert(info.get()).second)
            visitor.VisitActivityInformation(*info);
}

// The order and widths here are the wire format and must match readFrom: base part, follower
// number, save point and visibility as one byte each, then the references to information and
// definition.
void AActivityDefinition::writeTo(Request& out) const
{
    MutexLock hold(m_nodeLock);
    AGNode::writeTo(out);
    out << AGNodeFactory::instance().PutNode(m_follower.get()) << static_cast<unsigned char>(m_savePoint)
        << static_cast<unsigned char>(m_visible ? 1 : 0);
    IActivityInformation::writeReference(out, m_info.get());
    AActivityDefinitionFactory::instance().writeReference(out, m_definition.get());
}

void AActivityDefinition::readFrom(Request& in)
{
    MutexLock hold(m_nodeLock);
    AGNode::readFrom(in);
    std::int32_t follower = 0;
    unsigned char savePoint = 0, visible = 1;
    in >> follower >> savePoint >> visible;
    AGNodeFactory::instance().ResolveNode(follower, m_follower);
    m_savePoint = savePoint;
    m_visible = visible != 0;
    IActivityInformation::readReference(in, m_info);
    // Read into a local that starts from the present definition, so a wrong kind throws before
    // m_definition is touched. The fields read earlier have already been changed by then.
    CountedPointer<AGDefinition> definition = m_definition;
    AActivityDefinitionFactory::instance().readReference(in, definition);
    // A definition of the other kind has no place in this node.
    if (definition && !acceptsDefinition(*definition))
        throw IException(9218, "Definition of the wrong kind for " + GetName());
    m_definition = std::move(definition);
}

// --- IActivity ---

IActivity::IActivity()
{
    SetTypeName("Activity");
}

// The cast is unchecked and relies on SetDefinition and readFrom testing the kind before they
// store. Any new way of setting m_definition on an activity must keep to that.
CountedPointer<IActivityDefinition> IActivity::GetActivityDefinition() const
{
    // acceptsDefinition keeps graph definitions out.
    return CountedPointer<IActivityDefinition>::share(static_cast<IActivityDefinition*>(GetDefinition().get()));
}

// Parameters and values go through local containers into the copy, while the asset group is
// shared, as the follower and definition are.
CountedPointer<AGNode> IActivity::Clone() const
{
    auto copy = makeCounted<IActivity>();
    CopyActivityPartTo(*copy);
    Parameters parameters;
    Values values;
    GetParameters(parameters);
    GetActivityValues(values);
    copy->SetParameters(parameters);
    copy->SetActivityValues(values);
    ShareAssetGroupWith(*copy);
    return copy;
}

// GetFollower takes m_nodeLock again on the same thread, so the lock has to be re-entrant. If the
// user has no data, the values are skipped and the follower is still returned.
CountedPointer<AGNode> IActivity::GetNext(const CountedPointer<AGNode>&, bool apply)
{
    MutexLock hold(m_nodeLock);
    if (apply)
        if (const CountedPointer<AGData> data = agOwnerData(GetUserOid()))
            ApplyValues(*data, true, AGNodeList::emptyForExecuting());
    return GetFollower();
}

// The looking-ahead counterpart of GetNext: values are applied to the caller's data with executing
// false, which lets ApplyValues add this activity to the downloads.
CountedPointer<AGNode> IActivity::PredictNext(const CountedPointer<AGNode>&, AGData& data, AGNodeList& downloads)
{
    MutexLock hold(m_nodeLock);
    ApplyValues(data, false, downloads);
    return GetFollower();
}

void IActivity::ApplyValues(AGData& data, bool executing, AGNodeList& downloads)
{
    if (!executing) {
        if (const CountedPointer<IActivityDefinition> definition = GetActivityDefinition()) {
            // Must come before the test below, which looks at the asset group after the definition
            // has had the chance to describe it from the data. AddIfAbsent keeps an activity
            // reached twice from being listed twice.
            definition->CreateAssetGroupDesc(data);
            if (definition->GetAssetGroup())
                downloads.AddIfAbsent(CountedPointer<AGNode>::share(this));
        }
    }
    MAssetAware::ApplyValues(data, executing, downloads);
}

// The result speaks for the node's own assets; what the definition's fetch returns is dropped.
// IsReady is the call that covers both.
bool IActivity::FetchData(AGData& data, std::int32_t wait)
{
    if (const CountedPointer<IActivityDefinition> definition = GetActivityDefinition())
        if (!definition->IsReady())
            definition->FetchData(data, wait);
    return MAssetAware::FetchData(data, wait);
}

// A missing definition does not count against readiness here, which is why Execute tests for it
// separately afterwards.
bool IActivity::IsReady()
{
    MutexLock hold(m_nodeLock);
    const CountedPointer<IActivityDefinition> definition = GetActivityDefinition();
    return (!definition || definition->IsReady()) && MAssetAware::IsReady();
}

void IActivity::AbortFetch()
{
    if (const CountedPointer<IActivityDefinition> definition = GetActivityDefinition())
        if (!definition->IsReady())
            definition->AbortFetch();
    MAssetAware::AbortFetch();
}

// The result tells whether the base accepted the visit. A visitor that declines the parts by
// returning false from VisitActivity still gets true here.
bool IActivity::Accept(AGNodeVisitor& visitor, AGVisitedSet& visited)
{
    if (!AGNode::Accept(visitor, visited))
        return false;
    if (visitor.VisitActivity(*this))
        AcceptParts(visitor, visited);
    return true;
}

bool IActivity::OnComplete()
{
    agLogEvent(AGEventKind::ActivityComplete, GetName(), IVariant(GetDefinitionName()));
    return true;
}

// Without the user's data it returns before anything has begun. Once BeginNewActivity has been
// called, each early end is reported to the supervisor: not ready or no definition logs the user
// off, and a definition without an action completes the activity so the flow can go on.
void IActivity::Execute()
{
    CountedPointer<IAGSupervisor> supervisor;
    {
        MutexLock hold(m_nodeLock);
        supervisor = agSupervisorOf(GetUserOid());
    }
    const CountedPointer<AGData> data = supervisor ? supervisor->GetAGData() : CountedPointer<AGData>();
    if (!data) {
        TW_LOG(LogLevel::Warning, kActivityCategory, "IActivity", "Execute",
               "No Supervisor for the user of " << GetName() << "; nothing to execute.");
        return;
    }
    const CountedPointer<AGNode> self = CountedPointer<AGNode>::share(this);
    TW_LOG(LogLevel::Debug, kActivityCategory, "IActivity", "Execute", "Applying data for activity.");
    // Values are applied before the supervisor is told of the new activity and before the
    // readiness test, so both see the node with its values in place.
    ApplyValues(*data, true, AGNodeList::emptyForExecuting());
    TW_LOG(LogLevel::Debug, kActivityCategory, "IActivity", "Execute", "Preparing to begin activity.");
    supervisor->BeginNewActivity(self);
    const TWString definitionName = GetDefinitionName();
    agLogEvent(AGEventKind::ActivityBegin, GetName(), IVariant(definitionName));
    TW_LOG(LogLevel::Info, kActivityCategory, "IActivity", "Execute",
           "Executing " << GetName() << ", def = " << definitionName);
    if (!IsReady()) {
        TW_LOG(LogLevel::Warning, kActivityCategory, "IActivity", "Execute",
               "Skipping Execute. IsReady() returned false!!!!.");
        supervisor->NI_RunLogoff();
        return;
    }
    const CountedPointer<IActivityDefinition> definition = GetActivityDefinition();
    if (!definition) {
        TW_LOG(LogLevel::Error, kActivityCategory, "IActivity", "Execute", "Skipping Execute. theDef.is_nil()!!!!.");
        supervisor->NI_RunLogoff();
        return;
    }
    if (const CountedPointer<AGAction> action = definition->GetAction()) {
        action->Execute(self);
    } else {
        TW_LOG(LogLevel::Error, kActivityCategory, "IActivity", "Execute", "Skipping Execute. action.is_nil()!!!!.");
        supervisor->NI_CompleteCurrentActivity(true);
    }
}

// --- IActivityGraph ---

IActivityGraph::IActivityGraph()
{
    SetTypeName("AG");
}

CountedPointer<IActivityGraphDefinition> IActivityGraph::GetGraphDefinition() const
{
    // Only graph definitions are stored here.
    return CountedPointer<IActivityGraphDefinition>::share(
        static_cast<IActivityGraphDefinition*>(GetDefinition().get()));
}

// The parameter type already guarantees a graph definition, so the kind check of SetDefinition is
// not needed.
void IActivityGraph::TakeDefinition(const CountedPointer<IActivityGraphDefinition>& definition)
{
    storeDefinition(definition);
}

// Differs from the base version in one point: a node whose user is 0 leaves the definition's user
// alone instead of overwriting it with 0.
void IActivityGraph::storeDefinition(const CountedPointer<AGDefinition>& definition)
{
    const std::int32_t userOid = GetUserOid();
    {
        MutexLock hold(m_nodeLock);
        m_definition = definition;
    }
    if (definition && userOid != 0)
        definition->SetUserOid(userOid);
}

// Does nothing for a missing or already loaded definition. There is no result: a caller that needs
// the graph at once, as Execute does, asks IsDeferred again afterwards.
void IActivityGraph::bringLocal(bool immediate)
{
    const CountedPointer<AGDefinition> definition = GetDefinition();
    if (!definition || !definition->IsDeferred())
        return;
    const CountedPointer<IActivityGraph> self = CountedPointer<IActivityGraph>::share(this);
    if (immediate)
        IActivityGraphDefinitionFactory::RequestImmediate(definition->GetOid(), self);
    else
        IActivityGraphDefinitionFactory::RequestDeferred(definition->GetOid(), self);
}

CountedPointer<AGNode> IActivityGraph::Clone() const
{
    auto copy = makeCounted<IActivityGraph>();
    CopyActivityPartTo(*copy);
    return copy;
}

CountedPointer<AGNode> IActivityGraph::GetNext(const CountedPointer<AGNode>&, bool apply)
{
    if (apply)
        if (const CountedPointer<AGData> data = agOwnerData(GetUserOid()))
            ApplyValues(*data, true, AGNodeList::emptyForExecuting());
    return GetFollower();
}

// Returns null at a deferred graph, so the prediction stops there until the definition has been
// loaded. The graph's own values are applied before that.
CountedPointer<AGNode> IActivityGraph::PredictNext(const CountedPointer<AGNode>&, AGData& data,
                                                   AGNodeList& downloads)
{
    ApplyValues(data, false, downloads);
    if (IsDeferred())
        return CountedPointer<AGNode>();
    return GetFollower();
}

// A positive wait requests the definition immediately, while 0 makes a deferred request and leaves
// the caches alone. Throws if the node has no definition, through IsDeferred.
bool IActivityGraph::FetchData(AGData& data, std::int32_t wait)
{
    if (IsDeferred())
        bringLocal(wait > 0);
    if (wait > 0) {
        // A definition loaded now may change what the schedule's caches hold.
        if (const CountedPointer<IAGSupervisor> supervisor = agSupervisorOf(GetUserOid())) {
            // The caches are dropped from the root graph downwards, since graphs above this one
            // may hold results worked out before the load.
            const CountedPointer<AGNode> root = supervisor->GetRootGraph();
            if (root && root->IsGraph())
                if (const CountedPointer<IActivityGraphDefinition> definition =
                        static_cast<IActivityGraph*>(root.get())->GetGraphDefinition())
                    definition->InvalidateCachesDeep();
        }
    }
    return MAssetAware::FetchData(data, wait);
}

bool IActivityGraph::Accept(AGNodeVisitor& visitor, AGVisitedSet& visited)
{
    if (!AGNode::Accept(visitor, visited))
        return false;
    if (visitor.VisitActivityGraph(*this))
        AcceptParts(visitor, visited);
    return true;
}

// Unlike an activity, a graph goes on when the user has no data; the values are just not applied.
// A deferred definition gets one immediate attempt to load.
void IActivityGraph::Execute()
{
    if (const CountedPointer<AGData> data = agOwnerData(GetUserOid()))
        ApplyValues(*data, true, AGNodeList::emptyForExecuting());
    const TWString definitionName = GetDefinitionName();
    if (IsDeferred()) {
        TW_LOG(LogLevel::Note, kActivityCategory, "IActivityGraph", "Execute",
               "Trying to execute a deferred activity graph. Bringing " << definitionName << " local.");
        bringLocal(true);
        if (IsDeferred())
            TW_LOG(LogLevel::Critical, kActivityCategory, "IActivityGraph", "Execute",
                   "Attempting to execute " << definitionName << ", but bringLocal() failed. Running default activity.");
        else
            TW_LOG(LogLevel::Note, kActivityCategory, "IActivityGraph", "Execute",
                   "Finished bringLocal for " << definitionName);
    }
    // The load failed: the default activity takes this graph's place if there is a supervisor, and
    // "ExecuteError" is posted with the definition's name either way.
    if (IsDeferred()) {
        TW_LOG(LogLevel::Critical, kActivityCategory, "IActivityGraph", "Execute",
               "Error recovery: Running default activity.");
        if (const CountedPointer<IAGSupervisor> supervisor = agSupervisorOf(GetUserOid()))
            supervisor->RunDefaultActivity();
        postThreadMessage("Super", "ExecuteError", IVariant(definitionName));
        return;
    }
    // No null test is needed, because IsDeferred above would have thrown for a missing definition.
    GetGraphDefinition()->Run(CountedPointer<IActivityGraph>::share(this));
}

// --- Nested graphs in a collection ---

void collectNestedGraphNodes(AGNodeList& list, const CountedPointer<AGNode>& graph)
{
    // Null and plain activities add nothing. The test also makes the cast below valid.
    if (!graph || !graph->IsGraph())
        return;
    const CountedPointer<IActivityGraphDefinition> definition =
        static_cast<IActivityGraph*>(graph.get())->GetGraphDefinition();
    if (!definition)
        return;
    // Every node added makes progress, so a definition that contains itself ends here:
    // its start points are in the list already.
    for (const auto& [name, start] : definition->GetStartPoints())
        if (start && !list.Contains(start.get()))
            AGNode::CollectReachable(list, start, true);
}

} // namespace TW
