/*
 * Passes the Supervisor's record, transaction and shutdown calls straight on to static ISuperLog
 * functions, so that users of the header need not include SuperLog.h.
 */
#include "supervisor/SupervisorLogCalls.h"

#include "supervisor/SuperLog.h"

namespace TW {

void supervisorLogFinishRecord()
{
    ISuperLog::finishCurrentLog();
}

void supervisorLogBeginTransaction()
{
    ISuperLog::beginTransaction();
}

void supervisorLogCommitTransaction()
{
    ISuperLog::commitTransaction();
}

void supervisorLogRollbackTransaction()
{
    ISuperLog::rollbackTransaction();
}

void supervisorLogAbortTransaction()
{
    ISuperLog::abortTransactionAtShutdown();
}

void supervisorLogShutdown()
{
    ISuperLog::Shutdown();
}

} // namespace TW
