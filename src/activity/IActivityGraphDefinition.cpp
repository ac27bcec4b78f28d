/*
 * Keeps the start points of one graph level, derives the node lists from them and runs the graph
 * by walking to its first activity. Four lists (nodes and activities, for this level and with
 * nested graphs) are built on demand and cached under m_defLock, which also guards the start
 * points; adding, removing or reading start points drops all four. Run takes a start name from the
 * saved tag or the default and passes it to Execute. Execute resolves the name to a node, steps
 * through flow nodes and executes the activity it meets, or completes the graph when there is
 * none.
 */
#include "activity/IActivityGraphDefinition.h"

#include "activity/AActivityDefinition.h"
#include "activity/AGSupervisor.h"
#include "activity/IJoinNode.h"
#include "foundation/AppLog.h"
#include "wire/Request.h"

#include <algorithm>
#include <utility>

namespace TW {

namespace {

constexpr const char* kGraphDefinitionCategory = "Supervisor";
constexpr const char* kGraphDefinitionClass = "IActivityGraphDefinition";

AGNodeList activitiesOf(const AGNodeList& nodes)
{
    AGNodeList activities;
    for (const auto& node : nodes)
        if (node && node->IsActivity())
            activities.AddIfAbsent(node);
    return activities;
}

// Marks a definition as being passed through on this thread: a definition that
// contains itself is entered once.
class EnteredOnce {
public:
    explicit EnteredOnce(const void* definition) : m_definition(definition)
    {
        m_first = entered().insert(definition).second;
    }
    ~EnteredOnce()
    {
        // The pass that inserted the mark is the one that removes it. With A inside A the inner
        // pass ends first; if it erased the mark, a further entry would walk A again.
        if (m_first)
            entered().erase(m_definition);
    }
    EnteredOnce(const EnteredOnce&) = delete;
    EnteredOnce& operator=(const EnteredOnce&) = delete;
    bool first() const { return m_first; }

private:
    static std::set<const void*>& entered()
    {
        thread_local std::set<const void*> definitions;
        return definitions;
    }
    const void* m_definition;
    bool m_first = false;
};

} // namespace

CountedPointer<IActivityGraphDefinition> graphDefinitionOf(const CountedPointer<AGNode>& node)
{
    if (!node || !node->IsGraph())
        return CountedPointer<IActivityGraphDefinition>();
    return static_cast<IActivityGraph*>(node.get())->GetGraphDefinition();
}

IActivityGraphDefinition::IActivityGraphDefinition(const TWString& name, const TWString& description,
                                                   const TWString& className, std::int32_t oid)
    : AGDefinition(name, description, className, oid)
{
}

IActivityGraphDefinition::~IActivityGraphDefinition()
{
    // Nodes in a loop would keep each other alive, so their links are cut first. The list may have
    // to be built here, and an exception leaving a destructor would end the program, hence the
    // catch-all.
    try {
        for (const auto& node : GetNodes())
            if (node)
                node->ClearFollowers();
    } catch (...) {
        TW_LOG(LogLevel::Error, kGraphDefinitionCategory, kGraphDefinitionClass, "~IActivityGraphDefinition",
               "Caught unknown exception.");
    }
    MutexLock hold(m_defLock);
    invalidateLocked();
    m_startPoints.clear();
}

// --- Caches ---

AGNodeList IActivityGraphDefinition::collect(bool nested)
{
    const StartPoints points = GetStartPoints();
    AGNodeList list;
    // A start already in the list was reached from an earlier one, and its followers with it, so
    // it needs no walk of its own.
    for (const auto& [name, start] : points)
        if (start && !list.Contains(start.get()))
            AGNode::CollectReachable(list, start, nested);
    return list;
}

// The lock is let go while the list is built, so two threads may both build it; store() keeps the
// first result. Empty also means not built: a level without nodes is walked again on each call.
AGNodeList IActivityGraphDefinition::GetNodes()
{
    {
        MutexLock hold(m_defLock);
        if (!m_nodes.empty())
            return m_nodes;
    }
    store(collect(false), false);
    MutexLock hold(m_defLock);
    return m_nodes;
}

AGNodeList IActivityGraphDefinition::GetActivities()
{
    {
        MutexLock hold(m_defLock);
        if (!m_activities.empty())
            return m_activities;
    }
    AGNodeList built = activitiesOf(GetNodes());
    MutexLock hold(m_defLock);
    if (m_activities.empty())
        m_activities = std::move(built);
    return m_activities;
}

AGNodeList IActivityGraphDefinition::GetAllNodes()
{
    {
        MutexLock hold(m_defLock);
        if (!m_deepNodes.empty())
            return m_deepNodes;
    }
    store(collect(true), true);
    MutexLock hold(m_defLock);
    return m_deepNodes;
}

AGNodeList IActivityGraphDefinition::GetAllActivities()
{
    {
        MutexLock hold(m_defLock);
        if (!m_deepActivities.empty())
            return m_deepActivities;
    }
    AGNodeList built = activitiesOf(GetAllNodes());
    MutexLock hold(m_defLock);
    if (m_deepActivities.empty())
        m_deepActivities = std::move(built);
    return m_deepActivities;
}

void IActivityGraphDefinition::store(AGNodeList built, bool deep)
{
    // The activities come with the nodes. A level without nested graphs is its own deep
    // list: one walk over a large graph fills both.
    AGNodeList activities = activitiesOf(built);
    const bool flat = std::none_of(activities.begin(), activities.end(),
                                   [](const CountedPointer<AGNode>& node) { return node->IsGraph(); });
    MutexLock hold(m_defLock);
    AGNodeList& nodes = deep ? m_deepNodes : m_nodes;
    if (!nodes.empty())
        return;
    nodes = std::move(built);
    AGNodeList& listed = deep ? m_deepActivities : m_activities;
    if (listed.empty())
        listed = activities;
    // Example: start S leads to plain activities A and B. Nodes S, A, B and activities A, B then
    // serve as this level's lists and as the deep ones, so a later GetAllNodes walks nothing. If A
    // were a nested graph, the deep lists would stay empty until asked for.
    if (!flat)
        return;
    AGNodeList& otherNodes = deep ? m_nodes : m_deepNodes;
    AGNodeList& otherActivities = deep ? m_activities : m_deepActivities;
    if (otherNodes.empty() && otherActivities.empty()) {
        otherNodes = nodes;
        otherActivities = std::move(activities);
    }
}

// The caller holds m_defLock. All four lists go together because store() may have filled both
// levels from one walk.
void IActivityGraphDefinition::invalidateLocked()
{
    m_deepNodes.Clear();
    m_deepActivities.Clear();
    m_nodes.Clear();
    m_activities.Clear();
}

void IActivityGraphDefinition::InvalidateCaches()
{
    MutexLock hold(m_defLock);
    invalidateLocked();
}

void IActivityGraphDefinition::InvalidateCachesDeep()
{
    std::set<const IActivityGraphDefinition*> entered;
    invalidateDeep(entered);
}

void IActivityGraphDefinition::invalidateDeep(std::set<const IActivityGraphDefinition*>& entered)
{
    if (!entered.insert(this).second)
        return;
    // The drop comes first, so GetActivities rebuilds from the current links and finds nested
    // graphs added since. This level's lists are therefore rebuilt, not left empty, on return.
    InvalidateCaches();
    for (const auto& node : GetActivities())
        if (const CountedPointer<IActivityGraphDefinition> nested = graphDefinitionOf(node))
            nested->invalidateDeep(entered);
}

// --- Identity ---

void IActivityGraphDefinition::ResetOid()
{
    // The base part runs on every entry; the guard covers the pass over the nodes, where a
    // definition inside itself would recurse without end.
    AGDefinition::ResetOid();
    const EnteredOnce pass(this);
    if (!pass.first())
        return;
    for (const auto& node : GetNodes())
        if (node)
            node->ResetOid();
}

void IActivityGraphDefinition::SetUserOid(std::int32_t oid)
{
    AGDefinition::SetUserOid(oid);
    const EnteredOnce pass(this);
    if (!pass.first())
        return;
    for (const auto& node : GetNodes())
        if (node)
            node->SetUserOid(oid);
}

// False means already visited. A visitor that declines the definition still yields true, with the
// nodes skipped.
bool IActivityGraphDefinition::Accept(AGNodeVisitor& visitor, AGVisitedSet& visited)
{
    if (!visited.insert(this).second)
        return false;
    if (!visitor.VisitGraphDefinition(*this))
        return true;
    // Dropped after VisitGraphDefinition, so the descent follows the links as that call left them.
    InvalidateCaches();
    for (const auto& node : GetNodes())
        if (node)
            node->Accept(visitor, visited);
    return true;
}

void IActivityGraphDefinition::writeTo(Request& out) const
{
    MutexLock hold(m_defLock);
    AGDefinition::writeTo(out);
    out << std::string_view(m_defaultStartPoint) << static_cast<std::int32_t>(m_startPoints.size());
    for (const auto& [name, node] : m_startPoints)
        out << std::string_view(name) << AGNodeFactory::instance().PutNode(node.get());
}

void IActivityGraphDefinition::readFrom(Request& in)
{
    AGDefinition::readFrom(in);
    std::string defaultName;
    std::int32_t count = 0;
    in >> defaultName >> count;
    if (count < 0)
        throw IException(9218, "Negative start-point count in " + GetName());
    // Read into a local map first: a throw halfway leaves the start points, the default and the
    // lists as they were, though the base fields are already read. A name that occurs twice keeps
    // its last node.
    StartPoints points;
    for (std::int32_t i = 0; i < count; ++i) {
        std::string name;
        std::int32_t id = 0;
        in >> name >> id;
        CountedPointer<AGNode> node;
        AGNodeFactory::instance().ResolveNode(id, node);
        points[TWString(name)] = node;
    }
    MutexLock hold(m_defLock);
    invalidateLocked();
    m_defaultStartPoint = defaultName;
    // Merges: with A and B held and B and C read, A stays, B gets the read node and C is added.
    for (auto& [name, node] : points)
        m_startPoints[name] = std::move(node);
}

// --- Start points ---

IActivityGraphDefinition::StartPoints IActivityGraphDefinition::GetStartPoints() const
{
    MutexLock hold(m_defLock);
    return m_startPoints;
}

TWString IActivityGraphDefinition::GetDefaultStartPointName() const
{
    MutexLock hold(m_defLock);
    return m_defaultStartPoint;
}

// The name is not checked against the start points, so GetDefaultStartPoint can return null. The
// lists do not depend on the default and stay.
void IActivityGraphDefinition::SetDefaultStartPointName(const TWString& name)
{
    MutexLock hold(m_defLock);
    m_defaultStartPoint = name;
}

CountedPointer<AGNode> IActivityGraphDefinition::GetDefaultStartPoint()
{
    MutexLock hold(m_defLock);
    const auto it = m_startPoints.find(m_defaultStartPoint);
    return it == m_startPoints.end() ? CountedPointer<AGNode>() : it->second;
}

void IActivityGraphDefinition::AddStartPoint(const TWString& name, const CountedPointer<AGNode>& node)
{
    MutexLock hold(m_defLock);
    invalidateLocked();
    if (m_defaultStartPoint.empty())
        m_defaultStartPoint = name;
    m_startPoints[name] = node;
}

void IActivityGraphDefinition::AddStartPoint(const CountedPointer<AGNode>& node)
{
    if (node)
        AddStartPoint(node->GetName(), node);
}

// Leaves the default name alone, even an empty one, unlike AddStartPoint.
void IActivityGraphDefinition::AddStartPoints(const StartPoints& points)
{
    MutexLock hold(m_defLock);
    invalidateLocked();
    for (const auto& [name, node] : points)
        m_startPoints.emplace(name, node);
}

void IActivityGraphDefinition::RemoveStartPoint(const TWString& name)
{
    // Declared before the lock and so destroyed after it: a node whose last reference goes here is
    // released once this call has let go of m_defLock.
    CountedPointer<AGNode> dropped;
    MutexLock hold(m_defLock);
    invalidateLocked();
    const auto it = m_startPoints.find(name);
    if (it != m_startPoints.end()) {
        dropped = std::move(it->second);
        m_startPoints.erase(it);
    }
    // Compared even when no point had that name. With A and B held and A the default, removing A
    // makes B the default; removing B then leaves it empty.
    if (name == m_defaultStartPoint)
        m_defaultStartPoint = m_startPoints.empty() ? TWString() : m_startPoints.begin()->first;
}

void IActivityGraphDefinition::ClearStartPoints()
{
    StartPoints dropped;
    MutexLock hold(m_defLock);
    invalidateLocked();
    dropped.swap(m_startPoints);
    m_defaultStartPoint = TWString();
}

// Without exactOnly a lookup can change the graph: a matching activity adds a start point, which
// drops the lists and, if no default is set, makes the name the default. The next lookup finds
// that start node directly. GetActivities and AddStartPoint take m_defLock again on this thread,
// so the mutex must be re-entrant.
CountedPointer<AGNode> IActivityGraphDefinition::FindStartPoint(const TWString& name, bool exactOnly)
{
    MutexLock hold(m_defLock);
    const auto it = m_startPoints.find(name);
    if (it != m_startPoints.end())
        return it->second;
    if (exactOnly)
        return CountedPointer<AGNode>();
    // The loop runs over a returned copy, so AddStartPoint can clear m_activities while node is
    // still in use.
    for (const auto& node : GetActivities()) {
        if (!node || node->GetName() != name)
            continue;
        auto start = makeCounted<IJoinNode>(IJoinNode::Start);
        // The node is new and missed any earlier SetUserOid pass, so it takes the oid here.
        start->SetUserOid(GetUserOid());
        start->AddFollower(node);
        AddStartPoint(name, start);
        return start;
    }
    return CountedPointer<AGNode>();
}

// Searches depth first, and depth counts this level: 3 means this graph and two levels below. The
// bound also ends the search in a graph that contains itself, as no set of visited definitions is
// kept. The first nested graph that has the point wins, even if a later one has it at a shallower
// level.
bool IActivityGraphDefinition::FindStartPointPath(const TWString& startPoint, int depth, const TWString& graphName,
                                                  std::vector<TWString>& path)
{
    if (depth <= 0)
        return false;
    if (FindStartPoint(startPoint, false)) {
        path = {graphName, startPoint};
        return true;
    }
    if (depth == 1)
        return false;
    for (const auto& node : GetActivities()) {
        const CountedPointer<IActivityGraphDefinition> nested = graphDefinitionOf(node);
        if (nested && nested->FindStartPointPath(startPoint, depth - 1, node->GetName(), path)) {
            // Names are prepended as the recursion unwinds: Pay found in Shop gives {Shop, Pay},
            // and Main above it makes {Main, Shop, Pay}.
            path.insert(path.begin(), graphName);
            return true;
        }
    }
    return false;
}

// --- The walk ---

void IActivityGraphDefinition::Run(const CountedPointer<IActivityGraph>& graphNode)
{
    if (!graphNode)
        return;
    TWString startPoint;
    const CountedPointer<IAGSupervisor> supervisor = agSupervisorOf(GetUserOid());
    if (!supervisor || !supervisor->GetStartTag(graphNode->GetName(), startPoint))
        startPoint = GetDefaultStartPointName();
    Execute(graphNode, startPoint);
}

void IActivityGraphDefinition::Execute(const CountedPointer<IActivityGraph>& graphNode, const TWString& startPoint)
{
    if (!graphNode)
        return;
    const CountedPointer<IAGSupervisor> supervisor = agSupervisorOf(GetUserOid());
    if (!supervisor) {
        TW_LOG(LogLevel::Warning, kGraphDefinitionCategory, kGraphDefinitionClass, "Execute",
               "No Supervisor for user " << GetUserOid() << "; " << graphNode->GetName() << " not executed.");
        return;
    }
    const TWString graphName = graphNode->GetName();
    CountedPointer<AGNode> found = FindStartPoint(startPoint, false);
    if (!found) {
        std::vector<TWString> path;
        if (FindStartPointPath(startPoint, 3, graphName, path)) {
            // For {Main, Shop, Pay} this saves the tag Shop for Main and the tag Pay for Shop,
            // which Run looks up by graph name. This level then enters at path[1], Shop, for which
            // FindStartPoint makes a start node if there is none. A found path has at least two
            // names, so the indexes hold.
            for (std::size_t i = 0; i + 1 < path.size(); ++i)
                supervisor->SetStartTag(path[i], path[i + 1]);
            found = FindStartPoint(path[1], false);
            TW_LOG(LogLevel::Note, kGraphDefinitionCategory, kGraphDefinitionClass, "Execute",
                   "We have found a starting point in the descendant of this node (" << graphName << "), not "
                                                                                      << startPoint);
        } else {
            const TWString defaultName = GetDefaultStartPointName();
            TW_LOG(LogLevel::Note, kGraphDefinitionCategory, kGraphDefinitionClass, "Execute",
                   "We are reverting to the default starting point (" << defaultName << "), not " << startPoint);
            found = FindStartPoint(defaultName, true);
        }
        if (!found) {
            TW_LOG(LogLevel::Error, kGraphDefinitionCategory, kGraphDefinitionClass, "Execute",
                   "We could not find a starting point for this node (" << graphName << "), trying to run "
                                                                       << startPoint);
            supervisor->RunDefaultActivity();
            return;
        }
    }
    // Called once a start is known, so the early returns above leave nothing to complete. From
    // here the walk ends by executing an activity or by completing the graph.
    supervisor->BeginNewActivity(graphNode);
    // The start node itself is never executed: the walk leaves it first.
    CountedPointer<AGNode> previous = graphNode;
    CountedPointer<AGNode> current = found;
    // With apply true a decision on the way writes values into the owner's data, so each step is
    // taken once and not probed beforehand.
    CountedPointer<AGNode> next = current->GetNext(previous, true);
    int steps = 0;
    while (next && !next->IsActivity()) {
        // Lets 100000 flow nodes pass and stops at the next one. The graph is then completed
        // below, as if the walk had run out of nodes.
        if (++steps > kMaxFlowSteps) {
            TW_LOG(LogLevel::Error, kGraphDefinitionCategory, kGraphDefinitionClass, "Execute",
                   "Gave up walking " << graphName << " after " << kMaxFlowSteps
                                      << " flow nodes without an activity.");
            next = nullptr;
            break;
        }
        // previous must take the node being left before current moves on. With graph G, start S,
        // decision D and activity A: S is asked with previous G and gives D, D is asked with
        // previous S and gives A, which ends the loop.
        previous = std::move(current);
        current = next;
        next = current->GetNext(previous, true);
    }
    if (next) {
        next->Execute();
        return;
    }
    TW_LOG(LogLevel::Debug, kGraphDefinitionCategory, kGraphDefinitionClass, "Execute",
           "Ran through graph without encountering an IActivity. We'll complete this graph and start the next.");
    supervisor->CompleteActivity(graphNode, true);
}

} // namespace TW
