#pragma once
// The look-ahead of one user's Supervisor: walks private copies of the user's
// activity data along the path the Supervisor will take from the running
// activity, collects the asset groups met and downloads them in path order, the
// nearest first. Checks run periodically on the thread policy "prediction".
#include "activity/AGData.h"
#include "activity/AGNode.h"
#include "foundation/Condition.h"
#include "foundation/CountedBody.h"
#include "foundation/Mutex.h"
#include "runtime/SupervisorServices.h"
#include "supervisor/SupervisorHooks.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace TW {

class CSupervisor;
class TWTimer;

// The walk's limits derived from one depth: hard stops at the depth and past
// twice it in groups; alternatives only below the soft limits.
struct LookAheadLimits {
    std::uint32_t depth = 0;
    std::uint32_t softDepth = 0;   // depth / 3
    std::uint32_t softVisited = 0; // depth / 2
    std::uint32_t softGroups = 0;  // depth
    std::uint32_t hardGroups = 0;  // 2 * depth
    static LookAheadLimits of(std::uint32_t depth);
};

class SupervisorEvaluator : public CountedBody, public IEvaluator {
public:
    static constexpr std::uint32_t kDefaultLookAhead = 75;
    static constexpr std::uint32_t kImmediateDepth = 100;
    static constexpr std::int32_t kDemotedPriority = -20000;

    // What a walk starts from: a copy of the user's data, the activity stack
    // (outermost first) and the root graph the default activity comes from.
    struct WalkStart {
        CountedPointer<AGData> data;
        std::vector<CountedPointer<AGNode>> stack;
        CountedPointer<AGNode> root;
    };
    // False when the user has no Supervisor.
    using Source = std::function<bool(std::int32_t userOid, WalkStart& out)>;
    // An activity path to its node and the graphs named on the way (definitions
    // loaded at once); false when it does not resolve.
    using Resolver = std::function<bool(std::int32_t userOid, const TWString& path,
                                        std::vector<CountedPointer<AGNode>>& graphs, CountedPointer<AGNode>& node)>;
    // Where the immediate operations' messages go: the main thread, source "Super".
    using Poster = std::function<void(const TWString& name, const IVariant& value)>;

    // Without a source, resolver or poster the user's CSupervisor and the main
    // thread's queue serve.
    explicit SupervisorEvaluator(std::int32_t userOid, Source source = Source(), Resolver resolver = Resolver(),
                                 Poster poster = Poster());
    ~SupervisorEvaluator() override;
    SupervisorEvaluator(const SupervisorEvaluator&) = delete;
    SupervisorEvaluator& operator=(const SupervisorEvaluator&) = delete;

    // [AppConfig] LookAhead as read when the network starts (default 75).
    static std::uint32_t lookAheadDepth();
    static void setLookAheadDepth(std::uint32_t depth);

    // IEvaluator
    void RequestPredictionCheck() override;
    void CheckPredictionChangeAsync() override;

    void RequestDelayedPredictionCheck();
    void SetPredictionTimer(std::uint32_t seconds);
    // One prediction check on the calling thread.
    void CheckPredictionChange();
    // The check form: predicts and downloads; false when nothing useful was found.
    bool predictPath(std::uint32_t maxDepth);
    void AbortCurrentPrediction();
    void StopPredictionChecks();

    // A posted message as one line: "DownloadProgress C/T", "ActivityReady",
    // "DownloadRangeComplete Start=S Stop=T Before=B"; other names as they are.
    static TWString describeMessage(const TWString& name, const IVariant& value);

    // Immediate fetches: on the worker of "prediction" (priority 1) or, with the
    // flag false, on the calling thread.
    void PreFetchNextActivity(bool onWorker);
    void PreFetchDefaultActivity(bool onWorker);
    void PreFetchActivityRanges(bool onWorker);
    // The bytes the groups on the path of the last immediate fetch take in the local store.
    std::uint64_t prefetchedBytes() const { return m_prefetchedBytes.load(); }
    void AddRangeToDownload(const TWString& start, const TWString& stop, bool stopBefore);
    void ClearDownloadRanges();

    // Observers (tests, tools).
    std::uint32_t timerInterval();
    AGNodeList previousPrediction();
    bool recheckPending();
    bool inCheck();
    // Whether the last walk passed its soft limits.
    bool limitReached();

private:
    using NodePtr = CountedPointer<AGNode>;
    struct DownloadRange {
        TWString start;
        TWString stop;
        bool stopBefore = false;
    };

    void realPreFetchNextActivity();
    void realPreFetchDefaultActivity();
    void realPreFetchActivityRanges();
    void submitPrefetch(const char* name, void (SupervisorEvaluator::*real)());
    // Claims the evaluator for an immediate walk; false when stopped.
    bool beginPrefetch();
    void endPrefetch();
    void prefetchFrom(bool fromRoot);
    void doPreFetchFollowingActivity(const NodePtr& start, AGData& data, NodePtr& stopBefore);
    void fetchRange(const DownloadRange& range);
    void post(const TWString& name, const IVariant& value);
    void postProgress(std::int32_t total, std::int32_t current);

    void predictPath(NodePtr node, NodePtr previous, AGData* data, std::uint32_t depth, bool alternate);
    void enterGraph(const NodePtr& node, AGData& data, std::uint32_t depth, bool alternate);
    void walkDecision(const NodePtr& node, AGData& data, std::uint32_t depth, bool alternate);
    void recordStartTags(const NodePtr& node, AGData& data);
    bool walkEnds();
    void resetWalk();
    // Under the lock.
    void demoteLocked(const AGNodeList& groups);
    bool snapshot(WalkStart& out);

    std::int32_t m_userOid;
    Source m_source;
    Resolver m_resolver;
    Poster m_poster;
    std::vector<DownloadRange> m_ranges;
    std::unique_ptr<TWTimer> m_timer;
    Mutex m_lock;
    Condition m_checkDone;
    bool m_bInCheck = false;
    bool m_stopped = false;
    bool m_recheckPending = false;
    bool m_abortRequested = false;
    bool m_prefetchActive = false;
    bool m_lastCheckEmpty = false;
    AGNodeList m_previousPrediction;
    AGNodeList rt_predictedPath;
    std::vector<NodePtr> m_graphStack;
    std::map<const AGNode*, std::uint32_t> m_visited;
    std::set<const AGNode*> m_stopSet;
    std::uint32_t m_timerInterval = 0;
    LookAheadLimits m_limits;
    bool m_immediate = false;
    std::atomic<std::uint64_t> m_prefetchedBytes{0};
    bool m_deferredPending = false;
    bool m_limitReached = false;
    NodePtr m_stopNode;
};

// A Supervisor's look-ahead as the Supervisor holds it. The evaluator itself is
// counted: the works queued for it keep it alive after the Supervisor let go.
class SupervisorEvaluatorHandle : public ISupervisorEvaluator {
public:
    explicit SupervisorEvaluatorHandle(CountedPointer<SupervisorEvaluator> evaluator)
        : m_evaluator(std::move(evaluator))
    {
    }
    void RequestPredictionCheck() override { m_evaluator->RequestPredictionCheck(); }
    void CheckPredictionChangeAsync() override { m_evaluator->CheckPredictionChangeAsync(); }
    void PreFetchNextActivity(bool onWorker) override { m_evaluator->PreFetchNextActivity(onWorker); }
    void PreFetchDefaultActivity(bool onWorker) override { m_evaluator->PreFetchDefaultActivity(onWorker); }
    std::uint64_t prefetchedBytes() override { return m_evaluator->prefetchedBytes(); }
    void StopPredictionChecks() override { m_evaluator->StopPredictionChecks(); }
    void AddRangeToDownload(const TWString& start, const TWString& stop, bool stopBefore) override
    {
        m_evaluator->AddRangeToDownload(start, stop, stopBefore);
    }
    void ClearDownloadRanges() override { m_evaluator->ClearDownloadRanges(); }
    void PreFetchActivityRanges(bool onWorker) override { m_evaluator->PreFetchActivityRanges(onWorker); }
    const CountedPointer<SupervisorEvaluator>& evaluator() const { return m_evaluator; }

private:
    CountedPointer<SupervisorEvaluator> m_evaluator;
};

// Gives each Supervisor the look-ahead of its user.
SupervisorEvaluatorFactory makeEvaluatorFactory();
// The groups a listed node stands for: an activity's definition's, then its own.
std::vector<CountedPointer<AGAssetGroup>> assetGroupsOf(const CountedPointer<AGNode>& node);
// The look-ahead of a Supervisor (made on first use); null when it has none or
// another kind.
CountedPointer<SupervisorEvaluator> evaluatorOf(CSupervisor& supervisor);

} // namespace TW
