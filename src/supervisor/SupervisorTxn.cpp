// Transactions: the walk state, the user's AGData and the event log's customization
// begin, commit and roll back together. The walk keeps working on m_state; the state
// committed before the transaction waits aside until the outermost commit drops it or
// a rollback puts it back.
#include "supervisor/Supervisor.h"

#include "foundation/AppLog.h"
#include "supervisor/SupervisorLogCalls.h"

namespace TW {

namespace {

constexpr const char* kTxnCategory = "Supervisor";

namespace TxnKind {
constexpr std::int32_t Begin = 34;
constexpr std::int32_t Rollback = 35;
constexpr std::int32_t Commit = 36;
} // namespace TxnKind

} // namespace

void CSupervisor::beginTransaction()
{
    MutexLock hold(m_lock);
    if (m_txnDepth++ != 0)
        return;
    VDictionary context;
    snapshotRuntimeContext(context);
    supervisorLogRecord(TxnKind::Begin, "Begin Txn", IVariant(context));
    m_committedState = std::make_unique<SuperState>(m_state);
    // The context is changed in place: the committed one must not see it.
    if (m_state.runtimeContext)
        m_committedState->runtimeContext = makeCounted<VDictionary>(*m_state.runtimeContext);
    if (m_data)
        m_data->beginTransaction();
    supervisorLogBeginTransaction();
    TW_LOG(LogLevel::Debug, kTxnCategory, "CSupervisor", "beginTransaction", "Begin Transaction...");
}

void CSupervisor::commitTransaction()
{
    MutexLock hold(m_lock);
    if (m_txnDepth == 0 || --m_txnDepth != 0)
        return;
    leaveTransaction(TxnEnd::Commit);
}

void CSupervisor::rollbackTransaction()
{
    MutexLock hold(m_lock);
    if (m_txnDepth == 0 || --m_txnDepth != 0)
        return;
    leaveTransaction(TxnEnd::Rollback);
}

void CSupervisor::abortTxnAtShutdown()
{
    MutexLock hold(m_lock);
    if (m_txnDepth == 0)
        return;
    m_txnDepth = 0;
    leaveTransaction(TxnEnd::Abort);
}

void CSupervisor::leaveTransaction(TxnEnd end)
{
    if (end != TxnEnd::Commit && m_committedState)
        m_state = std::move(*m_committedState);
    m_committedState.reset();
    if (m_data) {
        if (end == TxnEnd::Commit)
            m_data->commitTransaction();
        else if (end == TxnEnd::Rollback)
            m_data->rollbackTransaction();
        else
            m_data->abortTransaction();
    }
    struct Step {
        void (*log)();
        std::int32_t kind;
        const char* record;
        const char* method;
        const char* debug;
    };
    static const Step kSteps[] = {
        {&supervisorLogCommitTransaction, TxnKind::Commit, "Commit Txn", "commitTransaction", "Commit Transaction..."},
        {&supervisorLogRollbackTransaction, TxnKind::Rollback, "Rollback Txn", "rollbackTransaction",
         "Rollback Transaction..."},
        {&supervisorLogAbortTransaction, TxnKind::Rollback, "Abort Txn", "abortTxnAtShutdown", "Abort Transaction..."},
    };
    const Step& step = kSteps[static_cast<int>(end)];
    step.log();
    VDictionary context;
    snapshotRuntimeContext(context);
    supervisorLogRecord(step.kind, step.record, IVariant(context));
    TW_LOG(LogLevel::Debug, kTxnCategory, "CSupervisor", step.method, step.debug);
}

bool CSupervisor::InTransaction()
{
    MutexLock hold(m_lock);
    return m_txnDepth != 0;
}

std::int32_t CSupervisor::transactionDepth()
{
    MutexLock hold(m_lock);
    return m_txnDepth;
}

} // namespace TW
