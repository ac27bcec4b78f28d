#pragma once
// The Supervisor's calls into the event log, in one place. Records go through the
// activity library's log, which the program routes into the event log.
#include "activity/AGSupervisor.h"

namespace TW {

inline void supervisorLogRecord(std::int32_t kind, const TWString& name, const IVariant& value)
{
    agLogEvent(kind, name, value);
}
// The current record is finished (stored and forwarded).
void supervisorLogFinishRecord();
void supervisorLogBeginTransaction();
void supervisorLogCommitTransaction();
void supervisorLogRollbackTransaction();
void supervisorLogAbortTransaction();
void supervisorLogShutdown();

} // namespace TW
