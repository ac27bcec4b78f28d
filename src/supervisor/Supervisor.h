#pragma once
// The per-user engine that walks the user's curriculum: one CSupervisor per
// logged-in user oid, its schedule (the root graph of the user's entry points),
// its AGData, and the stack of running activities and nested graphs.
#include "activity/AGData.h"
#include "activity/AGDefinition.h"
#include "activity/AGNode.h"
#include "activity/AGSupervisor.h"
#include "activity/AActivityDefinition.h"
#include "foundation/Mutex.h"
#include "foundation/ThreadMessage.h"
#include "foundation/VDictionary.h"
#include "services/SuperLogRecord.h"

#include "activity/IActivityGraphDefinition.h"
#include "supervisor/SupervisorHooks.h"

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <vector>

namespace TW {

class UserStatus;

// One entry point of the user's schedule as the super cache hands it over.
struct SupervisorEntryPoint {
    std::int32_t oid = 0;
    std::vector<std::uint8_t> bytes; // the stream form, compressed
};

// What loading asks of the super cache. LoadEntryPoints answers 5 with the entry
// points in the list, else 0, 4 or 6. Without an installation: 5 and none.
class ISupervisorEntryPoints {
public:
    virtual ~ISupervisorEntryPoints() = default;
    virtual std::int32_t LoadEntryPoints(std::int32_t userOid, std::vector<SupervisorEntryPoint>& out) = 0;
};
ISupervisorEntryPoints* setSupervisorEntryPoints(ISupervisorEntryPoints* source);

// Reads one entry point's node from its bytes; null when it cannot. Without an
// installation nothing is read, so an entry point never loads.
using SupervisorEntryPointReader = std::function<CountedPointer<AGNode>(const SupervisorEntryPoint&)>;
SupervisorEntryPointReader setSupervisorEntryPointReader(SupervisorEntryPointReader reader);
// The reader in place unless another is installed: the bytes are a gzip-compressed
// stored graph. Throws the stream's exceptions.
CountedPointer<AGNode> readSupervisorEntryPointStream(const SupervisorEntryPoint& entry);

// Event-log record kinds the Supervisor logs.
namespace SupervisorEventKind {
inline constexpr std::int32_t SavePoint = 28;
inline constexpr std::int32_t SupervisorLoaded = 29;
} // namespace SupervisorEventKind

class CSupervisor : public IAGSupervisor {
public:
    static constexpr std::int32_t kErrorCode = 9218;
    static constexpr std::int32_t kShutdownCode = 9219;

    struct SuperState {
        std::list<CountedPointer<AGNode>> stack; // outermost first
        CountedPointer<AGNode> stopActivity;
        CountedPointer<AGNode> rangeEnd;
        CountedPointer<IActivityInformation> currentInfo;
        CountedPointer<VDictionary> runtimeContext;
        std::int32_t defaultBehavior = 0;
    };

    // Instances, under the registry lock.
    // 9218 for oid -1; 9219 after Cleanup when none exists.
    static CountedPointer<CSupervisor> GetSupervisor(std::int32_t oid);
    // The logged-in user's; 3072 "Not logged in" passes through.
    static CountedPointer<CSupervisor> GetCurrent();
    static bool Exists(std::int32_t oid);
    static bool ExistsForCurrentUser();
    // 9219 for a second supervisor of one oid.
    static void addToMap(std::int32_t oid, const CountedPointer<CSupervisor>& supervisor);
    // Empties the map, forbids new supervisors and clears the factories.
    static void Cleanup();
    // Takes one supervisor out of the map (the logout clean-up).
    static void removeFromMap(std::int32_t oid);
    // Lets supervisors be made again after Cleanup, for a process that starts over
    // (tests).
    static void reopenAfterCleanup();
    static void registerFactories();
    static void clearFactories();

    ~CSupervisor() override;

    std::int32_t GetUserOid() const { return m_userOid; }
    // 0, 4, 5, 6 or 7; never throws.
    std::int32_t Load();
    void LogSupervisorLoaded();
    CountedPointer<IActivityGraph> GetSchedule();
    SuperState& GetSuperState() { return m_state; }
    void SetDefaultBehavior(std::int32_t bits);

    // Queries.
    CountedPointer<AGNode> GetCurrentActivity();
    CountedPointer<AGNode> GetActivityAt(std::size_t depth);
    TWString GetOutermostActivityName();
    std::vector<CountedPointer<AGNode>> copyActivityStack();
    static bool buildActivityPath(const std::vector<CountedPointer<AGNode>>& stack, TWString& out);
    bool GetActivityPath(TWString& out);
    CountedPointer<AGNode> GetFirstDefaultActivity();
    void clearStartTags(const TWString& name);
    CountedPointer<IActivityInformation> getCurrentInformation();

    // The walk.
    void CompleteAllActivities();
    void clearActivityRange(bool notify);
    bool ExecuteNewActivity(const TWString& path);
    // Runs start and ends the range at end (empty: start itself unless stopBefore):
    // before the activity after end when stopBefore, else after completing it.
    bool ExecuteActivityRange(const TWString& start, const TWString& end, bool stopBefore);
    // True when the node after end is an activity or graph.
    bool setActivityRange(const TWString& end, bool stopBefore);

    // Paths: graph names from the schedule down, joined with ".", then the node.
    bool ResolveActivity(const TWString& path, std::vector<CountedPointer<AGNode>>& graphs,
                         CountedPointer<AGNode>& node, bool loadNow);
    // deferredOid: a definition still loading, handed back to try again later.
    bool ParseActivityString(const TWString& graphPath, std::vector<CountedPointer<AGNode>>& graphs, bool loadNow,
                             std::int32_t& deferredOid);
    // Resolves without loading deferred graphs at once; on success every graph of the
    // path applies its values to the data (predicting, downloads into values).
    bool ResolveWithValues(const TWString& path, AGData& data, AGNodeList& values, CountedPointer<AGNode>& node);

    // The start points of the graph of the path (empty: the schedule), the default's
    // first; its visible graphs apart; hidden nodes on request. Returns the oid of a
    // definition still loading (the lists then empty), else 0.
    std::int32_t GetStartPoints(const TWString& graphPath, std::vector<TWString>& startPoints,
                                std::vector<TWString>& graphNames, std::vector<TWString>& hiddenNames,
                                bool includeHidden);
    void setCurrentActivityInfo(const CountedPointer<IActivityInformation>& info);
    // Name and score are criteria texts evaluated against the data. False without
    // current information ("Error Averted Activity", "Super").
    bool getCurrentActivityInfo(IActivityInfo& record, bool wantScore, bool& score);

    // The runtime context; a missing dictionary is made on the first write.
    bool getRuntimeContext(const TWString& key, IVariant& out);
    bool setRuntimeContextValue(const TWString& key, const IVariant& value, bool overwrite);
    void mergeRuntimeContext(const VDictionary& values, bool overwrite);
    void replaceRuntimeContext(const VDictionary& values);
    void clearRuntimeContext();
    void snapshotRuntimeContext(VDictionary& out);

    // IAGSupervisor
    CountedPointer<AGData> GetAGData() override;
    void BeginNewActivity(const CountedPointer<AGNode>& node) override;
    void CompleteCurrentActivity(bool runNext) override;
    void RunLogoff() override;
    std::vector<CountedPointer<AGNode>> ResolveActivity(const TWString& path, bool loadNow) override;
    void dumpStartTags() override;
    IVariant getRuntimeContext(const TWString& key) override;
    void eraseRuntimeContext(const TWString& key) override;
    void RunDefaultActivity() override;
    void CompleteActivity(const CountedPointer<AGNode>& node, bool runNext) override;
    void NI_RunLogoff() override;
    void NI_CompleteCurrentActivity(bool waitForDownload) override;
    bool GetStartTag(const TWString& graphName, TWString& child) override;
    void SetStartTag(const TWString& parent, const TWString& child) override;
    CountedPointer<AGNode> GetRootGraph() override;

    // A local definition file in place of the curriculum (login options -i and -s):
    // with a section, its graph definition under a new graph node; without one, the
    // node of the section "main". Either goes behind a new "start" node, which becomes
    // a start point of the schedule. False, logged, when nothing was loaded.
    bool AddLocalCurriculum(const TWString& file, const TWString& section);
    // The node behind a new "start" node of that name, a start point of the schedule.
    bool AddCurriculumNode(const CountedPointer<AGNode>& node, const TWString& startName);

    // The logged-in user's status while that user has a Supervisor; else null.
    static CountedPointer<UserStatus> GetUserStatus();

    bool logoffRequested() const { return m_logoffRequested; }
    void setLogoffRequested(bool on) { m_logoffRequested = on; }

    // --- Entry points of scripts, the runtime and the session (SupervisorEvents.cpp).
    // A thread message of "Super" or "Runtime"; false for one it does not take.
    bool onSuperEvent(NameAtom source, NameAtom name, const IVariant& value);
    void NI_RunDefaultActivity();
    // Posts the default activity's run; the first activity counts as pending.
    void RunFirstActivity();
    bool waitingForDownload();
    bool firstActivityPending();
    // Made on first use unless shutting down; null without an evaluator factory. The
    // caller holds it for its call: a logout may let go of the Supervisor's own meanwhile.
    std::shared_ptr<ISupervisorEvaluator> getEvaluator();
    // Made on first use unless shutting down; held by the caller as the evaluator is.
    std::shared_ptr<ISupervisorUserStatus> getUserStatus();
    // The logged-in user's supervisor as the runtime's Supervisor tool drives it.
    static CountedPointer<IRunningSupervisor> runningCurrent();
    static CountedPointer<IRunningSupervisor> runningOf(const CountedPointer<CSupervisor>& supervisor);

    // --- Transactions of the walk state, AGData and the event log (SupervisorTxn.cpp).
    void beginTransaction();
    void commitTransaction();
    void rollbackTransaction();
    void abortTxnAtShutdown();
    bool InTransaction();
    std::int32_t transactionDepth();

    // --- Inactivity (SupervisorInactivity.cpp). Seconds; -1 switches one off.
    static constexpr std::int32_t kDefaultIgnoreThreshold = 150;
    static constexpr std::int32_t kDefaultLogoffTimeout = 1200;
    static constexpr std::int32_t kDefaultShutdownTimeout = 14400;
    static void HandleInactivity(std::int64_t idleSeconds, bool ended);
    static void SetInactivityParams(std::int32_t threshold, std::int32_t logoff, std::int32_t shutdown);
    static void GetInactivityParams(std::int32_t& threshold, std::int32_t& logoff, std::int32_t& shutdown);
    // The runtime's idle check reaches HandleInactivity from now until Cleanup.
    static void StartInactivityHandling();

    // --- Logoff and shutdown (SupervisorShutdown.cpp).
    static void RunAppShutdown();
    static void PreLogoutCleanup(std::int32_t oid);
    static void PreLogoutCleanupAsync(std::int32_t oid);
    void preLogoutShutdown();
    void postLogoutShutdown();
    static void shutdownInBg(std::int32_t oid);
    // shutdownInBg on a thread of the policy "free".
    static void queueShutdownInBg(std::int32_t oid);
    bool shuttingDown();

private:
    // (oid) for another user, (current) for the logged-in one.
    CSupervisor(std::int32_t oid, bool current);
    static CountedPointer<CSupervisor> create(std::int32_t oid, bool current);
    bool createFromCachedVersions(const std::vector<SupervisorEntryPoint>& entries);
    void runDefaultOnce();
    // The definition of a graph node, brought local when it is deferred; null
    // while it is still loading (deferredOid then names it).
    IActivityGraphDefinition* localDefinition(const CountedPointer<AGNode>& graph, bool loadNow,
                                              std::int32_t& deferredOid);

    IThreadMessageHandler<CSupervisor> m_handler;
    std::int32_t m_userOid;
    CountedPointer<IActivityGraph> m_schedule;
    Mutex m_lock;
    CountedPointer<AGData> m_data;
    SuperState m_state;
    bool m_waitingForDownload = false;
    bool m_logoffRequested = false;
    bool m_firstActivityPending = false;
    // Default runs in progress since the last begin, and on the whole call chain.
    int m_defaultSinceBegin = 0;
    int m_defaultChain = 0;

    // Events, transactions and shutdown.
    std::shared_ptr<ISupervisorEvaluator> m_evaluator;
    std::shared_ptr<ISupervisorUserStatus> m_userStatus;
    // The committed state while a transaction is open (the walk works on m_state).
    std::unique_ptr<SuperState> m_committedState;
    std::int32_t m_txnDepth = 0;
    bool m_shuttingDown = false;
    enum class TxnEnd { Commit, Rollback, Abort };
    // Under the lock, at depth 0: the state, AGData and the event log close the transaction.
    void leaveTransaction(TxnEnd end);
};

// Puts the supervisors in place for the activity graph's nodes while it lives.
class SupervisorNodeServices {
public:
    SupervisorNodeServices();
    ~SupervisorNodeServices();
    SupervisorNodeServices(const SupervisorNodeServices&) = delete;
    SupervisorNodeServices& operator=(const SupervisorNodeServices&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace TW
