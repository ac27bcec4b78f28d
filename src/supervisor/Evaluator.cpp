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
#include "supervisor/Supervisor.h"
#include "supervisor/SupervisorNames.h"

#include <atomic>
#include <exception>

namespace TW {

namespace {

constexpr const char* kEvalCategory = "Supervisor";
constexpr const char* kEvalClass = "IEvaluator";
constexpr const char* kPredictionPolicy = "prediction";

std::atomic<std::uint32_t> g_lookAhead{SupervisorEvaluator::kDefaultLookAhead};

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
        const TWString held = evalStartTag(data, next);
        data.eraseData(SupervisorNames::kStartTagSection, next);
        next = held;
    }
}

bool supervisorSnapshot(std::int32_t oid, CountedPointer<AGData>& data, std::vector<CountedPointer<AGNode>>& stack)
{
    if (!CSupervisor::Exists(oid))
        return false;
    const CountedPointer<CSupervisor> supervisor = CSupervisor::GetSupervisor(oid);
    if (!supervisor)
        return false;
    const CountedPointer<AGData> held = supervisor->GetAGData();
    if (!held)
        return false;
    data = held->Clone();
    stack = supervisor->copyActivityStack();
    return true;
}

// Runs one step of the walk; an IException is logged and passed on, anything
// else logged and raised as code 2.
template <class F>
void evalGuarded(F&& step, const TWString& caughtSuffix, const TWString& unknownText, const TWString& message)
{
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

// The groups a listed node stands for: an activity's definition's, then its own.
std::vector<CountedPointer<AGAssetGroup>> evalGroupsOf(const CountedPointer<AGNode>& node)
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

} // namespace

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

SupervisorEvaluator::SupervisorEvaluator(std::int32_t userOid, Source source)
    : m_userOid(userOid), m_source(source ? std::move(source) : Source(&supervisorSnapshot)), m_checkDone(m_lock)
{
}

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

void SupervisorEvaluator::SetPredictionTimer(std::uint32_t seconds)
{
    std::unique_ptr<TWTimer> old;
    {
        MutexLock hold(m_lock);
        if (m_stopped || (m_timer && m_timerInterval == seconds))
            return;
        m_timerInterval = seconds;
        // The timer holds no reference: the destructor deletes it before the
        // evaluator goes.
        old = std::exchange(m_timer, std::make_unique<TWTimer>(
                                         makeFuncHandle<void>([this] { CheckPredictionChangeAsync(); }), seconds,
                                         seconds));
    }
    // Deleting waits for a running callback, which may need the lock.
    MutexUnlocker released(m_lock);
    old.reset();
}

void SupervisorEvaluator::CheckPredictionChangeAsync()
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
    if (m_stopped || policy->queuedCount() > 0 || m_recheckPending)
        return;
    // The work's context keeps the evaluator alive until it ran.
    policy->queueWork(makeBackgroundWork("IEvaluator::CheckPredictionChangeAsync", [this] { CheckPredictionChange(); },
                                         SmartPointer<CountedBody>(this)));
}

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
        TW_LOG(5, kEvalCategory, kEvalClass, "CheckPredictionChange", "Caught " << e.message());
        changed = false;
    } catch (...) {
        TW_LOG(LogLevel::Error, kEvalCategory, kEvalClass, "CheckPredictionChange", "Caught unknown exception!");
        changed = false;
    }
    TW_LOG(LogLevel::Debug, kEvalCategory, kEvalClass, "CheckPredictionChange", "Prediction Complete.");

    bool queueNext = false;
    bool soon = false;
    bool later = false;
    {
        MutexLock hold(m_lock);
        m_bInCheck = false;
        m_checkDone.broadcast();
        if (!changed && !m_stopped && !m_prefetchActive)
            m_recheckPending = true;
        if (m_abortRequested) {
            m_recheckPending = false;
            demoteLocked(m_previousPrediction);
            m_previousPrediction.Clear();
            m_abortRequested = false;
        }
        if (m_recheckPending && !m_stopped) {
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

bool SupervisorEvaluator::snapshot(CountedPointer<AGData>& data, std::vector<NodePtr>& stack)
{
    return m_source(m_userOid, data, stack) && data;
}

void SupervisorEvaluator::resetWalk()
{
    rt_predictedPath.Clear();
    m_visited.clear();
    m_stopSet.clear();
    m_stopNode = nullptr;
}

bool SupervisorEvaluator::predictPath(std::uint32_t maxDepth)
{
    {
        MutexLock hold(m_lock);
        if (m_stopped)
            return false;
    }
    CountedPointer<AGData> data;
    std::vector<NodePtr> stack;
    if (!snapshot(data, stack))
        return false;

    m_limits = LookAheadLimits::of(maxDepth);
    resetWalk();
    m_immediate = false;
    m_deferredPending = false;
    m_limitReached = false;
    m_graphStack.clear();
    if (!stack.empty()) {
        const NodePtr start = stack.back();
        m_graphStack.assign(stack.begin(), stack.end() - 1);
        try {
            predictPath(start, NodePtr(), data.get(), 0, false);
        } catch (const IException& e) {
            TW_LOG(LogLevel::Warning, kEvalCategory, kEvalClass, "predictPath",
                   "Caught " << e.message() << ", for root node.");
            throw;
        } catch (...) {
            TW_LOG(LogLevel::Warning, kEvalCategory, kEvalClass, "predictPath",
                   "Caught unknown exception for root node " << start->GetName());
        }
    }

    MutexLock hold(m_lock);
    if (!m_stopped) {
        AGNodeList left;
        m_previousPrediction.Difference(rt_predictedPath, left);
        demoteLocked(left);
    }
    std::int32_t priority = 0;
    for (const NodePtr& node : rt_predictedPath) {
        const std::vector<CountedPointer<AGAssetGroup>> groups = evalGroupsOf(node);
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
            if (m_stopped)
                return false;
        }
        --priority;
    }
    if (m_stopped)
        return false;
    m_graphStack.clear();
    m_visited.clear();
    m_stopSet.clear();
    m_previousPrediction.Clear();
    m_previousPrediction.Swap(rt_predictedPath);
    if (m_abortRequested) {
        demoteLocked(m_previousPrediction);
        m_previousPrediction.Clear();
        m_abortRequested = false;
    }
    return stack.empty() || !m_previousPrediction.empty();
}

bool SupervisorEvaluator::walkEnds()
{
    MutexLock hold(m_lock);
    return m_abortRequested || m_stopped || m_deferredPending;
}

void SupervisorEvaluator::predictPath(NodePtr node, NodePtr previous, AGData* data, std::uint32_t depth,
                                      bool alternate)
{
    ++depth;
    if (depth > m_limits.depth || rt_predictedPath.size() > m_limits.hardGroups || walkEnds())
        return;
    if (depth > m_limits.softDepth || m_visited.size() > m_limits.softVisited ||
        rt_predictedPath.size() > m_limits.softGroups)
        m_limitReached = true;
    if ((alternate && m_limitReached) || !data)
        return;
    if (depth == 1) {
        if (!node)
            return;
        if (!node->IsGraph())
            node = node->GetNext(previous, false);
    }
    while (!node) {
        if (m_graphStack.empty())
            return;
        const NodePtr graph = m_graphStack.back();
        m_graphStack.pop_back();
        if (m_stopSet.count(graph.get())) {
            m_stopNode = graph;
            return;
        }
        evalGuarded([&] { node = graph->GetNext(previous, false); }, ", while popping stack!",
                    " while popping stack!", "Error traversing while popping stack.");
        previous = graph;
    }
    if (m_visited.count(node.get()))
        return;
    m_visited.emplace(node.get(), depth);
    if (m_stopSet.count(node.get())) {
        if (node->IsActivity())
            m_stopNode = node;
        return;
    }
    if (m_immediate && depth > 1 && node->IsActivity() && !node->IsGraph()) {
        m_stopNode = node;
        m_limits.depth = 0;
    }
    if (node->IsGraph()) {
        enterGraph(node, *data, depth, alternate);
        return;
    }
    if (node->IsActivity() && !alternate)
        recordStartTags(node, *data);
    if (!node->IsDecision()) {
        NodePtr next;
        const TWString name = node->GetName();
        const TWString type = node->GetTypeName();
        evalGuarded([&] { next = node->PredictNext(previous, *data, rt_predictedPath); },
                    ", for " + type + " node " + name, " for " + type + " node " + name, "Node: " + name);
        evalGuarded([&] { predictPath(next, node, data, depth, alternate); }, ", for " + type + " node " + name,
                    " for " + type + " node " + name, "Node: " + name);
        return;
    }
    walkDecision(node, *data, depth, alternate);
}

void SupervisorEvaluator::enterGraph(const NodePtr& node, AGData& data, std::uint32_t depth, bool alternate)
{
    auto* graph = dynamic_cast<IActivityGraph*>(node.get());
    if (!graph)
        return;
    if (graph->IsDeferred()) {
        graph->bringLocal(false);
        MutexLock hold(m_lock);
        m_deferredPending = true;
        return;
    }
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

void SupervisorEvaluator::walkDecision(const NodePtr& node, AGData& data, std::uint32_t depth, bool alternate)
{
    auto* decision = dynamic_cast<IDecisionNode*>(node.get());
    if (!decision)
        return;
    const TWString name = node->GetName();
    const CountedPointer<AGData> before = data.Clone();
    const CountedPointer<IAGAdHocAlgorithm> rules = decision->GetRules();
    CountedPointer<AGDecisionResult> primary;
    {
        MutexLock hold(decision->nodeLock());
        decision->ApplyValues(data, false, rt_predictedPath);
        if (!rules || !rules->Evaluate(data, primary, false))
            primary = nullptr;
    }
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
    if (m_immediate || m_limitReached || !rules || !before)
        return;
    const TWString alternateWhat = " for decision node " + name + ": Predicting alternate!";
    for (const AGDecisionRulePtr& rule : rules->GetRules()) {
        if (walkEnds())
            return;
        if (!rule || !rule->GetResult() || rule->GetResult() == primary)
            continue;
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

void SupervisorEvaluator::recordStartTags(const NodePtr& node, AGData& data)
{
    auto* activity = dynamic_cast<AActivityDefinition*>(node.get());
    if (!activity)
        return;
    using SP = AActivityDefinition::SavePoint;
    const std::int32_t kind = activity->GetSavePoint();
    if (kind == SP::None || kind == SP::Leaf)
        return;
    std::size_t pairs = m_graphStack.size() > 1 ? m_graphStack.size() - 1 : 0;
    if ((kind == SP::Parent || kind == SP::ParentStart) && pairs > 0)
        --pairs;
    for (std::size_t i = 0; i < pairs; ++i) {
        const TWString outer = m_graphStack[i]->GetName();
        const TWString inner = m_graphStack[i + 1]->GetName();
        const TWString held = evalStartTag(data, outer);
        if (held == inner)
            continue;
        if (!held.empty())
            evalClearStartTags(data, outer);
        data.setData(SupervisorNames::kStartTagSection, outer, inner);
    }
}

void SupervisorEvaluator::demoteLocked(const AGNodeList& groups)
{
    for (const NodePtr& node : groups)
        for (const CountedPointer<AGAssetGroup>& group : evalGroupsOf(node))
            if (!group->isDownloaded())
                group->Download(kDemotedPriority);
}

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
        timer = std::move(m_timer);
    }
    timer.reset();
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

} // namespace TW
