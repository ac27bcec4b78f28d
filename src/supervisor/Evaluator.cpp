/*
 * Walks ahead through the activity graph to work out which steps come next, and downloads their
 * asset groups before the user gets there. A timer queues checks on a background policy; a check
 * takes a snapshot, walks it recursively, demotes what dropped out and downloads the new path at
 * falling priorities. An immediate fetch first ends the running check, then walks as far as an
 * activity and posts its progress. Checks and fetches share the walk's fields and take turns by
 * m_bInCheck, while m_lock guards the flags, the timer and the last prediction.
 */
#include "supervisor/Evaluator.h"

#include "activity/AActivityDefinition.h"
#include "activity/AGDecisionAlgorithm.h"
#include "activity/AGDecisionResult.h"
#include "activity/IActivityGraphDefinition.h"
#include "activity/IDecisionNode.h"
#include "foundation/AppLog.h"
#include "foundation/IBackgroundWork.h"
#include "foundation/IException.h"
#include "foundation/TWTimer.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadMessage.h"
#include "foundation/VDictionary.h"
#include "supervisor/Supervisor.h"
#include "supervisor/SupervisorNames.h"

#include <atomic>
#include <exception>

namespace TW {

namespace {

constexpr const char* kEvalCategory = "Supervisor";
constexpr const char* kEvalClass = "IEvaluator";
// The policy on which checks and worker fetches are queued; both fall back to the default policy
// when it is not found.
constexpr const char* kPredictionPolicy = "prediction";

// Shared by all evaluators and atomic, so it can be set from any thread. A check reads it once at
// its start, so a new depth counts from the next check on.
std::atomic<std::uint32_t> g_lookAhead{SupervisorEvaluator::kDefaultLookAhead};

// The tag stored for a graph names the point inside it where it is to start; empty means that none
// is stored.
TWString evalStartTag(AGData& data, const TWString& graph)
{
    const IVariant value = data.getData(SupervisorNames::kStartTagSection, graph);
    return value.isNull() ? TWString() : value.toString();
}

// The chain of tags below name, as the Supervisor clears it.
void evalClearStartTags(AGData& data, const TWString& name)
{
    TWString next = name;
    for (std::size_t steps = 0; !next.empty() && steps < 10000; ++steps) {
        // Read before the erase, because the tag held here is the key of the next link. If A holds
        // B, B holds C and C holds nothing, then A, B and C are erased in three steps and the
        // empty tag ends the loop.
        const TWString held = evalStartTag(data, next);
        data.eraseData(SupervisorNames::kStartTagSection, next);
        next = held;
    }
}

// The default source of a walk. False when the user has no Supervisor or the Supervisor has no
// data, in which case no walk takes place.
bool supervisorSnapshot(std::int32_t oid, SupervisorEvaluator::WalkStart& out)
{
    if (!CSupervisor::Exists(oid))
        return false;
    // The Supervisor can go away between the Exists call and this one, so the pointer is tested as
    // well.
    const CountedPointer<CSupervisor> supervisor = CSupervisor::GetSupervisor(oid);
    if (!supervisor)
        return false;
    const CountedPointer<AGData> held = supervisor->GetAGData();
    if (!held)
        return false;
    // The walk applies values and start tags as it goes, so it works on a clone and leaves the
    // running activity's data alone.
    out.data = held->Clone();
    out.stack = supervisor->copyActivityStack();
    out.root = supervisor->GetRootGraph();
    return true;
}

// The default resolver of a range end: turns a path into a node and the graphs around it. Success
// also requires a node, so callers can use it after true.
bool supervisorResolve(std::int32_t oid, const TWString& path, std::vector<CountedPointer<AGNode>>& graphs,
                       CountedPointer<AGNode>& node)
{
    if (!CSupervisor::Exists(oid))
        return false;
    const CountedPointer<CSupervisor> supervisor = CSupervisor::GetSupervisor(oid);
    return supervisor && supervisor->ResolveActivity(path, graphs, node, true) && node;
}

void postToMainThread(const TWString& name, const IVariant& value)
{
    postThreadMessage(TWString("Super"), name, value);
}

// Runs one step of the walk; an IException is logged and passed on, anything
// else logged and raised as code 2.
template <class F>
void evalGuarded(F&& step, const TWString& caughtSuffix, const TWString& unknownText, const TWString& message)
{
    // The walk is recursive and wraps its steps at many levels, so one failure is logged again at
    // each guarded level it passes. An unknown exception becomes an IException at the innermost
    // guard, and the outer guards then see it as one.
    try {
        step();
    } catch (const IException& e) {
        TW_LOG(LogLevel::Warning, kEvalCategory, kEvalClass, "predictPath", "Caught " << e.message() << caughtSuffix);
        throw;
    } catch (...) {
        TW_LOG(LogLevel::Warning, kEvalCategory, kEvalClass, "predictPath", "Caught unknown exception" << unknownText);
        throw IException(2, message);
    }
}

} // namespace

// Gives at most two groups: that of the activity's definition, then the node's own. A null node or
// one without assets gives an empty list.
std::vector<CountedPointer<AGAssetGroup>> assetGroupsOf(const CountedPointer<AGNode>& node)
{
    std::vector<CountedPointer<AGAssetGroup>> out;
    if (!node)
        return out;
    if (auto* activity = dynamic_cast<IActivity*>(node.get()))
        if (const CountedPointer<IActivityDefinition> definition = activity->GetActivityDefinition())
            if (CountedPointer<AGAssetGroup> group = definition->GetAssetGroup())
                out.push_back(std::move(group));
    if (CountedPointer<AGAssetGroup> group = node->assetGroup())
        out.push_back(std::move(group));
    return out;
}

// The soft limits stop alternates and let the primary path go on; depth and hardGroups end any
// walk. For a depth of 12, alternates end past depth 4, 6 visited nodes or 12 path entries, and
// the primary path past depth 12 or 24 entries.
LookAheadLimits LookAheadLimits::of(std::uint32_t depth)
{
    LookAheadLimits limits;
    limits.depth = depth;
    limits.softDepth = depth / 3;
    limits.softVisited = depth / 2;
    limits.softGroups = depth;
    limits.hardGroups = 2 * depth;
    return limits;
}

// An empty function selects the default that works on the real Supervisor and the main thread's
// messages; a caller can pass its own to run the evaluator without them.
SupervisorEvaluator::SupervisorEvaluator(std::int32_t userOid, Source source, Resolver resolver, Poster poster)
    : m_userOid(userOid), m_source(source ? std::move(source) : Source(&supervisorSnapshot)),
      m_resolver(resolver ? std::move(resolver) : Resolver(&supervisorResolve)),
      m_poster(poster ? std::move(poster) : Poster(&postToMainThread)), m_checkDone(m_lock)
{
}

// The order matters: the flags go up first, so that a walk under way ends at its next walkEnds and
// no new timer is made. Then the running check is waited for, the last prediction is demoted, and
// the timer is deleted last.
SupervisorEvaluator::~SupervisorEvaluator()
{
    {
        MutexLock hold(m_lock);
        m_stopped = true;
        m_abortRequested = true;
        m_checkDone.broadcast();
    }
    AbortCurrentPrediction();
    {
        MutexLock hold(m_lock);
        demoteLocked(m_previousPrediction);
    }
    StopPredictionChecks();
    MutexLock hold(m_lock);
    m_checkDone.broadcast();
}

std::uint32_t SupervisorEvaluator::lookAheadDepth()
{
    return g_lookAhead.load();
}

void SupervisorEvaluator::setLookAheadDepth(std::uint32_t depth)
{
    g_lookAhead.store(depth);
}

// Asks for a check soon, by a timer interval of 3 against the 30 of the delayed request.
void SupervisorEvaluator::RequestPredictionCheck()
{
    MutexLock hold(m_lock);
    SetPredictionTimer(3);
}

void SupervisorEvaluator::RequestDelayedPredictionCheck()
{
    MutexLock hold(m_lock);
    SetPredictionTimer(30);
}

// Callers hold m_lock once; the unlocker further down gives up that hold. Asking for the interval
// already set leaves the running timer as it is, so repeated requests do not push the check back.
void SupervisorEvaluator::SetPredictionTimer(std::uint32_t seconds)
{
    std::unique_ptr<TWTimer> old;
    {
        MutexLock hold(m_lock);
        if (m_stopped || (m_timer && m_timerInterval == seconds))
            return;
        m_timerInterval = seconds;
        // The timer holds no reference: the destructor deletes it (waiting for a call under
        // way) before the evaluator goes, and the call takes one only while others hold it.
        old = std::exchange(m_timer, std::make_unique<TWTimer>(
                                         makeFuncHandle<void>([this] { CheckPredictionChangeAsync(); }), seconds,
                                         seconds));
    }
    // Deleting waits for a running callback, which may need the lock.
    MutexUnlocker released(m_lock);
    // Reset by hand: old is declared before released, so at the end of the function it would be
    // destroyed only after the lock had been taken back.
    old.reset();
}

// Runs no check itself, just queues one, so the timer's thread is not held up by a walk.
void SupervisorEvaluator::CheckPredictionChangeAsync()
{
    // The timer and the Supervisor call without a reference of their own: one is held for
    // the call, and none is taken once the last holder has let go (the destructor waits
    // for a timer call under way), so a call never brings a dying evaluator back.
    const auto self = CountedPointer<SupervisorEvaluator>::tryShare(this);
    if (!self)
        return;
    {
        MutexLock hold(m_lock);
        if (m_stopped)
            return;
    }
    SmartPointer<ThreadPolicy> policy = ThreadManager::getPolicy(kPredictionPolicy);
    if (!policy)
        policy = ThreadManager::getDefaultPolicy();
    if (!policy)
        return;
    MutexLock hold(m_lock);
    // One waiting check is enough, since it takes a fresh snapshot when it runs. With
    // m_recheckPending set, the running check queues its own successor when it ends.
    if (m_stopped || policy->queuedCount() > 0 || m_recheckPending)
        return;
    // The work's context keeps the evaluator alive until it ran.
    policy->queueWork(makeBackgroundWork("IEvaluator::CheckPredictionChangeAsync", [this] { CheckPredictionChange(); },
                                         SmartPointer<CountedBody>(self.get())));
}

// Runs on a worker, one check at a time. A call that meets a running check leaves m_recheckPending
// for it and returns; during an immediate fetch the call is dropped.
void SupervisorEvaluator::CheckPredictionChange()
{
    {
        MutexLock hold(m_lock);
        if (m_stopped || m_prefetchActive)
            return;
        if (m_bInCheck) {
            m_recheckPending = true;
            return;
        }
        m_bInCheck = true;
        m_recheckPending = false;
    }
    TW_LOG(LogLevel::Debug, kEvalCategory, kEvalClass, "CheckPredictionChange", "Beginning Prediction.");
    bool changed = false;
    try {
        changed = predictPath(lookAheadDepth());
    } catch (const IException& e) {
        TW_LOG(LogLevel::Note, kEvalCategory, kEvalClass, "CheckPredictionChange", "Caught " << e.message());
        changed = false;
    } catch (...) {
        TW_LOG(LogLevel::Error, kEvalCategory, kEvalClass, "CheckPredictionChange", "Caught unknown exception!");
        changed = false;
    }
    TW_LOG(LogLevel::Debug, kEvalCategory, kEvalClass, "CheckPredictionChange", "Prediction Complete.");

    // Picks at most one follow-up. With a resting user, a first empty check is repeated at once;
    // the second finds m_lastCheckEmpty set and falls to the delayed timer of 30. A check cut
    // short by a deferred graph asks for the timer of 3 instead, unless a recheck is already due.
    bool queueNext = false;
    bool soon = false;
    bool later = false;
    {
        MutexLock hold(m_lock);
        m_bInCheck = false;
        m_checkDone.broadcast();
        // A check that found nothing is retried at once, but only once in a row: a
        // user resting on the last activity would otherwise keep a worker spinning.
        if (!changed && !m_stopped && !m_prefetchActive && !m_lastCheckEmpty)
            m_recheckPending = true;
        m_lastCheckEmpty = !changed;
        // Comes after the retry rule, so that an aborted check is not repeated at once. It also
        // drops the prediction, which the abort made worthless.
        if (m_abortRequested) {
            m_recheckPending = false;
            demoteLocked(m_previousPrediction);
            m_previousPrediction.Clear();
            m_abortRequested = false;
        }
        if (m_recheckPending && !m_stopped) {
            // Must be cleared before CheckPredictionChangeAsync is called below, which returns
            // without queuing while it is set.
            m_recheckPending = false;
            queueNext = true;
        } else if (!m_stopped) {
            if (m_deferredPending) {
                m_deferredPending = false;
                soon = !m_prefetchActive;
            } else {
                later = !m_prefetchActive;
            }
        }
    }
    if (queueNext)
        CheckPredictionChangeAsync();
    else if (soon)
        RequestPredictionCheck();
    else if (later)
        RequestDelayedPredictionCheck();
}

bool SupervisorEvaluator::snapshot(WalkStart& out)
{
    return m_source(m_userOid, out) && out.data;
}

// Leaves m_graphStack and m_limits alone: callers fill the graph stack before the walk, and a
// range fetch carries it from one pass to the next.
void SupervisorEvaluator::resetWalk()
{
    rt_predictedPath.Clear();
    m_visited.clear();
    m_stopSet.clear();
    m_stopNode = nullptr;
}

// One whole check: snapshot, walk, demotion of old downloads, start of new ones. The caller must
// have set m_bInCheck, because the walk uses its fields mostly without the lock.
bool SupervisorEvaluator::predictPath(std::uint32_t maxDepth)
{
    {
        MutexLock hold(m_lock);
        if (m_stopped)
            return false;
    }
    WalkStart start;
    if (!snapshot(start))
        return false;
    const CountedPointer<AGData>& data = start.data;
    const std::vector<NodePtr>& stack = start.stack;

    m_limits = LookAheadLimits::of(maxDepth);
    resetWalk();
    m_immediate = false;
    m_deferredPending = false;
    m_limitReached = false;
    m_graphStack.clear();
    if (!stack.empty()) {
        const NodePtr running = stack.back();
        // The last entry is what runs now, the ones before it are the graphs around it. A stack of
        // root, module, activity starts the walk at activity with root and module to return to.
        m_graphStack.assign(stack.begin(), stack.end() - 1);
        try {
            predictPath(running, NodePtr(), data.get(), 0, false);
        } catch (const IException& e) {
            TW_LOG(LogLevel::Warning, kEvalCategory, kEvalClass, "predictPath",
                   "Caught " << e.message() << ", for root node.");
            throw;
        } catch (...) {
            // Not passed on, unlike an IException: the part of the path found so far is still
            // downloaded below.
            TW_LOG(LogLevel::Warning, kEvalCategory, kEvalClass, "predictPath",
                   "Caught unknown exception for root node " << running->GetName());
        }
    }

    MutexLock hold(m_lock);
    if (!m_stopped) {
        // Nodes of the last prediction that the new path no longer has are demoted before the new
        // downloads start, so they do not compete with them.
        AGNodeList left;
        m_previousPrediction.Difference(rt_predictedPath, left);
        demoteLocked(left);
    }
    // Later steps get lower numbers: the first node's groups 0, the second's -1, the third's -2.
    // Immediate fetches use 1 and so stand above all of these.
    std::int32_t priority = 0;
    for (const NodePtr& node : rt_predictedPath) {
        const std::vector<CountedPointer<AGAssetGroup>> groups = assetGroupsOf(node);
        if (groups.empty())
            TW_LOG(LogLevel::Error, kEvalCategory, kEvalClass, "predictPath",
                   "Not expecting AssetGroupDesc to be NULL !!!!!");
        for (const CountedPointer<AGAssetGroup>& group : groups) {
            if (group->isDownloaded())
                continue;
            {
                // A background download only queues; the lock is not held meanwhile.
                MutexUnlocker released(m_lock);
                group->Download(priority);
            }
            // The lock was released during Download, so the evaluator may have been stopped
            // meanwhile.
            if (m_stopped)
                return false;
        }
        // Counts down once per node, also when its groups were already downloaded, so the number
        // reflects the place on the path.
        --priority;
    }
    if (m_stopped)
        return false;
    m_graphStack.clear();
    m_visited.clear();
    m_stopSet.clear();
    // Emptied before the swap, so that rt_predictedPath comes out empty and ready for the next
    // walk.
    m_previousPrediction.Clear();
    m_previousPrediction.Swap(rt_predictedPath);
    // An abort can arrive after the walk ended, while the downloads were being started; they are
    // demoted here.
    if (m_abortRequested) {
        demoteLocked(m_previousPrediction);
        m_previousPrediction.Clear();
        m_abortRequested = false;
    }
    // With no activity running there is nothing to predict, which counts as success and avoids the
    // immediate retry. With one running, an empty prediction is reported as false.
    return stack.empty() || !m_previousPrediction.empty();
}

// Asked at each step of the walk. A deferred graph ends the whole walk, not just its branch,
// because the path beyond it is not known yet.
bool SupervisorEvaluator::walkEnds()
{
    MutexLock hold(m_lock);
    return m_abortRequested || m_stopped || m_deferredPending;
}

// One step of the walk, calling itself for the next. A null node means the end of the current
// graph, and previous is the node the walk came from. The alternate flag marks a branch the rules
// did not pick; it records no start tags and ends at the soft limits.
void SupervisorEvaluator::predictPath(NodePtr node, NodePtr previous, AGData* data, std::uint32_t depth,
                                      bool alternate)
{
    ++depth;
    if (depth > m_limits.depth || rt_predictedPath.size() > m_limits.hardGroups || walkEnds())
        return;
    // Stays set for the rest of the walk, so decisions nearer the start, whose primary path has
    // just returned, skip their alternates too.
    if (depth > m_limits.softDepth || m_visited.size() > m_limits.softVisited ||
        rt_predictedPath.size() > m_limits.softGroups)
        m_limitReached = true;
    if ((alternate && m_limitReached) || !data)
        return;
    // The starting node is replaced by its GetNext before anything is recorded, while a graph is
    // kept and entered below.
    if (depth == 1) {
        if (!node)
            return;
        if (!node->IsGraph())
            node = node->GetNext(previous, false);
    }
    // The path ran off the end of a graph, so it resumes after the enclosing one, and so on
    // outwards. With root and module on the stack, module is popped and asked first; if it has no
    // next, root is asked with module as previous. An empty stack is the end of the course.
    while (!node) {
        if (m_graphStack.empty())
            return;
        const NodePtr graph = m_graphStack.back();
        m_graphStack.pop_back();
        // Leaving a graph that is a stop point counts as reaching it; this is how a fetch of one
        // whole graph finds its end.
        if (m_stopSet.count(graph.get())) {
            m_stopNode = graph;
            return;
        }
        evalGuarded([&] { node = graph->GetNext(previous, false); }, ", while popping stack!",
                    " while popping stack!", "Error traversing while popping stack.");
        previous = graph;
    }
    // Cuts loops in the graph, and keeps an alternate from walking again what the primary path
    // already covered.
    if (m_visited.count(node.get()))
        return;
    m_visited.emplace(node.get(), depth);
    if (m_stopSet.count(node.get())) {
        if (node->IsActivity())
            m_stopNode = node;
        return;
    }
    // An immediate walk ends with this activity, but the activity itself must still be added. A
    // depth limit of 0 does both: PredictNext below still runs for this node, and the call for the
    // next one returns at its depth test.
    if (m_immediate && depth > 1 && node->IsActivity() && !node->IsGraph()) {
        m_stopNode = node;
        m_limits.depth = 0;
    }
    if (node->IsGraph()) {
        enterGraph(node, *data, depth, alternate);
        return;
    }
    // Alternates are guesses the user may not take, so they leave the start tags unchanged.
    if (node->IsActivity() && !alternate)
        recordStartTags(node, *data);
    if (!node->IsDecision()) {
        NodePtr next;
        const TWString name = node->GetName();
        const TWString type = node->GetTypeName();
        // Puts what this node needs into rt_predictedPath and gives the next node; a null next
        // leads to the pop loop of the following step.
        evalGuarded([&] { next = node->PredictNext(previous, *data, rt_predictedPath); },
                    ", for " + type + " node " + name, " for " + type + " node " + name, "Node: " + name);
        evalGuarded([&] { predictPath(next, node, data, depth, alternate); }, ", for " + type + " node " + name,
                    " for " + type + " node " + name, "Node: " + name);
        return;
    }
    walkDecision(node, *data, depth, alternate);
}

// Enters a graph at its saved start point, or at the default one when no tag is stored or the tag
// is not found.
void SupervisorEvaluator::enterGraph(const NodePtr& node, AGData& data, std::uint32_t depth, bool alternate)
{
    auto* graph = dynamic_cast<IActivityGraph*>(node.get());
    if (!graph)
        return;
    // The graph's content is not here yet. Loading is started, and the flag ends the walk and
    // makes CheckPredictionChange look again soon.
    if (graph->IsDeferred()) {
        graph->bringLocal(false);
        MutexLock hold(m_lock);
        m_deferredPending = true;
        return;
    }
    // Pushed before the start tags are recorded, so that the pairs include this graph, and kept
    // there so the walk can go on after it.
    m_graphStack.push_back(node);
    node->ApplyValues(data, false, rt_predictedPath);
    if (!alternate)
        recordStartTags(node, data);
    const CountedPointer<IActivityGraphDefinition> definition = graph->GetGraphDefinition();
    if (!definition)
        return;
    NodePtr start;
    const TWString tag = evalStartTag(data, node->GetName());
    if (!tag.empty())
        start = definition->FindStartPoint(tag, false);
    if (!start)
        start = definition->GetDefaultStartPoint();
    if (!start)
        return;
    const TWString name = graph->GetDefinitionName();
    const TWString what = " for graph node " + name + ": Predicting start point: " + start->GetName();
    evalGuarded([&] { predictPath(start, node, &data, depth, alternate); }, "," + what, what, "Graph: " + name);
}

// Follows the result the rules give now, then, if limits allow, the other results as alternates.
void SupervisorEvaluator::walkDecision(const NodePtr& node, AGData& data, std::uint32_t depth, bool alternate)
{
    auto* decision = dynamic_cast<IDecisionNode*>(node.get());
    if (!decision)
        return;
    const TWString name = node->GetName();
    // Taken before the decision or its result writes anything, so that alternates do not start
    // from values of the primary branch.
    const CountedPointer<AGData> before = data.Clone();
    const CountedPointer<IAGAdHocAlgorithm> rules = decision->GetRules();
    CountedPointer<AGDecisionResult> primary;
    {
        // Covers the node's ApplyValues and the rules, and is released before the walk goes on, so
        // the node is not locked through the recursion.
        MutexLock hold(decision->nodeLock());
        decision->ApplyValues(data, false, rt_predictedPath);
        if (!rules || !rules->Evaluate(data, primary, false))
            primary = nullptr;
    }
    // Without a result next stays null, and the walk goes on after the enclosing graph.
    NodePtr next;
    if (primary) {
        primary->ApplyValues(data, false, rt_predictedPath);
        next = primary->GetFollower();
    }
    const TWString primaryWhat = " for decision node " + name + ": Predicting primary!";
    evalGuarded([&] { predictPath(next, node, &data, depth, alternate); }, "," + primaryWhat, primaryWhat,
                "Decision: " + name);
    {
        MutexLock hold(m_lock);
        if (m_abortRequested || m_stopped || m_deferredPending)
            return;
    }
    // An immediate fetch needs just the one path the user will take, so it ignores alternates.
    if (m_immediate || m_limitReached || !rules || !before)
        return;
    const TWString alternateWhat = " for decision node " + name + ": Predicting alternate!";
    for (const AGDecisionRulePtr& rule : rules->GetRules()) {
        if (walkEnds())
            return;
        if (!rule || !rule->GetResult() || rule->GetResult() == primary)
            continue;
        // A clone per rule, because the branch writes its own values while it is walked.
        const CountedPointer<AGData> branch = before->Clone();
        {
            MutexLock hold(decision->nodeLock());
            decision->ApplyValues(*branch, false, rt_predictedPath);
        }
        rule->GetResult()->ApplyValues(*branch, false, rt_predictedPath);
        const NodePtr follower = rule->GetResult()->GetFollower();
        evalGuarded([&] { predictPath(follower, node, branch.get(), depth, true); }, "," + alternateWhat,
                    alternateWhat, "Decision: " + name);
    }
}

// Notes in data which inner graph each outer graph is in, so that a later entry into the outer one
// starts there. Activities that save nothing, or only themselves as a leaf, change nothing.
void SupervisorEvaluator::recordStartTags(const NodePtr& node, AGData& data)
{
    auto* activity = dynamic_cast<AActivityDefinition*>(node.get());
    if (!activity)
        return;
    using SP = AActivityDefinition::SavePoint;
    const std::int32_t kind = activity->GetSavePoint();
    if (kind == SP::None || kind == SP::Leaf)
        return;
    // The number of neighbouring pairs on the graph stack. Root, module, lesson gives two, root to
    // module and module to lesson; the two Parent kinds leave out the innermost, so just root to
    // module is noted.
    std::size_t pairs = m_graphStack.size() > 1 ? m_graphStack.size() - 1 : 0;
    if ((kind == SP::Parent || kind == SP::ParentStart) && pairs > 0)
        --pairs;
    for (std::size_t i = 0; i < pairs; ++i) {
        const TWString outer = m_graphStack[i]->GetName();
        const TWString inner = m_graphStack[i + 1]->GetName();
        const TWString held = evalStartTag(data, outer);
        if (held == inner)
            continue;
        // The old chain goes before the new tag is set, since the clearing also erases the entry
        // of outer. If root held m1 and m1 held l2, a move to m2 removes both and leaves root
        // holding m2.
        if (!held.empty())
            evalClearStartTags(data, outer);
        data.setData(SupervisorNames::kStartTagSection, outer, inner);
    }
}

// Caller holds m_lock. Nothing is cancelled: a group not yet downloaded is asked for again at
// kDemotedPriority.
void SupervisorEvaluator::demoteLocked(const AGNodeList& groups)
{
    for (const NodePtr& node : groups)
        for (const CountedPointer<AGAssetGroup>& group : assetGroupsOf(node))
            if (!group->isDownloaded())
                group->Download(kDemotedPriority);
}

// Returns once no check or fetch is running. When none was running, just the last prediction is
// demoted.
void SupervisorEvaluator::AbortCurrentPrediction()
{
    MutexLock hold(m_lock);
    TW_LOG(LogLevel::Debug, kEvalCategory, kEvalClass, "AbortCurrentPrediction",
           "Calling while m_bInCheck = " << m_bInCheck);
    if (!m_bInCheck) {
        demoteLocked(m_previousPrediction);
        return;
    }
    do {
        // Set again on each round, because a check clears the flag when it ends and another may
        // have begun before this thread woke.
        m_abortRequested = true;
        if (m_checkDone.waitFor(5, 0))
            TW_LOG(LogLevel::Debug, kEvalCategory, kEvalClass, "AbortCurrentPrediction",
                   "Prediction signaled. m_bInCheck = " << m_bInCheck);
        else
            TW_LOG(LogLevel::Debug, kEvalCategory, kEvalClass, "AbortCurrentPrediction",
                   "Waiting for previous prediction to complete.");
    } while (m_bInCheck);
}

void SupervisorEvaluator::StopPredictionChecks()
{
    std::unique_ptr<TWTimer> timer;
    {
        MutexLock hold(m_lock);
        m_timerInterval = 0;
        m_stopped = true;
        // Moved out under the lock but deleted outside it, since deleting waits for a callback
        // that may need the lock.
        timer = std::move(m_timer);
    }
    timer.reset();
    // Follows the deletion of the timer, so that no timer call can queue another check after the
    // clearing.
    ThreadManager::ClearPolicy(kPredictionPolicy);
    MutexLock hold(m_lock);
    if (m_bInCheck)
        TW_LOG(LogLevel::Warning, kEvalCategory, kEvalClass, "StopPredictionChecks",
               "Unexpected state in IEvaluator. Verify shutdown.");
}

std::uint32_t SupervisorEvaluator::timerInterval()
{
    MutexLock hold(m_lock);
    return m_timerInterval;
}

AGNodeList SupervisorEvaluator::previousPrediction()
{
    MutexLock hold(m_lock);
    return m_previousPrediction;
}

bool SupervisorEvaluator::recheckPending()
{
    MutexLock hold(m_lock);
    return m_recheckPending;
}

bool SupervisorEvaluator::inCheck()
{
    MutexLock hold(m_lock);
    return m_bInCheck;
}

bool SupervisorEvaluator::limitReached()
{
    return m_limitReached;
}

// --- immediate fetches ---

TWString SupervisorEvaluator::describeMessage(const TWString& name, const IVariant& value)
{
    // Messages without a dictionary, such as ActivityReady, are described by their name alone.
    const CountedPointer<VDictionary> fields =
        value.type() == IVariant::TDictionary ? value.toDictionary() : CountedPointer<VDictionary>();
    if (!fields)
        return name;
    auto field = [&](const char* key) { return (*fields)[key].toString(); };
    // For example "DownloadProgress 2/5".
    if (name == "DownloadProgress")
        return name + " " + field("Current") + "/" + field("Total");
    if (name == "DownloadRangeComplete")
        return name + " Start=" + field("Start") + " Stop=" + field("Stop") +
               " Before=" + ((*fields)["Before"].toBool() ? "true" : "false");
    return name;
}

void SupervisorEvaluator::post(const TWString& name, const IVariant& value)
{
    m_poster(name, value);
}

void SupervisorEvaluator::postProgress(std::int32_t total, std::int32_t current)
{
    auto value = makeCounted<VDictionary>();
    (*value)["Total"] = IVariant(static_cast<int>(total));
    (*value)["Current"] = IVariant(static_cast<int>(current));
    post("DownloadProgress", IVariant(value));
}

// Queues one of the real fetches on the prediction policy. Without a policy it returns before any
// flag is set, so the checks go on as before.
void SupervisorEvaluator::submitPrefetch(const char* name, void (SupervisorEvaluator::*real)())
{
    {
        MutexLock hold(m_lock);
        if (m_stopped)
            return;
    }
    SmartPointer<ThreadPolicy> policy = ThreadManager::getPolicy(kPredictionPolicy);
    if (!policy)
        policy = ThreadManager::getDefaultPolicy();
    if (!policy)
        return;
    MutexLock hold(m_lock);
    if (m_stopped)
        return;
    // Set already here, not when the work starts, so no check begins while the fetch is waiting in
    // the queue; endPrefetch takes it back.
    m_prefetchActive = true;
    AbortCurrentPrediction();
    // The context is a counted reference that keeps the evaluator alive until the work has run.
    CountedPointer<IBackgroundWork> work =
        makeBackgroundWork(name, [this, real] { (this->*real)(); }, SmartPointer<CountedBody>(this));
    policy->setPriority(work.get(), 1);
    policy->queueWork(work);
}

void SupervisorEvaluator::PreFetchNextActivity(bool onWorker)
{
    if (onWorker)
        submitPrefetch("IEvaluator::PreFetchNextActivity", &SupervisorEvaluator::realPreFetchNextActivity);
    else
        realPreFetchNextActivity();
}

void SupervisorEvaluator::PreFetchDefaultActivity(bool onWorker)
{
    if (onWorker)
        submitPrefetch("IEvaluator::PreFetchDefaultActivity", &SupervisorEvaluator::realPreFetchDefaultActivity);
    else
        realPreFetchDefaultActivity();
}

void SupervisorEvaluator::PreFetchActivityRanges(bool onWorker)
{
    if (onWorker)
        submitPrefetch("IEvaluator::PreFetchActivityRanges", &SupervisorEvaluator::realPreFetchActivityRanges);
    else
        realPreFetchActivityRanges();
}

// Just collects; the ranges are fetched at the next PreFetchActivityRanges, in the order they were
// added.
void SupervisorEvaluator::AddRangeToDownload(const TWString& start, const TWString& stop, bool stopBefore)
{
    MutexLock hold(m_lock);
    m_ranges.push_back({start, stop, stopBefore});
}

void SupervisorEvaluator::ClearDownloadRanges()
{
    MutexLock hold(m_lock);
    m_ranges.clear();
}

// Takes the walk's fields for a fetch by setting m_bInCheck once the previous user is done. After
// true, endPrefetch must follow; after false nothing was taken.
bool SupervisorEvaluator::beginPrefetch()
{
    MutexLock hold(m_lock);
    if (m_stopped)
        return false;
    m_prefetchActive = true;
    AbortCurrentPrediction();
    m_bInCheck = true;
    return true;
}

void SupervisorEvaluator::endPrefetch()
{
    // Cleared while m_bInCheck still keeps others away from the graph stack.
    m_graphStack.clear();
    MutexLock hold(m_lock);
    m_bInCheck = false;
    m_prefetchActive = false;
    m_checkDone.broadcast();
}

void SupervisorEvaluator::realPreFetchNextActivity()
{
    prefetchFrom(false);
}

void SupervisorEvaluator::realPreFetchDefaultActivity()
{
    prefetchFrom(true);
}

// Starts at the root graph with no graphs around it, or at what runs now with its outer graphs on
// the stack, as a check does.
void SupervisorEvaluator::prefetchFrom(bool fromRoot)
{
    if (!beginPrefetch())
        return;
    // Every way out gives the evaluator back, so later checks are not blocked.
    struct Release {
        SupervisorEvaluator* self;
        ~Release() { self->endPrefetch(); }
    } const release{this};
    WalkStart start;
    if (!snapshot(start))
        return;
    NodePtr first;
    m_graphStack.clear();
    if (fromRoot) {
        first = start.root;
    } else if (!start.stack.empty()) {
        first = start.stack.back();
        m_graphStack.assign(start.stack.begin(), start.stack.end() - 1);
    }
    NodePtr none;
    doPreFetchFollowingActivity(first, *start.data, none);
}

// stopBefore goes both ways: on entry the node at which the walk must stop, on return the one
// where it did stop, or null if it ran out. With a null start it is left as it was and just
// ActivityReady is posted.
void SupervisorEvaluator::doPreFetchFollowingActivity(const NodePtr& start, AGData& data, NodePtr& stopBefore)
{
    if (start) {
        m_limits = LookAheadLimits::of(kImmediateDepth);
        m_immediate = true;
        m_deferredPending = false;
        m_limitReached = false;
        resetWalk();
        if (stopBefore)
            m_stopSet.insert(stopBefore.get());
        stopBefore = nullptr;
        TW_LOG(LogLevel::Debug, kEvalCategory, kEvalClass, "doPreFetchFollowingActivity",
               "Starting prediction of path for immediate download.");
        struct Reset {
            SupervisorEvaluator* self;
            ~Reset()
            {
                self->m_immediate = false;
                self->m_limits = LookAheadLimits::of(1);
                self->resetWalk();
            }
        } const reset{this};
        predictPath(start, NodePtr(), &data, 0, false);
        const AGNodeList path = rt_predictedPath;
        // Read here because reset clears m_stopNode at the end of this block.
        stopBefore = m_stopNode;
        if (path.empty()) {
            TW_LOG(LogLevel::Warning, kEvalCategory, kEvalClass, "doPreFetchFollowingActivity",
                   "Not expecting rt_predictedPath to be empty.");
        } else {
            const auto total = static_cast<std::int32_t>(path.size());
            TW_LOG(LogLevel::Debug, kEvalCategory, kEvalClass, "doPreFetchFollowingActivity",
                   "Finished prediction of path for immediate download, with " << total << " items to download.");
            std::uint64_t bytes = 0;
            // Progress counts nodes, not bytes, and is posted at most once per node, when
            // something is missing. With three nodes of which the second is already here, the
            // messages are 0 of 3, 2 of 3 and finally 3 of 3.
            for (std::int32_t i = 0; i < total; ++i) {
                bool posted = false;
                for (const CountedPointer<AGAssetGroup>& group : assetGroupsOf(path[static_cast<std::size_t>(i)])) {
                    if (!group->isDownloaded()) {
                        if (!posted)
                            postProgress(total, i);
                        posted = true;
                        group->Download(1);
                    }
                    // Also counts groups that were here before, so the sum is the local size of
                    // the whole path.
                    bytes += group->localBytes();
                }
            }
            m_prefetchedBytes.store(bytes);
            postProgress(total, total);
        }
    }
    TW_LOG(LogLevel::Debug, kEvalCategory, kEvalClass, "doPreFetchFollowingActivity", "Finished immediate download.");
    // Posted also when the path was empty or start was null, so a waiting receiver is released in
    // either case.
    post("ActivityReady", IVariant());
}

void SupervisorEvaluator::realPreFetchActivityRanges()
{
    std::vector<DownloadRange> ranges;
    {
        MutexLock hold(m_lock);
        if (m_stopped)
            return;
        // Takes the whole list under the lock; ranges added from now on wait for the next call.
        ranges = std::exchange(m_ranges, {});
    }
    if (!beginPrefetch())
        return;
    struct Release {
        SupervisorEvaluator* self;
        ~Release() { self->endPrefetch(); }
    } const release{this};
    for (const DownloadRange& range : ranges)
        fetchRange(range);
}

// Fetches from start to stop by repeated immediate walks, each starting where the last one
// stopped. An empty stop, or one equal to start, means that single activity or graph.
void SupervisorEvaluator::fetchRange(const DownloadRange& range)
{
    // Posted however the range ends.
    struct Complete {
        SupervisorEvaluator* self;
        const DownloadRange& range;
        ~Complete()
        {
            auto value = makeCounted<VDictionary>();
            (*value)["Start"] = IVariant(range.start);
            (*value)["Stop"] = IVariant(range.stop);
            (*value)["Before"] = IVariant(range.stopBefore);
            self->post("DownloadRangeComplete", IVariant(value));
        }
    } const complete{this, range};
    m_graphStack.clear();
    const bool single = range.stop.empty() || range.stop == range.start;
    TW_LOG(LogLevel::Info, kEvalCategory, kEvalClass, "realPreFetchActivityRanges",
           "Getting range from " << range.start << ", to " << range.stop
                                 << ", stop before = " << (range.stopBefore ? "true" : "false"));
    WalkStart start;
    if (!snapshot(start))
        return;
    AGData& data = *start.data;
    std::vector<NodePtr> graphs;
    NodePtr first;
    if (!m_resolver(m_userOid, range.start, graphs, first) || !first)
        return;
    NodePtr current = first->GetNext(NodePtr(), false);
    AGNodeList local;
    // The graphs must come outermost first, because the walk returns to them from the back of the
    // stack. What they need themselves is collected too, since the walk begins inside them.
    for (const NodePtr& graph : graphs) {
        graph->PredictNext(NodePtr(), data, local);
        m_graphStack.push_back(graph);
    }
    if (current)
        current->PredictNext(NodePtr(), data, local);
    for (const NodePtr& node : local)
        for (const CountedPointer<AGAssetGroup>& group : assetGroupsOf(node))
            if (!group->isDownloaded())
                group->Download(1);
    local.Clear();
    if (!current)
        return;
    NodePtr boundary;
    if (single) {
        // Its assets were fetched just above, so a single activity needs no walk.
        if (current->IsActivity() && !current->IsGraph())
            return;
        // For a single graph the boundary is the graph itself, which is reached when the walk
        // leaves it.
        boundary = current;
    } else {
        std::vector<NodePtr> stopGraphs;
        NodePtr last;
        if (m_resolver(m_userOid, range.stop, stopGraphs, last) && last)
            boundary = last->GetNext(NodePtr(), false);
    }
    if (!boundary)
        return;
    for (std::size_t passes = 0; passes < 100000; ++passes) {
        NodePtr stopBefore;
        // The boundary is no stop point in two cases. When the pass starts at it, as with a single
        // graph, the walk would end before entering; the next pass starts inside and stops on
        // leaving. When an activity is to be included, the walk must reach and fetch it, and then
        // reports it as its stop node.
        if (!(boundary == current || (!single && !range.stopBefore && !boundary->IsGraph())))
            stopBefore = boundary;
        doPreFetchFollowingActivity(current, data, stopBefore);
        // The walk ended without a stop node, for instance at the end of the course, so there is
        // nothing to continue from.
        if (!stopBefore) {
            TW_LOG(LogLevel::Info, kEvalCategory, kEvalClass, "realPreFetchActivityRanges",
                   "curNode.name = " << current->GetName() << ", and following activity is null.");
            return;
        }
        if (stopBefore == boundary) {
            TW_LOG(LogLevel::Info, kEvalCategory, kEvalClass, "realPreFetchActivityRanges",
                   "Hit criteria for activityNode.name = " << boundary->GetName() << ".");
            return;
        }
        current = stopBefore;
    }
}

// The handle belongs to the Supervisor, the evaluator is counted: queued work can keep it alive
// after the handle has gone.
SupervisorEvaluatorFactory makeEvaluatorFactory()
{
    return [](std::int32_t userOid) -> std::unique_ptr<ISupervisorEvaluator> {
        return std::make_unique<SupervisorEvaluatorHandle>(makeCounted<SupervisorEvaluator>(userOid));
    };
}

// Null when the Supervisor has no evaluator or one of another kind.
CountedPointer<SupervisorEvaluator> evaluatorOf(CSupervisor& supervisor)
{
    const std::shared_ptr<ISupervisorEvaluator> held = supervisor.getEvaluator();
    const auto* handle = dynamic_cast<const SupervisorEvaluatorHandle*>(held.get());
    return handle ? handle->evaluator() : CountedPointer<SupervisorEvaluator>();
}

} // namespace TW
