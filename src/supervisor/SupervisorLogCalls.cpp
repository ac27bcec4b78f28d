#include "supervisor/SupervisorLogCalls.h"

namespace TW {

// The event log's record store and its customization transactions are not in this
// library yet: records go through the activity library's log, the rest has nothing to
// keep in step until then.
void supervisorLogFinishRecord() {}
void supervisorLogBeginTransaction() {}
void supervisorLogCommitTransaction() {}
void supervisorLogRollbackTransaction() {}
void supervisorLogAbortTransaction() {}
void supervisorLogShutdown() {}

} // namespace TW
